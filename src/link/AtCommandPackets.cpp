/*
 * Builds AT command frames, decodes their answers and parses node-identification records. A
 * command constructor stores its arguments, checks a node name, and then writes the fields in wire
 * order between beginFrame and finishFrame. An answer constructor first requires the minimum
 * length, then reads the fields in the same strict order, because each read continues where the
 * last one stopped, and finally derives replyKey from them. The record parsers stand apart from
 * the packet classes and fill buffers that the caller provides.
 */
#include "link/AtCommandPackets.h"

#include <cstring>

GenericAtCommandPacket::GenericAtCommandPacket() : XBeePacket(), frameId(0) {}

GenericAtCommandPacket::GenericAtCommandPacket(quint16 length, quint8 frameType, quint8 checksum,
                                               const quint8* frame)
    : XBeePacket(length, frameType, checksum, frame), frameId(0)
{
}

QByteArray GenericAtCommandPacket::parameterText() const
{
    // Any other value is treated as binary: the bytes 0x40 0xA1 become "40a1".
    if (command == QLatin1String("NI"))
        return parameter;
    return parameter.toHex();
}

bool nodeNameParameterAcceptable(const QString& command, const QByteArray& parameter)
{
    // Other commands may carry binary values, in which 0x00 or 0x0D is an ordinary byte.
    if (command != QLatin1String("NI") && command != QLatin1String("DN"))
        return true;
    const int maxNameBytes = 20;
    // The limit counts bytes, not characters: eleven two-byte UTF-8 letters make 22 bytes and are
    // refused. An empty parameter passes.
    return parameter.size() <= maxNameBytes && !parameter.contains('\r') &&
           !parameter.contains('\n') && !parameter.contains('\0');
}

void GenericAtCommandPacket::writeCommandLetters()
{
    // Two bytes are written whatever the text's length, so that the parameter keeps its offset:
    // "N" gives 0x4E 0x00, and letters after the second are ignored.
    writeByte(command.size() > 0 ? quint8(command.at(0).toLatin1()) : 0);
    writeByte(command.size() > 1 ? quint8(command.at(1).toLatin1()) : 0);
}

QString GenericAtCommandPacket::readCommand()
{
    quint8 c[2];
    // Both bytes are consumed before the loop, so a 0x00 shortens only the text and the next read
    // still starts at the right field.
    readBytes(c, 2);
    QString text;
    for (quint8 b : c) {
        if (b == 0)
            break;
        text.append(QChar(QLatin1Char(char(b))));
    }
    return text;
}

AtCommandPacket::AtCommandPacket(quint8 frameId, const QString& command,
                                 const QByteArray& parameter)
{
    buildLocalCommand(0x08, frameId, command, parameter);
}

AtCommandQueuePacket::AtCommandQueuePacket(quint8 frameId, const QString& command,
                                           const QByteArray& parameter)
{
    buildLocalCommand(0x09, frameId, command, parameter);
}

void GenericAtCommandPacket::buildLocalCommand(quint8 type, quint8 frameId, const QString& command,
                                               const QByteArray& parameter)
{
    // The fields are stored before the checks, so a refused packet still tells which command it
    // was meant to carry.
    frameType = type;
    this->frameId = frameId;
    this->command = command;
    this->parameter = parameter;
    if (!nodeNameParameterAcceptable(command, parameter)) {
        valid = false;
        return;
    }
    // The 4 fixed bytes are the frame type, the frame id and the two command letters; a 3-byte
    // parameter makes 7 in all.
    if (!beginFrame(type, 4, parameter.size()))
        return;
    writeByte(frameId);
    writeCommandLetters();
    writeBytes(parameter);
    finishFrame();
}

RemoteAtCommandPacket::RemoteAtCommandPacket(const quint8* destAddress64,
                                             const quint8* destAddress16, quint8 frameId,
                                             const QString& command, bool applyNow,
                                             const QByteArray& parameter)
{
    frameType = 0x17;
    this->frameId = frameId;
    this->command = command;
    this->parameter = parameter;
    setDestAddress64(this->destAddress64, const_cast<quint8*>(destAddress64));
    setDestAddress16(this->destAddress16, const_cast<quint8*>(destAddress16));
    if (!nodeNameParameterAcceptable(command, parameter)) {
        valid = false;
        return;
    }
    // 15 fixed bytes: type 1, frame id 1, addresses 8 and 2, options 1, command letters 2. A
    // change to the writes below must change this number too.
    if (!beginFrame(0x17, 15, parameter.size()))
        return;
    writeByte(frameId);
    writeBytes(this->destAddress64, 8);
    writeBytes(this->destAddress16, 2);
    // 0x02 asks the remote module to apply the change at once; with 0x00 it stays pending there.
    writeByte(applyNow ? 0x02 : 0x00);
    writeCommandLetters();
    writeBytes(parameter);
    finishFrame();
}

