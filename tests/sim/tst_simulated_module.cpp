// Checks of the simulated module itself: its frame code against hand-written
// wire bytes, and its behaviour through a real pseudo-terminal with a tiny raw
// termios client on the other side.
#include "SimOtaNetwork.h"
#include "SimWire.h"
#include "SimulatedModule.h"
#include "core/testutil/BoundedWait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace qvsim;

namespace
{

// Each pair of digits becomes one byte, so "7e0000ff" gives four bytes. QByteArray::fromHex skips
// characters that are not hex digits instead of reporting them, so a typing slip in an expected
// value shows up as a shorter array and not as an error.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Minimal raw client of the slave side.
class Client
{
public:
    explicit Client(const QString& path, speed_t speed = B9600)
    {
        // O_NONBLOCK lets write() and readUntil() keep their own time limits instead of hanging in
        // the kernel. O_NOCTTY keeps the terminal from becoming the test's controlling terminal,
        // and O_CLOEXEC keeps this descriptor out of child processes such as sx. A failed open
        // leaves fd negative, which isOpen() reports.
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            setSpeed(speed);
    }
    ~Client() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        // Marking the descriptor as closed lets the destructor run after an explicit close()
        // without closing a number the system may have handed out again.
        fd = -1;
    }
    bool isOpen() const { return fd >= 0; }
    // Needs an open descriptor. It may be called again in the middle of a session: the tests use
    // that to follow the module to 57600 and 115200.
    void setSpeed(speed_t speed)
    {
        termios t;
        tcgetattr(fd, &t);
        // Raw mode switches off echo, line editing, CR/LF translation and XON/XOFF. Without it
        // bytes such as 0x0D, 0x11 and 0x13 inside a frame would be altered or swallowed by the
        // terminal layer.
        cfmakeraw(&t);
        // CLOCAL ignores modem control lines, and CREAD enables the receiver.
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd, TCSANOW, &t);
    }
    // Writes everything, retrying while the line is full; a line that takes
    // nothing for writeBoundMs (a module that stopped reading) fails the test.
    void write(const QByteArray& bytes)
    {
        const int writeBoundMs = 10000;
        int done = 0;
        QElapsedTimer idle;
        idle.start();
        while (done < bytes.size()) {
            // A non-blocking write may take only part of the bytes, so the next round continues at
            // offset done. A result of zero or -1, as when the line is full, is retried after a
            // pause of 1 ms.
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += int(n);
                // The limit counts from the last progress, so a long transfer may take more than
                // 10 s in total as long as bytes keep moving.
                idle.restart();
                continue;
            }
            QVERIFY2(!idle.hasExpired(writeBoundMs),
                     qPrintable(QStringLiteral("%1 of %2 bytes written, the line takes no more")
                                    .arg(done)
                                    .arg(bytes.size())));
            QThread::msleep(1);
        }
    }
    // Reads until `done(buffer)` holds or the time runs out; keeps what it read.
    bool readUntil(const std::function<bool(const QByteArray&)>& done, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        // The predicate is tested before any read, so bytes already in the buffer can satisfy it
        // at once. Nothing is removed from the buffer here; a test that expects a new answer
        // clears it first, or an old answer would match.
        while (!done(buffer)) {
            const int left = int(timeoutMs - t.elapsed());
            if (left <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            // Both a timeout and an interrupted poll lead back to the check of the remaining time,
            // which alone decides when to give up.
            if (::poll(&p, 1, left) <= 0)
                continue;
            // A hang-up ends the wait early. hungUp lets the caller tell it from a plain timeout,
            // since both return false.
            if (p.revents & (POLLHUP | POLLERR)) {
                hungUp = true;
                return false;
            }
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                buffer.append(buf, int(n));
            else if (n == 0 || (n < 0 && errno != EAGAIN)) {
                hungUp = true;
                return false;
            }
        }
        return true;
    }
    // The default bound is for what must come: several times what a loaded
    // machine needs for the module's thread to answer over the terminal.
    bool readContains(const QByteArray& needle, int timeoutMs = 20000)
    {
        // The needle may lie anywhere in the buffer and may arrive in several reads, because the
        // whole buffer is searched each time. A negated call spends its full timeout when the text
        // stays away, so those calls pass short limits.
        return readUntil([&](const QByteArray& b) { return b.contains(needle); }, timeoutMs);
    }
    // Frames received so far (decoded with the given escaping).
    QList<wire::Decoder::Item> frames(bool escaped) const
    {
        // A new decoder runs over the whole buffer on each call, so no state is carried over and
        // indexes count from the last clearing of the buffer. A frame with a wrong checksum still
        // counts as a frame, while junk is left out.
        wire::Decoder dec(escaped);
        QList<wire::Decoder::Item> out;
        for (const auto& item : dec.feed(buffer))
            if (item.isFrame)
                out.append(item);
        return out;
    }
    // count is the total since the buffer was last cleared, not the number of additional frames. A
    // test that never clears must therefore raise it with each exchange. More frames than asked
    // for may already be there on return.
    bool waitFrames(int count, bool escaped, int timeoutMs = 20000)
    {
        return readUntil([&](const QByteArray&) { return frames(escaped).size() >= count; },
                         timeoutMs);
    }

    int fd = -1;
    // Raw bytes as received, escapes and junk included. Tests clear it directly between exchanges.
    QByteArray buffer;
    bool hungUp = false;
};

// Builds a local AT request: type 0x08, frame id, two-letter command and optional value. An empty
// param makes it a read. The result is not escaped; for AP=2 the caller passes it through
// wire::escape. Id 1 with "NI" gives 7e 00 04 08 01 4e 49 5f.
QByteArray atFrame(quint8 id, const QByteArray& cmd, const QByteArray& param = QByteArray())
{
    return wire::frame(QByteArray(1, char(0x08)) + char(id) + cmd + param);
}

// Builds a remote AT read: type 0x17, id, 64-bit destination, fffe for an unknown 16-bit address,
// the apply option 0x02 and the command. That makes 15 bytes of frame data for a two-letter
// command.
QByteArray remoteAtFrame(quint8 id, quint64 dest, const QByteArray& cmd)
{
    return wire::frame(QByteArray(1, char(0x17)) + char(id) + wire::bigEndian(dest, 8) +
                       hex("fffe") + char(0x02) + cmd);
}

// Builds a block of 133 bytes: 0x01, the block number, its complement, 128 data bytes and the CRC
// with its high byte first. Block 2 starts with 01 02 fd.
QByteArray xmodemBlock(quint8 n, QByteArray data)
{
    // Short data is filled up with zeros before the CRC is taken, because the CRC covers the
    // padding too. The 72-byte tail of a 200-byte file gets 56 zeros. Longer data would not be
    // cut.
    data = data.leftJustified(128, '\0');
    const quint16 crc = wire::crc16Xmodem(data);
    return QByteArray(1, char(0x01)) + char(n) + char(0xFF - n) + data + char(crc >> 8) +
           char(crc & 0xFF);
}

