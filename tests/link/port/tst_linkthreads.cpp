// Reader and writer threads of the port manager on a scripted port: frame
// assembly and resynchronisation, escaping, reply pacing, stopping, the
// command-mode answers and the port-error handling.
#include "FakePort.h"

#include "core/config/Globals.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"
#include "link/PortWriterThread.h"
#include "link/SerialPort.h"
#include "link/XBeeFrames.h"

#include "QueuedSpy.h"
#include "SimWire.h"
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <sched.h>
#include <thread>

namespace
{

// An API frame (unescaped) around the frame data, and its wire form in
// escaped API mode, as the simulated module builds them.
const auto apiFrame = &qvsim::wire::frame;
const auto escapedWire = &qvsim::wire::escape;

QByteArray atAnswer(quint8 id, const char* command, const QByteArray& value, quint8 status = 0)
{
    QByteArray d;
    d.append(char(0x88));
    d.append(char(id));
    d.append(command, 2);
    d.append(char(status));
    d.append(value);
    return d;
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A port manager whose port is a FakePort, with short waits.
struct Link {
    Link()
    {
        delete pm.port;
        fake = new FakePort;
        fake->clock.start();
        pm.port = fake;
        fake->openPort("fake");
        pm.configurePort("9600", "None", "8", "None", "1");
        pm.atWaitMs = 300;
        pm.atGuardTimeMs = 50;
        pm.flowControlWaitMs = 400;
    }
    ~Link() { pm.stopThreads(); }
    PortManager pm{0, true};
    FakePort* fake = nullptr;
};

// The port-error handling must end both threads; if it locks them instead the
// test ends here at once rather than in the destructor's unbounded wait.
void expectThreadsEnd(PortManager& pm, unsigned long ms = 10000)
{
    if (!pm.readerThread->wait(ms) || !pm.writerThread->wait(ms))
        qFatal("reader or writer still running %lu ms after the port error", ms);
}

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestLinkThreads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void parameterFile();
    void readerFraming_data();
    void readerFraming();
    void writerEscapesFrames();
    void transparentDataInApiMode();
    void stoppedWriterDropsQueue();
    void replyPacing_data();
    void replyPacing();
    void apiFrameDroppedInCommandMode();
    void commandModeAnswers();
    void unansweredIsRestoresOverwriting();
    void commandModeDiscoveryRecord();
    void tildeIsACharacterInCommandMode();
    void bytesHandedOverWhileLinesAreCut();
    void commandModeAnswersMatched();
    void lateDiscoveryRecordsStillCount();
    void guardTimeCountsFromTheLine();
    void endlessLineIsBounded();
    void hangUpGivesOnePortError();
    void bothThreadsFailOnce();
    void stopAndRestart();
};

void TestLinkThreads::initTestCase()
{
    static QTemporaryDir emptyConf;
    // No parameter files: every default is in force.
    portManagerConfigurationDirectory = emptyConf.path();
    packetCollectionsConfigurationDirectory = emptyConf.path();
}

void TestLinkThreads::parameterFile()
{
    QTemporaryDir dir;
    const QString saved = portManagerConfigurationDirectory;
    portManagerConfigurationDirectory = dir.path();
    const QString file = dir.filePath("PortManager.zel");
    auto serialTimeouts = [](PortManager& pm) {
        auto* serial = dynamic_cast<SerialPort*>(pm.port);
        return serial ? qMakePair(serial->readTimeoutMs, serial->writeTimeoutMs)
                      : qMakePair(-1, -1);
    };
    {
        coretest::LogCapture log;
        PortManager pm(0, true); // no file: the defaults
        QVERIFY(log.contains("PortManager - Cannot load parameter file. Using default values"));
        QCOMPARE(serialTimeouts(pm), qMakePair(1000, 1000));
        QCOMPARE(pm.atWaitMs, 1000u);
        QCOMPARE(pm.atGuardTimeMs, 1000u);
        QCOMPARE(pm.portWriterSleepMs, 50);
        QCOMPARE(pm.portPrefixUnix, QStringList("ttyUSB*"));
        QVERIFY(pm.availableSpeeds.isEmpty());
    }
    if (!QFileInfo::exists(QStringLiteral(QV_TEST_BIN_DIR "/qv-encrypt")))
        QSKIP("the configuration encrypter is not built");
    {
        // A value that does not convert stops the reading; earlier values stay.
        QVERIFY(
            coretest::encryptLines(file, {"MAX_MULTIPLE_PACKETS = 3", "FLOW_CONTROL_WAIT_MS = 200",
                                          "AT_WAIT_MS = -5", "LOCAL_DEVICE_WAIT_MS = 7"}));
        coretest::LogCapture log;
        PortManager pm(0, true);
        QCOMPARE(pm.maxMultiplePackets, 3);
        QCOMPARE(pm.flowControlWaitMs, 200);
        QCOMPARE(pm.atWaitMs, 1000u);
        QCOMPARE(pm.localDeviceWaitMs, 1000u);
        QVERIFY(log.contains("PortManager::loadParametersFromFile() - Error converting parameter "
                             "AT_WAIT_MS from -5 to UInt"));
        QVERIFY(log.contains("PortManager - Cannot load parameter file. Using default values"));
    }
    {
        QVERIFY(coretest::encryptLines(
            file, {"READ_TIMEOUT_DS_UNIX = 300", "AVAILABLE_SPEEDS = 9600;19200;",
                   "PORT_PATH_UNIX = /dev", "PORT_PREFIX_UNIX = ttyUSB*;ttyACM*",
                   "AT_GUARD_TIME_MS = 250", "WRITE_TIMEOUT_MS_WIN = 700", "UNKNOWN_KEY = x"}));
        coretest::LogCapture log;
        PortManager pm(0, true);
        QVERIFY(log.contains("PortManager - Parameter file correctly loaded"));
        QCOMPARE(pm.readTimeoutDsUnix, quint8(44)); // the low 8 bits of 300
        QCOMPARE(serialTimeouts(pm), qMakePair(4400, 700));
        QCOMPARE(pm.availableSpeeds, QStringList({"9600", "19200", ""}));
        QCOMPARE(pm.portPrefixUnix, QStringList({"ttyUSB*", "ttyACM*"}));
        QCOMPARE(pm.atGuardTimeMs, 250u);
    }
    {
        // Values that would make a thread spin are refused; the default stays.
        QVERIFY(coretest::encryptLines(file, {"PORT_WRITER_SLEEP_MS = 0"}));
        coretest::LogCapture log;
        PortManager pm(0, true);
        QCOMPARE(pm.portWriterSleepMs, 50);
        QVERIFY(log.contains("PortManager::loadParametersFromFile() - Error converting parameter "
                             "PORT_WRITER_SLEEP_MS from 0 to Int"));
        QVERIFY(coretest::encryptLines(file, {"READ_TIMEOUT_DS_UNIX = 256"}));
        PortManager pm2(0, true);
        QCOMPARE(serialTimeouts(pm2).first, 1000);
    }
    portManagerConfigurationDirectory = saved;
}

void TestLinkThreads::readerFraming_data()
{
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<uint>>("keys");

    const QByteArray ni = apiFrame(atAnswer(0x01, "NI", "ROUTER"));
    const uint niKey = atReplyKey("NI", 0x01);
    const QByteArray vr11 = apiFrame(atAnswer(0x11, "VR", hex("21a7")));
    const QByteArray vr13 = apiFrame(atAnswer(0x13, "VR", hex("1113")));
    const QByteArray echo = apiFrame(hex("08014e49"));      // a request type: not received
    const QByteArray shortAnswer = apiFrame(hex("88014e")); // below the fixed part of 0x88
    QByteArray badSum = apiFrame(atAnswer(0x02, "NI", "X"));
    badSum[badSum.size() - 1] = char(badSum.at(badSum.size() - 1) + 1);

    for (bool escaped : {false, true}) {
        const char* mode = escaped ? " (escaped)" : " (unescaped)";
        auto wire = [escaped](const QByteArray& f) { return escaped ? escapedWire(f) : f; };
        QTest::newRow(QByteArray("answer") + mode)
            << escaped << QList<QByteArray>{wire(ni)} << QList<uint>{niKey};
        QTest::newRow(QByteArray("junk before a frame") + mode)
            << escaped << QList<QByteArray>{"junk", {}, QByteArray("ab") + wire(ni)}
            << QList<uint>{niKey};
        QTest::newRow(QByteArray("length 0x012D refused, next frame read") + mode)
            << escaped << QList<QByteArray>{hex("7e012d") + wire(ni)} << QList<uint>{niKey};
        QTest::newRow(QByteArray("unknown type dropped") + mode)
            << escaped << QList<QByteArray>{wire(echo) + wire(ni)} << QList<uint>{niKey};
        QTest::newRow(QByteArray("short frame refused") + mode)
            << escaped << QList<QByteArray>{wire(shortAnswer) + wire(ni)} << QList<uint>{niKey};
        QTest::newRow(QByteArray("bad checksum dropped") + mode)
            << escaped << QList<QByteArray>{wire(badSum) + wire(ni)} << QList<uint>{niKey};
        QTest::newRow(QByteArray("length zero dropped") + mode)
            << escaped << QList<QByteArray>{hex("7e0000ff") + wire(ni)} << QList<uint>{niKey};
        QTest::newRow(QByteArray("frame ids 0x11 and 0x13") + mode)
            << escaped << QList<QByteArray>{wire(vr11), wire(vr13)}
            << QList<uint>{atReplyKey("VR", 0x11), atReplyKey("VR", 0x13)};
    }
    // Escaped mode only: a pause right after the escape byte, and a start
    // delimiter inside a frame (the frame is cut short, the next one follows).
    const QByteArray w11 = escapedWire(vr11);
    const int split = w11.indexOf(char(0x7D)) + 1;
    QTest::newRow("pause after 0x7D (escaped)")
        << true << QList<QByteArray>{w11.left(split), {}, {}, w11.mid(split)}
        << QList<uint>{atReplyKey("VR", 0x11)};
    const QByteArray longFrame = apiFrame(hex("90") + QByteArray(100, 'x'));
    QTest::newRow("answer in pieces with pauses (escaped)")
        << true << QList<QByteArray>{escapedWire(ni).left(2),   {}, {},
                                     escapedWire(ni).mid(2, 3), {}, escapedWire(ni).mid(5)}
        << QList<uint>{niKey};
    // Unescaped mode: a pause longer than the read time-out inside a frame
    // drops it (a start delimiter is data there, so waiting for its missing
    // bytes would swallow the frames that follow); bytes in one piece arrive.
    QTest::newRow("answer in pieces (unescaped)")
        << false << QList<QByteArray>{ni.left(2), ni.mid(2, 3), ni.mid(5)} << QList<uint>{niKey};
    QTest::newRow("frame cut by a silence dropped, next frame read (unescaped)")
        << false << QList<QByteArray>{longFrame.left(6), {}, ni} << QList<uint>{niKey};
    QTest::newRow("cut frame then frame (escaped)")
        << true << QList<QByteArray>{escapedWire(ni).left(6) + escapedWire(vr13)}
        << QList<uint>{atReplyKey("VR", 0x13)};
}

void TestLinkThreads::readerFraming()
{
    QFETCH(bool, escaped);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<uint>, keys);

