#pragma once

// Names of the API frame types and of the reply keys that code outside the
// frame classes passes around (signals, dispatch, frame-id counters).

#include <QtGlobal>

namespace FrameType
{
// Sent.
constexpr quint8 AtCommand = 0x08;
constexpr quint8 AtCommandQueue = 0x09;
constexpr quint8 TransmitRequest = 0x10;
constexpr quint8 ExplicitAddressing = 0x11;
constexpr quint8 RemoteAtCommand = 0x17;
constexpr quint8 CreateSourceRoute = 0x21;
// Received.
constexpr quint8 AtResponse = 0x88;
constexpr quint8 ModemStatus = 0x8A;
constexpr quint8 TransmitStatus = 0x8B;
constexpr quint8 ReceivePacket = 0x90;
constexpr quint8 ExplicitRxIndicator = 0x91;
constexpr quint8 IoDataSample = 0x92;
constexpr quint8 NodeIdentification = 0x95;
constexpr quint8 RemoteAtResponse = 0x97;
constexpr quint8 OtaFirmwareUpdateStatus = 0xA0;
constexpr quint8 RouteRecord = 0xA1;
// Transparent data (command-mode link) is announced as a transmit request.
constexpr quint8 TransparentData = TransmitRequest;
} // namespace FrameType

// Reply key of a frame that expects no answer (no answer ever carries it).
constexpr uint noReplyKey = 0xFFFFFFF9u;
// Key announced with transparent data (packetSent): it expects no filed answer.
constexpr uint transparentDataKey = 0;