// The upper half, 0013A200, and the lower half, 40B00001, appear separately wherever a test uses
// SH, DH or DL, or reads discovery output in command mode.
constexpr quint64 RouterAddress = 0x0013A20040B00001ULL;

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds a slot with the rows of
// its _data twin. Tests that need a module create their own, so no settings or log entries pass
// from one to the next. The Client is declared after the module and so is closed before the module
// is destroyed.
class TestSimulatedModule : public QObject
{
    Q_OBJECT

private slots:
    void wireFormat_data();
    void wireFormat();
    void decoder();
    void crc();
    void apiLocalAt_data();
    void apiLocalAt();
    void remoteAtDiscoveryAndTransmit();
    void queuedValues_data();
    void queuedValues();
    void catalogueRegisters_data();
    void catalogueRegisters();
    void apiModeFollowsTheAppliedAp();
    void otaNetworkOfManyTargets();
    void spontaneousFramesAndFaults();
    void atCommandMode_data();
    void atCommandMode();
    void commandModeTimerAndGuardTime();
    void reopenAndHangUp();
    void bootloaderUpload();
    void bootloaderWithLrzsz();
};

void TestSimulatedModule::wireFormat_data()
{
    QTest::addColumn<QByteArray>("frameData");
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<QByteArray>("wire");
    // The checksum is FF minus the low byte of the sum of the frame data: 08+01+4e+49 = a0, and
    // ff-a0 = 5f.
    QTest::newRow("NI id 1") << hex("08014e49") << false << hex("7e000408014e495f");
    QTest::newRow("queued NI id 1") << hex("09014e49") << false << hex("7e000409014e495e");
    // 0x11 goes out as 7d 31, which is 0x11 xor 0x20. Length and checksum are taken before
    // escaping: the length stays 4, and the sum b0 gives 4f.
    QTest::newRow("NI id 0x11 escaped") << hex("08114e49") << true << hex("7e0004087d314e494f");
    QTest::newRow("NI id 0x11 unescaped") << hex("08114e49") << false << hex("7e000408114e494f");
    // The sum is 0x11c, of which only 1c counts, so the checksum is ff-1c = e3.
    QTest::newRow("checksum wraps") << hex("087d4e49") << false << hex("7e0004087d4e49e3");
    QTest::newRow("length 0") << QByteArray() << false << hex("7e0000ff");
    // Nineteen data bytes make the low length byte 0x13, which must itself be escaped, as 7d 33.
    // Escaping is thus not limited to the frame data.
    QTest::newRow("length byte escaped")
        << QByteArray(0x13, '\0') << true << hex("7e007d33") + QByteArray(0x13, '\0') + hex("ff");
}

void TestSimulatedModule::wireFormat()
{
    QFETCH(QByteArray, frameData);
    QFETCH(bool, escaped);
    // This local variable has the name of the namespace, yet wire::frame below still works,
    // because the lookup of a name before "::" ignores variables.
    QFETCH(QByteArray, wire);
    QByteArray f = wire::frame(frameData);
    if (escaped)
        f = wire::escape(f);
    QCOMPARE(f.toHex(), wire.toHex());

    wire::Decoder dec(escaped);
    // The expected bytes, not the encoder's output, are fed back, so encoder and decoder are each
    // checked against the table and cannot agree on a shared mistake.
    const auto items = dec.feed(wire);
    QCOMPARE(items.size(), 1);
    QVERIFY(items.at(0).isFrame);
    QVERIFY(items.at(0).checksumOk);
    QCOMPARE(items.at(0).data.toHex(), frameData.toHex());
}

void TestSimulatedModule::decoder()
{
    // Junk before a frame, a frame split byte by byte (escape pair cut in two),
    // a bad checksum, and a length too large to be a frame.
    wire::Decoder dec(true);
    QList<wire::Decoder::Item> items = dec.feed(hex("4142"));
    const QByteArray f = hex("7e0004087d314e494f");
    // The decoder has to keep its state between calls: one call ends with 7d, and the 31 that
    // completes the pair comes with the next.
    for (char c : f)
        items += dec.feed(QByteArray(1, c));
    // The right checksum would be 5f. A wrong one still yields a frame item, only with checksumOk
    // false.
    items += dec.feed(hex("7e000408014e4950"));
    items += dec.feed(hex("7e012d0102"));
    // Five items: the junk "AB", the good frame, the frame with the bad checksum, the rejected
    // header and the two bytes after it. The rejected header must not make the decoder wait for
    // 301 bytes.
    QCOMPARE(items.size(), 5);
    QVERIFY(!items.at(0).isFrame);
    QCOMPARE(items.at(0).raw, QByteArray("AB"));
    QVERIFY(items.at(1).isFrame && items.at(1).checksumOk);
    QCOMPARE(items.at(1).data, hex("08114e49"));
    QVERIFY(items.at(2).isFrame && !items.at(2).checksumOk);
    QVERIFY(!items.at(3).isFrame); // 7e 01 2d: 301 bytes cannot be a frame
    QVERIFY(!items.at(4).isFrame);
    QCOMPARE(items.at(4).raw, hex("0102"));

    // Without escaping 7D is an ordinary byte.
    wire::Decoder plain(false);
    // With escaping on, 7d 4e would be read as the single byte 6e and the frame would come out one
    // byte short.
    const auto p = plain.feed(hex("7e0004087d4e49e3"));
    QCOMPARE(p.size(), 1);
    QVERIFY(p.at(0).checksumOk);
}

void TestSimulatedModule::crc()
{
    // 31C3 is the well-known check value of CRC-16/XMODEM for these nine digits. The all-zero
    // block gives 0 only because the register starts at zero; a variant starting at FFFF would
    // fail the second check.
    QCOMPARE(wire::crc16Xmodem("123456789"), quint16(0x31C3));
    QCOMPARE(wire::crc16Xmodem(QByteArray(128, '\0')), quint16(0x0000));
}

void TestSimulatedModule::apiLocalAt_data()
{
    QTest::addColumn<bool>("escaped");
    QTest::newRow("AP=1") << false;
    QTest::newRow("AP=2") << true;
}

