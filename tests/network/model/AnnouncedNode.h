#pragma once

// A remote node as a discovery record announces it to the network manager (a
// router, parent FFFE, the Digi profile and manufacturer); in the AT command
// mode the manager lists it at once.

#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"

#include <QMetaObject>

inline GenericXBeeNode* announceRemoteNode(NetworkManager* network, quint64 address,
                                           quint16 address16, const QString& NI)
{
    quint8 a64[8];
    for (int i = 0; i < 8; ++i)
        a64[i] = quint8(address >> (56 - 8 * i));
    quint8 a16[2] = {quint8(address16 >> 8), quint8(address16)};
    quint8 parent[2] = {0xFF, 0xFE};
    quint8 profile[2] = {0xC1, 0x05};
    quint8 manufacturer[2] = {0x10, 0x1E};
    quint8 dd[4] = {0, 3, 0, 0};
    const bool ok = QMetaObject::invokeMethod(
        network, "addRemoteNode", Q_ARG(quint8*, a16), Q_ARG(quint8*, a64), Q_ARG(quint8, 1),
        Q_ARG(QString, NI), Q_ARG(quint8*, parent), Q_ARG(quint8*, profile),
        Q_ARG(quint8*, manufacturer), Q_ARG(quint8*, dd));
    Q_ASSERT(ok);
    Q_UNUSED(ok);
    return network->nodeByAddress64(reinterpret_cast<const quint8*>(a64));
}
