/*
 * Turns a verified received frame into the packet object for its type: length and type are checked
 * first, then the matching constructor does the parsing.
 */
#include "link/XBeeFrames.h"

XBeePacket* createReceivedPacket(quint16 length, quint8 frameType, quint8 checksum,
                                 const quint8* frame)
{
    // Checked before any allocation: a 0x90 frame of length 11 is refused, one of length 12 is
    // parsed.
    if (!frame || !receivedFrameLengthAcceptable(frameType, length))
        return nullptr;
    switch (frameType) {
    case FrameType::AtResponse:
        return new AtResponsePacket(length, frameType, checksum, frame);
    case FrameType::ModemStatus:
        return new ModemStatusPacket(length, frameType, checksum, frame);
    case FrameType::TransmitStatus:
        return new TransmitStatus(length, frameType, checksum, frame);
    case FrameType::ReceivePacket:
        return new ReceiveDataPacket(length, frameType, checksum, frame);
    case FrameType::ExplicitRxIndicator:
        return new ExplicitRxIndicatorPacket(length, frameType, checksum, frame);
    case FrameType::IoDataSample:
        return new ZigBeeIoDataSampleRxIndicatorPacket(length, frameType, checksum, frame);
    case FrameType::NodeIdentification: {
        // An indicator whose record cannot be read names no node: not handed on.
        auto* indicator = new NodeIdentificationIndicator(length, frameType, checksum, frame);
        // Only this branch tests the parse result, so callers must check isValid() on the other
        // classes themselves.
        if (!indicator->isValid()) {
            delete indicator;
            return nullptr;
        }
        return indicator;
    }
    case FrameType::RemoteAtResponse:
        return new RemoteCommandResponsePacket(length, frameType, checksum, frame);
    case FrameType::OtaFirmwareUpdateStatus:
        return new OTAFirmwareUpdateStatus(length, frameType, checksum, frame);
    case FrameType::RouteRecord:
        return new RouteRecordIndicator(length, frameType, checksum, frame);
    // A type needs both a case here and an entry in minimumFrameDataLength(); with either one
    // missing, the frame yields nullptr.
    default:
        return nullptr;
    }
}
