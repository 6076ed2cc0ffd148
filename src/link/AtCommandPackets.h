#pragma once

// AT command frames (0x08, 0x09, 0x17), their answers (0x88, 0x97) and the
// node-identification record of "ND" answers and 0x95 indicators.

#include "link/XBeePacket.h"

class GenericAtCommandPacket : public XBeePacket
{
    Q_OBJECT
public:
    // The value as text: the bytes themselves when command is exactly "NI", otherwise
    // their lower-case hexadecimal digits.
    virtual QByteArray parameterText() const;

    quint8 frameId;
    QString command;
    QByteArray parameter;

protected:
    GenericAtCommandPacket();
    GenericAtCommandPacket(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);
    // Writes the two command letters (0x00 for missing ones).
    void writeCommandLetters();
    // Reads two command bytes as text, ending early at a 0x00 byte.
    QString readCommand();
    // Builds a local AT command frame (0x08 or 0x09).
    void buildLocalCommand(quint8 type, quint8 frameId, const QString& command,
                           const QByteArray& parameter);
};

// False for a node-name parameter ("NI" or "DN") that the module cannot take as a
// name: longer than 20 bytes, or holding CR, LF or NUL (in the command mode such a
// byte would end the line and start another command). Any other command: true.
bool nodeNameParameterAcceptable(const QString& command, const QByteArray& parameter);

// The builders of 0x08, 0x09 and 0x17 leave the frame unbuilt and invalid for a node
// name that nodeNameParameterAcceptable refuses.

// 0x08: local AT command, applied at once. Parameter at most 292 bytes.
class AtCommandPacket : public GenericAtCommandPacket
{
    Q_OBJECT
public:
    AtCommandPacket(quint8 frameId, const QString& command, const QByteArray& parameter);
};

// 0x09: local AT command queued until changes are applied. Parameter at most 292 bytes.
class AtCommandQueuePacket : public GenericAtCommandPacket
{
    Q_OBJECT
public:
    AtCommandQueuePacket(quint8 frameId, const QString& command, const QByteArray& parameter);
};

// 0x17: remote AT command. Parameter at most 281 bytes.
class RemoteAtCommandPacket : public GenericAtCommandPacket
{
    Q_OBJECT
public:
    RemoteAtCommandPacket(const quint8* destAddress64, const quint8* destAddress16, quint8 frameId,
                          const QString& command, bool applyNow, const QByteArray& parameter);

    quint8 destAddress64[8];
    quint8 destAddress16[2];
};

// 0x88: AT command response.
class AtResponsePacket : public GenericAtCommandPacket
{
    Q_OBJECT
public:
    AtResponsePacket(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);
    // Empty answer (build state), for the command-mode reply.
    AtResponsePacket();

    quint8 status;
    QString statusText;
    quint16 valueLength;
};

// 0x97: remote command response.
class RemoteCommandResponsePacket : public GenericAtCommandPacket
{
    Q_OBJECT
public:
    RemoteCommandResponsePacket(quint16 length, quint8 frameType, quint8 checksum,
                                const quint8* frame);

    quint8 status;
    QString statusText;
    quint8 sourceAddress64[8];
    quint8 sourceAddress16[2];
    quint16 valueLength;
};

// "OK", "ERROR", "Invalid Command", "Invalid Parameter",
// "Remote Command Transmission Failed", else "Invalid Command Status".
QString commandStatusText(quint8 status);

// Node-identification record: 16-bit address, 64-bit address, NI up to 0x00, parent
// 16-bit address, device type, status, profile id, manufacturer id, and a 4-byte device
// type identifier when the record holds it. The terminator is searched only inside the
// record's recordLength bytes; at most 20 NI bytes are copied (nodeIdentifier holds 21,
// always 0x00-terminated); the fixed fields are read after the real terminator.
// Returns false and fills nothing when the record has no terminator or ends before its
// fixed fields. deviceTypeIdentifier and its flag are only set, never cleared.
bool parseNodeIdentificationData(const quint8* record, quint8* address16, quint8* address64,
                                 char* nodeIdentifier, quint8* parentAddress16, quint8* deviceType,
                                 quint8* status, quint8* profileId, quint8* manufacturerId,
                                 quint8* deviceTypeIdentifier, bool* deviceTypeIdentifierPresent,
                                 quint16 recordLength);
// The same over a byte array; recordLength is clamped to its size (-1: its size).
bool parseNodeDiscoveryRecord(const QByteArray& record, quint8* address16, quint8* address64,
                              char* nodeIdentifier, quint8* parentAddress16, quint8* deviceType,
                              quint8* status, quint8* profileId, quint8* manufacturerId,
                              quint8* deviceTypeIdentifier, bool* deviceTypeIdentifierPresent,
                              int recordLength = -1);
