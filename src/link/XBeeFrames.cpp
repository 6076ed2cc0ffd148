#include "link/XBeeFrames.h"

XBeePacket* createReceivedPacket(quint16 length, quint8 frameType, quint8 checksum,
                                 const quint8* frame)
{
    if (!frame || !receivedFrameLengthAcceptable(frameType, length))
        return nullptr;
    switch (frameType) {
    case 0x88:
        return new AtResponsePacket(length, frameType, checksum, frame);
    case 0x8A:
        return new ModemStatusPacket(length, frameType, checksum, frame);
    case 0x8B:
        return new TransmitStatus(length, frameType, checksum, frame);
    case 0x90:
        return new ReceiveDataPacket(length, frameType, checksum, frame);
    case 0x91:
        return new ExplicitRxIndicatorPacket(length, frameType, checksum, frame);
    case 0x92:
        return new ZigBeeIoDataSampleRxIndicatorPacket(length, frameType, checksum, frame);
    case 0x95: {
        // An indicator whose record cannot be read names no node: not handed on.
        auto* indicator = new NodeIdentificationIndicator(length, frameType, checksum, frame);
        if (!indicator->isValid()) {
            delete indicator;
            return nullptr;
        }
        return indicator;
    }
    case 0x97:
        return new RemoteCommandResponsePacket(length, frameType, checksum, frame);
    case 0xA0:
        return new OTAFirmwareUpdateStatus(length, frameType, checksum, frame);
    case 0xA1:
        return new RouteRecordIndicator(length, frameType, checksum, frame);
    default:
        return nullptr;
    }
}
