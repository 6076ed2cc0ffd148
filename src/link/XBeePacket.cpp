/*
 * Holds one frame in a fixed buffer and gives subclasses the steps to write or read it through a
 * single cursor. A builder calls beginFrame(), then the write functions, then finishFrame(); a
 * parser starts behind the type byte and reads until the checksum. Failures are not thrown but
 * recorded in valid, which no step sets back to true. The free functions compute reply keys, apply
 * or remove escaping, and check lengths before parsing.
 */
#include "link/XBeePacket.h"

#include <cstring>

// The initial rawSize of 4 covers the delimiter, two length bytes and the checksum; beginFrame()
// adds the rest.
XBeePacket::XBeePacket()
    : QObject(nullptr), length(0), frameType(0), checksum(0xFF), cursor(1), rawSize(4), replyKey(0),
      age(0), valid(true)
{
    std::memset(rawFrame, 0, sizeof(rawFrame));
    rawFrame[0] = StartDelimiter;
}

XBeePacket::XBeePacket(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame)
    : QObject(nullptr), length(length), frameType(frameType), checksum(checksum), cursor(4),
      rawSize(0), replyKey(0), age(0), valid(true)
{
    // Clamping keeps rawSize at 300 or less, so the copy below cannot overrun rawFrame. The
    // checksum is stored as given, not verified here.
    if (this->length > MaxFrameLength) {
        this->length = MaxFrameLength;
        valid = false;
    }
    rawSize = this->length + 4;
    // Only the bytes past the frame are cleared: one pass over the buffer.
    int copied = 0;
    if (frame) {
        std::memcpy(rawFrame, frame, size_t(rawSize));
        copied = rawSize;
    } else {
        valid = false;
    }
    std::memset(rawFrame + copied, 0, sizeof(rawFrame) - size_t(copied));
}

quint8 XBeePacket::frameDataSum() const
{
    quint8 sum = 0;
    // Index 3 is the type byte, the first one summed. The second bound protects the buffer because
    // length is a public field.
    for (int i = 0; i < length && 3 + i < RawFrameSize; ++i)
        sum = quint8(sum + rawFrame[3 + i]);
    return sum;
}

QByteArray XBeePacket::rawBytes() const
{
    int n = qBound(0, rawSize, RawFrameSize);
    return QByteArray(reinterpret_cast<const char*>(rawFrame), n);
}

void XBeePacket::setDestAddress64(quint8* target, quint8* dest_address_64)
{
    std::memcpy(target, dest_address_64, 8);
}

void XBeePacket::setDestAddress16(quint8* target, quint8* dest_address_16)
{
    std::memcpy(target, dest_address_16, 2);
}

bool XBeePacket::beginFrame(quint8 type, int fixedSize, int variableSize)
{
    frameType = type;
    // The sum is tested as an int before it is narrowed to 16 bits. With a fixed part of 14, 282
    // variable bytes pass and 283 are refused.
    if (variableSize < 0 || fixedSize + variableSize > MaxFrameLength) {
        valid = false;
        return false;
    }
    length = quint16(fixedSize + variableSize);
    // Adds to the initial 4, so beginFrame() may run only once per packet.
    rawSize += length;
    // High byte first: 296 is 0x0128 and goes out as 0x01, 0x28.
    writeByte(quint8(length >> 8));
    writeByte(quint8(length & 0xFF));
    writeByte(type);
    return true;
}

void XBeePacket::writeByte(quint8 b)
{
    // A byte that does not fit is dropped silently and the cursor stays.
    if (cursor >= 0 && cursor < RawFrameSize)
        rawFrame[cursor++] = b;
}

void XBeePacket::writeBytes(const quint8* data, int n)
{
    for (int i = 0; i < n; ++i)
        writeByte(data[i]);
}

void XBeePacket::writeBytes(const QByteArray& data)
{
    writeBytes(reinterpret_cast<const quint8*>(data.constData()), data.size());
}

// Must come last, when exactly length bytes from the type on have been written; only then does
// cursor stand at the checksum position. Frame data 0x08, 0x01 sums to 0x09 and gives 0xF6, so
// data and checksum add up to 0xFF.
void XBeePacket::finishFrame()
{
    checksum = quint8(0xFF - frameDataSum());
    writeByte(checksum);
}

int XBeePacket::remaining() const
{
    int end = 3 + length; // position of the checksum
    return cursor < end ? end - cursor : 0;
}

quint8 XBeePacket::readByte()
{
    if (remaining() <= 0)
        return 0;
    return rawFrame[cursor++];
}

int XBeePacket::readBytes(quint8* out, int n)
{
    int got = qMin(n, remaining());
    if (got > 0) {
        std::memcpy(out, rawFrame + cursor, size_t(got));
        cursor += got;
    }
    // Zeroes the tail so that out never keeps stale bytes: with 8 wanted and 3 left, 3 are copied
    // and 5 cleared.
    if (n > got)
        std::memset(out + qMax(got, 0), 0, size_t(n - qMax(got, 0)));
    return got;
}

