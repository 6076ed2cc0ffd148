/*
 * Plays a radio module at the master end of a pseudo-terminal. One thread polls the master and a
 * wake pipe and hands what it reads to input(), which routes it by mode to the API frame handler,
 * the AT text handler or the bootloader. These log a SimRequest and queue answers by due time, and
 * the same thread writes them out. The public methods run in the test's thread and share the state
 * under one mutex; a condition variable tells waiters of news. Hooks run in the module's thread
 * with that mutex held, so they must not call the module's public methods.
 */
#include "SimulatedModule.h"

#include "SimWire.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace qvsim
{

using namespace wire;

// ---------------------------------------------------------------- SimNode

namespace
{
// SimNode::write() refuses these with status 3, and the AT command line answers ERROR to a write.
const QSet<QByteArray> readOnlyCommands = {"SH", "SL", "VR", "HV", "MY", "AI", "DB", "MP", "%V"};
// These have fields of their own in SimNode, so read() reports them as known even when the value
// is empty, such as a node without a name.
const QSet<QByteArray> identityCommands = {"SH", "SL", "MY", "NI", "VR", "HV", "MP"};

// What a module reports for read-only registers that the node's fields and
// params leave open.
const QList<QPair<QByteArray, QByteArray>> reportedValues = {
    {"AI", QByteArray(1, '\0')},  {"CH", QByteArray(1, char(0x0F))}, {"OP", bigEndian(0x1234, 8)},
    {"OI", bigEndian(0x5A3C, 2)}, {"NC", QByteArray(1, char(0x0C))}, {"NP", bigEndian(0x54, 2)},
    {"%V", bigEndian(0x0CE4, 2)}, {"DB", QByteArray(1, char(0x28))}, {"MS", bigEndian(0, 2)},
    {"OS", bigEndian(0x1F4, 2)},  {"OW", bigEndian(0x7D0, 2)},       {"SS", bigEndian(0x40, 2)}};
} // namespace

static SimNode makeNode(quint64 a64, quint16 a16, const QByteArray& ni, quint8 type, quint16 parent,
                        quint16 vr, quint16 hv)
{
    // The order matters: loadRegisters() looks the catalogue up by hv and vr, and it leaves alone
    // a parameter that is present already, so the DB set here wins over a factory value.
    SimNode n;
    n.address64 = a64;
    n.address16 = a16;
    n.ni = ni;
    n.deviceType = type;
    n.parent16 = parent;
    n.vr = bigEndian(vr, 2);
    n.hv = bigEndian(hv, 2);
    n.params.insert("DB", QByteArray(1, char(0x28)));
    n.loadRegisters();
    return n;
}

SimNode SimNode::zigbeeCoordinator(quint64 address64, const QByteArray& ni, bool atFirmware)
{
    return makeNode(address64, 0x0000, ni, Coordinator, 0xFFFE, atFirmware ? 0x20A7 : 0x21A7,
                    0x1947);
}

SimNode SimNode::zigbeeRouter(quint64 address64, quint16 address16, const QByteArray& ni,
                              bool atFirmware)
{
    return makeNode(address64, address16, ni, Router, 0xFFFE, atFirmware ? 0x22A7 : 0x23A7, 0x1947);
}

SimNode SimNode::zigbeeEndDevice(quint64 address64, quint16 address16, const QByteArray& ni,
                                 quint16 parent16, bool atFirmware)
{
    return makeNode(address64, address16, ni, EndDevice, parent16, atFirmware ? 0x28A7 : 0x29A7,
                    0x1947);
}

SimNode SimNode::xbee868(quint64 address64, const QByteArray& ni)
{
    // With 0xFFFE as its 16-bit address this node can be found by its 64-bit address alone,
    // because findNode() does not match 0xFFFE.
    return makeNode(address64, 0xFFFE, ni, Router, 0xFFFE, 0x1008, 0x1D42);
}

SimNode SimNode::xbee900(quint64 address64, const QByteArray& ni)
{
    return makeNode(address64, 0xFFFE, ni, Router, 0xFFFE, 0x8075, 0x1B44);
}

// The value in effect; one that is still queued does not show here. Fields come before params, and
// an unknown command gives an empty array. For 0x0013A20040A1B2C3, SH is 00 13 A2 00 and SL is 40
// A1 B2 C3.
QByteArray SimNode::value(const QByteArray& command) const
{
    if (command == "SH")
        return bigEndian(address64 >> 32, 4);
    if (command == "SL")
        return bigEndian(address64 & 0xFFFFFFFFULL, 4);
    if (command == "MY")
        return bigEndian(address16, 2);
    if (command == "NI")
        return ni;
    if (command == "VR")
        return vr;
    if (command == "HV")
        return hv;
    if (command == "MP")
        return bigEndian(parent16, 2);
    if (command == "DD" && withDeviceTypeIdentifier)
        return bigEndian(deviceTypeIdentifier, 4);
    return params.value(command);
}

// Puts a value into effect without checking it, apart from cutting NI to 20 bytes. The checks are
// in write(), which a value passes before it is queued.
void SimNode::setValue(const QByteArray& command, const QByteArray& v)
{
    if (command == "NI")
        ni = v.left(20);
    else
        params.insert(command, v);
}

// Puts the queued writes into effect and empties the queue, so that a second call changes nothing.
void SimNode::applyQueued()
{
    for (auto it = queued.cbegin(); it != queued.cend(); ++it)
        setValue(it.key(), it.value());
    queued.clear();
}

// Fills in what is still missing and leaves present parameters as they are, so values set
// beforehand survive. Needs hv and vr, which select the catalogue. NI is left out because it is
// kept in its own field, not in params.
void SimNode::loadRegisters()
{
    registers = catalogueRegisters(hv, vr);
    for (auto it = registers.cbegin(); it != registers.cend(); ++it) {
        if (!it->factory.isEmpty() && it.key() != "NI" && !params.contains(it.key()))
            params.insert(it.key(), it->factory);
    }
    for (const auto& reported : reportedValues) {
        // contains() is needed beside the kind, since value() returns a default register for a
        // command the catalogue lacks.
        if (registers.value(reported.first).kind == SimRegister::ReadOnly &&
            registers.contains(reported.first) && !params.contains(reported.first))
            params.insert(reported.first, reported.second);
    }
}

// Returns 0 with the value, or 2 for an unknown command. An empty value does not make a command
// unknown as long as a field, a parameter or a register stands for it.
quint8 SimNode::read(const QByteArray& command, QByteArray* v) const
{
    *v = value(command);
    const bool known = !v->isEmpty() || identityCommands.contains(command) ||
                       params.contains(command) || registers.contains(command);
    return known ? 0 : 2;
}

// Checks a value and queues it; it takes effect with applyQueued(). Returns 0 when queued, 3 for a
// read-only command or a name over 20 bytes, 2 for a command that neither the catalogue nor params
// has, or the status of the register's own check. A node without a catalogue takes the other
// commands unchecked.
quint8 SimNode::write(const QByteArray& command, const QByteArray& v)
{
    if (readOnlyCommands.contains(command) || (command == "NI" && v.size() > 20))
        return 3;
    QByteArray stored = v;
    if (!registers.isEmpty()) {
        const auto it = registers.constFind(command);
        if (it == registers.cend() && !params.contains(command))
            return 2;
        if (it != registers.cend()) {
            // check() gets a pointer to `stored`, so what is queued may differ from the bytes that
            // were sent.
            if (const quint8 status = it->check(v, &stored))
                return status;
        }
    }
    queued.insert(command, stored);
    return 0;
}

// Runs WR, RE, AC or FR and returns false for other commands. RE only queues the factory values,
// so they need an apply like other writes.
bool SimNode::runAction(const QByteArray& command)
{
    if (command == "WR") {
        // Queued values go in last and replace those in effect. With NI "A" in effect and "B"
        // queued, "B" is saved while the node still reports "A".
        saved = params;
        saved.insert("NI", ni);
        for (auto it = queued.cbegin(); it != queued.cend(); ++it)
            saved.insert(it.key(), it.value());
    } else if (command == "RE") {
        for (auto it = registers.cbegin(); it != registers.cend(); ++it) {
            // A text register is queued even when its factory value is empty, which is how RE
            // clears it.
            if (!it->factory.isEmpty() || it->kind == SimRegister::Text)
                queued.insert(it.key(), it->factory);
        }
    } else if (command == "AC") {
        applyQueued();
    } else if (command == "FR") {
        // Unapplied writes are lost in a restart. The saved values are laid over the present ones,
        // so a parameter that was not saved keeps its value.
        queued.clear();
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            setValue(it.key(), it.value());
    } else {
        return false;
    }
    return true;
}

QByteArray SimNode::ndRecord() const
{
    // The name is cut to 20 bytes here as well, since a test can set ni directly and so go round
    // setValue().
    return nodeRecord(address16, address64, ni.left(20), parent16, deviceType, status, profileId,
                      manufacturerId, withDeviceTypeIdentifier, deviceTypeIdentifier);
}

// ---------------------------------------------------------------- Private

namespace
{
// Answered with success and no value, whether or not runAction() does something for them.
const QSet<QByteArray> actionCommands = {"WR", "AC", "FR", "RE", "NR", "SI", "CB"};
constexpr quint8 SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
// Marks a deadline that is not set. The clock starts at 0 and counts up, so -1 cannot be a real
// time, whereas 0 can.
constexpr qint64 Never = -1;

// Returns 0 for a speed outside the table, which then equals none of the positive speeds it is
// compared with.
int baudOf(speed_t s)
{
    switch (s) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

// A copy of a list the module's thread keeps changing, for a caller that holds
// the lock: made here, under that lock, and shared with nothing. A shallow
// copy would let the module's thread change the elements in place as soon as
// the caller drops its share, ordered only by the share count, which a
// thread checks without synchronising.
template <typename T> QList<T> detached(const QList<T>& list)
{
    QList<T> copy = list;
    copy.detach();
    return copy;
}
} // namespace

// State and behaviour of the module. Apart from run(), the methods do not lock: the caller has to
// hold m, and one method may call another under the same lock. The constructor can do without it
// because the thread is not running yet.
struct SimulatedModule::Private {
    // std primitives rather than Qt's, so that ThreadSanitizer sees them.
    mutable std::mutex m;
    // Signalled after changes to the log, the received bytes, the peer's state, the upload state
    // or the end of the thread. Waiters have to check their own condition again.
    std::condition_variable changed;
    SimConfig cfg;
    QList<SimNode> nodes;
    QMap<QByteArray, quint8> localStatus;
    QMap<QPair<QByteArray, QByteArray>, quint8> localWriteStatus; ///< (command, value)
    // Time base in milliseconds for the due times and deadlines here and for the time stamps of
    // the log.
    QElapsedTimer clock;

    int masterFd = -1;
    // A pipe that gets the thread out of poll() when another thread has queued something or wants
    // it to stop.
    int wakeRead = -1, wakeWrite = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    bool runEnded = false; // under m: the thread has left run()
    // Set by hangUp() and carried out by the module's thread, so that the descriptor is not closed
    // while that thread polls it.
    bool hangUpRequested = false;
    bool hungUp = false;
    // Becomes true with the first bytes read, not with the opening of the port, and false when the
    // master reports a hang-up.
    bool peerOpen = false;
    QString slave, error, symlink;

    // What the module is to say, ordered by due time (equal times keep their
    // order). A chunk being written in pieces stays in front until done, so
    // that nothing is written into the middle of it.
    struct Chunk {
        qint64 due;
        QByteArray bytes;
        int piece = 0; ///< bytes per write (0: all at once)
        int gap = 0;   ///< pause between pieces
        bool started = false;
    };
    std::deque<Chunk> out;

    Decoder decoder;

    // faults
    int answerDelay = 0, dropCount = 0, corruptCount = 0, splitChunk = 0, splitGap = 0;
    int ndSpread = 0;
    std::function<QList<QByteArray>(const SimRequest&)> transmitHook;
    std::function<QList<QByteArray>(const SimRequest&)> remoteAtHook;
    std::function<QList<QByteArray>(const SimRequest&)> remoteAtEarlyHook;
    QByteArray versionAfterUpload;
    QSet<QByteArray> ignored;
    bool mute = false;
    QByteArray junk;

    // AT firmware
    bool commandMode = false;
    // Time of the last byte received by the AT firmware, from which the silence around "+++" is
    // measured.
    qint64 lastRxMs = Never;
    // Number of '+' held back so far, 0 to 3. They are kept out of the data until it is clear
    // whether they form the guard sequence.
    int plusCount = 0;
    qint64 plusDeadline = Never;
    qint64 ctDeadline = Never;
    QByteArray lineBuf;

    // bootloader
    enum BlState { BlOff, BlMenu, BlXModem, BlAfterEot, BlWaitSpeed };
    // '1' leads from the menu to XModem, EOT to BlAfterEot and 'B' to BlWaitSpeed, and the
    // finished upload returns to the menu. CAN, a lack of blocks at the start and a speed that
    // does not come also lead back to the menu; '2' ends the bootloader.
    BlState bl = BlOff;
    QByteArray blBuf;
    // The number the next block must carry, in 8 bits: after 255 comes 0.
    int expectedBlock = 1;
    // Counts the complete blocks of this upload from 1, refused and repeated ones included.
    // `refused` and the block faults go by this count, not by the block number.
    int blockIndex = 0;
    bool blockStarted = false;
    // When an incomplete block is given up; set with the first bytes of the block.
    qint64 blockDeadline = Never;
    qint64 startRetryDeadline = Never;
    int startRetries = 0;
    qint64 speedDeadline = Never;
    QSet<int> refused;
    QByteArray startSequence = QByteArray("C") + char(NAK);
    // The line speed that must be seen after 'B' before the upload counts as complete; 0 or less
    // completes it at once.
    int uploadSpeed = 115200;
    int lineSpeed = 0; // 0: any speed
    QByteArray image;
    int uploads = 0;
    qint64 blBusyUntil = 0; // the bootloader's answers so far are due by then
    SimBootloaderFaults blFaults;

    // log
    QList<SimRequest> log;
    QByteArray rx, tx;

    qint64 now() const { return clock.elapsed(); }
    void wake()
    {
        if (wakeWrite >= 0) {
            // The pipe does not block. If it is full, a wake-up is waiting in it already, so a
            // failed write does no harm.
            const char c = 1;
            ssize_t r = ::write(wakeWrite, &c, 1);
            (void)r;
        }
    }
    // Stamps the time and wakes the waiters. The caller holds the lock, so a waiter sees the entry
    // once that lock is released.
    void record(SimRequest r)
    {
        r.timeMs = now();
        log.append(r);
        changed.notify_all();
    }

    // In units of 100 ms: 0x64 stands for 10 seconds. A missing CT reads as 0.
    quint16 ct() const { return quint16(fromBigEndian(cfg.local.params.value("CT"))); }
    int guardTime() const { return int(fromBigEndian(cfg.local.params.value("GT"))); }

    // ---- output ----
    void queue(const QByteArray& bytes, int delayMs) { queueAt(bytes, now() + qMax(0, delayMs)); }
    // Chunks due at the same time go out in the order they were queued.
    void queueAt(const QByteArray& bytes, qint64 due)
    {
        // After a hang-up there is no line left to write to, so what is queued then is dropped.
        if (bytes.isEmpty() || hungUp)
            return;
        Chunk c;
        c.due = due;
        c.bytes = bytes;
        c.piece = splitChunk;
        c.gap = splitGap;
        // A started chunk keeps its place whatever its due time. Behind it the new one goes after
        // those due earlier or at the same time: with 100 and 200 in the queue, one due at 100
        // lands between them.
        auto pos = out.begin();
        if (pos != out.end() && pos->started)
            ++pos;
        while (pos != out.end() && pos->due <= c.due)
            ++pos;
        out.insert(pos, c);
        // The thread may be asleep with a timeout worked out before this chunk existed.
        wake();
    }
    // Decides whether an answer goes out and uses up one of the answers to be dropped. Mute is
    // looked at first, so that muted answers do not count as dropped ones.
    bool takeAnswerSlot()
    {
        if (mute)
            return false;
        if (dropCount > 0) {
            --dropCount;
            return false;
        }
        return true;
    }
    void sendFrameData(const QByteArray& data, int extraDelay, bool isAnswer)
    {
        // Frames that are not answers, such as those a test pushes, pass mute and dropAnswers()
        // but still meet the delay, the damage and the junk.
        if (isAnswer && !takeAnswerSlot())
            return;
        QByteArray f = frame(data);
        if (corruptCount > 0) {
            --corruptCount;
            // The checksum is damaged before escaping; afterwards the last byte could be the
            // second half of an escape pair. XOR with a non-zero value is certain to change it.
            f[f.size() - 1] = char(quint8(f.at(f.size() - 1)) ^ 0x5A);
        }
        if (cfg.escaped)
            f = escape(f);
        // Junk and frame form one chunk, so nothing can get between them. The junk itself is not
        // escaped.
        queue(junk + f, answerDelay + extraDelay);
    }
    void sendText(const QByteArray& text, int extraDelay = 0, bool isAnswer = true)
    {
        if (isAnswer && !takeAnswerSlot())
            return;
        queue(text, answerDelay + extraDelay);
    }

    // ---- nodes ----
    SimNode* findNode(quint64 a64, quint16 a16)
    {
        // A 64-bit address of 0 or all ones means that the 16-bit one decides, and 0xFFFE matches
        // nothing there. Otherwise the 64-bit address decides alone. The pointer leads into
        // `nodes` and is good only until that list changes, so it must not outlive the lock.
        for (SimNode& n : nodes) {
            if (a64 == 0xFFFFFFFFFFFFFFFFULL || a64 == 0) {
                if (n.address16 == a16 && a16 != 0xFFFE)
                    return &n;
            } else if (n.address64 == a64) {
                return &n;
            }
        }
        return nullptr;
    }
    QByteArray localValue(const QByteArray& cmd) const { return cfg.local.value(cmd); }
    bool localKnows(const QByteArray& cmd) const
    {
        QByteArray v;
        return cfg.local.read(cmd, &v) == 0;
    }
    void setLocalValue(const QByteArray& cmd, const QByteArray& v) { cfg.local.setValue(cmd, v); }

    /// Follows AP once it is in effect: the answer to the frame that set it
    /// still went out in the old framing.
    void followApiMode()
    {
        const QByteArray ap = cfg.local.params.value("AP");
        const bool escaped = ap == QByteArray(1, char(2));
        // Values other than 1 and 2 leave the framing alone. cfg.escaped governs what is sent and
        // the decoder what is received, so the two change together.
        if ((escaped || ap == QByteArray(1, char(1))) && escaped != cfg.escaped) {
            cfg.escaped = escaped;
            decoder.setEscaped(escaped);
        }
    }

    // ---- API firmware ----
    void handleApi(const QByteArray& bytes)
    {
        // The whole read is split up before its first frame is handled, so a change of AP counts
        // for the decoder from the next read on.
        for (const Decoder::Item& item : decoder.feed(bytes)) {
            if (!item.isFrame) {
                SimRequest r;
                r.kind = SimRequest::Stray;
                r.raw = item.raw;
                r.payload = item.data;
                record(r);
                continue;
            }
            handleFrame(item);
            if (bl != BlOff)
                break; // "%P": the rest of the input goes to the bootloader
        }
    }

    void handleFrame(const Decoder::Item& item)
    {
        const QByteArray& d = item.data;
        SimRequest r;
        r.kind = SimRequest::ApiFrame;
        r.raw = item.raw;
        r.frameData = d;
        r.checksumOk = item.checksumOk;
        // Frame data may be empty; type 0 then matches none of the cases below.
        r.frameType = d.isEmpty() ? 0 : quint8(d.at(0));
        const int n = d.size();
        // The minimum lengths cover the fixed fields: 4 is type, frame id and a two-byte command.
        // A shorter frame is logged with its type but not carried out.
        if ((r.frameType == 0x08 || r.frameType == 0x09) && n >= 4) {
            r.frameId = quint8(d.at(1));
            r.command = d.mid(2, 2);
            r.parameter = d.mid(4);
        } else if (r.frameType == 0x17 && n >= 15) {
            r.frameId = quint8(d.at(1));
            r.dest64 = fromBigEndian(d.mid(2, 8));
            r.dest16 = quint16(fromBigEndian(d.mid(10, 2)));
            r.options = quint8(d.at(12));
            r.command = d.mid(13, 2);
            r.parameter = d.mid(15);
        } else if (r.frameType == 0x10 && n >= 14) {
            r.frameId = quint8(d.at(1));
            r.dest64 = fromBigEndian(d.mid(2, 8));
            r.dest16 = quint16(fromBigEndian(d.mid(10, 2)));
            // Index 12, between the addresses and the options, is not recorded.
            r.options = quint8(d.at(13));
            r.payload = d.mid(14);
        } else if (r.frameType == 0x11 && n >= 20) {
            r.frameId = quint8(d.at(1));
            r.dest64 = fromBigEndian(d.mid(2, 8));
            r.dest16 = quint16(fromBigEndian(d.mid(10, 2)));
            r.sourceEndpoint = quint8(d.at(12));
            r.destinationEndpoint = quint8(d.at(13));
            r.clusterId = quint16(fromBigEndian(d.mid(14, 2)));
            r.profileId = quint16(fromBigEndian(d.mid(16, 2)));
            r.options = quint8(d.at(19));
            r.payload = d.mid(20);
        }
        // Logged before the checksum is looked at, so a test can also find the damaged frames,
        // with checksumOk false.
        record(r);
        if (!item.checksumOk)
            return; // a real module drops it without a word
        switch (r.frameType) {
        case 0x08:
        case 0x09:
            if (n >= 4)
                localAtApi(r);
            break;
        case 0x17:
            if (n >= 15)
                remoteAt(r);
            break;
        case 0x10:
        case 0x11:
            // The same minimum lengths as in the parsing above, 14 and 20; below them the fields
            // of the request are not filled in.
            if (n >= 14 + (r.frameType == 0x11 ? 6 : 0))
                transmit(r);
            break;
        default:
            break;
        }
    }

    // A module runs the command of a 0x08 frame and then applies every queued
    // change; 0x09 only queues ("AC" applies whichever frame carries it).
    void localAtApi(const SimRequest& r)
    {
        localAtCommand(r);
        if (r.frameType == 0x08)
            cfg.local.applyQueued();
        // Comes after the command has queued its answer, which was framed and escaped at that
        // moment.
        followApiMode();
    }

    void localAtCommand(const SimRequest& r)
    {
        // Lookups use upper case while the answer repeats the command as it was sent. Keys for the
        // ignored commands and forced statuses therefore have to be upper case.
        const QByteArray cmd = r.command.toUpper();
        if (ignored.contains(cmd))
            return;
        auto answer = [&](quint8 status, const QByteArray& value, int extra = 0) {
            // Frame id 0 asks for no answer; the command has its effect all the same.
            if (r.frameId != 0)
                sendFrameData(atResponse(r.frameId, r.command, status, value), extra, true);
        };
        // A forced status comes before the execution, so the command changes nothing. A status for
        // the whole command goes before one for a single value.
        if (localStatus.value(cmd, 0) != 0) {
            answer(localStatus.value(cmd), QByteArray());
            return;
        }
        if (!r.parameter.isEmpty() && localWriteStatus.value({cmd, r.parameter}, 0) != 0) {
            answer(localWriteStatus.value({cmd, r.parameter}), QByteArray());
            return;
        }
        // Nodes answer one after the other, and an answer without a value ends the list. With
        // three nodes and a spread of 50 ms they come at 50, 100 and 150 and the end at 200; with
        // a spread of 0 the queue keeps their order.
        if (cmd == "ND") {
            int i = 0;
            for (const SimNode& node : nodes) {
                if (!node.discoverable || (!r.parameter.isEmpty() && node.ni != r.parameter))
                    continue;
                ++i;
                answer(0, node.ndRecord(), i * ndSpread);
            }
            answer(0, QByteArray(), (i + 1) * ndSpread);
            return;
        }
        if (cmd == "%P") {
            // The answer is queued before the noise with the same delay, so it leaves first. Both
            // stay in the queue when the bootloader takes over.
            answer(0, QByteArray());
            queue(blFaults.rebootNoise, answerDelay);
            enterBootloader();
            return;
        }
        if (actionCommands.contains(cmd) || cmd == "CN") {
            cfg.local.runAction(cmd);
            answer(0, QByteArray());
            return;
        }
        QByteArray value;
        // An empty parameter is a read, so a value cannot be set to empty over the API.
        if (r.parameter.isEmpty()) {
            const quint8 status = cfg.local.read(cmd, &value);
            answer(status, value);
            return;
        }
        // API firmware takes no AP 0: it would leave the module unreachable here.
        const bool badAp =
            cmd == "AP" && quint8(r.parameter.back()) != 1 && quint8(r.parameter.back()) != 2;
        answer(badAp ? 3 : cfg.local.write(cmd, r.parameter), QByteArray());
    }

    void remoteAtAnswer(const SimRequest& r)
    {
        const QByteArray cmd = r.command.toUpper();
        if (ignored.contains(cmd))
            return;
        SimNode* node = findNode(r.dest64, r.dest16);
        auto answer = [&](quint64 src64, quint16 src16, quint8 status, const QByteArray& value) {
            if (r.frameId != 0)
                sendFrameData(remoteAtResponse(r.frameId, src64, src16, r.command, status, value),
                              0, true);
        };
        // For an unknown node the module itself answers with status 4, under the address that was
        // asked for.
        if (!node) {
            answer(r.dest64, 0xFFFE, 4, QByteArray());
            return;
        }
        // Neither an answer nor an effect: remoteAt() does not apply the queue of a silent node
        // either.
        if (node->silent)
            return;
        if (node->commandStatus.value(cmd, 0) != 0) {
            answer(node->address64, node->address16, node->commandStatus.value(cmd), QByteArray());
            return;
        }
        if (actionCommands.contains(cmd) || cmd == "%P") {
            // runAction() does nothing for "%P" but return false; the node's parameters stay, and
            // status 0 goes out.
            node->runAction(cmd);
            answer(node->address64, node->address16, 0, QByteArray());
            return;
        }
        QByteArray value;
        const quint8 status =
            r.parameter.isEmpty() ? node->read(cmd, &value) : node->write(cmd, r.parameter);
        answer(node->address64, node->address16, status, value);
    }

    // The apply option (0x02) puts the node's queue into effect after the
    // command has run; without it (or "AC") a written value stays queued.
    void remoteAt(const SimRequest& r)
    {
        // The order is early hook, real answer, apply, late hook. Frames with the same delay keep
        // the order of queueing, so those of the early hook reach the program before the node's
        // answer.
        if (remoteAtEarlyHook) {
            for (const QByteArray& frame : remoteAtEarlyHook(r))
                sendFrameData(frame, 0, false);
        }
        remoteAtAnswer(r);
        SimNode* node = findNode(r.dest64, r.dest16);
        if (node && !node->silent && (r.options & 0x02))
            node->applyQueued();
        if (remoteAtHook) {
            for (const QByteArray& frame : remoteAtHook(r))
                sendFrameData(frame, 0, false);
        }
    }

    void transmit(const SimRequest& r)
    {
        // A broadcast has no single node behind it: it is reported as delivered with 0xFFFE as the
        // address, and nothing is echoed. An unknown node gives delivery status 0x24.
        const bool broadcast = r.dest64 == 0xFFFFULL;
        SimNode* node = broadcast ? nullptr : findNode(r.dest64, r.dest16);
        quint8 delivery = broadcast ? 0x00 : (node ? node->deliveryStatus : quint8(0x24));
        quint16 dest16 = node ? node->address16 : 0xFFFE;
        if (r.frameId != 0)
            sendFrameData(transmitStatus(r.frameId, dest16, 0, delivery, node ? 0 : 1), 0, true);
        // The echo comes back with the endpoints swapped, as if the node had sent it. echoLost()
        // stands last, so it is asked only for frames that would otherwise be echoed.
        if (r.frameType == 0x11 && node && node->loopback && delivery == 0 &&
            r.clusterId == 0x0012 && r.destinationEndpoint == 0xE8 && !node->echoLost()) {
            sendFrameData(explicitRx(node->address64, node->address16, r.destinationEndpoint,
                                     r.sourceEndpoint, r.clusterId, r.profileId, 0x01, r.payload),
                          0, true);
        }
        if (transmitHook) {
            // What the hook returns counts as answers, unlike the frames of the remote AT hooks,
            // so mute and dropAnswers() apply to it.
            for (const QByteArray& answer : transmitHook(r))
                sendFrameData(answer, 0, true);
        }
    }

    // ---- AT firmware ----
    QByteArray formatValue(const QByteArray& cmd, const QByteArray& v, int width = -1) const
    {
        // The names are text and go out as they are; other values become upper-case hex.
        if (cmd == "NI" || cmd == "DN")
            return v;
        QByteArray hex = v.toHex().toUpper();
        if (width > 0)
            hex = hex.right(width).rightJustified(width, '0');
        if (!cfg.leadingZeros) {
            int i = 0;
            // Stops before the last digit so that zero stays visible: 0CE4 becomes CE4 and 0000
            // becomes 0.
            while (i < hex.size() - 1 && hex.at(i) == '0')
                ++i;
            hex = hex.mid(i);
        }
        if (hex.isEmpty())
            hex = "0";
        return hex;
    }

    void handleAtFirmware(const QByteArray& bytes)
    {
        // One time for the whole read: bytes that arrive together count as simultaneous, so a
        // "+++" in one read has no gaps between its characters.
        const qint64 t = now();
        QByteArray data;
        for (char c : bytes) {
            if (commandMode) {
                if (c == '\r') {
                    commandLine(lineBuf);
                    lineBuf.clear();
                    // commandLine() may have run "%P", which ends command mode and starts the
                    // bootloader.
                    if (bl != BlOff) {
                        // the rest goes to the bootloader
                        continue;
                    }
                } else if (c != '\n' && lineBuf.size() < 512) {
                    lineBuf.append(c);
                }
                continue;
            }
            // Reached once a "%P" line in this same read has started the bootloader; what is left
            // of the read is skipped.
            if (bl != BlOff)
                continue;
            if (plusCount == 3) { // a byte inside the silence after "+++"
                // The silence was broken, so the three '+' were ordinary data after all and are
                // put back in front of this byte.
                data.append("+++");
                plusCount = 0;
                plusDeadline = Never;
            }
            if (c == '+') {
                bool accept;
                // In strict mode the first '+' needs a silence of at least the guard time before
                // it, the next two a gap below it. With 1000 ms and the last byte at 5000, a '+'
                // at 5999 is data and one at 6000 begins the sequence.
                if (!cfg.strictGuardTime)
                    accept = true;
                else if (plusCount == 0)
                    accept = lastRxMs == Never || t - lastRxMs >= guardTime();
                else
                    accept = t - lastRxMs < guardTime();
                if (accept) {
                    ++plusCount;
                    // The third '+' only starts the closing silence; timers() completes the
                    // sequence when it has passed.
                    if (plusCount == 3)
                        plusDeadline =
                            t + (cfg.strictGuardTime ? guardTime() : cfg.lenientGuardReplyMs);
                } else {
                    // The '+' held back so far go into the data before this one, so that no byte
                    // is lost or out of order.
                    data.append(QByteArray(plusCount, '+'));
                    plusCount = 0;
                    data.append(c);
                }
            } else {
                data.append(QByteArray(plusCount, '+'));
                plusCount = 0;
                data.append(c);
            }
            lastRxMs = t;
        }
        // Set again here because the branches for command mode leave the loop body before the
        // assignment above.
        lastRxMs = t;
        if (!data.isEmpty())
            transparentData(data);
    }

    void transparentData(const QByteArray& data)
    {
        SimRequest r;
        r.kind = SimRequest::TransparentData;
        r.raw = data;
        r.payload = data;
        record(r);
        const quint64 dest =
            (fromBigEndian(localValue("DH")) << 32) | fromBigEndian(localValue("DL"));
        // With 0xFFFE as the 16-bit address only DH and DL decide, and a destination of 0 finds no
        // node.
        SimNode* node = findNode(dest, 0xFFFE);
        // Transparent data is echoed only on cluster 0x0012. The echo does not pass
        // takeAnswerSlot(), so mute is checked here and the count of dropped answers stays as it
        // is.
        if (node && node->loopback && fromBigEndian(localValue("CI")) == 0x0012 && !mute &&
            !node->echoLost())
            queue(data, answerDelay + 1);
    }

    void guardSequenceComplete()
    {
        plusCount = 0;
        plusDeadline = Never;
        SimRequest r;
        r.kind = SimRequest::GuardSequence;
        r.raw = "+++";
        // Logged even when muted, so that a test can see the attempt; command mode is then not
        // entered.
        record(r);
        if (mute)
            return;
        commandMode = true;
        // CT counts tenths of a second. Command mode ends in timers() if no further line arrives
        // by then.
        ctDeadline = now() + qint64(ct()) * 100;
        sendText("OK\r");
    }

    void commandLine(const QByteArray& line)
    {
        SimRequest r;
        r.kind = SimRequest::CommandLine;
        r.raw = line + '\r';
        // trimmed() takes off blanks and line ends around the command. From "ATNI Node" come the
        // command NI and the parameter "Node", with one blank between them removed.
        QByteArray body = line.trimmed();
        const bool isAt = body.left(2).toUpper() == "AT";
        if (isAt) {
            r.command = body.mid(2, 2).toUpper();
            r.parameter = body.mid(4);
            if (r.parameter.startsWith(' '))
                r.parameter = r.parameter.mid(1);
        }
        record(r);
        if (mute)
            return;
        // A line, even a wrong one, starts the timeout afresh.
        ctDeadline = now() + qint64(ct()) * 100;
        if (!isAt) {
            sendText("ERROR\r");
            return;
        }
        const QByteArray& cmd = r.command;
        if (cmd.isEmpty()) {
            sendText("OK\r");
            return;
        }
        if (ignored.contains(cmd))
            return;
        if (localStatus.value(cmd, 0) != 0) {
            sendText("ERROR\r");
            return;
        }
        // The answer is queued first, then command mode ends; bytes that follow in the same read
        // are data again.
        if (cmd == "CN") {
            sendText("OK\r");
            commandMode = false;
            ctDeadline = Never;
            return;
        }
        // One block of lines for a node, closed by an empty line, and one more '\r' after the last
        // node. With a name as the parameter only the nodes bearing it answer.
        if (cmd == "ND") {
            int i = 0;
            for (const SimNode& node : nodes) {
                if (!node.discoverable || (!r.parameter.isEmpty() && node.ni != r.parameter))
                    continue;
                ++i;
                const int z = cfg.leadingZeros;
                QByteArray lines;
                lines += formatValue("MY", bigEndian(node.address16, 2), z ? 4 : -1) + '\r';
                lines += formatValue("SH", bigEndian(node.address64 >> 32, 4)) + '\r';
                lines += formatValue("SL", bigEndian(node.address64 & 0xFFFFFFFF, 4)) + '\r';
                lines += node.ni.left(20) + '\r';
                lines += formatValue("MP", bigEndian(node.parent16, 2)) + '\r';
                lines += formatValue("DT", QByteArray(1, char(node.deviceType))) + '\r';
                lines += formatValue("ST", QByteArray(1, char(node.status))) + '\r';
                lines += formatValue("PR", bigEndian(node.profileId, 2)) + '\r';
                lines += formatValue("MF", bigEndian(node.manufacturerId, 2)) + '\r';
                lines += '\r';
                sendText(lines, i * ndSpread);
            }
            sendText("\r", (i + 1) * ndSpread);
            return;
        }
        if (cmd == "IS") {
            sendText("01\r0008\r00\r025A\r\r");
            return;
        }
        if (cmd == "%P") {
            sendText("OK\r");
            commandMode = false;
            ctDeadline = Never;
            enterBootloader();
            return;
        }
        // Just acknowledged: a value written on this path is in effect at once, so there is no
        // queue to apply.
        if (actionCommands.contains(cmd)) {
            sendText("OK\r");
            return;
        }
        if (r.parameter.isEmpty()) {
            if (!localKnows(cmd)) {
                sendText("ERROR\r");
                return;
            }
            sendText(formatValue(cmd, localValue(cmd)) + '\r');
            return;
        }
        // Stands after the branch for reading, so read-only commands can be queried but not set.
        if (readOnlyCommands.contains(cmd)) {
            sendText("ERROR\r");
            return;
        }
        if (cmd == "NI" || cmd == "DN") {
            if (r.parameter.size() > 20) {
                sendText("ERROR\r");
                return;
            }
            setLocalValue(cmd, r.parameter);
            sendText("OK\r");
            return;
        }
        // Up to 16 hex digits, that is eight bytes, are accepted.
        QByteArray hex = r.parameter.trimmed();
        bool ok = !hex.isEmpty() && hex.size() <= 16;
        for (char c : hex)
            ok = ok && isxdigit(uchar(c));
        if (!ok) {
            sendText("ERROR\r");
            return;
        }
        // fromHex() works on pairs of digits, so "7D0" has to become "07D0" to give 07 D0.
        if (hex.size() % 2)
            hex.prepend('0');
        QByteArray value = QByteArray::fromHex(hex);
        // The value takes the length of the present one. With two bytes, "64" becomes 00 64,
        // "000064" loses its surplus zero byte, and "12345" needs three bytes and is an error.
        // Without a present value the length stays as entered.
        const int width = localValue(cmd).size();
        if (width > 0) {
            while (value.size() > width && value.at(0) == '\0')
                value.remove(0, 1);
            if (value.size() > width) {
                sendText("ERROR\r");
                return;
            }
            value = QByteArray(width - value.size(), '\0') + value;
        }
        setLocalValue(cmd, value);
        sendText("OK\r");
    }

    // ---- bootloader ----
    void enterBootloader()
    {
        // Half a command line, a begun "+++" and a partial frame belong to the firmware and must
        // not turn up again after the bootloader has run.
        bl = BlMenu;
        commandMode = false;
        ctDeadline = Never;
        plusCount = 0;
        plusDeadline = Never;
        lineBuf.clear();
        blBuf.clear();
        decoder.reset();
    }

    void leaveBootloader()
    {
        bl = BlOff;
        blBuf.clear();
        decoder.reset();
        // Without a last byte the first '+' needs no silence before it, as after a fresh start.
        lastRxMs = Never;
    }

    static QByteArray menu()
    {
        // The prompt ends in a zero byte, which a string literal would not hand on; it is
        // therefore appended as a character.
        return QByteArray("\r\nSerial Bootloader\r\n1. upload image\r\n2. run\r\n"
                          "3. image info\r\nBL > ") +
               '\0';
    }

    void handleBootloader(const QByteArray& bytes)
    {
        // Menu input is logged as it was read. During XModem the log holds whole blocks and EOTs
        // instead, written by xmodemProcess().
        if (bl == BlMenu || bl == BlAfterEot || bl == BlWaitSpeed) {
            SimRequest r;
            r.kind = SimRequest::BootloaderInput;
            r.raw = bytes;
            r.payload = bytes;
            record(r);
        }
        for (int i = 0; i < bytes.size(); ++i) {
            const char c = bytes.at(i);
            switch (bl) {
            case BlMenu:
                if (c == '\r') {
                    if (blFaults.promptAllowed(now()))
                        sendText(menu());
                } else if (c == '1') {
                    // Resets everything that belongs to one upload, so a second one begins with
                    // block 1 and an empty image. The prompt to start is repeated by timers()
                    // until the first block begins.
                    sendText(QByteArray("1\r\nbegin upload\r\n") + startSequence);
                    bl = BlXModem;
                    blBuf.clear();
                    expectedBlock = 1;
                    blockIndex = 0;
                    blockStarted = false;
                    image.clear();
                    startRetries = 0;
                    startRetryDeadline = now() + startPromptInterval();
                } else if (c == '2' && !blFaults.noRunAnswer) {
                    sendText(QByteArray("2") + '\0');
                    // The mode has to change before the rest of the read goes to input(), which
                    // picks both the handler and the expected speed by it.
                    leaveBootloader();
                    // whatever follows belongs to the firmware
                    if (i + 1 < bytes.size())
                        input(bytes.mid(i + 1));
                    return;
                } else if (c == '3') {
                    sendText("\r\nimage info: XBee firmware\r\n");
                }
                break;
            case BlXModem:
                // Handled byte by byte, because an EOT or CAN changes the state and the next byte
                // of the same read already falls under the new one.
                blBuf.append(c);
                xmodemProcess();
                break;
            case BlAfterEot:
                // Other bytes are passed over while the bootloader waits for 'B'.
                if (c == 'B') {
                    if (uploadSpeed <= 0) {
                        uploadComplete();
                    } else {
                        bl = BlWaitSpeed;
                        // The program has 3 seconds to switch the speed; timers() watches for it.
                        speedDeadline = now() + 3000;
                    }
                }
                break;
            case BlWaitSpeed:
            case BlOff:
                break;
            }
        }
    }

    void xmodemProcess()
    {
        while (!blBuf.isEmpty() && bl == BlXModem) {
            const quint8 first = quint8(blBuf.at(0));
            // Checked only at the start of a block, so a data byte of the same value inside a
            // block does no harm.
            if (first == EOT) {
                blBuf.remove(0, 1);
                SimRequest r;
                r.kind = SimRequest::XModemEnd;
                r.raw = QByteArray(1, char(EOT));
                record(r);
                sayInTurn(blFaults.eotAnswer, inTurn(0));
                bl = BlAfterEot;
                blockDeadline = Never;
                startRetryDeadline = Never;
                return;
            }
            if (first == CAN) {
                blBuf.clear();
                bl = BlMenu;
                return;
            }
            if (first != SOH) {
                // Bytes that cannot begin a block are dropped one at a time until the buffer
                // starts with SOH, EOT or CAN. Before the first block they can provoke a NAK if
                // that fault is set.
                blBuf.remove(0, 1);
                if (blockIndex == 0 && blFaults.nakBeforeFirstBlockAfterMs >= 0)
                    sendText(QByteArray(1, char(NAK)), blFaults.nakBeforeFirstBlockAfterMs);
                continue;
            }
            // A block has 133 bytes: SOH, number, complement, 128 data bytes and two of CRC. The
            // rest must come within a second of the first byte, and later bytes do not extend that
            // time.
            if (blBuf.size() < 133) {
                if (!blockStarted) {
                    blockStarted = true;
                    blockDeadline = now() + 1000;
                }
                return;
            }
            const QByteArray block = blBuf.left(133);
            blBuf.remove(0, 133);
            blockStarted = false;
            blockDeadline = Never;
            startRetryDeadline = Never;
            // Counted before the checks, so a refused block takes an index too and its resend gets
            // the next one.
            ++blockIndex;
            const quint8 num = quint8(block.at(1));
            const quint8 cmp = quint8(block.at(2));
            const QByteArray data = block.mid(3, 128);
            const quint16 crc = quint16((quint8(block.at(131)) << 8) | quint8(block.at(132)));
            SimRequest r;
            r.kind = SimRequest::XModemBlock;
            r.raw = block;
            r.blockNumber = num;
            r.payload = data;
            // Number and complement add up to 0xFF, as 01 and FE do for block 1; the CRC covers
            // the 128 data bytes alone.
            r.checksumOk = quint8(num + cmp) == 0xFF && crc16Xmodem(data) == crc;
            record(r);
            if (refused.contains(blockIndex) || !r.checksumOk) {
                refuseBlock();
            } else if (num == quint8(expectedBlock)) {
                // Only a block in sequence reaches the image. The cast wraps the expected number
                // from 255 to 0.
                image.append(data);
                expectedBlock = quint8(expectedBlock + 1);
                acknowledge();
            } else if (num == quint8(expectedBlock - 1)) {
                // The sender has missed the ACK and repeated the block. It is acknowledged but not
                // appended a second time, which would spoil the image.
                sendText(QByteArray(1, char(ACK))); // repeated block
            } else {
                refuseBlock();
            }
        }
    }

    // The bootloader does one thing at a time: what it says after `workMs`
    // of work comes after everything it said before. When it says it, as a
    // time of the module's clock: a delay from now would move with the clock
    // between here and the queue, and an answer could overtake the one before.
    qint64 inTurn(int workMs)
    {
        // Work starts when the previous work ends, or now if there is none. Busy until 1000 at
        // time 980, 50 ms of work ends at 1050; idle at 2000, it ends at 2050.
        blBusyUntil = qMax(blBusyUntil, now()) + workMs;
        return blBusyUntil;
    }
    void sayInTurn(const QByteArray& text, qint64 at)
    {
        // A slot is used up even if the text is empty and queueAt() then adds nothing.
        if (takeAnswerSlot())
            queueAt(text, at + answerDelay);
    }

    // A block taken: its ACK once written to flash, and whatever the faults
    // say around it.
    void acknowledge()
    {
        const QByteArray ack = blFaults.ackFor(blockIndex);
        const qint64 at = inTurn(blFaults.blockWriteMs);
        // Both parts go out as one text, so they take a single answer slot and cannot be
        // separated.
        sayInTurn(blFaults.saidBeforeAckOf.value(blockIndex) + ack, at);
        if (!ack.isEmpty() && blFaults.repeatAckAfterMs >= 0)
            sayInTurn(QByteArray(1, char(ACK)), at + blFaults.repeatAckAfterMs);
    }

    // A block not taken: NAK, and whatever the faults say after it.
    void refuseBlock()
    {
        const qint64 at = inTurn(blFaults.blockWriteMs);
        sayInTurn(blFaults.blockNak, at);
        // Guarded by isEmpty() so that an empty extra text does not use up an answer slot.
        if (!blFaults.afterNak.isEmpty())
            sayInTurn(blFaults.afterNak, at + blFaults.afterNakDelayMs);
    }

    void uploadComplete()
    {
        ++uploads;
        // Without a version set by the test the module keeps reporting the old one.
        if (!versionAfterUpload.isEmpty())
            cfg.local.vr = versionAfterUpload;
        // The bootloader is back in its menu; the new image runs only after '2'.
        bl = BlMenu;
        speedDeadline = Never;
        blFaults.speedAfterB = slaveSpeed();
        blFaults.uploadDone = true;
        if (!blFaults.uploadCompleteSilent)
            sayInTurn("\r\nSerial upload complete\r\n", inTurn(0));
        changed.notify_all();
    }

    int slaveSpeed() const
    {
        // On Linux both ends of a pseudo-terminal share one set of line settings, so the master
        // shows the speed the program set on its side. 0 means no line or a speed that baudOf()
        // does not list.
        if (masterFd < 0)
            return 0;
        termios t;
        if (tcgetattr(masterFd, &t) != 0)
            return 0;
        return baudOf(cfgetospeed(&t));
    }

    // ---- dispatch ----
    void input(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        // The firmware and the bootloader each talk at their own speed.
        const int speed = bl == BlOff ? cfg.baudRate : cfg.bootloaderBaudRate;
        // A configured speed of 0 switches the check off. Otherwise input at the wrong speed is
        // logged as Garbled, and partial input is discarded because it can no longer be completed.
        if (speed > 0 && slaveSpeed() != speed) {
            SimRequest r;
            r.kind = SimRequest::Garbled;
            r.raw = bytes;
            r.checksumOk = false;
            record(r);
            decoder.reset();
            lineBuf.clear();
            plusCount = 0;
            plusDeadline = Never;
            return;
        }
        if (bl != BlOff) {
            handleBootloader(bytes);
        } else if (cfg.firmware == SimConfig::Api) {
            handleApi(bytes);
            // bytes after a "%P" frame in the same read are lost, like on a module that reboots
        } else {
            handleAtFirmware(bytes);
        }
    }

    // At least 1 ms, so that the deadline for the next prompt does move forward.
    int startPromptInterval() const { return qMax(1, blFaults.startPromptEveryMs); }

    void timers()
    {
        const qint64 t = now();
        // The silence after the third '+' has lasted long enough; a byte in between would have
        // reset plusCount.
        if (plusDeadline != Never && t >= plusDeadline && plusCount == 3)
            guardSequenceComplete();
        if (ctDeadline != Never && t >= ctDeadline) {
            commandMode = false;
            ctDeadline = Never;
            lineBuf.clear();
        }
        if (bl == BlXModem) {
            if (blockDeadline != Never && t >= blockDeadline) {
                // The rest of the block did not come. The part received is thrown away and a NAK
                // asks for the whole block again.
                blBuf.clear();
                blockStarted = false;
                blockDeadline = Never;
                sendText(QByteArray(1, char(NAK)));
            }
            if (startRetryDeadline != Never && t >= startRetryDeadline && blockIndex == 0 &&
                !blockStarted) {
                // Gives up after about ten seconds without a block. At an interval of 3000 ms the
                // prompt is repeated at 3, 6 and 9 seconds, and the fourth turn, at 12000, goes
                // back to the menu.
                if (++startRetries * startPromptInterval() > 10000) {
                    bl = BlMenu;
                    startRetryDeadline = Never;
                } else {
                    sendText("C");
                    startRetryDeadline = t + startPromptInterval();
                }
            }
        }
        if (bl == BlWaitSpeed) {
            // The speed is checked before the deadline, so a change seen at the last moment still
            // counts.
            if (slaveSpeed() == uploadSpeed)
                uploadComplete();
            else if (t >= speedDeadline)
                bl = BlMenu; // the program never switched: nothing understandable is said
        }
    }

    qint64 nextDeadline() const
    {
        // The earliest time at which the thread has something to do, or Never. Deadlines of a
        // bootloader state count only in that state, as timers() ignores them elsewhere and a past
        // one would keep the thread spinning.
        qint64 next = Never;
        auto consider = [&next](qint64 v) {
            if (v != Never && (next == Never || v < next))
                next = v;
        };
        if (!out.empty())
            consider(out.front().due);
        consider(plusDeadline);
        consider(ctDeadline);
        if (bl == BlXModem) {
            consider(blockDeadline);
            consider(startRetryDeadline);
        }
        // No event reports a change of speed, so the line is looked at every 10 ms while one is
        // awaited.
        if (bl == BlWaitSpeed)
            consider(now() + 10);
        return next;
    }

    void run();
};

// The module's thread: ends on stop, having said so (the owner waits for that
// with a bound before it joins).
void SimulatedModule::Private::run()
{
    // A guard object, so that the end is reported however run() is left. It takes the lock itself,
    // which works because the locks of the loop have been released by then.
    struct Ended {
        Private* d;
        ~Ended()
        {
            std::lock_guard<std::mutex> lock(d->m);
            d->runEnded = true;
            d->changed.notify_all();
        }
    } ended{this};
    char buf[4096];
    bool pendingWrite = false;
    while (!stop.load()) {
        int fd;
        int timeout;
        {
            std::unique_lock<std::mutex> lock(m);
            // Closing the master is what the program sees as a lost device. Output still waiting
            // is dropped and hangUp() is woken.
            if (hangUpRequested && masterFd >= 0) {
                ::close(masterFd);
                masterFd = -1;
                hungUp = true;
                peerOpen = false;
                out.clear();
                changed.notify_all();
            }
            // Copied because poll() and read() run without the lock. While the thread runs,
            // nothing but the branch above closes the descriptor.
            fd = masterFd;
            const qint64 next = nextDeadline();
            // At most 200 ms, so that stop is noticed even without a wake-up. A deadline 35 ms
            // ahead gives 35, one that has passed gives 0.
            timeout = next == Never ? 200 : int(qBound<qint64>(0, next - now(), 200));
            // POLLOUT is asked for only when a chunk is due; a terminal that can take data would
            // otherwise end the poll at once again and again.
            pendingWrite = !out.empty() && out.front().due <= now();
        }
        if (fd < 0) {
            // After a hang-up the thread lives on without a line and sleeps on the wake pipe until
            // it is stopped.
            pollfd p{wakeRead, POLLIN, 0};
            ::poll(&p, 1, 200);
            while (::read(wakeRead, buf, sizeof buf) > 0) {
            }
            continue;
        }
        bool peerGone = false;
        {
            std::unique_lock<std::mutex> lock(m);
            peerGone = !peerOpen;
        }
        pollfd p[2] = {{wakeRead, POLLIN, 0},
                       {fd, short(POLLIN | (pendingWrite ? POLLOUT : 0)), 0}};
        if (peerGone) {
            // While no one holds the slave open the master may report a
            // hang-up at once: sleep on the wake pipe, then look at the master.
            ::poll(p, 1, qMin(timeout, 10));
            p[1].revents = 0;
            ::poll(&p[1], 1, 0);
        } else {
            ::poll(p, 2, timeout);
        }
        if (p[0].revents & POLLIN) {
            // The bytes carry no meaning. Emptying the pipe makes one turn answer several wake-ups
            // and lets the next poll sleep.
            while (::read(wakeRead, buf, sizeof buf) > 0) {
            }
        }
        QByteArray in;
        // Data that is still there is taken first: below, a hang-up counts only when this turn has
        // read nothing.
        bool hup = (p[1].revents & (POLLHUP | POLLERR)) != 0;
        if (p[1].revents & POLLIN) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                in = QByteArray(buf, int(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                hup = true;
        }
        // From here to the end of the turn the lock is held, so that input, timers and output see
        // one consistent state, hooks included.
        std::unique_lock<std::mutex> lock(m);
        if (!in.isEmpty()) {
            peerOpen = true;
            // The raw log receives the bytes before the speed is looked at, so it also shows those
            // the module does not understand.
            rx.append(in);
            // At another speed than the module's the bytes arrive garbled:
            // the module makes nothing of them.
            if (lineSpeed <= 0 || slaveSpeed() == lineSpeed)
                input(in);
            changed.notify_all();
        } else if (hup && peerOpen) {
            // The program closed the port: whatever was half read is gone.
            peerOpen = false;
            lineBuf.clear();
            decoder.reset();
            changed.notify_all();
        }
        // Runs after the input, so that a byte just read can still break a silence or complete a
        // block before its deadline is judged.
        timers();
        // write what is due
        while (!out.empty() && out.front().due <= now() && masterFd >= 0) {
            Chunk& c = out.front();
            // With split writes one piece goes out at a time, otherwise all that is left of the
            // chunk.
            const int size = c.piece > 0 ? qMin(c.piece, c.bytes.size()) : c.bytes.size();
            const ssize_t n = ::write(masterFd, c.bytes.constData(), size_t(size));
            if (n > 0) {
                // Logged as written, so sentBytes() shows what really left and not what is still
                // queued.
                tx.append(c.bytes.left(int(n)));
                c.bytes.remove(0, int(n));
                // From now on queueAt() puts nothing before this chunk, even during the pauses
                // between its pieces.
                c.started = true;
                if (c.bytes.isEmpty()) {
                    out.pop_front();
                } else if (c.piece > 0 && int(n) == size) {
                    // The next piece falls due after the gap. Without a gap the loop goes straight
                    // on with it.
                    c.due = now() + c.gap;
                    if (c.gap > 0)
                        break;
                } else {
                    // The terminal took less than offered, so the rest waits for the next turn.
                    break;
                }
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!peerOpen)
                    out.clear(); // nobody reads: what the module says is lost
                break;
            } else {
                out.pop_front(); // the slave is closed: lost like on a real line
            }
        }
    }
}

// ---------------------------------------------------------------- SimulatedModule

SimulatedModule::SimulatedModule(const SimConfig& config) : d(new Private)
{
    // Sets up the state, then the wake pipe, then the pseudo-terminal, and starts the thread last.
    // If a system call fails, the error text is kept, no thread is started and isValid() returns
    // false.
    d->clock.start();
    d->cfg = config;
    d->decoder.setEscaped(config.escaped);
    SimNode& local = d->cfg.local;
    if (local.address64 == 0)
        local.address64 = 0x0013A20040A1B2C3ULL;
    // Version and hardware have to be in place before loadRegisters(), which chooses the catalogue
    // by them.
    if (local.vr.isEmpty())
        local.vr = bigEndian(config.firmware == SimConfig::AtFirmware ? 0x20A7 : 0x21A7, 2);
    if (local.hv.isEmpty())
        local.hv = bigEndian(0x1947, 2);
    if (local.registers.isEmpty())
        local.loadRegisters();
    // The settings of the module's serial side follow the configuration
    // unless the test set them apart from their factory values.
    auto own = [&local](const QByteArray& k, const QByteArray& v) {
        // A value equal to the factory one cannot be told from an untouched one, so it is replaced
        // by the configuration's too.
        if (!local.params.contains(k) || local.params.value(k) == local.registers.value(k).factory)
            local.params.insert(k, v);
    };
    own("CT", bigEndian(config.commandModeTimeout, 2));
    own("GT", bigEndian(quint64(qMax(0, config.guardTimeMs)), 2));
    own("AP",
        QByteArray(1,
                   char(config.firmware == SimConfig::AtFirmware ? 0 : (config.escaped ? 2 : 1))));
    // Fills in only what neither the test nor the catalogue has provided.
    auto def = [&local](const QByteArray& k, const QByteArray& v) {
        if (!local.params.contains(k))
            local.params.insert(k, v);
    };
    def("NT", QByteArray(1, char(0x3C)));
    def("ID", bigEndian(0x1234, 8));
    def("CH", QByteArray(1, char(0x0F)));
    def("OP", bigEndian(0x1234, 8));
    def("SC", bigEndian(0x7FFF, 2));
    def("DB", QByteArray(1, char(0x28)));
    def("AI", QByteArray(1, char(0x00)));
    def("DH", bigEndian(0, 4));
    def("DL", bigEndian(0xFFFF, 4));
    def("CI", bigEndian(0x11, 2));
    def("SE", QByteArray(1, char(0xE8)));
    def("DE", QByteArray(1, char(0xE8)));
    def("BD", QByteArray(1, char(0x03)));
    def("NJ", QByteArray(1, char(0xFF)));
    def("NO", QByteArray(1, char(0x00)));
    def("PL", QByteArray(1, char(0x04)));
    if (config.startInBootloader)
        d->enterBootloader();

    int fds[2];
    // Both ends must not block: the thread reads the pipe until it is empty, and wake() writes to
    // it with the lock held.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        d->error = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    d->wakeRead = fds[0];
    d->wakeWrite = fds[1];

    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        d->error = QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    char name[128];
    if (::ptsname_r(fd, name, sizeof name) != 0) {
        d->error = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return;
    }
    // Raw line discipline from the start (the program sets its own mode as well).
    termios t;
    // Without raw mode the terminal would echo bytes and translate line ends before the program
    // has set its own mode.
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
    }
    d->masterFd = fd;
    d->slave = QString::fromLocal8Bit(name);
    // Started last, because run() uses the descriptors and the state set up above.
    d->thread = std::thread([this] { d->run(); });
}

// Stops the thread before anything it uses is closed: set stop, wake it, wait with a bound, join,
// and then close the descriptors and remove the link.
SimulatedModule::~SimulatedModule()
{
    d->stop = true;
    d->wake();
    if (d->thread.joinable()) {
        // The thread looks at stop at least every 200 ms: one that does not
        // end is stuck, and waiting for it would hang the test for good.
        std::unique_lock<std::mutex> l(d->m);
        if (!d->changed.wait_for(l, std::chrono::seconds(30), [this] { return d->runEnded; }))
            qFatal("SimulatedModule: the module's thread did not stop within 30 s");
        l.unlock();
        d->thread.join();
    }
    if (d->masterFd >= 0)
        ::close(d->masterFd);
    if (d->wakeRead >= 0)
        ::close(d->wakeRead);
    if (d->wakeWrite >= 0)
        ::close(d->wakeWrite);
    if (!d->symlink.isEmpty())
        QFile::remove(d->symlink);
}

bool SimulatedModule::isValid() const
{
    std::unique_lock<std::mutex> l(d->m);
    return !d->slave.isEmpty();
}

QString SimulatedModule::errorString() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->error;
}

