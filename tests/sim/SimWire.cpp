/*
 * Puts together and takes apart the byte frames of the simulated serial line. The builders return
 * frame data with the type byte first and multi-byte fields big-endian; frame() adds delimiter,
 * length and checksum, and escape() comes last, because length and checksum are counted over
 * unescaped bytes. Decoder goes the opposite way as a state machine that keeps its state between
 * feed() calls, so a frame may arrive in pieces. The free functions share no state.
 */
#include "SimWire.h"

namespace qvsim
{
namespace wire
{

// The sum wraps at 8 bits, so that data plus checksum add up to 0xFF. For 08 01 4E 44 the sum is
// 0x9B and the result 0x64; empty data gives 0xFF.
quint8 checksum(const QByteArray& frameData)
{
    quint8 sum = 0;
    for (char c : frameData)
        sum = quint8(sum + quint8(c));
    return quint8(0xFF - sum);
}

QByteArray frame(const QByteArray& frameData)
{
    QByteArray out;
    out.reserve(frameData.size() + 4);
    out.append(char(StartDelimiter));
    // The length counts the frame data alone, without the checksum: 296 bytes of data give 01 28.
    out.append(char((frameData.size() >> 8) & 0xFF));
    out.append(char(frameData.size() & 0xFF));
    out.append(frameData);
    out.append(char(checksum(frameData)));
    return out;
}

static bool needsEscape(quint8 b)
{
    return b == StartDelimiter || b == Escape || b == Xon || b == Xoff;
}

QByteArray escape(const QByteArray& unescapedFrame)
{
    QByteArray out;
    out.reserve(unescapedFrame.size() * 2);
    for (int i = 0; i < unescapedFrame.size(); ++i) {
        const quint8 b = quint8(unescapedFrame.at(i));
        // The first byte stays bare, since a receiver in escaped mode takes a bare 7E as the start
        // of a frame. Length and checksum bytes are escaped like the rest: 0x11 goes out as 7D 31.
        if (i > 0 && needsEscape(b)) {
            out.append(char(Escape));
            out.append(char(b ^ 0x20));
        } else {
            out.append(char(b));
        }
    }
    return out;
}

quint16 crc16Xmodem(const QByteArray& data)
{
    quint16 crc = 0;
    for (char c : data) {
        // The byte enters at the top and is shifted out bit by bit. A single byte 01 becomes
        // 0x0100, reaches 0x8000 after seven shifts, and the eighth leaves 0x1021.
        crc ^= quint16(quint8(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// Fills from the last byte backwards, so a value wider than `width` loses its high bytes: 0x1234
// gives 12 34 in two bytes and 34 in one.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// Empty input gives 0, and of more than eight bytes the last eight count. The cast to quint8 keeps
// a byte such as 0xFF from being sign-extended.
quint64 fromBigEndian(const QByteArray& bytes)
{
    quint64 v = 0;
    for (char c : bytes)
        v = (v << 8) | quint8(c);
    return v;
}

// Pads or cuts to two bytes so that the status after the command stays at a fixed offset.
static QByteArray commandBytes(const QByteArray& command)
{
    QByteArray c = command.left(2);
    while (c.size() < 2)
        c.append('\0');
    return c;
}

QByteArray atResponse(quint8 frameId, const QByteArray& command, quint8 status,
                      const QByteArray& value)
{
    QByteArray d;
    d.append(char(0x88));
    d.append(char(frameId));
    d.append(commandBytes(command));
    d.append(char(status));
    d.append(value);
    return d;
}

QByteArray remoteAtResponse(quint8 frameId, quint64 source64, quint16 source16,
                            const QByteArray& command, quint8 status, const QByteArray& value)
{
    QByteArray d;
    d.append(char(0x97));
    d.append(char(frameId));
    d.append(bigEndian(source64, 8));
    d.append(bigEndian(source16, 2));
    d.append(commandBytes(command));
    d.append(char(status));
    d.append(value);
    return d;
}

QByteArray transmitStatus(quint8 frameId, quint16 dest16, quint8 retries, quint8 delivery,
                          quint8 discovery)
{
    QByteArray d;
    d.append(char(0x8B));
    d.append(char(frameId));
    d.append(bigEndian(dest16, 2));
    d.append(char(retries));
    d.append(char(delivery));
    d.append(char(discovery));
    return d;
}

QByteArray modemStatus(quint8 status)
{
    QByteArray d;
    d.append(char(0x8A));
    d.append(char(status));
    return d;
}

// These 11 bytes open the received-frame types below, so the options byte that follows them is at
// index 11.
static QByteArray rxHead(quint8 type, quint64 source64, quint16 source16)
{
    QByteArray d;
    d.append(char(type));
    d.append(bigEndian(source64, 8));
    d.append(bigEndian(source16, 2));
    return d;
}

QByteArray receivePacket(quint64 source64, quint16 source16, quint8 options,
                         const QByteArray& payload)
{
    QByteArray d = rxHead(0x90, source64, source16);
    d.append(char(options));
    d.append(payload);
    return d;
}

QByteArray explicitRx(quint64 source64, quint16 source16, quint8 sourceEndpoint,
                      quint8 destinationEndpoint, quint16 clusterId, quint16 profileId,
                      quint8 options, const QByteArray& payload)
{
    QByteArray d = rxHead(0x91, source64, source16);
    d.append(char(sourceEndpoint));
    d.append(char(destinationEndpoint));
    d.append(bigEndian(clusterId, 2));
    d.append(bigEndian(profileId, 2));
    d.append(char(options));
    d.append(payload);
    return d;
}

QByteArray ioSample(quint64 source64, quint16 source16, quint8 options,
                    const QByteArray& sampleBytes)
{
    QByteArray d = rxHead(0x92, source64, source16);
    d.append(char(options));
    d.append(sampleBytes);
    return d;
}

QByteArray nodeIdentification(quint64 source64, quint16 source16, quint8 options,
                              const QByteArray& record)
{
    QByteArray d = rxHead(0x95, source64, source16);
    d.append(char(options));
    d.append(record);
    return d;
}

QByteArray otaStatus(quint64 source64, quint16 source16, quint8 options, quint8 messageType,
                     quint8 blockNumber, quint64 target64)
{
    QByteArray d = rxHead(0xA0, source64, source16);
    d.append(char(options));
    d.append(char(messageType));
    d.append(char(blockNumber));
    d.append(bigEndian(target64, 8));
    return d;
}

QByteArray routeRecord(quint64 source64, quint16 source16, quint8 options,
                       const QList<quint16>& addresses)
{
    QByteArray d = rxHead(0xA1, source64, source16);
    d.append(char(options));
    // One byte holds the count, so a list may have at most 255 addresses.
    d.append(char(addresses.size()));
    for (quint16 a : addresses)
        d.append(bigEndian(a, 2));
    return d;
}

QByteArray nodeRecord(quint16 address16, quint64 address64, const QByteArray& ni, quint16 parent16,
                      quint8 deviceType, quint8 status, quint16 profileId, quint16 manufacturerId,
                      bool withDeviceType, quint32 deviceTypeIdentifier)
{
    QByteArray d;
    d.append(bigEndian(address16, 2));
    d.append(bigEndian(address64, 8));
    // The zero byte ends the name, which has no length field; a reader finds the parent address
    // behind it.
    d.append(ni);
    d.append('\0');
    d.append(bigEndian(parent16, 2));
    d.append(char(deviceType));
    d.append(char(status));
    d.append(bigEndian(profileId, 2));
    d.append(bigEndian(manufacturerId, 2));
    if (withDeviceType)
        d.append(bigEndian(deviceTypeIdentifier, 4));
    return d;
}

void Decoder::reset()
{
    state = Idle;
    pendingEscape = false;
    length = 0;
    body.clear();
    raw.clear();
}

// raw is non-empty only inside a frame, so this returns nothing when idle. The bytes come back as
// received, escapes included.
QList<Decoder::Item> Decoder::flush()
{
    QList<Item> out;
    if (!raw.isEmpty()) {
        Item stray;
        stray.data = raw;
        stray.raw = raw;
        out.append(stray);
    }
    reset();
    return out;
}

QList<Decoder::Item> Decoder::feed(const QByteArray& bytes)
{
    QList<Item> out;
    QByteArray stray;
    auto flushStray = [&]() {
        if (!stray.isEmpty()) {
            Item item;
            item.data = stray;
            item.raw = stray;
            out.append(item);
            stray.clear();
        }
    };

    for (char ch : bytes) {
        quint8 b = quint8(ch);
        if (state == Idle) {
            if (b == StartDelimiter) {
                // Stray bytes from before the delimiter go out first, which keeps the items in
                // line order.
                flushStray();
                state = LengthHigh;
                raw = QByteArray(1, ch);
                body.clear();
                pendingEscape = false;
            } else {
                stray.append(ch);
            }
            continue;
        }
        // In escaped mode an unescaped delimiter always starts a new frame.
        if (escaped && b == StartDelimiter) {
            // The interrupted frame is returned with isFrame false, and this delimiter opens the
            // next one.
            Item broken;
            broken.data = raw;
            broken.raw = raw;
            out.append(broken);
            raw = QByteArray(1, ch);
            body.clear();
            state = LengthHigh;
            pendingEscape = false;
            continue;
        }
        raw.append(ch);
        if (escaped) {
            if (pendingEscape) {
                pendingEscape = false;
                b ^= 0x20;
            } else if (b == Escape) {
                pendingEscape = true;
                continue;
            }
        }
        switch (state) {
        case LengthHigh:
            length = b << 8;
            state = LengthLow;
            break;
        case LengthLow:
            length |= b;
            // A longer announcement is given up at once, since waiting for its body would swallow
            // the frames that follow. 01 28 passes, 01 29 does not.
            if (length > MaxFrameLength) {
                Item broken;
                broken.data = raw;
                broken.raw = raw;
                out.append(broken);
                reset();
            } else {
                state = Body;
            }
            break;
        case Body:
            body.append(char(b));
            // The extra byte is the checksum. A wrong one still yields a frame, with checksumOk
            // false, and the caller decides what to do.
            if (body.size() == length + 1) {
                Item item;
                item.isFrame = true;
                item.data = body.left(length);
                item.checksumOk = checksum(item.data) == quint8(body.at(length));
                item.raw = raw;
                out.append(item);
                reset();
            }
            break;
        case Idle:
            break;
        }
    }
    flushStray();
    return out;
}

} // namespace wire
} // namespace qvsim
