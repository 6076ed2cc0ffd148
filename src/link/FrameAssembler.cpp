/*
 * Runs the steps around the inline push(): opening a frame, rejecting one and keeping the replay
 * queue. On a rejection the wire bytes behind the start delimiter go to the front of that queue,
 * where takeReplayed() finds them before new input. The delimiter itself is left out, so the
 * second look moves forward instead of rejecting the same frame again.
 */
#include "link/FrameAssembler.h"

#include "link/XBeePacket.h"

#include <cstring>

static_assert(FrameAssembler::FrameSize == XBeePacket::RawFrameSize, "one frame size");

FrameAssembler::Result FrameAssembler::start()
{
    static_assert(StartDelimiter == XBeePacket::StartDelimiter && EscapeMarker == EscapeByte,
                  "the wire format of XBeePacket.h");
    state = Reading;
    frameEscaped = escapedMode;
    escapePending = false;
    buffer[0] = XBeePacket::StartDelimiter;
    position = 1;
    need = 4;
    sum = 0;
    keptCount = 0;
    return Started;
}

FrameAssembler::Result FrameAssembler::reject()
{
    giveBack();
    return Rejected;
}

void FrameAssembler::giveBack()
{
    if (state == Idle)
        return;
    state = Idle;
    // The kept bytes go in front of those still waiting; they are at most the
    // bytes already taken from the replay plus new ones, so they always fit.
    const int waiting = replayEnd - replayBegin;
    // With replayBegin 2, 5 bytes kept and 3 waiting, the 3 move to index 5 and the queue then
    // fills 0 to 7.
    if (replayBegin < keptCount) {
        std::memmove(replay + keptCount, replay + replayBegin, size_t(waiting));
        replayBegin = keptCount;
    }
    replayBegin -= keptCount;
    std::memcpy(replay + replayBegin, kept, size_t(keptCount));
    replayEnd = replayBegin + keptCount + waiting;
}

void FrameAssembler::unread(quint8 byte)
{
    // Without room in front the queue shifts up by one; when it is full the byte is dropped.
    if (replayBegin == 0) {
        const int waiting = replayEnd - replayBegin;
        if (waiting >= int(sizeof replay))
            return;
        std::memmove(replay + 1, replay, size_t(waiting));
        replayEnd = waiting + 1;
        replayBegin = 1;
    }
    replay[--replayBegin] = byte;
}

void FrameAssembler::clear()
{
    state = Idle;
    keptCount = 0;
    replayBegin = replayEnd = 0;
}

QByteArray FrameAssembler::wireBytes() const
{
    QByteArray bytes;
    bytes.reserve(keptCount + 1);
    bytes.append(char(XBeePacket::StartDelimiter));
    bytes.append(reinterpret_cast<const char*>(kept), keptCount);
    return bytes;
}