QString SimulatedModule::slavePath() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->slave;
}

bool SimulatedModule::createSymlink(const QString& linkPath)
{
    std::unique_lock<std::mutex> l(d->m);
    // Creating a link fails if the path exists, so one left over from an earlier run goes first.
    QFile::remove(linkPath);
    if (!QFile::link(d->slave, linkPath))
        return false;
    d->symlink = linkPath;
    return true;
}

SimConfig SimulatedModule::config() const
{
    std::unique_lock<std::mutex> l(d->m);
    SimConfig c = d->cfg;
    // Guard time and timeout are read back from the registers, since the program may have changed
    // them with GT and CT.
    c.guardTimeMs = d->guardTime();
    c.commandModeTimeout = d->ct();
    return c;
}

void SimulatedModule::setFirmware(SimConfig::Firmware firmware)
{
    // Input that has only partly arrived belongs to the old firmware and is dropped. The registers
    // stay as they are.
    std::unique_lock<std::mutex> l(d->m);
    d->cfg.firmware = firmware;
    d->commandMode = false;
    d->plusCount = 0;
    d->decoder.reset();
}

void SimulatedModule::setEscaped(bool escaped)
{
    std::unique_lock<std::mutex> l(d->m);
    // Output, decoder and AP are changed together. If AP were left behind, followApiMode() would
    // restore the old framing after the next local AT frame.
    d->cfg.escaped = escaped;
    d->decoder.setEscaped(escaped);
    d->cfg.local.params.insert("AP", QByteArray(1, char(escaped ? 2 : 1)));
}