void TestSimulatedModule::apiLocalAt()
{
    QFETCH(bool, escaped);
    SimConfig cfg;
    cfg.escaped = escaped;
    cfg.local.ni = "LOCAL";
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    Client c(sim.slavePath());
    QVERIFY(c.isOpen());

    auto send = [&](const QByteArray& f) { c.write(escaped ? wire::escape(f) : f); };
    // The ids 0x11 and 0x13 are among the bytes that AP=2 escapes, so the same requests test the
    // escaping in both directions. The six requests go out without waiting, and the answers are
    // expected in the same order.
    send(atFrame(0x11, "NI"));
    send(atFrame(0x13, "SH"));
    send(atFrame(0x05, "NI", "KITCHEN"));
    send(atFrame(0x06, "NI"));
    send(atFrame(0x07, "ZZ"));
    send(atFrame(0x08, "SH", hex("01")));
    QVERIFY(c.waitFrames(6, escaped));
    const auto f = c.frames(escaped);
    // An answer consists of 0x88, the id, the two command letters, a status byte and the value.
    // "LOCAL" therefore begins at offset 5.
    QCOMPARE(f.at(0).data, hex("88114e4900") + "LOCAL");
    // The first literal ends with the status and also the first byte of the value: SH answers the
    // four bytes 00 13 a2 00.
    QCOMPARE(f.at(1).data, hex("881353480000") + hex("13a200"));
    // A successful write is answered with the status alone; the new name is seen only in the read
    // that follows.
    QCOMPARE(f.at(2).data, hex("88054e4900"));
    QCOMPARE(f.at(3).data, hex("88064e4900") + "KITCHEN");
    QCOMPARE(f.at(4).data, hex("88075a5a02")); // invalid command
    QCOMPARE(f.at(5).data, hex("8808534803")); // read-only: invalid parameter

    SimRequest r;
    // NI was requested three times, and the first match in the log is wanted, hence id 0x11 and
    // not 0x05 or 0x06.
    QVERIFY2(sim.waitForCommand("NI", 20000, &r), "the module did not log NI within 20000 ms");
    QCOMPARE(r.frameId, quint8(0x11));
    QCOMPARE(r.frameType, quint8(0x08));
    QVERIFY2(sim.waitForRequest(
                 [](const SimRequest& q) { return q.command == "NI" && q.parameter == "KITCHEN"; },
                 20000),
             "the module did not log the NI setting within 20000 ms");
    // Nothing of "+++" etc. arrived: the log holds only frames.
    for (const SimRequest& q : sim.requests())
        QCOMPARE(int(q.kind), int(SimRequest::ApiFrame));
}

void TestSimulatedModule::remoteAtDiscoveryAndTransmit()
{
    SimConfig cfg;
    cfg.escaped = false;
    SimulatedModule sim(cfg);
    SimNode router = SimNode::zigbeeRouter(RouterAddress, 0x1234, "ROUTER");
    // Makes the router answer D0 with status 4, which is checked with request 0x24 below.
    router.commandStatus.insert("D0", 4);
    sim.addNode(router);
    sim.addNode(SimNode::zigbeeEndDevice(0x0013A20040B00002ULL, 0x5678, "SENSOR", 0x1234));
    sim.addNode(SimNode::xbee868(0x0013A20040B00003ULL, "FARM"));
    Client c(sim.slavePath());

    c.write(atFrame(0x01, "ND"));
    // Three nodes give three answers, and a fourth without data ends the discovery.
    QVERIFY(c.waitFrames(4, false));
    auto f = c.frames(false);
    // After the status come the 16-bit address, the 64-bit address and the name. The name has no
    // length field; the zero byte at the start of the last literal ends it.
    QCOMPARE(f.at(0).data, hex("88014e4400") + hex("1234") + hex("0013a20040b00001") + "ROUTER" +
                               hex("00fffe0100c105101e"));
    // Offset 5 skips 0x88, the id, the command letters and the status, so these two bytes are the
    // 16-bit address of the second node.
    QCOMPARE(f.at(1).data.mid(5, 2), hex("5678"));
    QCOMPARE(f.at(3).data, hex("88014e4400")); // the final, empty answer

    // With answers spread out, other answers are not held up behind them.
    sim.setDiscoverySpreadMs(150);
    // Without clearing, the four earlier frames would count towards the five awaited here.
    c.buffer.clear();
    c.write(atFrame(0x02, "ND"));
    c.write(atFrame(0x03, "VR"));
    QVERIFY(c.waitFrames(5, false));
    f = c.frames(false);
    // VR was sent after ND but is answered first, because the discovery answers are spread over
    // time. The end marker of the discovery stays last, at index 4.
    QCOMPARE(f.at(0).data.left(3), hex("880356"));
    QCOMPARE(f.at(4).data, hex("88024e4400"));
    sim.setDiscoverySpreadMs(0);

    c.buffer.clear();
    c.write(remoteAtFrame(0x21, RouterAddress, "VR"));
    c.write(remoteAtFrame(0x22, 0x0013A20040B00003ULL, "HV"));
    c.write(remoteAtFrame(0x23, 0x0013A200DEADBEEFULL, "VR"));
    c.write(remoteAtFrame(0x24, RouterAddress, "D0"));
    QVERIFY(c.waitFrames(4, false));
    f = c.frames(false);
    // The request carried fffe, and the answer carries the node's real 16-bit address, 1234. For a
    // destination that is not in the network fffe stays, with status 04.
    QCOMPARE(f.at(0).data, hex("97210013a20040b000011234565200") + hex("23a7"));
    QCOMPARE(f.at(1).data.right(3), hex("001d42"));
    QCOMPARE(f.at(2).data, hex("97230013a200deadbeeffffe565204")); // unknown node
    QCOMPARE(f.at(3).data.right(1), hex("04"));                    // status on demand

    // 0x11 to the loopback cluster: transmit status, then the echo as 0x91.
    c.buffer.clear();
    // The fields after the destination are source and destination endpoint (e8 e8), cluster 0012,
    // profile c105, radius and options, then the payload.
    const QByteArray tx = QByteArray(1, char(0x11)) + char(0x31) +
                          wire::bigEndian(RouterAddress, 8) + hex("fffe") + hex("e8e8") +
                          hex("0012") + hex("c105") + hex("0000") + "ping";
    c.write(wire::frame(tx));
    QVERIFY(c.waitFrames(2, false));
    f = c.frames(false);
    // The status frame names the address that was found, 1234, and its last three bytes, all zero,
    // report a delivery without retries.
    QCOMPARE(f.at(0).data, hex("8b3112340000") + hex("00"));
    QCOMPARE(f.at(1).data, hex("910013a20040b000011234e8e80012c10501") + "ping");
    SimRequest r;
    QVERIFY2(sim.waitForRequest([](const SimRequest& q) { return q.frameType == 0x11; }, 20000, &r),
             "the module did not log the 0x11 frame within 20000 ms");
    QCOMPARE(r.clusterId, quint16(0x0012));
    QCOMPARE(r.payload, QByteArray("ping"));
    QCOMPARE(r.dest64, RouterAddress);

    // A transmit hook answers for the remote side; unknown nodes are not found.
    sim.setTransmitHook([](const SimRequest& q) {
        // The packets returned by the hook reach the client as received data. The destination of
        // the request becomes the source of the answer, so it looks as if the addressed node had
        // replied.
        return QList<QByteArray>{wire::receivePacket(q.dest64, 0x1234, 0x01, "re:" + q.payload)};
    });
    c.buffer.clear();
    c.write(wire::frame(QByteArray(1, char(0x10)) + char(0x32) + wire::bigEndian(RouterAddress, 8) +
                        hex("fffe0000") + "hi"));
    c.write(wire::frame(QByteArray(1, char(0x10)) + char(0x33) +
                        wire::bigEndian(0x0013A200DEADBEEFULL, 8) + hex("fffe0000") + "x"));
    QVERIFY(c.waitFrames(4, false));
    f = c.frames(false);
    QCOMPARE(f.at(0).data, hex("8b32123400") + hex("0000"));
    QCOMPARE(f.at(1).data, hex("900013a20040b00001123401") + "re:hi");
    // Here the address stays fffe, and 24 is the delivery status for an address not found, in
    // contrast to the 00 for the router above.
    QCOMPARE(f.at(2).data, hex("8b33fffe00") + hex("2401"));
}

