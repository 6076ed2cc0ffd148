// Requests before they reach the writer: when a new node identifier is
// announced (only for a frame actually queued), and node names that could
// break the command line or the module's field are refused in both modes.
#include "FakePort.h"

#include "core/config/Globals.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "link/TransparentPackets.h"
#include "link/XBeeFrames.h"
#include "network/GenericXBeeNode.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

namespace
{

// A node object that only carries what the link reads of it.
struct TestNode : GenericXBeeNode {
    explicit TestNode(bool local) : GenericXBeeNode(QByteArray(), QByteArray(), false)
    {
        quint8 address[8] = {0x00, 0x13, 0xA2, 0x00, 0x40, 0xB0, 0x00, 0x01};
        setAddress64(address);
        ImLocal = local;
    }
};

// A port manager on a fake port whose threads never run: a queued frame stays
// in the send queue, where the test finds it.
struct Requests {
    Requests()
    {
        delete pm.port;
        pm.port = new FakePort;
    }
    ~Requests() { qDeleteAll(pm.sentPacketList->takeAllPackets()); }
    int queued() { return pm.sentPacketList->size(); }
    PortManager pm{0, true};
};

enum Target { Null, Local, Remote };

} // namespace

class TestRequests : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void nameAnnouncedWhenQueued_data();
    void nameAnnouncedWhenQueued();
    void preparedButNotQueuedAnnouncesNothing();
    void nodeNamesThatBreakTheLine_data();
    void nodeNamesThatBreakTheLine();
    void portPathFromTheEnvironment();
    void timersRunInTheManagersThread();
    void probeWokenOnlyByItsArmedKey();

private:
    QTemporaryDir emptyConf;
};

void TestRequests::initTestCase()
{
    portManagerConfigurationDirectory = emptyConf.path();
    packetCollectionsConfigurationDirectory = emptyConf.path();
}

void TestRequests::nameAnnouncedWhenQueued_data()
{
    QTest::addColumn<bool>("atMode");
    QTest::addColumn<int>("target");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("announced");
    QTest::newRow("API, local, null node")
        << false << int(Null) << QByteArray("HALL") << true << true;
    QTest::newRow("API, local node") << false << int(Local) << QByteArray("HALL") << true << true;
    QTest::newRow("API, remote node") << false << int(Remote) << QByteArray("HALL") << true << true;
    QTest::newRow("API, read") << false << int(Remote) << QByteArray() << true << false;
    QTest::newRow("AT, local node") << true << int(Local) << QByteArray("HALL") << true << true;
    // The command mode reaches only the local module: nothing goes out.
    QTest::newRow("AT, remote node") << true << int(Remote) << QByteArray("HALL") << false << false;
    QTest::newRow("API, refused name")
        << false << int(Remote) << QByteArray("HALL\rATRE") << false << false;
    QTest::newRow("AT, refused name")
        << true << int(Null) << QByteArray("HALL\rATRE") << false << false;
}

void TestRequests::nameAnnouncedWhenQueued()
{
    QFETCH(bool, atMode);
    QFETCH(int, target);
    QFETCH(QByteArray, name);
    QFETCH(bool, queued);
    QFETCH(bool, announced);
    Requests r;
    r.pm.setATmode(atMode);
    TestNode node(target == Local);
    QSignalSpy names(&r.pm, &PortManager::NIchanged);
    const uint key = target == Null ? r.pm.sendAtCommand("NI", name, true)
                                    : r.pm.sendAtCommandToNode(&node, "NI", name, true);
    QCOMPARE(r.queued(), queued ? 1 : 0);
    QCOMPARE(key != noReplyKey, queued);
    QCOMPARE(names.count(), announced ? 1 : 0);
    if (announced) {
        QCOMPARE(names.at(0).at(0).value<GenericXBeeNode*>(),
                 target == Null ? nullptr : static_cast<GenericXBeeNode*>(&node));
        QCOMPARE(names.at(0).at(1).toByteArray(), name);
    }
}

void TestRequests::preparedButNotQueuedAnnouncesNothing()
{
    Requests r;
    TestNode node(false);
    QSignalSpy names(&r.pm, &PortManager::NIchanged);
    XBeePacket* frame = nullptr;
    r.pm.prepareAtCommandToNode(&node, "NI", "HALL", true, &frame);
    QVERIFY(frame);
    QCOMPARE(names.count(), 0); // the requester may still drop it
    r.pm.enqueuePacket(frame);
    QCOMPARE(names.count(), 1);
}

