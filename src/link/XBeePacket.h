#pragma once

// XBee API frames and command-mode packets.
//
// Every frame travels in an XBeePacket (or a subclass): rawFrame holds the frame as it
// goes on the wire before escaping (0x7E, length MSB first, frame data, checksum).
// Outgoing classes build their frame in the constructor, incoming classes parse it in
// the constructor. Know a frame's class with qobject_cast, never by its type byte alone
// (TransparentAtCommandPacket and AtCommandPacket both carry 0x08).
//
// Frame classes (header):
//   AtCommandPackets.h   GenericAtCommandPacket; AtCommandPacket 0x08, AtCommandQueuePacket 0x09,
//                        RemoteAtCommandPacket 0x17 (builders); AtResponsePacket 0x88,
//                        RemoteCommandResponsePacket 0x97 (parsers); commandStatusText;
//                        parseNodeIdentificationData, parseNodeDiscoveryRecord (return bool)
//   TxRxPackets.h        GenericTxPacket; TransmitRequestPacket 0x10,
//                        ExplicitAddressingTxCommandFrame 0x11 (builders); GenericRxPacket;
//                        ReceiveDataPacket 0x90, ExplicitRxIndicatorPacket 0x91, TransmitStatus
//                        0x8B
//   IndicatorPackets.h   ModemStatusPacket 0x8A, ZigBeeIoDataSampleRxIndicatorPacket 0x92,
//                        NodeIdentificationIndicator 0x95, OTAFirmwareUpdateStatus 0xA0,
//                        RouteRecordIndicator 0xA1 (parsers); CreateSourceRoutePacket 0x21
//   TransparentPackets.h command mode: TransparentModeATInitializer, TransparentAtCommandPacket,
//                        TransparentModeATExit, TransparentSerialDataTxPacket,
//                        TransparentAtCommandReply
//   XBeeFrames.h         includes all of the above, plus createReceivedPacket() (the reader's
//                        factory: length check, class by type, 0x95 without record dropped)
//   PacketCollections.h  SentPacketList, ReceivedSpontaneousPacketList (takeAllPackets drains),
//                        AtResponseHash, RemoteAtResponseHash, TransmitStatusHash
//                        (allocateFrameId, insertResponse, takeResponse, contains)
//   RequestsHash.h       RequestsHash (addRequest, removeRequest, contains == hasRequest, clear)
//
// Shared functions (this header):
//   atReplyKey, remoteAtReplyKey, transmitStatusReplyKey   reply keys, packed without loss
//   noReplyKey                                             key of a frame that expects no answer
//   isEscapeByte, escapeApiFrame / unescapeApiFrame        escaped API mode (writer / reader)
//   ApiUnescaper                                           the same rule, one byte at a time
//   minimumFrameDataLength, isReceivedFrameType,
//   receivedFrameLengthAcceptable                          length check before parsing
//
// A builder handed a variable part that would take `length` past 296 refuses it: the
// frame stays unbuilt and isValid() is false (never queue such a frame). A parser never
// reads past the frame; a received frame shorter than its type's fixed part parses what
// is there, leaves the rest zero and reports isValid() false.

#include "link/FrameTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>

class XBeePacket : public QObject
{
    Q_OBJECT
public:
    static constexpr int RawFrameSize = 300;
    static constexpr quint16 MaxFrameLength = 296; // RawFrameSize - 4
    static constexpr quint8 StartDelimiter = 0x7E;

    // Build state: length 0, checksum 0xFF, rawSize 4, rawFrame[0] 0x7E, cursor 1.
    XBeePacket();
    // Parse state over a received, unescaped frame of length + 4 bytes (start delimiter
    // through checksum). A length above 296 is clamped to 296 and the frame marked invalid.
    XBeePacket(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);

    // 8-bit sum of the frame-data bytes in rawFrame (0 when length is 0).
    quint8 frameDataSum() const;
    // False when a builder refused its variable part or a received frame was shorter
    // than the fixed part of its type (or its record could not be read).
    bool isValid() const { return valid; }
    // The bytes to write: the first rawSize bytes of rawFrame.
    QByteArray rawBytes() const;