// Steps: "L" 0x08, "Q" 0x09, "R" 0x17 without the apply option, "A" 0x17 with
// it; then the command, and "=text" or ":hex" for a write.
void TestSimulatedModule::queuedValues_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("lastAnswer"); ///< value answered to the last step
    QTest::addColumn<QByteArray>("applied");
    QTest::addColumn<QByteArray>("queued");
    QTest::newRow("0x08 write applies") << QStringList{"L NI=NEW", "L NI"} << QByteArray("NEW")
                                        << QByteArray("NEW") << QByteArray();
    QTest::newRow("0x09 write stays queued") << QStringList{"Q NI=NEW", "Q NI"} << QByteArray("OLD")
                                             << QByteArray("OLD") << QByteArray("NEW");
    QTest::newRow("0x09 AC applies") << QStringList{"Q NI=NEW", "Q AC", "Q NI"} << QByteArray("NEW")
                                     << QByteArray("NEW") << QByteArray();
    // The read is answered before the queue is applied, so the answer is still OLD although NEW is
    // in force afterwards.
    QTest::newRow("0x08 read answers, then applies")
        << QStringList{"Q NI=NEW", "L NI"} << QByteArray("OLD") << QByteArray("NEW")
        << QByteArray();
    // WR returns no value. The row also shows that a queue with two different commands does not
    // keep NI from being applied.
    QTest::newRow("0x08 WR applies the queue") << QStringList{"Q NI=NEW", "Q D0:05", "L WR"}
                                               << QByteArray() << QByteArray("NEW") << QByteArray();
    QTest::newRow("0x09 WR does not apply")
        << QStringList{"Q NI=NEW", "Q WR", "Q NI"} << QByteArray("OLD") << QByteArray("OLD")
        << QByteArray("NEW");
    QTest::newRow("remote write without apply stays queued")
        << QStringList{"R NI=NEW", "R NI"} << QByteArray("OLD") << QByteArray("OLD")
        << QByteArray("NEW");
    QTest::newRow("remote write with apply") << QStringList{"A NI=NEW", "R NI"} << QByteArray("NEW")
                                             << QByteArray("NEW") << QByteArray();
    QTest::newRow("remote AC applies") << QStringList{"R NI=NEW", "R AC", "R NI"}
                                       << QByteArray("NEW") << QByteArray("NEW") << QByteArray();
    // WR stores SAVED, the later write changes only the running value to OTHER, and FR drops that
    // in favour of the stored one.
    QTest::newRow("WR saves, FR puts the saved values back")
        << QStringList{"A NI=SAVED", "R WR", "A NI=OTHER", "R FR", "R NI"} << QByteArray("SAVED")
        << QByteArray("SAVED") << QByteArray();
    // RE sent as 0x09 waits for an apply like any queued write, so the name in force is still
    // SAVED.
    QTest::newRow("RE queues the factory values")
        << QStringList{"L NI=SAVED", "Q RE", "Q NI"} << QByteArray("SAVED") << QByteArray("SAVED")
        << QByteArray();
    QTest::newRow("RE applied") << QStringList{"A NI=SAVED", "R RE", "R AC", "R NI"} << QByteArray()
                                << QByteArray() << QByteArray();
    QTest::newRow("remote read with apply answers, then applies")
        << QStringList{"R NI=NEW", "A NI"} << QByteArray("OLD") << QByteArray("NEW")
        << QByteArray();
}

void TestSimulatedModule::queuedValues()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, lastAnswer);
    QFETCH(QByteArray, applied);
    QFETCH(QByteArray, queued);
    constexpr quint64 LocalAddress = 0x0013A20040A1B2C3ULL;
    SimConfig cfg;
    cfg.escaped = false;
    // The local node and the router both start as "OLD", so local and remote rows can expect the
    // same values.
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "OLD");
    SimulatedModule sim(cfg);
    sim.addNode(SimNode::zigbeeRouter(RouterAddress, 0x1234, "OLD"));
    Client c(sim.slavePath());
    bool remote = false;
    quint8 id = 0;
    for (const QString& step : steps) {
        const QByteArray s = step.toLatin1();
        // "Q D0:05" splits into the kind Q at index 0, the command D0 at 2 and 3, the separator at
        // 4 and the value from 5 on, here the single byte 05. In "L NI" nothing lies beyond index
        // 3, so mid(5) is empty and the step is a read.
        const QByteArray cmd = s.mid(2, 2);
        QByteArray param = s.mid(5);
        if (s.size() > 4 && s.at(4) == ':')
            param = QByteArray::fromHex(param);
        // Set anew by each step and used again after the loop to choose the node to inspect. A row
        // must therefore not mix local and remote steps.
        remote = s.at(0) == 'R' || s.at(0) == 'A';
        // The id doubles as the number of answers due so far: the buffer is not cleared, so step 3
        // waits for three frames and reads index 2.
        ++id;
        if (remote)
            c.write(wire::frame(QByteArray(1, char(0x17)) + char(id) +
                                wire::bigEndian(RouterAddress, 8) + hex("fffe") +
                                char(s.at(0) == 'A' ? 0x02 : 0x00) + cmd + param));
        else
            c.write(wire::frame(QByteArray(1, char(s.at(0) == 'L' ? 0x08 : 0x09)) + char(id) + cmd +
                                param));
        QVERIFY(c.waitFrames(id, false));
        const QByteArray answer = c.frames(false).at(id - 1).data;
        QCOMPARE(quint8(answer.at(1)), id);
        // A 0x88 answer has its status at offset 4. A 0x97 answer carries ten more address bytes
        // before the command, which moves it to 14. The value follows directly after the status.
        QCOMPARE(answer.at(remote ? 14 : 4), '\0'); // status OK
        if (id == steps.size())
            QCOMPARE(answer.mid(remote ? 15 : 5), lastAnswer);
    }
    // Checked inside the module and not by another request, because a further 0x08 read would
    // itself apply the queue.
    const quint64 node = remote ? RouterAddress : LocalAddress;
    QCOMPARE(sim.appliedValue(node, "NI"), applied);
    QCOMPARE(sim.queuedValue(node, "NI"), queued);
    if (!remote)
        QCOMPARE(sim.queuedLocalParameter("NI"), queued);
}

