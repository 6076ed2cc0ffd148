// Wire format of the simulated radio module: frame layout, checksum,
// escaping, frame-data builders and a streaming decoder. Kept apart from the
// program's own link code on purpose, so that tests check one against the
// other instead of one against itself.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace qvsim
{
namespace wire
{

constexpr quint8 StartDelimiter = 0x7E;
constexpr quint8 Escape = 0x7D;
constexpr quint8 Xon = 0x11;
constexpr quint8 Xoff = 0x13;
/// Largest frame-data length a frame may announce (300-byte frames).
constexpr int MaxFrameLength = 296;

/// 0xFF minus the 8-bit sum of the frame data.
quint8 checksum(const QByteArray& frameData);
/// 7E, length (MSB first), frame data, checksum; not escaped.
QByteArray frame(const QByteArray& frameData);
/// Escaped copy of a whole frame: every byte after the start delimiter that is
/// 7E, 7D, 11 or 13 becomes 7D followed by the byte XOR 0x20.
QByteArray escape(const QByteArray& unescapedFrame);
/// XModem CRC-16 (polynomial 0x1021, initial 0, no reflection).
quint16 crc16Xmodem(const QByteArray& data);

/// Big-endian bytes of a value of `width` bytes.
QByteArray bigEndian(quint64 value, int width);
quint64 fromBigEndian(const QByteArray& bytes);

// Frame-data builders (frame type first, no delimiter/length/checksum).
QByteArray atResponse(quint8 frameId, const QByteArray& command, quint8 status,
                      const QByteArray& value);
QByteArray remoteAtResponse(quint8 frameId, quint64 source64, quint16 source16,
                            const QByteArray& command, quint8 status, const QByteArray& value);
QByteArray transmitStatus(quint8 frameId, quint16 dest16, quint8 retries, quint8 delivery,
                          quint8 discovery);
QByteArray modemStatus(quint8 status);
QByteArray receivePacket(quint64 source64, quint16 source16, quint8 options,
                         const QByteArray& payload);
QByteArray explicitRx(quint64 source64, quint16 source16, quint8 sourceEndpoint,
                      quint8 destinationEndpoint, quint16 clusterId, quint16 profileId,
                      quint8 options, const QByteArray& payload);
QByteArray ioSample(quint64 source64, quint16 source16, quint8 options,
                    const QByteArray& sampleBytes);
/// 0x95: head (source addresses, options) followed by a node-identification record.
QByteArray nodeIdentification(quint64 source64, quint16 source16, quint8 options,
                              const QByteArray& record);
QByteArray otaStatus(quint64 source64, quint16 source16, quint8 options, quint8 messageType,
                     quint8 blockNumber, quint64 target64);
QByteArray routeRecord(quint64 source64, quint16 source16, quint8 options,
                       const QList<quint16>& addresses);

/// Node-identification record: MY, SH+SL, NI and 0x00, parent, device type,
/// status, profile, manufacturer and, when `withDeviceType`, the 4-byte DD.
QByteArray nodeRecord(quint16 address16, quint64 address64, const QByteArray& ni, quint16 parent16,
                      quint8 deviceType, quint8 status, quint16 profileId, quint16 manufacturerId,
                      bool withDeviceType, quint32 deviceTypeIdentifier);

/// Splits a byte stream into frames and stray bytes. Escaped mode undoes the
/// escaping of everything after a start delimiter.
class Decoder
{
public:
    struct Item {
        bool isFrame = false;
        bool checksumOk = false;
        QByteArray data; ///< frame data (type .. last data byte) or the stray bytes
        QByteArray raw;  ///< bytes as they came off the line
    };

    explicit Decoder(bool escaped = false) : escaped(escaped) {}
    void setEscaped(bool on) { escaped = on; }
    bool isEscaped() const { return escaped; }
    /// True while a frame has been started but not finished.
    bool inFrame() const { return state != Idle; }
    /// Feeds bytes; returns finished items in order (stray bytes are grouped
    /// per call).
    QList<Item> feed(const QByteArray& bytes);
    /// Drops a half-received frame (returns its raw bytes as stray, if any).
    QList<Item> flush();
    void reset();

private:
    enum State { Idle, LengthHigh, LengthLow, Body };
    bool escaped;
    State state = Idle;
    bool pendingEscape = false;
    int length = 0;
    QByteArray body; // frame data + checksum
    QByteArray raw;
};

} // namespace wire
} // namespace qvsim