void SimulatedModule::setStrictGuardTime(bool strict, int guardTimeMs)
{
    std::unique_lock<std::mutex> l(d->m);
    d->cfg.strictGuardTime = strict;
    d->cfg.local.params.insert("GT", bigEndian(quint64(qMax(0, guardTimeMs)), 2));
}

void SimulatedModule::setLeadingZeros(bool on)
{
    std::unique_lock<std::mutex> l(d->m);
    d->cfg.leadingZeros = on;
}

void SimulatedModule::setCommandModeTimeout(quint16 ct)
{
    std::unique_lock<std::mutex> l(d->m);
    d->cfg.local.params.insert("CT", bigEndian(ct, 2));
}

void SimulatedModule::setBaudRate(int baud)
{
    std::unique_lock<std::mutex> l(d->m);
    // 0 switches the check of the speed off, as input() shows.
    d->cfg.baudRate = qMax(0, baud);
}

void SimulatedModule::setBootloaderBaudRate(int baud)
{
    std::unique_lock<std::mutex> l(d->m);
    d->cfg.bootloaderBaudRate = qMax(0, baud);
}

// Sets a value at once, past the queue and the checks of write(). SH and SL each replace one half
// of the 64-bit address. An AP set here reaches the framing only with the next local AT frame;
// setEscaped() does it directly.
void SimulatedModule::setLocalParameter(const QByteArray& command, const QByteArray& value)
{
    std::unique_lock<std::mutex> l(d->m);
    if (command == "SH")
        d->cfg.local.address64 =
            (fromBigEndian(value) << 32) | (d->cfg.local.address64 & 0xFFFFFFFFULL);
    else if (command == "SL")
        d->cfg.local.address64 =
            (d->cfg.local.address64 & 0xFFFFFFFF00000000ULL) | (fromBigEndian(value) & 0xFFFFFFFF);
    else if (command == "MY")
        d->cfg.local.address16 = quint16(fromBigEndian(value));
    else if (command == "VR")
        d->cfg.local.vr = value;
    else if (command == "HV")
        d->cfg.local.hv = value;
    else
        d->setLocalValue(command, value);
}