    Link link;
    link.pm.setAPIEscapeEnabled(escaped);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    link.pm.startThreads();
    link.fake->feedChunks(chunks);
    QV_TRY_COMPARE(responses.count(), keys.count(), "the reader did not deliver every answer",
                   20000);
    QV_TRY_VERIFY(link.fake->inputConsumed(), "the reader did not read every byte fed", 20000);
    QTest::qWait(50);
    QCOMPARE(responses.count(), keys.count());
    for (int i = 0; i < keys.count(); ++i) {
        QCOMPARE(responses.at(i).at(0).value<quint8>(), quint8(0x88));
        QCOMPARE(responses.at(i).at(1).toUInt(), keys.at(i));
        QVERIFY(link.pm.isResponseStored(0x88, keys.at(i)));
        AtResponsePacket* answer = link.pm.takeAtResponse(keys.at(i));
        QVERIFY(answer);
        QCOMPARE(answer->status, quint8(0));
        delete answer;
    }
}

void TestLinkThreads::writerEscapesFrames()
{
    for (bool escaped : {false, true}) {
        Link link;
        link.pm.setAPIEscapeEnabled(escaped);
        // Burn ids so that the request carries 0x11, a byte escaped API mode escapes.
        for (int burnt = 0; link.pm.nextFrameId(0x08) != 0x10; ++burnt)
            QVERIFY2(burnt < 256, "frame id 0x10 never came");
        QueuedSpy sent(&link.pm, &PortManager::packetSent);
        const uint key = link.pm.sendAtCommand("NI", QByteArray(), true);
        QCOMPARE(key, atReplyKey("NI", 0x11));
        link.pm.startThreads();
        QV_TRY_COMPARE(sent.count(), 1, "the writer did not send the request", 20000);
        const QByteArray frame = apiFrame(hex("08114e49"));
        QCOMPARE(link.fake->writtenBytes(), escaped ? escapedWire(frame) : frame);
        QCOMPARE(sent.at(0).at(0).value<quint8>(), quint8(0x08));
        QCOMPARE(sent.at(0).at(1).toUInt(), key);
    }
}

