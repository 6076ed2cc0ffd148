/*
 * Decodes frames that the module sends unasked and builds the create-source-route frame. A
 * receiving constructor hands the raw frame to XBeePacket and then takes its fields through the
 * base's read calls, which share one cursor, so the order of the reads is the wire layout and must
 * not change. When samples, a node record or route entries fall short of what was announced, valid
 * goes false and the object keeps what could be read. The builder runs the other way: beginFrame,
 * the writes in wire order, then finishFrame.
 */
#include "link/IndicatorPackets.h"

#include "link/AtCommandPackets.h"

#include <cstring>

ModemStatusPacket::ModemStatusPacket(quint16 length, quint8 frameType, quint8 checksum,
                                     const quint8* frame)
    : XBeePacket(length, frameType, checksum, frame)
{
    requireLength(2);
    modemStatus = readByte();
}

QString ModemStatusPacket::modemStatusText() const
{
    switch (modemStatus) {
    case 0:
        return QStringLiteral("Hardware reset");
    case 1:
        return QStringLiteral("Watchdog timer reset");
    case 2:
        return QStringLiteral("Joined Network");
    case 3:
        return QStringLiteral("Disassociated");
    case 6:
        return QStringLiteral("Coordinator Started");
    // Values 4, 5 and those above 6 end here. The text speaks of an unlisted status value, not of
    // a damaged frame.
    default:
        return QStringLiteral("Packet Error");
    }
}

ZigBeeIoDataSampleRxIndicatorPacket::ZigBeeIoDataSampleRxIndicatorPacket(quint16 length,
                                                                         quint8 frameType,
                                                                         quint8 checksum,
                                                                         const quint8* frame)
    : XBeePacket(length, frameType, checksum, frame), receiveOptions(0), numberOfSamples(0)
{
    // Type 1, addresses 8 and 2, options 1, then the 4 bytes of sample count, digital mask and
    // analog mask.
    requireLength(16);
    readBytes(sourceAddress64, 8);
    readBytes(sourceAddress16, 2);
    receiveOptions = readByte();
    readIoSamples();
}

void ZigBeeIoDataSampleRxIndicatorPacket::readIoSamples()
{
    QByteArray sampleBytes = readByteArray(remaining());
    if (!parseIoSamples(sampleBytes, numberOfSamples, digitalChannelMask, analogChannelMask,
                        digitalSamples, analogSamples))
        valid = false;
}

// Layout: count, digital mask (2 bytes), analog mask, one digital word if announced, then one word
// per analog channel, high byte first. For 01 00 01 02 00 01 02 00 the masks name digital channel
// 0 and analog channel 1; the word 0x0001 sets digital 0, and analog 1 becomes 0x0200 = 512.
bool ZigBeeIoDataSampleRxIndicatorPacket::parseIoSamples(
    const QByteArray& sampleBytes, quint8& numberOfSamples, bool digitalChannelMask[16],
    bool analogChannelMask[8], bool digitalSamples[16], quint16 analogSamples[8])
{
    const int size = sampleBytes.size();
    // Reads past the end give 0, so a cut-off head cannot overrun the array; complete is already
    // false then.
    auto at = [&](int i) -> quint8 { return i < size ? quint8(sampleBytes.at(i)) : 0; };
    bool complete = size >= 4;

    numberOfSamples = at(0);
    const quint16 digitalMask = quint16(at(1) << 8 | at(2));
    const quint8 analogMask = at(3);
    for (int k = 0; k < 16; ++k) {
        digitalChannelMask[k] = (digitalMask >> k) & 1;
        digitalSamples[k] = false;
    }
    for (int k = 0; k < 8; ++k) {
        analogChannelMask[k] = (analogMask >> k) & 1;
        analogSamples[k] = 0;
    }

    int pos = 4;
    if (digitalMask & 0x1CFF) { // channels 0 to 7 and 10 to 12
        if (pos + 2 <= size) {
            const quint16 word = quint16(at(pos) << 8 | at(pos + 1));
            // All 16 bits are copied, so a sample can be true for a channel outside the mask; read
            // it together with digitalChannelMask.
            for (int k = 0; k < 16; ++k)
                digitalSamples[k] = (word >> k) & 1;
        } else {
            complete = false;
        }
        pos += 2;
    }
    for (int k = 0; k < 8; ++k) {
        // Mask bits 4 to 6 take up no sample bytes here; advancing pos for them would misplace
        // channel 7.
        if (!analogChannelMask[k] || k == 4 || k == 5 || k == 6)
            continue;
        if (pos + 2 <= size)
            analogSamples[k] = quint16(at(pos) << 8 | at(pos + 1));
        else
            complete = false;
        pos += 2;
    }
    return complete;
}