// The ready-made ZigBee nodes hold the registers of their firmware's
// catalogue: factory values, and writes refused as a module refuses them.
void TestSimulatedModule::catalogueRegisters_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("parameter"); ///< hex; empty: a read
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("readBack"); ///< hex, after the write was applied
    // Each case runs once with a local and once with a remote request, with the same status and
    // value expected.
    for (bool remote : {false, true}) {
        const QByteArray n = remote ? "remote " : "local ";
        QTest::newRow(n + "factory value")
            << remote << QByteArray("SC") << QByteArray() << 0 << QByteArray("1ffe");
        QTest::newRow(n + "unknown command")
            << remote << QByteArray("ZZ") << QByteArray() << 2 << QByteArray();
        QTest::newRow(n + "write of an unknown command")
            << remote << QByteArray("ZZ") << QByteArray("01") << 2 << QByteArray();
        QTest::newRow(n + "read-only")
            << remote << QByteArray("SH") << QByteArray("01") << 3 << QByteArray("0013a200");
        // 0100 is 256, one more than the ff the register holds. The refused write leaves the old
        // value in place, as the read-back shows.
        QTest::newRow(n + "above the range")
            << remote << QByteArray("NJ") << QByteArray("0100") << 3 << QByteArray("ff");
        QTest::newRow(n + "below the range")
            << remote << QByteArray("SC") << QByteArray("00") << 3 << QByteArray("1ffe");
        QTest::newRow(n + "a choice marked NA")
            << remote << QByteArray("D1") << QByteArray("01") << 3 << QByteArray("00");
        // 21 characters are one more than a node name may have. With no read-back value given, the
        // second request is skipped.
        QTest::newRow(n + "name too long")
            << remote << QByteArray("NI") << QByteArray(21, 'a').toHex() << 3 << QByteArray();
        // One byte is written and four are read back: the value is widened with leading zeros.
        QTest::newRow(n + "kept at the register's width")
            << remote << QByteArray("DL") << QByteArray("01") << 0 << QByteArray("00000001");
        QTest::newRow(n + "bootloader power")
            << remote << QByteArray("#P") << QByteArray() << 0 << QByteArray("0007");
    }
}

void TestSimulatedModule::catalogueRegisters()
{
    QFETCH(bool, remote);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, parameter);
    QFETCH(int, status);
    QFETCH(QByteArray, readBack);
    SimConfig cfg;
    cfg.escaped = false;
    cfg.local = SimNode::zigbeeCoordinator(0x0013A20040A1B2C3ULL, "");
    SimulatedModule sim(cfg);
    sim.addNode(SimNode::zigbeeRouter(RouterAddress, 0x1234, ""));
    Client c(sim.slavePath());
    // id must count up from 1, since it also serves as the number of frames to wait for. A write
    // through here takes effect at once: local requests use 0x08, remote ones carry the apply
    // option.
    auto ask = [&](quint8 id, const QByteArray& param) {
        const QByteArray at = command + QByteArray::fromHex(param);
        c.write(remote ? wire::frame(QByteArray(1, char(0x17)) + char(id) +
                                     wire::bigEndian(RouterAddress, 8) + hex("fffe02") + at)
                       : atFrame(id, at.left(2), at.mid(2)));
        // QVERIFY cannot be used in a lambda that returns a value. The empty result fails the
        // caller's comparison instead, because that expects at least the status byte.
        if (!c.waitFrames(id, false))
            return QByteArray();
        // The result starts at the status byte, so reading SC gives 00 1f fe.
        return c.frames(false).at(id - 1).data.mid(remote ? 14 : 4);
    };
    // A read must return the status and the value, a write the status alone.
    QCOMPARE(ask(1, parameter),
             QByteArray(1, char(status)) +
                 (parameter.isEmpty() ? QByteArray::fromHex(readBack) : QByteArray()));
    // The second request reads the register after the write, whether that was accepted or refused.
    if (!parameter.isEmpty() && !readBack.isEmpty())
        QCOMPARE(ask(2, QByteArray()).mid(1), QByteArray::fromHex(readBack));
}

// AP queued by 0x09 changes the framing only once applied; the answer to the
// applying frame still goes out in the old framing.
void TestSimulatedModule::apiModeFollowsTheAppliedAp()
{
    SimConfig cfg;
    cfg.escaped = false;
    SimulatedModule sim(cfg);
    Client c(sim.slavePath());
    // AP=2 sent as 0x09, so it is only queued. The VR after it is still sent unescaped and must be
    // answered.
    c.write(wire::frame(hex("0901415002")));
    c.write(wire::frame(hex("0902") + "VR"));
    // Both answers must be in before the configuration is looked at; otherwise the check could run
    // before the module has handled the AP frame.
    QVERIFY(c.waitFrames(2, false));
    QVERIFY(!sim.config().escaped);
    c.write(atFrame(0x03, "AC"));
    QVERIFY(c.waitFrames(3, false));
    QCOMPARE(c.frames(false).at(2).data, hex("8803414300"));
    QVERIFY(sim.config().escaped);
    QCOMPARE(sim.localParameter("AP"), hex("02"));
}

// In a network of several targets, "SH" to any of them provokes its own
// route record, and the bootloader answers for the node "%P" rebooted last,
// through that node's updater.
void TestSimulatedModule::otaNetworkOfManyTargets()
{
    constexpr quint64 Hop = 0x0013A20040B00010ULL, Behind = 0x0013A20040B00020ULL,
                      Child = 0x0013A20040B00030ULL;
    SimConfig cfg;
    cfg.escaped = false;
    SimOtaNetwork ota; // outlives the module, whose thread calls into it
    SimulatedModule sim(cfg);
    sim.addNode(SimNode::zigbeeRouter(Hop, 0x1111, "HOP"));
    sim.addNode(SimNode::zigbeeRouter(Behind, 0x2222, "BEHIND"));
    sim.addNode(SimNode::zigbeeEndDevice(Child, 0x3333, "CHILD", 0x1111));
    // Behind is updated through Hop, and the list holds the 16-bit addresses on its route. The
    // same list comes back in the route record below.
    ota.addTarget(Behind, 0x2222, Hop, 0x1111, {0x1111});
    ota.addTarget(Child, 0x3333, Hop, 0x1111, {0x1111});
    ota.install(sim);
    Client c(sim.slavePath());
    auto remoteAt = [&](quint8 id, quint64 dest, const QByteArray& at) {
        c.write(wire::frame(QByteArray(1, char(0x17)) + char(id) + wire::bigEndian(dest, 8) +
                            hex("fffe02") + at));
    };
    remoteAt(1, Behind, "SH");
    // Two frames: the answer to SH and the route record it provokes. The buffer is kept throughout
    // this test, so later counts and indexes include these.
    QVERIFY(c.waitFrames(2, false));
    QCOMPARE(c.frames(false).at(1).data,
             wire::routeRecord(Behind, 0x2222, 0x01, QList<quint16>{0x1111}));

    remoteAt(2, Child, "%PTA");
    QVERIFY(c.waitFrames(3, false));
    QCOMPARE(c.frames(false).at(2).data.right(1), hex("00"));
    // The query is addressed to Hop, not to Child: the updater is asked on behalf of the node it
    // serves. The payload is the last two bytes, 01 51.
    const QByteArray query = QByteArray(1, char(0x11)) + char(0x03) + wire::bigEndian(Hop, 8) +
                             hex("fffe") + hex("e8e8") + hex("71fe") + hex("0000") + hex("0000") +
                             hex("0151");
    c.write(wire::frame(query));
    QVERIFY(c.waitFrames(5, false));
    // The answer comes from Hop but carries Child's address, which shows that the last "%P"
    // decided which node is meant.
    QCOMPARE(c.frames(false).at(4).data,
             wire::explicitRx(Hop, 0x1111, 0xE8, 0xE8, 0x71FE, 0x0000, 0x01,
                              QByteArray("R") + char(0) + wire::bigEndian(Child, 8)));
    QCOMPARE(ota.queries(), 1);
}