void TestLinkThreads::transparentDataInApiMode()
{
    Link link;
    QueuedSpy sent(&link.pm, &PortManager::packetSent);
    link.pm.startThreads();
    QCOMPARE(link.pm.sendTransparentData("a\x7e b"), 0u);
    QV_TRY_COMPARE(sent.count(), 1, "the writer did not send the data", 20000);
    QCOMPARE(link.fake->writtenBytes(), QByteArray("a\x7e b")); // as it is, never escaped
    QCOMPARE(sent.at(0).at(0).value<quint8>(), quint8(0x10));
    QCOMPARE(sent.at(0).at(1).toUInt(), 0u);
}

void TestLinkThreads::stoppedWriterDropsQueue()
{
    Link link;
    QueuedSpy sizes(&link.pm, &PortManager::sentPacketListSizeChanged);
    for (int i = 0; i < 5; ++i)
        link.pm.sendAtCommand("VR", QByteArray(), true);
    QCOMPARE(sizes.count(), 5);
    sizes.clear();
    // A writer whose run flag is cleared drops every queued frame unsent.
    link.pm.writerThread->setICanRun(false);
    link.pm.writerThread->start();
    QVERIFY2(link.pm.writerThread->wait(20000), "the stopped writer did not end within 20000 ms");
    QV_TRY_COMPARE(sizes.count(), 5, "the stopped writer's drops were not all told", 20000);
    QList<int> seen;
    for (const auto& s : sizes)
        seen << s.at(0).toInt();
    QCOMPARE(seen, QList<int>({4, 3, 2, 1, 0}));
    QVERIFY(link.fake->writtenBytes().isEmpty());
}