QByteArray XBeePacket::readByteArray(int n)
{
    int got = qBound(0, n, remaining());
    QByteArray out(reinterpret_cast<const char*>(rawFrame + cursor), got);
    cursor += got;
    return out;
}

void XBeePacket::requireLength(int fixedSize)
{
    if (length < fixedSize)
        valid = false;
}

bool XBeePacket::setPlainText(const QByteArray& text)
{
    std::memset(rawFrame, 0, sizeof(rawFrame));
    cursor = 0;
    // On refusal rawSize becomes 0, so rawBytes() returns nothing.
    if (text.size() > RawFrameSize) {
        rawSize = 0;
        length = 0;
        valid = false;
        return false;
    }
    std::memcpy(rawFrame, text.constData(), size_t(text.size()));
    rawSize = text.size();
    length = quint16(text.size());
    cursor = text.size();
    return true;
}

static uint packCommand(const QString& command)
{
    // The quint8 cast stops characters from 0x80 up from being sign-extended into the other key
    // bits. "NI" packs to 0x4E49, and letters after the second are ignored.
    uint c1 = command.size() > 0 ? uint(quint8(command.at(0).toLatin1())) : 0u;
    uint c2 = command.size() > 1 ? uint(quint8(command.at(1).toLatin1())) : 0u;
    return c1 << 8 | c2;
}

// Frame id 0x05 with "NI" gives 0x01054E49.
uint atReplyKey(const QString& command, quint8 frameId)
{
    return 0x01000000u | uint(frameId) << 16 | packCommand(command);
}

uint remoteAtReplyKey(const QString& command, quint8 frameId, const quint8* address64)
{
    Q_UNUSED(address64)
    return 0x02000000u | uint(frameId) << 16 | packCommand(command);
}

uint transmitStatusReplyKey(quint8 frameId)
{
    return 0x03000000u | uint(frameId);
}

bool isEscapeByte(quint8 b)
{
    return b == 0x7E || b == 0x7D || b == 0x11 || b == 0x13;
}

QByteArray escapeApiFrame(const quint8* frame, int size)
{
    QByteArray wire;
    if (size <= 0)
        return wire;
    // Room for the worst case, in which each byte after the delimiter doubles.
    wire.reserve(size * 2);
    wire.append(char(frame[0]));
    for (int i = 1; i < size; ++i) {
        quint8 b = frame[i];
        if (isEscapeByte(b)) {
            wire.append(char(EscapeByte));
            // Flipping bit 0x20 moves the byte out of the escape set, and the same XOR restores
            // it: 0x11 travels as 0x7D, 0x31.
            wire.append(char(b ^ 0x20));
        } else {
            wire.append(char(b));
        }
    }
    return wire;
}

QByteArray escapeApiFrame(const QByteArray& frame)
{
    return escapeApiFrame(reinterpret_cast<const quint8*>(frame.constData()), frame.size());
}

bool unescapeApiFrame(const QByteArray& wire, QByteArray& frame)
{
    frame.clear();
    if (wire.isEmpty())
        return true;
    frame.reserve(wire.size());
    frame.append(wire.at(0));
    ApiUnescaper unescaper;
    for (int i = 1; i < wire.size(); ++i) {
        quint8 out;
        if (unescaper.push(quint8(wire.at(i)), out))
            frame.append(char(out));
    }
    // A trailing 0x7D still waits for its partner, so the frame is incomplete.
    return !unescaper.escapePending();
}

// These minimums match the requireLength() calls of the parsers, such as 12 for 0x90, and must
// change together with them.
int minimumFrameDataLength(quint8 frameType)
{
    switch (frameType) {
    case FrameType::AtResponse:
        return 5;
    case FrameType::ModemStatus:
        return 2;
    case FrameType::TransmitStatus:
        return 7;
    case FrameType::ReceivePacket:
        return 12;
    case FrameType::ExplicitRxIndicator:
        return 18;
    case FrameType::IoDataSample:
        return 16;
    case FrameType::NodeIdentification:
        return 31;
    case FrameType::RemoteAtResponse:
        return 15;
    case FrameType::OtaFirmwareUpdateStatus:
        return 22;
    case FrameType::RouteRecord:
        return 13;
    default:
        return -1;
    }
}

bool isReceivedFrameType(quint8 frameType)
{
    return minimumFrameDataLength(frameType) > 0;
}

bool receivedFrameLengthAcceptable(quint8 frameType, quint16 length)
{
    int min = minimumFrameDataLength(frameType);
    // The test min > 0 is essential: the -1 of an unknown type would let any length pass the lower
    // bound.
    return min > 0 && length >= min && length <= XBeePacket::MaxFrameLength;
}
