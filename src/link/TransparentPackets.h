#pragma once

// Packets of the modem's AT command mode. rawFrame holds the text to write from byte 0
// (no start delimiter, length or checksum); rawSize and length both hold its size;
// checksum and replyKey are 0; they are never escaped. A text that would not fit the
// 300 bytes of rawFrame is refused: nothing is written and isValid() is false.

#include "link/AtCommandPackets.h"

// "+++" (the given character three times). frameType 0x00.
class TransparentModeATInitializer : public XBeePacket
{
    Q_OBJECT
public:
    explicit TransparentModeATInitializer(char c);
};

// One command line: "AT", the two command letters, a blank and the parameter text when
// the parameter is not empty (raw for "NI" and "DN", lower-case hex otherwise), CR.
// frameType 0x08 (tell it from AtCommandPacket with qobject_cast). A node name that
// nodeNameParameterAcceptable refuses leaves it unbuilt and invalid.
class TransparentAtCommandPacket : public XBeePacket
{
    Q_OBJECT
public:
    TransparentAtCommandPacket(const QString& command, quint8 frameId, const QByteArray& parameter);

    quint8 frameId;
    QString command;
};

// "ATCN" CR, frame id 0.
class TransparentModeATExit : public TransparentAtCommandPacket
{
    Q_OBJECT
public:
    TransparentModeATExit();
};

// Plain data for the module's transparent mode. frameType 0x00.
class TransparentSerialDataTxPacket : public XBeePacket
{
    Q_OBJECT
public:
    explicit TransparentSerialDataTxPacket(const QByteArray& data);
};

// A command-mode answer in the shape of a 0x88 answer; never written. parameter: data
// unchanged for "NI" and "DN", otherwise data read as hexadecimal text (non-digits
// skipped, digits paired from the end, a leftover leading digit is a byte of its own).
class TransparentAtCommandReply : public AtResponsePacket
{
    Q_OBJECT
public:
    TransparentAtCommandReply(const QString& command, quint8 frameId, quint8 status,
                              const QByteArray& data);

    static QByteArray bytesOfHexText(const QByteArray& text);
};
