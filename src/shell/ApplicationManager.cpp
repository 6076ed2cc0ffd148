#include "ApplicationManager.h"
#include "core/util/Trace.h"

#include "core/config/Globals.h"
#include "link/IndicatorPackets.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/TxRxPackets.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"

#include <QList>

ApplicationManager::ApplicationManager(PortManager* pm, NetworkManager* nm)
    : QObject(nullptr), portManager(pm), networkManager(nm)
{
    qRegisterMetaType<BootloaderReply>("BootloaderReply");
    connect(portManager, &PortManager::inATmode, this, &ApplicationManager::setupForAtMode);
}

void ApplicationManager::setupForAtMode(bool atMode)
{
    disconnect(portManager, nullptr, this, nullptr);
    connect(portManager, &PortManager::inATmode, this, &ApplicationManager::setupForAtMode);
    if (atMode) {
        connect(portManager, &PortManager::byteOnSerialPort, this,
                &ApplicationManager::manageSerialCharsInATMode);
        connect(portManager, &PortManager::packetSent, this,
                &ApplicationManager::clearSerialBuffer);
    } else {
        connect(portManager, &PortManager::spontaneousReceived, this,
                &ApplicationManager::interpretSpontaneousPacket);
    }
}

void ApplicationManager::clearSerialBuffer()
{
    serialBuffer.clear();
}