NodeIdentificationIndicator::NodeIdentificationIndicator(quint16 length, quint8 frameType,
                                                         quint8 checksum, const quint8* frame)
    : XBeePacket(length, frameType, checksum, frame), receiveOptions(0), deviceType(0),
      sourceEvent(0), deviceTypeIdentifierPresent(false)
{
    // Cleared first because the record may be missing altogether; nodeIdentifier is then an empty
    // string.
    std::memset(address16, 0, sizeof(address16));
    std::memset(address64, 0, sizeof(address64));
    std::memset(nodeIdentifier, 0, sizeof(nodeIdentifier));
    std::memset(parentAddress16, 0, sizeof(parentAddress16));
    std::memset(profileId, 0, sizeof(profileId));
    std::memset(manufacturerId, 0, sizeof(manufacturerId));
    std::memset(deviceTypeIdentifier, 0, sizeof(deviceTypeIdentifier));
    readBytes(sourceAddress64, 8);
    readBytes(sourceAddress16, 2);
    receiveOptions = readByte();
    if (!readNodeIdentification())
        valid = false;
}

bool NodeIdentificationIndicator::readNodeIdentification()
{
    const int recordLength = remaining(); // length - 12 when the head is complete
    // Must come before the cast to quint16 below, which would turn a length of -1 into 65535 and
    // send the parser past the frame.
    if (recordLength <= 0)
        return false;
    return parseNodeIdentificationData(rawFrame + cursor, address16, address64, nodeIdentifier,
                                       parentAddress16, &deviceType, &sourceEvent, profileId,
                                       manufacturerId, deviceTypeIdentifier,
                                       &deviceTypeIdentifierPresent, quint16(recordLength));
}

OTAFirmwareUpdateStatus::OTAFirmwareUpdateStatus(quint16 length, quint8 frameType, quint8 checksum,
                                                 const quint8* frame)
    : XBeePacket(length, frameType, checksum, frame)
{
    // Type 1, addresses 8 and 2, options, message type and block number 1 each, target address 8.
    requireLength(22);
    readBytes(sourceAddress64, 8);
    readBytes(sourceAddress16, 2);
    receiveOptions = readByte();
    bootloaderMessageType = readByte();
    blockNumber = readByte();
    readBytes(targetAddress64, 8);
}

RouteRecordIndicator::RouteRecordIndicator(quint16 length, quint8 frameType, quint8 checksum,
                                           const quint8* frame)
    : XBeePacket(length, frameType, checksum, frame)
{
    requireLength(13);
    readBytes(sourceAddress64, 8);
    readBytes(sourceAddress16, 2);
    receiveOptions = readByte();
    numberOfAddresses = readByte();
    readAddresses();
}

void RouteRecordIndicator::readAddresses()
{
    const int announced = numberOfAddresses;
    // Each entry takes 2 bytes: with 5 announced and 7 bytes left, 3 are read, the odd byte is
    // ignored, valid goes false and numberOfAddresses drops to 3 to match the list.
    const int present = qMin(announced, remaining() / 2);
    if (present < announced)
        valid = false;
    for (int i = 0; i < present; ++i)
        addresses.append(readByteArray(2));
    numberOfAddresses = quint8(present);
}

CreateSourceRoutePacket::CreateSourceRoutePacket(const quint8* destAddress64,
                                                 const quint8* destAddress16, quint8 frameId,
                                                 quint8 numberOfAddresses, quint8 addresses[][2])
    : XBeePacket(), frameId(frameId), numberOfAddresses(numberOfAddresses)
{
    frameType = 0x21;
    setDestAddress64(this->destAddress64, const_cast<quint8*>(destAddress64));
    setDestAddress16(this->destAddress16, const_cast<quint8*>(destAddress16));
    // 14 is type, frame id, addresses 8 and 2, the zero byte and the count; 3 entries make 20. On
    // failure the address list stays empty although numberOfAddresses holds the given count.
    if (!beginFrame(0x21, 14, 2 * int(numberOfAddresses)))
        return;
    setAddresses(addresses);
    writeByte(frameId);
    writeBytes(this->destAddress64, 8);
    writeBytes(this->destAddress16, 2);
    writeByte(0x00);
    writeByte(numberOfAddresses);
    // Entries given as A, B, C go out as C, B, A, while the list keeps the given order.
    for (int i = this->addresses.size() - 1; i >= 0; --i)
        writeBytes(this->addresses.at(i));
    finishFrame();
}

void CreateSourceRoutePacket::setAddresses(quint8 addresses[][2])
{
    this->addresses.clear();
    for (int i = 0; i < numberOfAddresses; ++i)
        this->addresses.append(QByteArray(reinterpret_cast<const char*>(addresses[i]), 2));
}
