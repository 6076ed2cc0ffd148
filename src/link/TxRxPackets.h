#pragma once

// Data frames: transmit request 0x10 and explicit addressing command 0x11 (builders),
// transmit status 0x8B, receive packet 0x90 and explicit receive indicator 0x91 (parsers).

#include "link/XBeePacket.h"

class GenericTxPacket : public XBeePacket
{
    Q_OBJECT
public:
    quint8 frameId;
    quint8 destAddress64[8];
    quint8 destAddress16[2];
    quint8 broadcastRadius;
    quint8 transmitOptions;
    QByteArray payload;

protected:
    // Stores the common fields and writes length, type, frame id and both addresses;
    // refuses (isValid() false) a payload that would take length past 296.
    GenericTxPacket(const quint8* destAddress64, const quint8* destAddress16, quint8 frameId,
                    const QByteArray& payload, quint8 broadcastRadius, quint8 transmitOptions,
                    quint8 frameType, int fixedSize);
};

// 0x10. Payload at most 282 bytes.
class TransmitRequestPacket : public GenericTxPacket
{
    Q_OBJECT
public:
    TransmitRequestPacket(const quint8* destAddress64, const quint8* destAddress16, quint8 frameId,
                          const QByteArray& payload, quint8 broadcastRadius,
                          quint8 transmitOptions);
};

// 0x11. Payload at most 276 bytes. clusterId and profileId: 2 bytes each, MSB first.
class ExplicitAddressingTxCommandFrame : public GenericTxPacket
{
    Q_OBJECT
public:
    ExplicitAddressingTxCommandFrame(const quint8* destAddress64, const quint8* destAddress16,
                                     quint8 sourceEndpoint, quint8 destinationEndpoint,
                                     const quint8* clusterId, const quint8* profileId,
                                     quint8 frameId, const QByteArray& payload,
                                     quint8 broadcastRadius, quint8 transmitOptions);

    quint8 sourceEndpoint;
    quint8 destinationEndpoint;
    quint8 clusterId[2];
    quint8 profileId[2];
};

class GenericRxPacket : public XBeePacket
{
    Q_OBJECT
public:
    quint8 sourceAddress64[8];
    quint8 sourceAddress16[2];
    quint8 receiveOptions;
    QByteArray payload;

protected:
    // Parses the shared head (source addresses); cursor then stands at offset 14.
    GenericRxPacket(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);
    // Copies the next n frame bytes (at most what is left) into payload.
    void readPayload(quint16 n);
};

// 0x90.
class ReceiveDataPacket : public GenericRxPacket
{
    Q_OBJECT
public:
    ReceiveDataPacket(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);

    quint16 payloadLength; // bytes in payload
};

// 0x91.
class ExplicitRxIndicatorPacket : public GenericRxPacket
{
    Q_OBJECT
public:
    ExplicitRxIndicatorPacket(quint16 length, quint8 frameType, quint8 checksum,
                              const quint8* frame);

    quint8 sourceEndpoint;
    quint8 destinationEndpoint;
    quint8 clusterId[2];
    quint8 profileId[2];
    quint16 payloadLength; // bytes in payload
};

// 0x8B, answer to 0x10 and 0x11.
class TransmitStatus : public XBeePacket
{
    Q_OBJECT
public:
    TransmitStatus(quint16 length, quint8 frameType, quint8 checksum, const quint8* frame);

    // "Delivery: <deliveryStatusText> - Discovery: <discoveryStatusText>"
    QString statusSummary() const;
    static QString deliveryStatusTextOf(quint8 status);
    static QString discoveryStatusTextOf(quint8 status);

    quint8 frameId;
    quint8 destAddress16[2];
    quint8 retryCount;
    quint8 deliveryStatus;
    QString deliveryStatusText;
    quint8 discoveryStatus;
    QString discoveryStatusText;
};
