#pragma once

// Frames the module sends on its own: modem status 0x8A, IO data sample 0x92, node
// identification indicator 0x95, over-the-air update status 0xA0, route record 0xA1;
// and the create-source-route builder 0x21.

#include "link/XBeePacket.h"

#include <QList>

// 0x8A.
class ModemStatusPacket : public XBeePacket
{
    Q_OBJECT
public:
    ModemStatusPacket(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);

    // "Hardware reset", "Watchdog timer reset", "Joined Network", "Disassociated",
    // "Coordinator Started", any other value "Packet Error".
    QString modemStatusText() const;

    quint8 modemStatus;
};

// 0x92.
class ZigBeeIoDataSampleRxIndicatorPacket : public XBeePacket
{
    Q_OBJECT
public:
    ZigBeeIoDataSampleRxIndicatorPacket(quint16 length, quint8 frameType, quint8 checksum,
                                        const quint8* frame);

    // Reads the sample bytes (the rest of the frame) through parseIoSamples.
    void readIoSamples();
    // Decodes sample bytes. Values that the bytes do not hold stay 0 (flags false);
    // returns false when the masks announce more bytes than given.
    static bool parseIoSamples(const QByteArray& sampleBytes, quint8& numberOfSamples,
                               bool digitalChannelMask[16], bool analogChannelMask[8],
                               bool digitalSamples[16], quint16 analogSamples[8]);

    quint8 sourceAddress64[8];
    quint8 sourceAddress16[2];
    quint8 receiveOptions;
    quint8 numberOfSamples;
    bool digitalChannelMask[16];
    bool analogChannelMask[8];
    bool digitalSamples[16];
    quint16 analogSamples[8];
};

// 0x95. isValid() is false when the record could not be read (its fields then stay 0).
class NodeIdentificationIndicator : public XBeePacket
{
    Q_OBJECT
public:
    NodeIdentificationIndicator(quint16 length, quint8 frameType, quint8 checksum,
                                const quint8* frame);

    // Parses the record from offset 15 (recordLength = length - 12).
    bool readNodeIdentification();

    quint8 sourceAddress64[8];
    quint8 sourceAddress16[2];
    quint8 receiveOptions;
    quint8 address16[2];
    quint8 address64[8];
    char nodeIdentifier[21];
    quint8 parentAddress16[2];
    quint8 deviceType;
    quint8 sourceEvent;
    quint8 profileId[2];
    quint8 manufacturerId[2];
    quint8 deviceTypeIdentifier[4];
    bool deviceTypeIdentifierPresent;
};

// 0xA0.
class OTAFirmwareUpdateStatus : public XBeePacket
{
    Q_OBJECT
public:
    OTAFirmwareUpdateStatus(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);

    quint8 sourceAddress16[2];
    quint8 sourceAddress64[8];
    quint8 receiveOptions;
    quint8 bootloaderMessageType;
    quint8 blockNumber;
    quint8 targetAddress64[8];
};

// 0xA1. numberOfAddresses is the number of entries the frame really holds.
class RouteRecordIndicator : public XBeePacket
{
    Q_OBJECT
public:
    RouteRecordIndicator(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);

    void readAddresses();

    quint8 sourceAddress16[2];
    quint8 sourceAddress64[8];
    quint8 receiveOptions;
    quint8 numberOfAddresses;
    QList<QByteArray> addresses; // 2 bytes each, in frame order
};

// 0x21. At most 141 addresses; the entries are written last first.
class CreateSourceRoutePacket : public XBeePacket
{
    Q_OBJECT
public:
    CreateSourceRoutePacket(const quint8* destAddress64, const quint8* destAddress16,
                            quint8 frameId, quint8 numberOfAddresses, quint8 addresses[][2]);

    quint8 frameId;
    quint8 destAddress64[8];
    quint8 destAddress16[2];
    quint8 numberOfAddresses;
    QList<QByteArray> addresses; // the frame's own copy, in the given order

private:
    void setAddresses(quint8 addresses[][2]);
};