void TestSimulatedModule::spontaneousFramesAndFaults()
{
    SimConfig cfg;
    cfg.escaped = true;
    SimulatedModule sim(cfg);
    Client c(sim.slavePath());
    c.write(wire::escape(atFrame(0x01, "AI"))); // the module sees its peer
    QVERIFY(c.waitFrames(1, true));
    c.buffer.clear();

    // 7E11 here and 7D13 below consist of bytes that must be escaped, so frames the module sends
    // unasked go through the escaping too.
    const SimNode joiner = SimNode::zigbeeRouter(0x0013A20040C00001ULL, 0x7E11, "NEW");
    sim.joinNode(joiner);
    sim.sendReceivePacket(0x0013A200AAAAAAAAULL, 0x7D13, "hello");
    sim.sendModemStatus(2);
    sim.sendOtaStatus(0x0013A200AAAAAAAAULL, 0x0001, 0x03, 0x07, 0x0013A200BBBBBBBBULL);
    sim.sendRouteRecord(0x0013A200AAAAAAAAULL, 0x0001, {0x1111, 0x2222});
    QVERIFY(c.waitFrames(5, true));
    auto f = c.frames(true);
    // The joiner's 16-bit address appears twice, once as the sender of the frame and once inside
    // the node data.
    QCOMPARE(f.at(0).data, hex("950013a20040c000017e1102") + hex("7e110013a20040c00001") + "NEW" +
                               hex("00fffe0102c105101e"));
    QCOMPARE(f.at(1).data, hex("900013a200aaaaaaaa7d1301") + "hello");
    QCOMPARE(f.at(2).data, hex("8a02"));
    QCOMPARE(f.at(3).data, hex("a00013a200aaaaaaaa0001010307") + hex("0013a200bbbbbbbb"));
    // The byte 02 is the number of hops, followed by their addresses in the order given.
    QCOMPARE(f.at(4).data, hex("a10013a200aaaaaaaa00010102") + hex("11112222"));
    QCOMPARE(sim.nodes().size(), 1);

    // Bad checksum, junk before frames, split writes, a delay and a drop.
    c.buffer.clear();
    // Applies to one frame only: the answer to 0x02 is spoiled and the one to 0x03 is intact. Both
    // are counted by waitFrames, which accepts wrong checksums.
    sim.corruptChecksums(1);
    sim.setJunkBeforeFrames("xx");
    sim.setSplitWrites(3, 5);
    c.write(wire::escape(atFrame(0x02, "AI")));
    c.write(wire::escape(atFrame(0x03, "AI")));
    QVERIFY(c.waitFrames(2, true));
    f = c.frames(true);
    QVERIFY(!f.at(0).checksumOk);
    QVERIFY(f.at(1).checksumOk);
    QVERIFY(c.buffer.startsWith("xx\x7e"));

    sim.setJunkBeforeFrames(QByteArray());
    sim.setSplitWrites(0, 0);
    // The answer to 0x04 is dropped, so the first frame to arrive must carry id 0x05.
    sim.dropAnswers(1);
    sim.setAnswerDelayMs(150);
    c.buffer.clear();
    QElapsedTimer t;
    t.start();
    c.write(wire::escape(atFrame(0x04, "AI")));
    c.write(wire::escape(atFrame(0x05, "AI")));
    QVERIFY(c.waitFrames(1, true));
    // The 10 ms below the delay of 150 ms are tolerance for timer rounding.
    QVERIFY(t.elapsed() >= 140);
    QCOMPARE(quint8(c.frames(true).at(0).data.at(1)), quint8(0x05));
    // Waits twice the answer delay to show that the missing answer was dropped and not merely
    // late.
    QVERIFY(!c.waitFrames(2, true, 300));

    // Ignored commands are never answered.
    sim.setAnswerDelayMs(0);
    sim.setIgnoredCommands({"HV"});
    c.buffer.clear();
    c.write(wire::escape(atFrame(0x06, "HV")));
    c.write(wire::escape(atFrame(0x07, "VR")));
    QVERIFY(c.waitFrames(1, true));
    // VR was sent after HV, so its answer being the first shows that the ignored command neither
    // replied nor blocked the next one.
    QCOMPARE(c.frames(true).at(0).data, hex("8807565200") + hex("21a7"));
}

void TestSimulatedModule::atCommandMode_data()
{
    QTest::addColumn<bool>("leadingZeros");
    QTest::addColumn<QByteArray>("sh");
    QTest::addColumn<QByteArray>("ndHead");
    QTest::addColumn<QByteArray>("timers");
    // Without leading zeros 0013A200 is printed as 13A200 and the byte 01 as 1. FFFE and 3C fill
    // their width and look the same in both rows.
    QTest::newRow("as modules print") << false << QByteArray("13A200\r")
                                      << QByteArray("1234\r13A200\r40B00001\rROUTER\rFFFE\r1\r0\r"
                                                    "C105\r101E\r\r")
                                      << QByteArray("64\r3C\r");
    QTest::newRow("leading zeros") << true << QByteArray("0013A200\r")
                                   << QByteArray("1234\r0013A200\r40B00001\rROUTER\rFFFE\r01\r00\r"
                                                 "C105\r101E\r\r")
                                   << QByteArray("0064\r3C\r");
}