void TestLinkThreads::replyPacing_data()
{
    QTest::addColumn<QString>("flowControl");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("minGapMs");
    QTest::addColumn<int>("maxGapMs");
    // Not waiting is told from waiting by the gap staying below the shortest
    // wait, with all the room a slow (sanitized) run needs below it.
    QTest::newRow("software, no answer: waits") << "Software" << false << 350 << 2000;
    QTest::newRow("software, answered: goes on") << "Software" << true << 0 << 340;
    QTest::newRow("hardware: no pause") << "Hardware" << false << 0 << 340;
    QTest::newRow("software in lower case: no pause") << "software" << false << 0 << 340;
}

void TestLinkThreads::replyPacing()
{
    QFETCH(QString, flowControl);
    QFETCH(bool, answered);
    QFETCH(int, minGapMs);
    QFETCH(int, maxGapMs);

    Link link;
    link.pm.configurePort("9600", flowControl, "8", "None", "1");
    QCOMPARE(bool(link.pm.waitForReply), flowControl == "Software");
    FakePort* fake = link.fake;
    if (answered) {
        fake->setResponder([fake](const QByteArray& bytes) {
            // Answer the request with its own frame id and command.
            const QByteArray data = bytes.mid(3, bytes.size() - 4);
            fake->feed(apiFrame(atAnswer(quint8(data.at(1)), data.mid(2, 2).constData(), "")));
        });
    }
    link.pm.setAPIEscapeEnabled(false);
    link.pm.startThreads();
    QueuedSpy sent(&link.pm, &PortManager::packetSent);
    link.pm.sendAtCommand("VR", QByteArray(), true);
    link.pm.sendAtCommand("HV", QByteArray(), true);
    QV_TRY_COMPARE(sent.count(), 2, "the writer did not send both requests", 20000);
    const QList<qint64> times = fake->writtenTimes();
    QCOMPARE(times.size(), 2);
    const qint64 gap = times.at(1) - times.at(0);
    QVERIFY2(gap >= minGapMs && gap <= maxGapMs, qPrintable(QString::number(gap)));
}

void TestLinkThreads::apiFrameDroppedInCommandMode()
{
    Link link;
    QueuedSpy sent(&link.pm, &PortManager::packetSent);
    QueuedSpy sizes(&link.pm, &PortManager::sentPacketListSizeChanged);
    link.pm.sendAtCommand("VR", QByteArray(), true); // an API frame
    link.pm.setATmode(true);
    link.pm.startThreads();
    QV_TRY_VERIFY(sizes.count() >= 2,
                  QStringLiteral("the writer did not drop the API frame (%1 queue sizes told)")
                      .arg(sizes.count()),
                  20000);
    QCOMPARE(sizes.last().at(0).toInt(), 0);
    QTest::qWait(100);
    QCOMPARE(sent.count(), 0);
    QVERIFY(link.fake->writtenBytes().isEmpty());
}