QByteArray SimulatedModule::localParameter(const QByteArray& command) const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->localValue(command);
}

// What has been written but not applied yet; empty if nothing is queued for the command.
QByteArray SimulatedModule::queuedLocalParameter(const QByteArray& command) const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->cfg.local.queued.value(command);
}

// Looks at the module itself first, then among the nodes. An unknown address gives an empty array,
// the same as an empty value.
QByteArray SimulatedModule::appliedValue(quint64 address64, const QByteArray& command) const
{
    std::unique_lock<std::mutex> l(d->m);
    if (address64 == d->cfg.local.address64)
        return d->localValue(command);
    const SimNode* node = d->findNode(address64, 0xFFFE);
    return node ? node->value(command) : QByteArray();
}

QByteArray SimulatedModule::queuedValue(quint64 address64, const QByteArray& command) const
{
    std::unique_lock<std::mutex> l(d->m);
    if (address64 == d->cfg.local.address64)
        return d->cfg.local.queued.value(command);
    const SimNode* node = d->findNode(address64, 0xFFFE);
    return node ? node->queued.value(command) : QByteArray();
}

// Applies to API frames whose parameter matches `value` byte for byte; the AT command line does
// not consult it. Status 0 removes the entry.
void SimulatedModule::setLocalWriteStatus(const QByteArray& command, const QByteArray& value,
                                          quint8 status)
{
    std::unique_lock<std::mutex> l(d->m);
    if (status == 0)
        d->localWriteStatus.remove({command, value});
    else
        d->localWriteStatus.insert({command, value}, status);
}

