#pragma once

// Every frame class, and the factory the reader uses for received frames.

#include "link/AtCommandPackets.h"
#include "link/IndicatorPackets.h"
#include "link/TransparentPackets.h"
#include "link/TxRxPackets.h"
#include "link/XBeePacket.h"

// Parses a received, unescaped and verified frame (start delimiter through checksum,
// length + 4 bytes) into the object of its class. nullptr for a type that is not
// received or a length outside receivedFrameLengthAcceptable(), and for a 0x95 frame whose
// node-identification record cannot be read; the caller owns the frame. Other frames whose
// variable part is shorter than announced come back clamped, with isValid() false.
XBeePacket* createReceivedPacket(quint16 length, quint8 frameType, quint8 checksum,
                                 const quint8* frame);