void TestSimulatedModule::atCommandMode()
{
    QFETCH(bool, leadingZeros);
    QFETCH(QByteArray, sh);
    QFETCH(QByteArray, ndHead);
    QFETCH(QByteArray, timers);
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    // A short guard time keeps the test quick; the pause before the second "+++" has to be longer
    // than this.
    cfg.guardTimeMs = 50;
    cfg.leadingZeros = leadingZeros;
    cfg.local.ni = "ATMOD";
    SimulatedModule sim(cfg);
    sim.addNode(SimNode::zigbeeRouter(RouterAddress, 0x1234, "ROUTER"));
    sim.addNode(SimNode::zigbeeRouter(RouterAddress + 1, 0x1235, "OTHER"));
    Client c(sim.slavePath());

    c.write("+++");
    QVERIFY(c.readContains("OK\r"));
    QVERIFY(sim.inCommandMode());
    c.buffer.clear();
    c.write("ATSH\r");
    QVERIFY(c.readContains(sh));
    c.buffer.clear();
    c.write("ATVR\rATNI\rATCT\rATNT\r");
    // Four commands in one write must give four answers in order, each ended by a carriage return.
    QVERIFY(c.readContains("20A7\rATMOD\r" + timers));
    c.buffer.clear();
    c.write("ATNI NEWNAME\rATNI\rATXX\r");
    QVERIFY(c.readContains("OK\rNEWNAME\rERROR\r"));
    c.buffer.clear();
    c.write("ATND\r");
    // A record ends with its last value and an empty line, which makes two returns in a row; the
    // empty line ending the whole list adds the third. Between two records there are only two, so
    // the wait cannot stop after the first.
    QVERIFY2(c.readUntil([](const QByteArray& b) { return b.endsWith("\r\r\r"); }, 20000),
             "the module did not end its discovery records within 20000 ms");
    QVERIFY(c.buffer.startsWith(ndHead));
    // Each record has nine values and an empty line, ten returns; two records and the final line
    // make 21.
    QCOMPARE(c.buffer.count('\r'), 21);
    c.buffer.clear();
    c.write("ATIS\r");
    QVERIFY(c.readContains("01\r0008\r00\r025A\r\r"));
    c.buffer.clear();
    c.write("ATCN\r");
    QVERIFY(c.readContains("OK\r"));
    QV_TRY_VERIFY(!sim.inCommandMode(), "the module did not leave command mode on ATCN", 20000);

    // Transparent data is logged; with DH/DL on a node and the loopback
    // cluster it comes back.
    c.buffer.clear();
    c.write("payload");
    QVERIFY2(sim.waitForRequest(
                 [](const SimRequest& r) {
                     return r.kind == SimRequest::TransparentData && r.payload == "payload";
                 },
                 20000),
             "the module did not log the transparent data within 20000 ms");
    // No destination is set yet, so the text must not come back.
    QVERIFY(!c.readContains("payload", 200));
    // The destination is split into its halves: DH gets 0013A200 and DL 40B00001. Together with
    // cluster 0012 in CI this makes the router echo what is sent.
    sim.setLocalParameter("DH", wire::bigEndian(RouterAddress >> 32, 4));
    sim.setLocalParameter("DL", wire::bigEndian(RouterAddress & 0xFFFFFFFF, 4));
    sim.setLocalParameter("CI", hex("0012"));
    c.write("echo me");
    QVERIFY(c.readContains("echo me"));

    const QList<SimRequest> log = sim.requests();
    // The log keeps the order of arrival: first the "+++", then ATSH.
    QCOMPARE(int(log.first().kind), int(SimRequest::GuardSequence));
    QCOMPARE(log.at(1).command, QByteArray("SH"));

    // "%P" in command mode starts the bootloader.
    QThread::msleep(80);
    c.buffer.clear();
    // The 80 ms pause above exceeds the guard time of 50 ms. Right after "echo me" the "+++" would
    // count as data.
    c.write("+++");
    QVERIFY(c.readContains("OK\r"));
    c.write("AT%P\r");
    QV_TRY_VERIFY(sim.inBootloader(), "AT%P did not start the bootloader", 20000);
    c.write("\r");
    // The prompt ends with a zero byte. It is added separately because a string literal passed as
    // text would end before it.
    QVERIFY(c.readContains(QByteArray("BL > ") + '\0'));
}

void TestSimulatedModule::commandModeTimerAndGuardTime()
{
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.guardTimeMs = 200;
    cfg.commandModeTimeout = 3; // 300 ms
    SimulatedModule sim(cfg);
    Client c(sim.slavePath());

    // Data right before "+++": no command mode.
    c.write("x");
    c.write("+++");
    // 500 ms is well over the guard time of 200 ms, so a late OK would still be noticed.
    QVERIFY(!c.readContains("OK\r", 500));
    // Silence, "+++", then a byte inside the silence after it: no command mode.
    QThread::msleep(250);
    c.write("+++");
    // 50 ms falls inside the 200 ms of silence required after "+++", so the "y" breaks the
    // sequence.
    QThread::msleep(50);
    c.write("y");
    QVERIFY(!c.readContains("OK\r", 400));
    QVERIFY(!sim.inCommandMode());
    // Done properly: OK only after the guard time.
    QThread::msleep(250);
    QElapsedTimer t;
    // Started before the write, so the measured time covers the whole guard time. The check for
    // 190 leaves 10 ms for timer rounding.
    t.start();
    c.write("+++");
    QVERIFY(c.readContains("OK\r"));
    QVERIFY(t.elapsed() >= 190);
    // The command-mode timer: the module leaves command mode by itself.
    QV_TRY_VERIFY(!sim.inCommandMode(), "the module did not leave command mode by its timer",
                  20000);
    // After its own 300 ms, far from the 10 s of CT's default.
    QVERIFY2(
        t.elapsed() < 5000,
        qPrintable(
            QStringLiteral("the 300 ms command mode ended %1 ms after the +++").arg(t.elapsed())));
    c.buffer.clear();
    // Outside command mode this is ordinary data: no answer comes, and the log shows it as such.
    c.write("ATVR\r");
    QVERIFY(!c.readContains("\r", 300));
    QVERIFY2(sim.waitForRequest(
                 [](const SimRequest& r) { return r.kind == SimRequest::TransparentData; }, 20000),
             "the module did not log ATVR as data within 20000 ms");

    // Lenient: "+++" is taken anywhere.
    sim.setStrictGuardTime(false, 200);
    c.buffer.clear();
    c.write("abc+++");
    QVERIFY(c.readContains("OK\r"));
}

void TestSimulatedModule::reopenAndHangUp()
{
    SimConfig cfg;
    cfg.escaped = false;
    SimulatedModule sim(cfg);
    for (int round = 0; round < 3; ++round) {
        Client c(sim.slavePath());
        QVERIFY(c.isOpen());
        // A different id in each round, so an answer left over from an earlier one could not pass
        // for the new one.
        c.write(atFrame(quint8(round + 1), "VR"));
        QVERIFY(c.waitFrames(1, false));
        QCOMPARE(c.frames(false).at(0).data,
                 QByteArray(1, char(0x88)) + char(round + 1) + hex("565200") + hex("21a7"));
        // A half-sent frame is forgotten when the port closes.
        c.write(hex("7e0004"));
        c.close();
        // The close has to be noticed before the port is opened again. If the three bytes 7e 00 04
        // were kept, the start of the next request would be taken as the rest of that frame.
        QV_TRY_VERIFY(!sim.peerOpen(), "the module did not see the port closed", 20000);
    }

    Client c(sim.slavePath());
    c.write(atFrame(0x09, "VR"));
    QVERIFY(c.waitFrames(1, false));
    // These are the settings the client made with setSpeed(), as seen from the module's side of
    // the terminal.
    SimulatedModule::LineSettings ls = sim.lineSettings();
    QVERIFY(ls.valid && ls.raw && ls.local);
    QCOMPARE(ls.speed, 9600);
    QVERIFY(!ls.hardwareFlow && !ls.softwareFlow);
    QCOMPARE(ls.parity, 'N');

    // A module running at another speed understands nothing.
    sim.setBaudRate(57600);
    c.buffer.clear();
    c.write(atFrame(0x0A, "VR"));
    QVERIFY(!c.waitFrames(1, false, 300));
    QVERIFY2(sim.waitForRequest([](const SimRequest& r) { return r.kind == SimRequest::Garbled; },
                                20000),
             "the module did not log the frame at the wrong speed as garbled within 20000 ms");
    c.setSpeed(B57600);
    c.write(atFrame(0x0B, "VR"));
    QVERIFY(c.waitFrames(1, false));
    QCOMPARE(quint8(c.frames(false).at(0).data.at(1)), quint8(0x0B));
    sim.hangUp();
    QVERIFY(!c.readContains("never", 1000));
    // readContains() returned false, which a timeout would do as well; this flag shows that the
    // line was really hung up.
    QVERIFY(c.hungUp);
}