// Status 0 lifts the fault again. On the AT command line a status other than 0 appears as ERROR.
void SimulatedModule::setLocalCommandStatus(const QByteArray& command, quint8 status)
{
    std::unique_lock<std::mutex> l(d->m);
    if (status == 0)
        d->localStatus.remove(command);
    else
        d->localStatus.insert(command, status);
}

void SimulatedModule::addNode(const SimNode& node)
{
    std::unique_lock<std::mutex> l(d->m);
    // Keeps 64-bit addresses unique in the list: a node that is present already is replaced as a
    // whole, its queued and saved values included.
    for (SimNode& n : d->nodes) {
        if (n.address64 == node.address64) {
            n = node;
            return;
        }
    }
    d->nodes.append(node);
}

bool SimulatedModule::removeNode(quint64 address64)
{
    std::unique_lock<std::mutex> l(d->m);
    for (int i = 0; i < d->nodes.size(); ++i) {
        if (d->nodes.at(i).address64 == address64) {
            d->nodes.removeAt(i);
            return true;
        }
    }
    return false;
}

QList<SimNode> SimulatedModule::nodes() const
{
    std::unique_lock<std::mutex> l(d->m);
    return detached(d->nodes);
}

void SimulatedModule::clearNodes()
{
    std::unique_lock<std::mutex> l(d->m);
    d->nodes.clear();
}