void TestRequests::nodeNamesThatBreakTheLine_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("20 bytes") << "NI" << QByteArray(20, 'n') << true;
    QTest::newRow("21 bytes") << "NI" << QByteArray(21, 'n') << false;
    QTest::newRow("CR") << "NI" << QByteArray("A\rATRE") << false;
    QTest::newRow("LF") << "NI" << QByteArray("A\nB") << false;
    QTest::newRow("NUL") << "NI" << QByteArray("A\0B", 3) << false;
    QTest::newRow("DN with CR") << "DN" << QByteArray("HALL\r") << false;
    QTest::newRow("DN, 21 bytes") << "DN" << QByteArray(21, 'd') << false;
    QTest::newRow("DN") << "DN" << QByteArray("HALL") << true;
    // Only node names are bounded: other values are hexadecimal in the command mode.
    QTest::newRow("other command") << "KY" << QByteArray(32, '\r') << true;
}

void TestRequests::nodeNamesThatBreakTheLine()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, name);
    QFETCH(bool, accepted);
    for (bool atMode : {false, true}) {
        for (bool remote : {false, true}) {
            if (atMode && remote)
                continue; // nothing is sent to a remote node in the command mode
            Requests r;
            r.pm.setATmode(atMode);
            TestNode node(!remote);
            coretest::LogCapture log;
            const uint key = r.pm.sendAtCommandToNode(&node, command, name, true);
            const QString where =
                QStringLiteral("%1 %2").arg(atMode ? "AT" : "API", remote ? "remote" : "local");
            QVERIFY2(r.queued() == (accepted ? 1 : 0), qPrintable(where));
            QVERIFY2((key != noReplyKey) == accepted, qPrintable(where));
            bool logged = false;
            for (const QString& line : log.messages())
                logged = logged || line.startsWith("PortManager - Request of type");
            QVERIFY2(logged != accepted, qPrintable(where));
            if (accepted && atMode) {
                // One command line, ended by its own CR.
                XBeePacket* line = r.pm.sentPacketList->takePacketAt(0);
                QCOMPARE(line->rawBytes().count('\r'), 1);
                delete line;
            }
        }
    }
}

void TestRequests::portPathFromTheEnvironment()
{
    // run.sh --sim points the port list at the simulator's link directory.
    QTemporaryDir links;
    QVERIFY(QFile::link("/dev/null", links.filePath("ttyUSB0")));
    qputenv(PortManager::portPathEnvironmentVariable, links.path().toLocal8Bit());
    PortManager pm(0, true);
    qunsetenv(PortManager::portPathEnvironmentVariable);
    QCOMPARE(pm.portPathUnix, QStringList{links.path()});
    QCOMPARE(pm.port->availablePorts(), QStringList{links.filePath("ttyUSB0")});
    PortManager unset(0, true);
    QCOMPARE(unset.portPathUnix, QStringList{"/dev*"}); // the default (no file here)
}

void TestRequests::timersRunInTheManagersThread()
{
    // The reader and writer ask for the timers from their own threads; a
    // QTimer only runs when started in its own thread: here they must expire.
    Requests r;
    r.pm.ndTimerMs = 50;
    r.pm.commandModeTimerMs = 50;
    r.pm.commandMode = true;
    coretest::BoundedThread worker(
        [&r] {
            r.pm.setNDdiscover(true);
            r.pm.startCommandModeTimer();
        },
        "the worker");
    // The calls must not wait for this thread, which waits for them.
    QVERIFY2(worker.join(), "the worker's calls did not return");
    QV_TRY_VERIFY(!r.pm.ndDiscovering, "the discovery timer did not expire", 20000);
    QV_TRY_VERIFY(!r.pm.commandMode, "the command-mode timer did not expire", 20000);
}

void TestRequests::probeWokenOnlyByItsArmedKey()
{
    // A late answer to an earlier "VR" (another frame id) must not end the
    // probe's wait for the one it sent last, nor give it that answer's value.
    Requests r;
    ProbeRendezvous* event = r.pm.probeEvents.value("VR");
    auto answer = [&r](quint8 id, const QByteArray& value) {
        QByteArray frame =
            QByteArray::fromHex("7e0000") + char(0x88) + char(id) + "VR" + '\0' + value;
        frame[2] = char(frame.size() - 3);
        frame.append(char(0xFF - quint8(frame.mid(3).at(0)))); // checksum not checked here
        XBeePacket* packet = createReceivedPacket(
            quint16(frame.size() - 4), 0x88, 0, reinterpret_cast<const quint8*>(frame.constData()));
        const uint key = atReplyKey("VR", id);
        r.pm.ldiRequests->addRequest(key);
        r.pm.atResponseHash->insertResponse(packet);
        emit r.pm.responseReceived(0x88, key);
    };
    const quint64 before = event->mark();
    {
        std::lock_guard<std::mutex> locker(event->mutex);
        event->armedKey = atReplyKey("VR", 7);
    }
    answer(6, QByteArray::fromHex("1111"));
    QCOMPARE(event->mark(), before);
    QVERIFY(r.pm.probeVR.isEmpty());
    answer(7, QByteArray::fromHex("21a7"));
    QCOMPARE(event->mark(), before + 1);
    QCOMPARE(r.pm.probeVR, QByteArray("21a7"));
}

QTEST_MAIN(TestRequests)
#include "tst_requests.moc"