void TestSimulatedModule::bootloaderUpload()
{
    SimConfig cfg;
    cfg.escaped = false;
    SimulatedModule sim(cfg);
    Client c(sim.slavePath());
    c.write(atFrame(0x01, "%P"));
    QVERIFY(c.waitFrames(1, false));
    // The request is still answered as a normal frame; inBootloader() is then polled, because the
    // module changes over on its own thread.
    QCOMPARE(c.frames(false).at(0).data, hex("8801255000"));
    QV_TRY_VERIFY(sim.inBootloader(), "the %P frame did not start the bootloader", 20000);

    c.buffer.clear();
    c.write("\r");
    QVERIFY(c.readContains(QByteArray("\r\nBL > ") + '\0'));
    c.buffer.clear();
    c.write("V");
    c.write("1\r");
    QVERIFY(c.readContains(QByteArray("\nC\x15")));

    QByteArray file;
    // The values wrap at 256, for example 37*7 = 259 gives 3. The pattern makes misplaced data
    // visible.
    for (int i = 0; i < 200; ++i)
        file.append(char(i * 7));
    // Block 2 is refused once although it is correct; a later sending of the same block is
    // accepted.
    sim.refuseBlocks({2});
    sim.setVersionAfterUpload(hex("21a8"));
    c.buffer.clear();
    c.write(xmodemBlock(1, file.left(128)));
    QVERIFY(c.readContains("\x06"));
    c.buffer.clear();
    c.write(xmodemBlock(2, file.mid(128)));
    QVERIFY(c.readContains("\x15")); // refused on demand
    c.buffer.clear();
    QByteArray bad = xmodemBlock(2, file.mid(128));
    // The data begin at offset 3, so offset 50 lies within them. Number and complement stay valid,
    // and only the CRC can reveal the flipped bit.
    bad[50] = char(bad.at(50) ^ 1);
    c.write(bad);
    QVERIFY(c.readContains("\x15")); // CRC wrong
    c.buffer.clear();
    // The same number is sent again after a refusal; the upload goes on from there without
    // starting over.
    c.write(xmodemBlock(2, file.mid(128)));
    QVERIFY(c.readContains("\x06"));
    c.buffer.clear();
    // 0x04 ends the transfer and is acknowledged like a block.
    c.write("\x04");
    QVERIFY(c.readContains("\x06"));
    c.buffer.clear();
    c.write("B");
    // "Serial upload complete" comes only once the port runs at 115200.
    QVERIFY(!c.readContains("Serial upload complete", 300));
    c.setSpeed(B115200);
    QVERIFY(c.readContains("\nSerial upload complete\r"));
    // 200 bytes fill two blocks of 128, so the image has 256 bytes with zeros at the end. The two
    // refused blocks have left no trace in it.
    QCOMPARE(sim.receivedImage(), file.leftJustified(256, '\0'));
    QCOMPARE(sim.uploadsCompleted(), 1);

    c.buffer.clear();
    c.write("\r");
    QVERIFY(c.readContains(QByteArray("BL > ") + '\0'));
    c.buffer.clear();
    c.write("2\r");
    QVERIFY(c.readContains(QByteArray("2") + '\0'));
    QV_TRY_VERIFY(!sim.inBootloader(), "the bootloader's \"2\" did not run the firmware", 20000);
    c.buffer.clear();
    c.write(atFrame(0x02, "VR"));
    QVERIFY(c.waitFrames(1, false));
    // The version set before the upload is now reported, in place of the 21a7 of a module that was
    // not updated.
    QCOMPARE(c.frames(false).at(0).data, hex("8802565200") + hex("21a8"));

    int blocks = 0;
    for (const SimRequest& r : sim.requests())
        blocks += r.kind == SimRequest::XModemBlock;
    QCOMPARE(blocks, 4);
}

void TestSimulatedModule::bootloaderWithLrzsz()
{
    if (!QFile::exists("/usr/bin/sx"))
        QSKIP("lrzsz's sx is not installed");
    SimConfig cfg;
    cfg.startInBootloader = true;
    SimulatedModule sim(cfg);
    sim.setUploadStartSequence("C");
    Client c(sim.slavePath());
    c.write("1");
    QVERIFY(c.readContains("C"));

    QTemporaryDir dir;
    QFile f(dir.filePath("image.ebl"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray image;
    // i*31 alone would repeat every 256 bytes. The part with i>>3 differs from one stretch to the
    // next (index 0 gives 0, index 256 gives 32), so swapped blocks would be noticed.
    for (int i = 0; i < 1000; ++i)
        image.append(char((i * 31) ^ (i >> 3)));
    f.write(image);
    // Closing writes the buffered bytes out before sx opens the file.
    f.close();

    QProcess sx;
    // sx talks over its standard input and output, so both are connected to the terminal. The
    // Client stays open meanwhile but must not read, or it would take the module's answers away
    // from sx.
    sx.setStandardInputFile(sim.slavePath());
    sx.setStandardOutputFile(sim.slavePath());
    sx.start("/usr/bin/sx", {"-X", "-q", f.fileName()});
    QVERIFY(sx.waitForFinished(30000));
    QCOMPARE(sx.exitCode(), 0);
    // sx may exit before the module's thread has logged the end of the transfer, so short waits of
    // 100 ms are repeated up to the overall limit.
    QV_TRY_VERIFY(sim.waitForRequest(
                      [](const SimRequest& r) { return r.kind == SimRequest::XModemEnd; }, 100),
                  "the module did not log the end of the XModem upload", 20000);
    const QByteArray got = sim.receivedImage();
    // 1000 bytes are sent as whole blocks and come to 1024. The 24 filling bytes are chosen by sx,
    // so only the first 1000 are compared.
    QCOMPARE(got.size(), 1024);
    QCOMPARE(got.left(image.size()), image);
}

// Creates a QCoreApplication without a GUI, which is enough here. The include after it brings in
// the meta-object code, needed because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSimulatedModule)
#include "tst_simulated_module.moc"