void TestLinkThreads::unansweredIsRestoresOverwriting()
{
    // "IS" gathers its answer lines; when no answer comes, later answers must
    // replace each other again instead of piling up behind the silence.
    Link link;
    FakePort* fake = link.fake;
    fake->setResponder([fake](const QByteArray& line) {
        if (line == "+++")
            fake->feed("OK\r");
    });
    link.pm.setATmode(true);
    QueuedSpy sent(&link.pm, &PortManager::packetSent);
    link.pm.startThreads();
    const uint key = link.pm.sendAtCommand("IS", QByteArray(), true);
    QV_TRY_VERIFY(std::any_of(sent.begin(), sent.end(),
                              [key](const QVariantList& s) { return s.at(1).toUInt() == key; }),
                  "the writer did not send IS", 20000);
    QVERIFY(fake->writtenChunks().contains("ATIS\r"));
    QV_TRY_VERIFY(link.pm.overwriteAnswer,
                  "answers did not replace each other again after IS went unanswered", 20000);
}

void TestLinkThreads::commandModeAnswers()
{
    Link link;
    FakePort* fake = link.fake;
    fake->setResponder([fake](const QByteArray& line) {
        if (line == "+++")
            fake->feed("OK\r");
        else if (line == "ATSH\r")
            fake->feed("13A200\r"); // printed without leading zeros
        else if (line == "ATVR\r")
            fake->feed("21A7\r");
        else if (line == "ATIS\r")
            fake->feed("ERROR\r");
        else if (line == "ATNI\r")
            fake->feed("ROUTER 1\r");
        else if (line == "ATCN\r")
            fake->feed("OK\r");
        else if (line == "ATDL\r")
            fake->feed("ERROR\r");
    });
    link.pm.setATmode(true);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    link.pm.startThreads();

    struct Case {
        const char* command;
        quint8 status;
        QByteArray parameter;
    };
    const QList<Case> cases = {{"SH", 0, hex("0013a200")}, {"VR", 0, hex("21a7")},
                               {"IS", 1, QByteArray()},    {"NI", 0, "ROUTER 1"},
                               {"DL", 1, QByteArray()},    {"VR", 0, hex("21a7")},
                               {"CN", 0, QByteArray()}};
    for (const Case& c : cases) {
        const int before = responses.count();
        const uint key = link.pm.sendAtCommand(c.command, QByteArray(), true);
        QV_TRY_COMPARE(responses.count(), before + 1,
                       QStringLiteral("the answer to AT%1 was not delivered").arg(c.command),
                       20000);
        QCOMPARE(responses.last().at(1).toUInt(), key);
        AtResponsePacket* reply = link.pm.takeAtResponse(key);
        QVERIFY(reply);
        QCOMPARE(reply->status, c.status);
        QCOMPARE(reply->parameter, c.parameter);
        delete reply;
    }
    // "+++" once: command mode was held from the first command until "CN".
    int guardSequences = 0;
    for (const QByteArray& w : fake->writtenChunks())
        guardSequences += w == "+++";
    QCOMPARE(guardSequences, 1);
    QVERIFY(!link.pm.commandMode);
    QVERIFY(link.pm.overwriteAnswer); // restored after the refused "IS"

    // The next command enters command mode again, after the guard time of silence.
    const uint key = link.pm.sendAtCommand("VR", QByteArray(), true);
    QV_TRY_VERIFY(link.pm.isResponseStored(0x88, key), "the answer to VR after CN was not stored",
                  20000);
    const QList<QByteArray> writes = fake->writtenChunks();
    const QList<qint64> times = fake->writtenTimes();
    QCOMPARE(writes.at(writes.size() - 2), QByteArray("+++"));
    QVERIFY(times.at(times.size() - 2) - times.at(times.size() - 3) >= 45);
}

void TestLinkThreads::guardTimeCountsFromTheLine()
{
    // 200 bytes of data at 9600 baud take about 210 ms on the line after the
    // port took them: the guard time of silence before "+++" starts after that.
    Link link;
    FakePort* fake = link.fake;
    link.pm.atWaitMs = 100;
    fake->setResponder([fake](const QByteArray& line) {
        if (line == "+++")
            fake->feed("OK\r");
        else if (line == "ATVR\r")
            fake->feed("21A7\r");
    });
    link.pm.setATmode(true);
    link.pm.startThreads();
    link.pm.sendTransparentData(QByteArray(200, 'x'));
    const uint key = link.pm.sendAtCommand("VR", QByteArray(), true);
    QV_TRY_VERIFY(link.pm.isResponseStored(0x88, key),
                  "the answer to VR after the data was not stored", 20000);
    delete link.pm.takeAtResponse(key);

    const QList<QByteArray> writes = fake->writtenChunks();
    const QList<qint64> times = fake->writtenTimes();
    QCOMPARE(writes.size(), 3);
    QCOMPARE(writes.at(0), QByteArray(200, 'x'));
    QCOMPARE(writes.at(1), QByteArray("+++"));
    const qint64 silence = times.at(1) - times.at(0);
    QVERIFY2(silence >= 50 + 205, qPrintable(QString::number(silence)));
}