    quint16 length;
    quint8 frameType;
    quint8 checksum;
    quint8 rawFrame[RawFrameSize];
    int cursor;
    qint32 rawSize;
    quint32 replyKey;
    qint32 age;

protected slots:
    void setDestAddress64(quint8* target, quint8* dest_address_64);
    void setDestAddress16(quint8* target, quint8* dest_address_16);

protected:
    // Builder steps. beginFrame stores the type and the length (fixed + variable part)
    // and writes the length and type bytes; it refuses (returns false, isValid() false,
    // nothing written) when the length would exceed 296.
    bool beginFrame(quint8 type, int fixedSize, int variableSize);
    void writeByte(quint8 b);
    void writeBytes(const quint8* data, int n);
    void writeBytes(const QByteArray& data);
    // Computes the checksum and writes it at cursor.
    void finishFrame();

    // Parser steps: bytes of the frame data still unread at cursor (the checksum excluded).
    int remaining() const;
    // Reads one byte at cursor; 0 past the frame data.
    quint8 readByte();
    // Reads n bytes into out; bytes past the frame data are left 0. Returns the count read.
    int readBytes(quint8* out, int n);
    // Reads up to n bytes, clamped to what is left.
    QByteArray readByteArray(int n);
    // Marks a parsed frame whose fixed part is incomplete.
    void requireLength(int fixedSize);
    // Command-mode packets: the text from byte 0, rawSize = length = its size. A text
    // longer than rawFrame is refused (nothing written, isValid() false).
    bool setPlainText(const QByteArray& text);

    bool valid;
};

// Reply keys, packed without loss; the top four bits are clear:
//   local AT answer (0x88, command-mode reply)  0x01000000 | id << 16 | c1 << 8 | c2
//   remote AT answer (0x97)                     0x02000000 | id << 16 | c1 << 8 | c2
//   transmit status (0x8B)                      0x03000000 | id
// c1, c2: the command letters as 8-bit characters, 0x00 where missing. The remote key
// does not hold the address: whoever takes a 0x97 answer checks its sourceAddress64.
uint atReplyKey(const QString& command, quint8 frameId);
uint remoteAtReplyKey(const QString& command, quint8 frameId, const quint8* address64);
uint transmitStatusReplyKey(quint8 frameId);

// Escaped API mode. Escape set: 0x7E, 0x7D, 0x11, 0x13; an escaped byte goes on the
// wire as 0x7D, byte ^ 0x20. The start delimiter (first byte) is never escaped.
constexpr quint8 EscapeByte = 0x7D;
bool isEscapeByte(quint8 b);
// Writer side: the frame (start delimiter first) as it goes on the wire.
QByteArray escapeApiFrame(const quint8* frame, int size);
QByteArray escapeApiFrame(const QByteArray& frame);
// Reader side: the wire bytes of one frame (start delimiter first) without escaping.
// Returns false (frame left as far as decoded) when the bytes end inside an escape.
bool unescapeApiFrame(const QByteArray& wire, QByteArray& frame);

// The receiving rule one byte at a time, for a reader that assembles frames byte by byte.
// Call reset() at each start delimiter; push() returns true when `out` holds a frame byte,
// false when the byte was an escape marker.
class ApiUnescaper
{
public:
    void reset() { pending = false; }
    bool push(quint8 in, quint8& out)
    {
        if (pending) {
            pending = false;
            out = in ^ 0x20;
            return true;
        }
        if (in == EscapeByte) {
            pending = true;
            return false;
        }
        out = in;
        return true;
    }
    bool escapePending() const { return pending; }

private:
    bool pending = false;
};

// Received frame types that the system parses, and the fixed part of each (frame-data
// bytes, the type byte included): a shorter frame cannot be right and is rejected by
// the reader like a frame with a bad checksum.
//   0x88 5   0x8A 2   0x8B 7   0x90 12   0x91 18   0x92 16
//   0x95 31 (12 + a record with an empty node identifier)   0x97 15   0xA0 22   0xA1 13
// -1 for a type that is not received.
int minimumFrameDataLength(quint8 frameType);
bool isReceivedFrameType(quint8 frameType);
// True when a received frame of this type and length may be handed to its parser.
bool receivedFrameLengthAcceptable(quint8 frameType, quint16 length);