// The first router gets baseAddress, 0x1000 and the name NODE1, and the following ones count up
// from there. The lock is taken for each node, so the module may answer in between.
void SimulatedModule::addRouters(int count, quint64 baseAddress)
{
    for (int i = 0; i < count; ++i)
        addNode(SimNode::zigbeeRouter(baseAddress + quint64(i), quint16(0x1000 + i),
                                      "NODE" + QByteArray::number(i + 1)));
}

// Runs the change under the lock, so the module does not see a node half changed. The callback
// must not call the module, because the mutex cannot be locked twice by one thread.
bool SimulatedModule::updateNode(quint64 address64, const std::function<void(SimNode&)>& change)
{
    std::unique_lock<std::mutex> l(d->m);
    for (SimNode& n : d->nodes) {
        if (n.address64 == address64) {
            change(n);
            return true;
        }
    }
    return false;
}

void SimulatedModule::setDiscoverySpreadMs(int ms)
{
    std::unique_lock<std::mutex> l(d->m);
    d->ndSpread = qMax(0, ms);
}

void SimulatedModule::setTransmitHook(
    const std::function<QList<QByteArray>(const SimRequest&)>& hook)
{
    std::unique_lock<std::mutex> l(d->m);
    d->transmitHook = hook;
}

void SimulatedModule::setVersionAfterUpload(const QByteArray& vr)
{
    std::unique_lock<std::mutex> l(d->m);
    d->versionAfterUpload = vr;
}

