#pragma once

// Shared by the network manager's own source files (NetworkManager.cpp and
// NetworkManagerDiscovery.cpp); nothing else includes it.

#include "core/log/MessageLogger.h"

#include <QByteArray>
#include <QString>

namespace NetworkManagerHelpers
{
const char* const senderName = "NetworkManager";

inline void log(const QString& sender, const QString& text, int level)
{
    globalLogger.messageLogger(sender, text, static_cast<MessageLogger::LogType>(level));
}

inline QByteArray upToZero(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

inline QByteArray hexOf(const quint8* bytes, int count)
{
    return QByteArray(reinterpret_cast<const char*>(bytes), count).toHex();
}
} // namespace NetworkManagerHelpers
