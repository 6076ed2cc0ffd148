#pragma once

#include <QByteArray>
#include <QtGlobal>

// Assembles received API frames one byte at a time: start delimiter, length,
// frame data and checksum, undoing the escapes in escaped API mode, and checks
// the length and the checksum. It keeps the wire bytes of the frame after its
// start delimiter: when a frame is rejected they are given back (replayed)
// for a new look, since a start delimiter among them may begin a good frame.
//
// The feeder takes replayed bytes before new ones:
//   quint8 b;
//   if (!assembler.takeReplayed(b)) b = <next byte from the port>;
//   switch (assembler.push(b)) { ... }
class FrameAssembler
{
public:
    enum Result {
        Outside,  // a byte outside a frame (no start delimiter): not taken
        Started,  // a start delimiter: a frame begins
        Pending,  // a byte of the frame; more to come
        Complete, // the frame is whole and its checksum holds: frame(), length(), ...
        Rejected, // impossible length, bad checksum, or a start delimiter inside an
                  // escaped frame: the bytes after its start delimiter are replayed
    };

    static constexpr int FrameSize = 300; // start delimiter through checksum
    static constexpr int MaxLength = FrameSize - 4;
    static constexpr int MaxWireSize = 2 * FrameSize; // every byte escaped

    // Escaped API mode on or off; a frame keeps the mode it started in.
    void setEscaped(bool on) { escapedMode = on; }
    bool escaped() const { return escapedMode; }

    // Inline: the reader calls it for every byte it reads.
    Result push(quint8 byte)
    {
        if (state != Reading)
            return byte == StartDelimiter ? start() : Outside;
        kept[keptCount++] = byte;
        if (frameEscaped) {
            if (byte == StartDelimiter)
                return reject(); // a new frame begins inside this one
            if (escapePending) {
                escapePending = false;
                byte ^= 0x20;
            } else if (byte == EscapeMarker) {
                escapePending = true;
                return Pending;
            }
        }
        buffer[position++] = byte;
        sum = quint8(sum + byte);
        if (position < need)
            return Pending;
        if (position == 4) {
            // The length is known; the sum starts again at the type byte.
            need = length() + 4;
            sum = byte;
            if (need > FrameSize)
                return reject();
            if (position < need)
                return Pending;
        }
        if (sum != 0xFF)
            return reject();
        state = Done;
        return Complete;
    }
    // A byte given back for a new look (after a rejected frame, or put back by
    // unread()); false when none is waiting.
    bool takeReplayed(quint8& byte)
    {
        if (replayBegin == replayEnd)
            return false;
        byte = replay[replayBegin++];
        return true;
    }
    bool hasReplayed() const { return replayBegin != replayEnd; }
    // Puts one byte back in front of the replayed ones.
    void unread(quint8 byte);
    // Gives back the bytes of the frame last completed (a frame the caller
    // refuses after all) or of the frame being assembled, which is dropped.
    void giveBack();
    // Drops the frame being assembled and its bytes.
    void abandon() { state = Idle; }
    // Drops everything: frame, kept and replayed bytes.
    void clear();

    bool inFrame() const { return state != Idle; }

    // The last completed frame, unescaped: start delimiter through checksum.
    const quint8* frame() const { return buffer; }
    quint16 length() const { return quint16(buffer[1] << 8 | buffer[2]); }
    quint8 type() const { return buffer[3]; }
    quint8 checksum() const { return buffer[length() + 3]; }
    // The frame's bytes as they came on the wire, start delimiter first.
    QByteArray wireBytes() const;

    // Feeds a run of bytes (replayed bytes included) and reports what it
    // finds: sink.frame(*this) for each complete frame, sink.rejected() for
    // each rejected one and sink.outside(byte) for each byte outside a frame.
    template <class Sink> void feed(const quint8* data, int count, Sink& sink)
    {
        int i = 0;
        for (;;) {
            quint8 byte;
            if (!takeReplayed(byte)) {
                if (i >= count)
                    return;
                byte = data[i++];
            }
            switch (push(byte)) {
            case Outside:
                sink.outside(byte);
                break;
            case Complete:
                sink.frame(*this);
                break;
            case Rejected:
                sink.rejected();
                break;
            default:
                break;
            }
        }
    }

private:
    enum State { Idle, Reading, Done };
    static constexpr quint8 StartDelimiter = 0x7E;
    static constexpr quint8 EscapeMarker = 0x7D;
    Result start();
    Result reject();

    State state = Idle;
    bool escapedMode = true;
    bool frameEscaped = true;
    bool escapePending = false;
    int position = 0; // next position of buffer
    int need = 4;     // positions of the whole frame (4 until the length is known)
    quint8 sum = 0;   // of positions 3 on, checksum included (once the length is known)
    quint8 buffer[FrameSize] = {};
    quint8 kept[MaxWireSize] = {}; // wire bytes after the start delimiter
    int keptCount = 0;
    quint8 replay[2 * MaxWireSize] = {};
    int replayBegin = 0;
    int replayEnd = 0;
};