// Sends a frame the program did not ask for. It is framed, and escaped if need be, and is not
// subject to mute or dropAnswers().
void SimulatedModule::sendFrame(const QByteArray& frameData)
{
    std::unique_lock<std::mutex> l(d->m);
    d->sendFrameData(frameData, 0, false);
}

void SimulatedModule::sendModemStatus(quint8 status)
{
    sendFrame(modemStatus(status));
}

void SimulatedModule::sendReceivePacket(quint64 source64, quint16 source16,
                                        const QByteArray& payload, quint8 options)
{
    sendFrame(receivePacket(source64, source16, options, payload));
}

void SimulatedModule::sendExplicitRx(quint64 source64, quint16 source16, quint8 sourceEndpoint,
                                     quint8 destinationEndpoint, quint16 clusterId,
                                     quint16 profileId, const QByteArray& payload, quint8 options)
{
    sendFrame(explicitRx(source64, source16, sourceEndpoint, destinationEndpoint, clusterId,
                         profileId, options, payload));
}

void SimulatedModule::sendIoSample(quint64 source64, quint16 source16,
                                   const QByteArray& sampleBytes, quint8 options)
{
    sendFrame(ioSample(source64, source16, options, sampleBytes));
}

// The event goes into the status field of a copy, so the caller's node and the one in the network
// keep theirs.
void SimulatedModule::sendNodeIdentification(const SimNode& node, quint8 sourceEvent)
{
    SimNode n = node;
    n.status = sourceEvent;
    sendFrame(nodeIdentification(node.address64, node.address16, 0x02, n.ndRecord()));
}

