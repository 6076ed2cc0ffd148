/*
 * Builds outgoing data frames and takes received ones apart, with all the work done in the
 * constructors. On the sending side the base constructor copies the addresses and writes the
 * common head, then the derived one adds its own fields, the payload and the checksum. On the
 * receiving side the base reads the source addresses and the derived class continues behind them,
 * while TransmitStatus parses straight on top of XBeePacket. Both directions move the shared
 * cursor, so the order of the calls is the byte order of the frame.
 */
#include "link/TxRxPackets.h"

#include <cstring>

GenericTxPacket::GenericTxPacket(const quint8* destAddress64, const quint8* destAddress16,
                                 quint8 frameId, const QByteArray& payload, quint8 broadcastRadius,
                                 quint8 transmitOptions, quint8 frameType, int fixedSize)
    : XBeePacket(), frameId(frameId), broadcastRadius(broadcastRadius),
      transmitOptions(transmitOptions), payload(payload)
{
    this->frameType = frameType;
    // The casts only satisfy the setters' signatures, which copy from the source and do not write
    // to it. Both pointers must be non-null, and the copies are made even when the frame is
    // refused below.
    setDestAddress64(this->destAddress64, const_cast<quint8*>(destAddress64));
    setDestAddress16(this->destAddress16, const_cast<quint8*>(destAddress16));
    // fixedSize also counts the type byte and the fields the derived class writes later, so the
    // length written here is already final. With 14 and a 3-byte payload, length is 17 and the
    // checksum lands at index 20.
    if (!beginFrame(frameType, fixedSize, payload.size()))
        return;
    writeByte(frameId);
    writeBytes(this->destAddress64, 8);
    writeBytes(this->destAddress16, 2);
}

TransmitRequestPacket::TransmitRequestPacket(const quint8* destAddress64,
                                             const quint8* destAddress16, quint8 frameId,
                                             const QByteArray& payload, quint8 broadcastRadius,
                                             quint8 transmitOptions)
    : GenericTxPacket(destAddress64, destAddress16, frameId, payload, broadcastRadius,
                      transmitOptions, 0x10, 14)
{
    // Returning from the base constructor does not stop this one. After a refusal the cursor is
    // still 1, so going on would put these fields where the length belongs.
    if (!isValid())
        return;
    writeByte(broadcastRadius);
    writeByte(transmitOptions);
    writeBytes(payload);
    finishFrame();
}

ExplicitAddressingTxCommandFrame::ExplicitAddressingTxCommandFrame(
    const quint8* destAddress64, const quint8* destAddress16, quint8 sourceEndpoint,
    quint8 destinationEndpoint, const quint8* clusterId, const quint8* profileId, quint8 frameId,
    const QByteArray& payload, quint8 broadcastRadius, quint8 transmitOptions)
    : GenericTxPacket(destAddress64, destAddress16, frameId, payload, broadcastRadius,
                      transmitOptions, 0x11, 20),
      sourceEndpoint(sourceEndpoint), destinationEndpoint(destinationEndpoint)
{
    // Copied before the validity test, so a refused frame still shows both ids.
    std::memcpy(this->clusterId, clusterId, 2);
    std::memcpy(this->profileId, profileId, 2);
    if (!isValid())
        return;
    writeByte(sourceEndpoint);
    writeByte(destinationEndpoint);
    writeBytes(this->clusterId, 2);
    writeBytes(this->profileId, 2);
    writeByte(broadcastRadius);
    writeByte(transmitOptions);
    writeBytes(payload);
    finishFrame();
}

GenericRxPacket::GenericRxPacket(quint16 length, quint8 frameType, quint8 checksum,
                                 const quint8* frame)
    : XBeePacket(length, frameType, checksum, frame), receiveOptions(0)
{
    readBytes(sourceAddress64, 8);
    readBytes(sourceAddress16, 2);
}

void GenericRxPacket::readPayload(quint16 n)
{
    payload = readByteArray(n);
}

ReceiveDataPacket::ReceiveDataPacket(quint16 length, quint8 frameType, quint8 checksum,
                                     const quint8* frame)
    : GenericRxPacket(length, frameType, checksum, frame), payloadLength(0)
{
    // The 12 bytes are type 1, addresses 8 + 2 and options 1. A shorter frame is only marked here;
    // the reads below still run and yield zeros. A length of 15 leaves 3 payload bytes.
    requireLength(12);
    receiveOptions = readByte();
    readPayload(quint16(remaining()));
    payloadLength = quint16(payload.size());
}

ExplicitRxIndicatorPacket::ExplicitRxIndicatorPacket(quint16 length, quint8 frameType,
                                                     quint8 checksum, const quint8* frame)
    : GenericRxPacket(length, frameType, checksum, frame), sourceEndpoint(0),
      destinationEndpoint(0), payloadLength(0)
{
    // Type 1, addresses 10, endpoints 2, cluster and profile 4 and options 1 make 18, so a length
    // of 20 gives a 2-byte payload.
    requireLength(18);
    sourceEndpoint = readByte();
    destinationEndpoint = readByte();
    readBytes(clusterId, 2);
    readBytes(profileId, 2);
    receiveOptions = readByte();
    readPayload(quint16(remaining()));
    payloadLength = quint16(payload.size());
}

TransmitStatus::TransmitStatus(quint16 length, quint8 frameType, quint8 checksum,
                               const quint8* frame)
    : XBeePacket(length, frameType, checksum, frame)
{
    requireLength(7);
    frameId = readByte();
    readBytes(destAddress16, 2);
    retryCount = readByte();
    deliveryStatus = readByte();
    discoveryStatus = readByte();
    deliveryStatusText = deliveryStatusTextOf(deliveryStatus);
    discoveryStatusText = discoveryStatusTextOf(discoveryStatus);
    // The key holds the frame id alone: id 0x05 gives 0x03000005.
    replyKey = transmitStatusReplyKey(frameId);
}

QString TransmitStatus::statusSummary() const
{
    return QStringLiteral("Delivery: %1 - Discovery: %2")
        .arg(deliveryStatusText, discoveryStatusText);
}

// Codes without a case fall to the default text. A missing status byte reads as 0x00 and maps to
// "Success", so the text means something only while isValid() is true.
QString TransmitStatus::deliveryStatusTextOf(quint8 status)
{
    switch (status) {
    case 0x00:
        return QStringLiteral("Success");
    case 0x02:
        return QStringLiteral("CCA Failure");
    case 0x15:
        return QStringLiteral("Invalid destination endpoint");
    case 0x21:
        return QStringLiteral("Network ACK Failure");
    case 0x22:
        return QStringLiteral("Not Joined to Network");
    case 0x23:
        return QStringLiteral("Self-addressed");
    case 0x24:
        return QStringLiteral("Address Not Found");
    case 0x25:
        return QStringLiteral("Route Not Found");
    case 0x74:
        return QStringLiteral("Data payload too large");
    default:
        return QStringLiteral("INVALID STATUS");
    }
}

QString TransmitStatus::discoveryStatusTextOf(quint8 status)
{
    switch (status) {
    case 0x00:
        return QStringLiteral("No Discovery Overhead");
    case 0x01:
        return QStringLiteral("Address Discovery");
    case 0x02:
        return QStringLiteral("Route discovery");
    case 0x03:
        return QStringLiteral("Address and Route Discovery");
    default:
        return QStringLiteral("INVALID STATUS");
    }
}