void TestLinkThreads::endlessLineIsBounded()
{
    // Transparent data streaming in without a carriage return: the reader
    // keeps no more than one answer's worth of it, and the next answer line
    // is still understood.
    Link link;
    FakePort* fake = link.fake;
    fake->setResponder([fake](const QByteArray& line) {
        if (line == "+++")
            fake->feed("OK\r");
        else if (line == "ATVR\r")
            fake->feed("21A7\r");
    });
    link.pm.setATmode(true);
    link.pm.startThreads();
    // Twelve times the bound: enough to show it, few enough for a slow
    // (sanitized) reader to get through in the wait.
    fake->feed(QByteArray(50000, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(fake->inputConsumed(), 60000);
    link.pm.stopThreads();
    QVERIFY2(link.pm.readerThread->currentLine.size() <= 4096,
             qPrintable(QString::number(link.pm.readerThread->currentLine.size())));

    fake->feed("\r");
    link.pm.startThreads();
    const uint key = link.pm.sendAtCommand("VR", QByteArray(), true);
    QV_TRY_VERIFY(link.pm.isResponseStored(0x88, key),
                  "the answer to VR after the endless line was not stored", 20000);
    AtResponsePacket* reply = link.pm.takeAtResponse(key);
    QVERIFY(reply);
    QCOMPARE(reply->parameter, hex("21a7"));
    delete reply;
}

void TestLinkThreads::commandModeDiscoveryRecord()
{
    Link link;
    FakePort* fake = link.fake;
    // Two nodes, fields printed without leading zeros, then the empty end line.
    const QByteArray node1 = "1234\r13A200\r40A1B2C3\rROUTER\rFFFE\r1\r0\rC105\r101E\r\r";
    const QByteArray node2 = "0\r13A200\r4\rEND\r0\r2\r0\rC105\r101E\r\r";
    fake->setResponder([&](const QByteArray& line) {
        if (line == "+++")
            fake->feed("OK\r");
        else if (line == "ATND\r")
            fake->feed(node1 + node2 + "\r");
    });
    link.pm.setATmode(true);
    QueuedSpy discovery(&link.pm, &PortManager::inNetworkDiscoveryInAtMode);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    link.pm.startThreads();
    const uint key = link.pm.sendAtCommand("ND", QByteArray(), true);
    QCOMPARE(key, atReplyKey("ND", 0));
    QV_TRY_COMPARE(responses.count(), 2, "the two discovery records were not delivered", 20000);
    QV_TRY_COMPARE(discovery.count(), 2, "the discovery's start and end were not both told", 20000);
    QCOMPARE(discovery.at(0).at(0).toBool(), true);
    QCOMPARE(discovery.at(1).at(0).toBool(), false);
    QVERIFY(!link.pm.ndDiscovering);

    const QList<QByteArray> expected = {
        hex("1234") + hex("0013a20040a1b2c3") + QByteArray("ROUTER", 7) + hex("fffe01") +
            hex("00c105101e"),
        hex("0000") + hex("0013a20000000004") + QByteArray("END", 4) + hex("000002") +
            hex("00c105101e")};
    for (const QByteArray& record : expected) {
        AtResponsePacket* reply = link.pm.takeAtResponse(key);
        QVERIFY(reply);
        QCOMPARE(reply->parameter.toHex(), record.toHex());
        quint8 a16[2], a64[8], parent[2], type, status, profile[2], manufacturer[2], dd[4];
        char nodeId[21];
        bool ddPresent = false;
        QVERIFY(parseNodeDiscoveryRecord(reply->parameter, a16, a64, nodeId, parent, &type, &status,
                                         profile, manufacturer, dd, &ddPresent));
        delete reply;
    }
}

void TestLinkThreads::hangUpGivesOnePortError()
{
    Link link;
    QueuedSpy errors(&link.pm, &PortManager::portError);
    link.pm.startThreads();
    link.fake->feed(apiFrame(atAnswer(1, "VR", hex("21a7"))));
    link.fake->hangUp();
    expectThreadsEnd(link.pm);
    QV_TRY_COMPARE(errors.count(), 1, "the hang-up did not report a port error", 20000);
    QTest::qWait(100);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(link.fake->closes(), 1);
}

void TestLinkThreads::bothThreadsFailOnce()
{
    for (int round = 0; round < 20; ++round) {
        Link link;
        QueuedSpy errors(&link.pm, &PortManager::portError);
        link.pm.setAPIEscapeEnabled(false);
        link.pm.startThreads();
        for (int i = 0; i < 3; ++i)
            link.pm.sendAtCommand("VR", QByteArray(), true);
        {
            std::lock_guard<std::mutex> l(link.fake->m);
            link.fake->failWrites = true;
            link.fake->hungUp = true;
            link.fake->cond.notify_all();
        }
        expectThreadsEnd(link.pm);
        QV_TRY_COMPARE(
            errors.count(), 1,
            QStringLiteral("round %1: the failing threads did not report a port error").arg(round),
            20000);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(link.fake->closes(), 1);
    }
}

void TestLinkThreads::stopAndRestart()
{
    Link link;
    QElapsedTimer t;
    t.start();
    link.pm.stopThreads(); // never started: returns at once
    QVERIFY(t.elapsed() < 200);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    for (int round = 0; round < 2; ++round) {
        link.pm.startThreads();
        link.fake->feed(apiFrame(atAnswer(quint8(round + 1), "VR", hex("21a7"))));
        QV_TRY_COMPARE(responses.count(), round + 1,
                       QStringLiteral("round %1: the reader did not deliver the answer").arg(round),
                       20000);
        t.restart();
        link.pm.stopThreads();
        QVERIFY2(t.elapsed() < 500, "stopping waited for a read time-out");
        QVERIFY(!link.pm.readerThread->isRunning());
    }
}

void TestLinkThreads::tildeIsACharacterInCommandMode()
{
    Link link;
    FakePort* fake = link.fake;
    fake->setResponder([fake](const QByteArray& line) {
        if (line == "+++")
            fake->feed("OK\r");
        else if (line == "ATNI\r")
            fake->feed("~node\r");
        else if (line == "ATVR\r")
            fake->feed("21A7\r");
    });
    link.pm.setATmode(true);
    QueuedSpy bytes(&link.pm, &PortManager::byteOnSerialPort);
    coretest::LogCapture log;
    link.pm.startThreads();
    const uint ni = link.pm.sendAtCommand("NI", QByteArray(), true);
    const uint vr = link.pm.sendAtCommand("VR", QByteArray(), true);
    QV_TRY_VERIFY(link.pm.isResponseStored(0x88, vr), "the answer to VR after NI was not stored",
                  20000);
    AtResponsePacket* reply = link.pm.takeAtResponse(ni);
    QVERIFY(reply);
    QCOMPARE(reply->parameter, QByteArray("~node"));
    delete reply;
    delete link.pm.takeAtResponse(vr);
    auto shown = [&bytes] {
        QByteArray text;
        for (const QVariantList& call : bytes)
            text += call.at(0).toByteArray();
        return text;
    };
    QV_TRY_VERIFY(shown().contains("~node\r"), // the terminal sees the "~"
                  QStringLiteral("the terminal was not given the answer line (it had %1)")
                      .arg(coretest::shown(shown())),
                  20000);
    for (const QString& line : log.messages())
        QVERIFY2(!line.contains("BAD_CRC"), qPrintable(line));
}

// Transparent data in the AT command mode goes to the terminal byte by byte
// while the reader cuts it into lines. Each byte handed over is the GUI
// thread's to let go of; the reader's line keeps bytes of its own. (A line
// that shared the buffer of the byte it started with was changed by the
// reader after the GUI thread had freed that buffer, as ThreadSanitizer,
// which cannot see Qt let go of a shared buffer, reported under load.)
void TestLinkThreads::bytesHandedOverWhileLinesAreCut()
{
    // The GUI thread, the reader and a busy thread on one core: the GUI
    // thread lets go of a byte while the reader is in the middle of its line,
    // as on a loaded machine.
    cpu_set_t all;
    QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
    auto restore = qScopeGuard([&all] { sched_setaffinity(0, sizeof all, &all); });
    std::atomic<bool> busy{true};
    coretest::BoundedThread spinner(
        [&busy] {
            while (busy.load(std::memory_order_relaxed)) {
            }
        },
        "the busy thread");
    auto stopSpinning = qScopeGuard([&] {
        busy = false;
        spinner.join(20000);
    });

    Link link;
    link.pm.setATmode(true);
    QObject gui;
    int shown = 0;
    connect(&link.pm, &PortManager::byteOnSerialPort, &gui,
            [&shown](const QByteArray& byte) { shown += byte.size(); });
    link.pm.startThreads();
    // Short lines: every one starts with a byte just handed over.
    const QByteArray text = QByteArray("ab\r").repeated(4000);
    link.fake->feed(text);
    QV_TRY_COMPARE(shown, text.size(), "the terminal was not given every byte", 60000);
    QV_TRY_VERIFY(link.fake->inputConsumed(), "the reader did not read every byte", 20000);
}

void TestLinkThreads::commandModeAnswersMatched()
{
    // Answers that reach the reader while another command waits: the late
    // "OK" of a setting whose wait ran out, the module's echo of a command
    // line, a line while no command waits. Each command gets its own answer.
    Link link;
    FakePort* fake = link.fake;
    link.pm.atWaitMs = 300;
    fake->setResponder([fake](const QByteArray& line) {
        if (line == "+++")
            fake->feed("OK\r");
        else if (line == "ATD0 04\r")
            ; // answered too late, with the next command's answer
        else if (line == "ATVR\r")
            fake->feed("OK\r21A7\r");
        else if (line == "ATSH\r")
            fake->feed("ATSH\r13A200\r"); // echoed
        else if (line == "ATSL\r")
            fake->feed("40A1B2C3\r");
    });
    link.pm.setATmode(true);
    coretest::LogCapture log;
    link.pm.startThreads();
    const uint d0 = link.pm.sendAtCommand("D0", hex("04"), true);
    const uint vr = link.pm.sendAtCommand("VR", QByteArray(), true);
    const uint sh = link.pm.sendAtCommand("SH", QByteArray(), true);
    QV_TRY_VERIFY(link.pm.isResponseStored(0x88, sh), "the echoed SH answer was not stored", 20000);
    fake->feed("OK\r"); // while nothing waits
    QV_TRY_VERIFY(!log.messages().filter("Line dropped, no command waits for it: OK").isEmpty(),
                  "the line no command waits for was not logged as dropped", 20000);
    const uint sl = link.pm.sendAtCommand("SL", QByteArray(), true);
    QV_TRY_VERIFY(link.pm.isResponseStored(0x88, sl), "the answer to SL was not stored", 20000);

    QVERIFY(!link.pm.isResponseStored(0x88, d0));
    const QList<QPair<uint, QByteArray>> expected = {
        {vr, hex("21a7")}, {sh, hex("0013a200")}, {sl, hex("40a1b2c3")}};
    for (const auto& e : expected) {
        AtResponsePacket* reply = link.pm.takeAtResponse(e.first);
        QVERIFY(reply);
        QCOMPARE(reply->status, quint8(0));
        QCOMPARE(reply->parameter.toHex(), e.second.toHex());
        delete reply;
    }
}

void TestLinkThreads::lateDiscoveryRecordsStillCount()
{
    // NT x 100 ms passes while the module still sends its last record; the
    // command after the discovery waits for its end and gets its own answer.
    Link link;
    FakePort* fake = link.fake;
    link.pm.ndTimerMs = 200;
    link.pm.atWaitMs = 600;
    const QByteArray node1 = "1234\r13A200\r40A1B2C3\rROUTER\rFFFE\r1\r0\rC105\r101E\r\r";
    const QByteArray node2 = "0\r13A200\r4\rEND\r0\r2\r0\rC105\r101E\r\r";
    std::unique_ptr<coretest::BoundedThread> late;
    fake->setResponder([&](const QByteArray& line) {
        if (line == "+++") {
            fake->feed("OK\r");
        } else if (line == "ATND\r") {
            fake->feed(node1);
            late = std::make_unique<coretest::BoundedThread>(
                [fake, node2] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(350));
                    fake->feed(node2);
                },
                "the late record");
        } else if (line == "ATVR\r") {
            fake->feed("21A7\r");
        }
    });
    link.pm.setATmode(true);
    link.pm.startThreads();
    const uint nd = link.pm.sendAtCommand("ND", QByteArray(), true);
    const uint vr = link.pm.sendAtCommand("VR", QByteArray(), true);
    QV_TRY_VERIFY(link.pm.isResponseStored(0x88, vr),
                  "the answer to VR after the discovery was not stored", 20000);
    if (late)
        QVERIFY2(late->join(), "the late record was not fed");
    int records = 0;
    while (AtResponsePacket* reply = link.pm.takeAtResponse(nd)) {
        ++records;
        delete reply;
    }
    QCOMPARE(records, 2);
    AtResponsePacket* reply = link.pm.takeAtResponse(vr);
    QVERIFY(reply);
    QCOMPARE(reply->parameter, hex("21a7"));
    delete reply;
}

QTEST_MAIN(TestLinkThreads)
#include "tst_linkthreads.moc"