void SimulatedModule::joinNode(const SimNode& node)
{
    // Added before the announcement, so the program can query the node as soon as it reads the
    // frame.
    addNode(node);
    sendNodeIdentification(node, 0x02);
}

void SimulatedModule::sendOtaStatus(quint64 source64, quint16 source16, quint8 messageType,
                                    quint8 blockNumber, quint64 target64)
{
    sendFrame(otaStatus(source64, source16, 0x01, messageType, blockNumber, target64));
}

void SimulatedModule::sendRouteRecord(quint64 source64, quint16 source16,
                                      const QList<quint16>& addresses)
{
    sendFrame(routeRecord(source64, source16, 0x01, addresses));
}

// Puts bytes on the line without framing, junk or answer delay, though split writes still apply to
// them.
void SimulatedModule::writeRaw(const QByteArray& bytes)
{
    std::unique_lock<std::mutex> l(d->m);
    d->queue(bytes, 0);
}

void SimulatedModule::setAnswerDelayMs(int ms)
{
    std::unique_lock<std::mutex> l(d->m);
    // Holds for answers queued from now on; those waiting already keep their due time.
    d->answerDelay = qMax(0, ms);
}

void SimulatedModule::dropAnswers(int count)
{
    std::unique_lock<std::mutex> l(d->m);
    // Replaces the number left over from an earlier call instead of adding to it.
    d->dropCount = qMax(0, count);
}

void SimulatedModule::setIgnoredCommands(const QSet<QByteArray>& commands)
{
    std::unique_lock<std::mutex> l(d->m);
    d->ignored = commands;
}

// A muted module goes on logging. Over the API its commands even take effect and only the answers
// are missing; in AT command mode a line is logged and nothing more.
void SimulatedModule::setMute(bool mute)
{
    std::unique_lock<std::mutex> l(d->m);
    d->mute = mute;
}

void SimulatedModule::corruptChecksums(int count)
{
    std::unique_lock<std::mutex> l(d->m);
    // Counts frames sent by the test as well as answers.
    d->corruptCount = qMax(0, count);
}

// The values are copied into a chunk when it is queued, so chunks queued before keep theirs. A
// chunk size of 0 writes it in one go.
void SimulatedModule::setSplitWrites(int chunk, int gapMs)
{
    std::unique_lock<std::mutex> l(d->m);
    d->splitChunk = qMax(0, chunk);
    d->splitGap = qMax(0, gapMs);
}

void SimulatedModule::setJunkBeforeFrames(const QByteArray& junk)
{
    std::unique_lock<std::mutex> l(d->m);
    d->junk = junk;
}

// Asks the thread to close the line and waits until it has. The wait gives up the lock meanwhile,
// without which the thread could not carry it out.
void SimulatedModule::hangUp()
{
    std::unique_lock<std::mutex> l(d->m);
    d->hangUpRequested = true;
    d->wake();
    // Done within one turn of the thread (at most 200 ms); a thread that
    // does not turn is stuck.
    if (d->thread.joinable() && !d->changed.wait_for(l, std::chrono::seconds(30),
                                                     [this] { return d->hungUp || d->runEnded; }))
        qFatal("SimulatedModule: no hang-up within 30 s");
}

// Starts the bootloader directly, without the answer and the reboot noise that a "%P" command
// produces.
void SimulatedModule::enterBootloader()
{
    std::unique_lock<std::mutex> l(d->m);
    d->enterBootloader();
}

bool SimulatedModule::inBootloader() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->bl != Private::BlOff;
}

// The indexes count received blocks from 1, resends included. With {2} the second block gets a NAK
// and its resend, which is the third, is taken.
void SimulatedModule::refuseBlocks(const QSet<int>& blockIndexes)
{
    std::unique_lock<std::mutex> l(d->m);
    d->refused = blockIndexes;
}

void SimulatedModule::setUploadStartSequence(const QByteArray& bytes)
{
    std::unique_lock<std::mutex> l(d->m);
    d->startSequence = bytes;
}

// At another speed the bytes appear only in receivedBytes(); with setBaudRate() they are also
// logged as a Garbled request.
void SimulatedModule::setLineSpeed(int baud)
{
    std::unique_lock<std::mutex> l(d->m);
    d->lineSpeed = baud;
}

void SimulatedModule::setRemoteAtHook(
    const std::function<QList<QByteArray>(const SimRequest&)>& hook)
{
    std::unique_lock<std::mutex> l(d->m);
    d->remoteAtHook = hook;
}

void SimulatedModule::setRemoteAtEarlyHook(
    const std::function<QList<QByteArray>(const SimRequest&)>& hook)
{
    std::unique_lock<std::mutex> l(d->m);
    d->remoteAtEarlyHook = hook;
}

// The change runs under the lock and so takes hold between two steps of the module. It must not
// call the module's methods.
void SimulatedModule::changeBootloaderFaults(
    const std::function<void(SimBootloaderFaults&)>& change)
{
    std::unique_lock<std::mutex> l(d->m);
    change(d->blFaults);
}

SimBootloaderFaults SimulatedModule::bootloaderFaults() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->blFaults;
}

void SimulatedModule::setUploadCompleteSpeed(int baud)
{
    std::unique_lock<std::mutex> l(d->m);
    d->uploadSpeed = baud;
}

// Holds the blocks taken so far, even during an upload. The next upload starts it afresh, and an
// upload that breaks off leaves its part here.
QByteArray SimulatedModule::receivedImage() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->image;
}

int SimulatedModule::uploadsCompleted() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->uploads;
}

// A copy of its own, which the module's thread no longer changes while the test looks through it.
QList<SimRequest> SimulatedModule::requests() const
{
    std::unique_lock<std::mutex> l(d->m);
    return detached(d->log);
}

int SimulatedModule::requestCount() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->log.size();
}

QByteArray SimulatedModule::receivedBytes() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->rx;
}

QByteArray SimulatedModule::sentBytes() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->tx;
}

// Indexes start again at 0, so a position taken earlier for the `from` of a waiting method is no
// longer valid.
void SimulatedModule::clearLog()
{
    std::unique_lock<std::mutex> l(d->m);
    d->log.clear();
    d->rx.clear();
    d->tx.clear();
}

// Searches the log from `from` on and then waits for new entries. Taking requestCount() before an
// action and passing it here excludes older requests. The predicate runs under the lock and must
// not call the module.
bool SimulatedModule::waitForRequest(const std::function<bool(const SimRequest&)>& predicate,
                                     int timeoutMs, SimRequest* found, int from)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_lock<std::mutex> l(d->m);
    int i = qMax(0, from);
    for (;;) {
        // The index stays where it is between waits, so an entry that did not match is not tested
        // again.
        for (; i < d->log.size(); ++i) {
            if (predicate(d->log.at(i))) {
                if (found)
                    *found = d->log.at(i);
                return true;
            }
        }
        // Worked out anew in each round: the signal also comes for other events, and these must
        // not lengthen the total wait.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        d->changed.wait_for(l, std::chrono::milliseconds(left));
    }
}

bool SimulatedModule::waitForCommand(const QByteArray& command, int timeoutMs, SimRequest* found,
                                     int from)
{
    return waitForRequest(
        [&command](const SimRequest& r) {
            // Compares exactly. The command line is logged in upper case, an API frame as it was
            // sent. Remote commands, type 0x17, do not match.
            return r.command == command && ((r.kind == SimRequest::ApiFrame &&
                                             (r.frameType == 0x08 || r.frameType == 0x09)) ||
                                            r.kind == SimRequest::CommandLine);
        },
        timeoutMs, found, from);
}

bool SimulatedModule::waitForReceived(const QByteArray& needle, int timeoutMs, int from)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_lock<std::mutex> l(d->m);
    for (;;) {
        // Searches from `from` again after each wake-up, because the bytes looked for may be
        // spread over two reads.
        if (d->rx.indexOf(needle, qMax(0, from)) >= 0)
            return true;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        d->changed.wait_for(l, std::chrono::milliseconds(left));
    }
}

bool SimulatedModule::peerOpen() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->peerOpen;
}

int SimulatedModule::slaveSpeed() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->slaveSpeed();
}

SimulatedModule::LineSettings SimulatedModule::lineSettings() const
{
    std::unique_lock<std::mutex> l(d->m);
    LineSettings ls;
    termios t;
    // Without a line the result stays as default-constructed, with `valid` not set here.
    if (d->masterFd < 0 || tcgetattr(d->masterFd, &t) != 0)
        return ls;
    ls.valid = true;
    ls.speed = baudOf(cfgetospeed(&t));
    // Raw means that the terminal neither edits, echoes, turns keys into signals nor translates
    // line ends.
    ls.raw = !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_iflag & ICRNL) && !(t.c_oflag & OPOST);
    ls.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    ls.softwareFlow = (t.c_iflag & (IXON | IXOFF)) != 0;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        ls.dataBits = 5;
        break;
    case CS6:
        ls.dataBits = 6;
        break;
    case CS7:
        ls.dataBits = 7;
        break;
    default:
        ls.dataBits = 8;
        break;
    }
    // PARODD has a meaning only when PARENB is set, so that flag is looked at first.
    ls.parity = !(t.c_cflag & PARENB) ? 'N' : ((t.c_cflag & PARODD) ? 'O' : 'E');
    ls.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    ls.local = (t.c_cflag & CLOCAL) != 0;
    return ls;
}

bool SimulatedModule::inCommandMode() const
{
    std::unique_lock<std::mutex> l(d->m);
    return d->commandMode;
}

} // namespace qvsim