static bool allDigits(const QByteArray& bytes)
{
    for (char c : bytes)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The echo is the test payload, one separator byte, a decimal packet number
// and ";". The buffer keeps only what a match still in progress can need, so
// it does not grow with unrelated traffic.
void ApplicationManager::manageSerialCharsInATMode(QByteArray byte)
{
    serialBuffer.append(byte);
    qCDebug(lcApp) << "ApplicationManager: serial buffer" << serialBuffer;
    const QByteArray& payload = rssiTestPayload;
    if (payload.isEmpty())
        return;
    // longest decimal text of an unsigned 32-bit number
    const int maximumDigits = 10;
    for (;;) {
        const int at = serialBuffer.indexOf(payload);
        if (at < 0) {
            // a beginning of the payload may sit at the end
            if (serialBuffer.size() >= payload.size())
                serialBuffer = serialBuffer.right(payload.size() - 1);
            return;
        }
        const int start = at + payload.size() + 1;
        const int end = serialBuffer.indexOf(';', start);
        if (end < 0) {
            const QByteArray digits = serialBuffer.mid(start);
            if (digits.size() <= maximumDigits && allDigits(digits)) {
                serialBuffer.remove(0, at);
                return;
            }
            // this occurrence can no longer become an echo; a later one may
            serialBuffer.remove(0, at + 1);
            continue;
        }
        bool ok = false;
        const uint number = serialBuffer.mid(start, end - start).toUInt(&ok, 10);
        serialBuffer.clear();
        if (ok)
            emit ackRSSIreceived(number);
        return;
    }
}

// Takes every frame waiting in the spontaneous list, oldest first. The signal
// only says that frames arrived: a frame taken here for an earlier signal
// leaves a later signal with an empty list, and each frame is read by the
// class it really has, whatever type the signal named.
void ApplicationManager::interpretSpontaneousPacket(quint8)
{
    // Only the GUI thread takes frames out, so a list that is not empty
    // yields a frame (and the size announced with the take stays >= 0).
    while (portManager->receivedSpontaneousPacketList->size() > 0) {
        XBeePacket* packet = portManager->takeSpontaneousPacket();
        if (!packet)
            break;
        interpret(packet);
        delete packet;
    }
}

void ApplicationManager::checkLinkTestEcho(const QByteArray& payload)
{
    const QList<QByteArray> parts = payload.split(';');
    if (parts.size() < 2 || parts.at(0) != rssiTestPayload)
        return;
    bool ok = false;
    const uint number = parts.at(1).toUInt(&ok, 10);
    if (ok)
        emit ackRSSIreceived(number);
}

void ApplicationManager::checkLoopbackProbe(GenericXBeeNode* sender, const QByteArray& payload)
{
    const int index = remoteFwUpdateTestPrefix.size();
    const quint8 number = payload.size() > index ? quint8(payload.at(index)) : 0;
    emit fwUpdateLoopbackReceived(number);
    emit fwUpdateLoopbackReceivedFrom(sender, number);
}

// Only the over-the-air bootloader's cluster carries its replies: data of
// another application that happens to start with 'R' or 0x06 is none.
static bool isBootloaderCluster(const ExplicitRxIndicatorPacket& frame)
{
    return frame.clusterId[0] == 0x71 && frame.clusterId[1] == 0xFE && frame.profileId[0] == 0 &&
           frame.profileId[1] == 0;
}

static QByteArray address64Bytes(const quint8* address)
{
    return QByteArray(reinterpret_cast<const char*>(address), 8);
}

bool ApplicationManager::readBootloaderReply(const ExplicitRxIndicatorPacket* rx,
                                             const OTAFirmwareUpdateStatus* status,
                                             GenericXBeeNode* sender, BootloaderReply& reply) const
{
    if (rx) {
        const QByteArray& payload = rx->payload;
        if (payload.contains(remoteFwUpdateTestPrefix) || !isBootloaderCluster(*rx))
            return false;
        reply.senderAddress64 = address64Bytes(rx->sourceAddress64);
        reply.messageType = payload.size() > 0 ? quint8(payload.at(0)) : 0;
        reply.blockNumber = payload.size() > 1 ? quint8(payload.at(1)) : 0;
        if (payload.size() >= 10) {
            reply.namedAddress64 = payload.mid(2, 8);
            reply.namedNode = networkManager->nodeByAddress64Hex(reply.namedAddress64.toHex());
        }
    } else if (status) {
        reply.senderAddress64 = address64Bytes(status->sourceAddress64);
        reply.messageType = status->bootloaderMessageType;
        reply.blockNumber = status->blockNumber;
        reply.namedAddress64 = address64Bytes(status->targetAddress64);
        reply.namedNode = networkManager->nodeByAddress64(status->targetAddress64);
    } else {
        return false;
    }
    reply.sender = sender;
    return true;
}

// The per-type signals speak only of listed senders and pass, as their node,
// the one a 0x91 names or the sender of a 0xA0; the reply signal carries
// every reply, for the log.
void ApplicationManager::emitBootloaderReply(const BootloaderReply& reply, bool fromStatusFrame)
{
    emit fwUpdateBootloaderReplyReceived(reply);
    if (!reply.sender)
        return;
    auto* node =
        qobject_cast<GenericXBeeZigBeeNode*>(fromStatusFrame ? reply.sender : reply.namedNode);
    switch (reply.messageType) {
    case BootloaderReply::QueryAnswered:
        emit fwUpdateSuccessfulQueryReplyReceived(node);
        break;
    case BootloaderReply::BlockTaken:
        emit fwUpdateAckReceived(node, reply.blockNumber);
        break;
    case BootloaderReply::BlockRefused:
        emit fwUpdateNackReceived(node, reply.blockNumber);
        break;
    default:
        break;
    }
}

void ApplicationManager::interpret(XBeePacket* packet)
{
    auto* receive = qobject_cast<ReceiveDataPacket*>(packet);
    auto* explicitRx = qobject_cast<ExplicitRxIndicatorPacket*>(packet);
    auto* otaStatus = qobject_cast<OTAFirmwareUpdateStatus*>(packet);
    auto* route = qobject_cast<RouteRecordIndicator*>(packet);

    const quint8* source = nullptr;
    if (receive)
        source = receive->sourceAddress64;
    else if (explicitRx)
        source = explicitRx->sourceAddress64;
    else if (otaStatus)
        source = otaStatus->sourceAddress64;
    else if (route)
        source = route->sourceAddress64;
    else
        return; // modem status, IO samples: nothing to interpret

    GenericXBeeNode* sender =
        networkManager->nodeByAddress64(reinterpret_cast<const char*>(source));
    BootloaderReply reply;
    const bool isBootloaderReply = readBootloaderReply(explicitRx, otaStatus, sender, reply);
    if (!sender) {
        // Nothing that a node not listed sends is believed; its bootloader
        // reply is still told, so that an update's log names it.
        if (isBootloaderReply)
            emitBootloaderReply(reply, otaStatus != nullptr);
        return;
    }
    auto* zigbeeSender = qobject_cast<GenericXBeeZigBeeNode*>(sender);

    if (receive) {
        checkLinkTestEcho(receive->payload);
        if (receive->payload.contains(remoteFwUpdateTestPrefix))
            checkLoopbackProbe(sender, receive->payload);
    } else if (explicitRx) {
        const QByteArray& payload = explicitRx->payload;
        checkLinkTestEcho(payload);
        qCDebug(lcApp) << "RX: " << explicitRx->rawBytes().toHex(' ');
        if (payload.contains(remoteFwUpdateTestPrefix))
            checkLoopbackProbe(sender, payload);
        else if (isBootloaderReply)
            emitBootloaderReply(reply, false);
    } else if (otaStatus) {
        emitBootloaderReply(reply, true);
    } else if (route) {
        qCDebug(lcApp) << "Route Record Indicator received from: " << sender->toString();
        qCDebug(lcApp) << "Route from remote node to local node: ";
        for (const QByteArray& hop : route->addresses)
            qCDebug(lcApp) << "-" << hop.toHex();
        GenericXBeeNode* nextHop = nullptr;
        const QByteArray firstHop = route->addresses.value(0);
        if (!firstHop.isEmpty())
            nextHop = networkManager->nodeByAddress16Hex(firstHop.toHex());
        auto* zigbeeHop = qobject_cast<GenericXBeeZigBeeNode*>(nextHop);
        emit fwUpdateRouterNextHopFound(zigbeeSender, zigbeeHop);
        emit fwUpdateRouteRecordReceived(zigbeeSender, zigbeeHop, firstHop);
    }
}