AtResponsePacket::AtResponsePacket(quint16 length, quint8 frameType, quint8 checksum,
                                   const quint8* frame)
    : GenericAtCommandPacket(length, frameType, checksum, frame), status(0), valueLength(0)
{
    // Type, frame id, two command letters and status make 5 bytes; an answer of just that length
    // has an empty value.
    requireLength(5);
    frameId = readByte();
    command = readCommand();
    status = readByte();
    statusText = commandStatusText(status);
    // The value has no length field of its own: it is whatever is left, so it must be read last.
    parameter = readByteArray(remaining());
    valueLength = quint16(parameter.size());
    replyKey = atReplyKey(command, frameId);
}

AtResponsePacket::AtResponsePacket() : GenericAtCommandPacket(), status(0), valueLength(0) {}

RemoteCommandResponsePacket::RemoteCommandResponsePacket(quint16 length, quint8 frameType,
                                                         quint8 checksum, const quint8* frame)
    : GenericAtCommandPacket(length, frameType, checksum, frame), status(0), valueLength(0)
{
    // Ten more than the local answer, for the 8-byte and 2-byte source addresses.
    requireLength(15);
    frameId = readByte();
    readBytes(sourceAddress64, 8);
    readBytes(sourceAddress16, 2);
    command = readCommand();
    status = readByte();
    statusText = commandStatusText(status);
    parameter = readByteArray(remaining());
    valueLength = quint16(parameter.size());
    // The source address is part of the key, since several nodes may answer the same command with
    // the same frame id.
    replyKey = remoteAtReplyKey(command, frameId, sourceAddress64);
}

QString commandStatusText(quint8 status)
{
    switch (status) {
    case 0:
        return QStringLiteral("OK");
    case 1:
        return QStringLiteral("ERROR");
    case 2:
        return QStringLiteral("Invalid Command");
    case 3:
        return QStringLiteral("Invalid Parameter");
    case 4:
        return QStringLiteral("Remote Command Transmission Failed");
    default:
        return QStringLiteral("Invalid Command Status");
    }
}

bool parseNodeIdentificationData(const quint8* record, quint8* address16, quint8* address64,
                                 char* nodeIdentifier, quint8* parentAddress16, quint8* deviceType,
                                 quint8* status, quint8* profileId, quint8* manufacturerId,
                                 quint8* deviceTypeIdentifier, bool* deviceTypeIdentifierPresent,
                                 quint16 recordLength)
{
    const int niStart = 10;
    // At least one byte must follow the two addresses (2 + 8 = 10), which also keeps the search
    // length below positive.
    if (!record || recordLength < niStart + 1)
        return false;
    const void* found = std::memchr(record + niStart, 0, size_t(recordLength - niStart));
    if (!found)
        return false;
    const int terminator = int(static_cast<const quint8*>(found) - record);
    const int n = terminator - niStart;
    // With the name "AB" the terminator is at 12 and fixedEnd is 21, so 21 bytes are enough, and
    // 25 also hold the device type identifier.
    const int fixedEnd = terminator + 1 + 8; // parent, device type, status, profile, manufacturer
    // Checked before the first copy, so that a failed parse leaves the caller's buffers untouched.
    if (fixedEnd > recordLength)
        return false;

    std::memcpy(address16, record, 2);
    std::memcpy(address64, record + 2, 8);
    const int copied = qMin(n, 20);
    std::memcpy(nodeIdentifier, record + niStart, size_t(copied));
    nodeIdentifier[copied] = 0;
    // Counted from the real terminator, not from the copied length: a 25-byte name is cut to 20,
    // yet the parent address is still found at 36.
    const quint8* p = record + terminator + 1;
    std::memcpy(parentAddress16, p, 2);
    *deviceType = p[2];
    *status = p[3];
    std::memcpy(profileId, p + 4, 2);
    std::memcpy(manufacturerId, p + 6, 2);
    // The caller must clear the flag beforehand to tell a missing identifier from one left by an
    // earlier record.
    if (fixedEnd + 4 <= recordLength) {
        std::memcpy(deviceTypeIdentifier, p + 8, 4);
        *deviceTypeIdentifierPresent = true;
    }
    return true;
}

bool parseNodeDiscoveryRecord(const QByteArray& record, quint8* address16, quint8* address64,
                              char* nodeIdentifier, quint8* parentAddress16, quint8* deviceType,
                              quint8* status, quint8* profileId, quint8* manufacturerId,
                              quint8* deviceTypeIdentifier, bool* deviceTypeIdentifierPresent,
                              int recordLength)
{
    int size = record.size();
    if (recordLength >= 0 && recordLength < size)
        size = recordLength;
    // Clamped before the cast to quint16, where a size of 0x10005 would otherwise wrap to 5.
    if (size > 0xFFFF)
        size = 0xFFFF;
    return parseNodeIdentificationData(
        reinterpret_cast<const quint8*>(record.constData()), address16, address64, nodeIdentifier,
        parentAddress16, deviceType, status, profileId, manufacturerId, deviceTypeIdentifier,
        deviceTypeIdentifierPresent, quint16(size));
}
