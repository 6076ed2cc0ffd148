// The local device probe end to end: the port manager, its threads and the
// real serial port against the simulated module on a pseudo-terminal.
#include "ProbeTestUtil.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/LocalDeviceInitializer.h"
#include "link/RequestsHash.h"
#include "network/atCommandList.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace qvsim;
using probetest::logLine;

namespace
{

// SH 0013a200 and SL 0040b2c3: both printed without leading zeros by a module
// in AT firmware ("13A200", "40B2C3").
const quint64 LocalAddress = 0x0013A2000040B2C3ULL;

struct Found {
    QStringList port; // path, speed, flow control, data bits, parity, stop bits
    QByteArray address64, NI, VR, HV;
    bool isAT = false;
};

// Collects deviceFound in the test's thread (queued from the probe thread).
class Recorder : public QObject
{
public:
    explicit Recorder(PortManager& pm)
    {
        connect(
            &pm, &PortManager::deviceFound, this,
            [this](QString path, QString speed, QString flow, QString dataBits, QString parity,
                   QString stopBits, QByteArray address64, QByteArray NI, QByteArray VR,
                   QByteArray HV, bool isAT) {
                found.append(
                    {{path, speed, flow, dataBits, parity, stopBits}, address64, NI, VR, HV, isAT});
                if (found.size() >= awaited)
                    loop.quit();
            });
    }
    // Runs the event loop (where the probe's answers are interpreted) until
    // `count` modules were found or ms passed.
    bool waitFound(int count, int ms)
    {
        if (found.size() < count) {
            awaited = count;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return found.size() >= count;
    }
    QList<Found> found;
    QEventLoop loop;
    int awaited = 0;
};

// Makes `id` the next frame id of the local AT commands, as some use of the
// link before an Open Port would.
void nextLocalFrameIdIs(PortManager& pm, int id)
{
    const quint8 before = quint8(id == 1 ? 255 : id - 1);
    for (int i = 0; i < 512 && pm.nextFrameId(FrameType::AtCommand) != before; ++i) {
    }
}

// The menu keys of a serial bootloader that a probe must never write: "1"
// starts an upload, "2" runs the firmware.
QByteArray bootloaderKeysIn(const QByteArray& written)
{
    QByteArray keys;
    for (char c : written) {
        if (c == '1' || c == '2')
            keys.append(c);
    }
    return keys;
}

QList<QByteArray> apiCommands(const SimulatedModule& sim)
{
    QList<QByteArray> commands;
    for (const SimRequest& r : sim.requests()) {
        if (r.kind == SimRequest::ApiFrame && r.frameType == 0x08)
            commands << r.command;
    }
    return commands;
}

} // namespace

class TestProbe : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void apiModule_data();
    void apiModule();
    void atModule_data();
    void atModule();
    void atModuleWithLongGuardTime();
    void silentAfterHV();
    void foundEveryTime();
    void destroyWhileProbing_data();
    void destroyWhileProbing();
    void bootloaderTextRecognised_data();
    void bootloaderTextRecognised();
    void moduleInItsBootloader_data();
    void moduleInItsBootloader();
    void noBootloaderKeyAtAnyFrameId_data();
    void noBootloaderKeyAtAnyFrameId();
    void bootloaderLeftAtItsMenu_data();
    void bootloaderLeftAtItsMenu();

private:
    QString functionSetName;
};

void TestProbe::initTestCase()
{
    probetest::useDefaultConfiguration();
    atCommandList::configurationDirName = QStringLiteral(QV_TEST_CONF_DIR);
    atCommandList::firmwareDirName = QStringLiteral(QV_TEST_CONF_DIR "/xbee_firmware");
    QVERIFY(atCommandList::initializeCommandLists());
    functionSetName = atCommandList::functionSetNameFor("21a7");
    QVERIFY(!functionSetName.isEmpty());
}

void TestProbe::apiModule_data()
{
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<bool>("forceApi");
    QTest::newRow("escaped") << true << false;
    QTest::newRow("unescaped") << false << false;
    QTest::newRow("escaped, Force API") << true << true;
    QTest::newRow("unescaped, Force API") << false << true;
}

void TestProbe::apiModule()
{
    QFETCH(bool, escaped);
    QFETCH(bool, forceApi);
    SimConfig cfg;
    cfg.escaped = escaped;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "PROBED");
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));

    coretest::LogCapture log;
    PortManager pm(0, true);
    pm.atGuardTimeMs = 100;
    pm.atWaitMs = 300;
    pm.setAtFirmwareDisabled(forceApi);
    QSignalSpy modes(&pm, &PortManager::inATmode);
    Recorder recorder(pm);
    QVERIFY(probetest::openLink(pm, sim, escaped));

    pm.startLocalDeviceInitializer();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.found.size(), 1, 20000);
    const Found f = recorder.found.first();
    QCOMPARE(f.port, QStringList({sim.slavePath(), "115200", "Software", "8", "None", "1"}));
    QCOMPARE(f.address64, QByteArray("0013a2000040b2c3"));
    QCOMPARE(f.NI, QByteArray("PROBED"));
    QCOMPARE(f.VR, QByteArray("21a7"));
    QCOMPARE(f.HV, QByteArray("1947"));
    QVERIFY(!f.isAT);
    QVERIFY(pm.probeFound);
    QVERIFY(!pm.atMode);

    // The queries go out as API frames, in order; "+++" only when allowed.
    QCOMPARE(apiCommands(sim), QList<QByteArray>({"VR", "HV", "SH", "SL", "NI"}));
    QCOMPARE(sim.receivedBytes().contains("+++"), !forceApi);
    if (forceApi)
        QVERIFY(!sim.receivedBytes().contains('+'));
    QCOMPARE(modes.count(), forceApi ? 1 : 2);
    QCOMPARE(modes.last().at(0).toBool(), false);

    const QStringList lines = log.messages();
    const int apiLine = lines.indexOf(logLine("LocalDeviceInitializer", "API Firmware node found"));
    const int foundLine = lines.indexOf(
        logLine("Local Device Initializer",
                QStringLiteral("XBee %1 Found on port %2").arg(functionSetName, sim.slavePath())));
    QVERIFY2(apiLine >= 0 && foundLine > apiLine, qPrintable(lines.join('\n')));
    QVERIFY(!lines.contains(logLine("LocalDeviceInitializer", "AT Firmware node found")));
    QCOMPARE(pm.ldiRequests->size(), 0);
    pm.stopThreads();
}

void TestProbe::atModule_data()
{
    QTest::addColumn<bool>("strict");
    QTest::newRow("strict guard time") << true;
    QTest::newRow("lenient guard time") << false;
}

void TestProbe::atModule()
{
    QFETCH(bool, strict);
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "AT NODE", true);
    cfg.guardTimeMs = 200;
    cfg.strictGuardTime = strict;
    cfg.commandModeTimeout = 0x32;
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    sim.setLocalParameter("NT", QByteArray(1, char(0x2A)));

    coretest::LogCapture log;
    PortManager pm(0, true);
    pm.atGuardTimeMs = 200;
    Recorder recorder(pm);
    QVERIFY(probetest::openLink(pm, sim, true, "115200", "None"));

    pm.startLocalDeviceInitializer();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.found.size(), 1, 20000);
    const Found f = recorder.found.first();
    QVERIFY(f.isAT);
    // SH and SL come without their leading zeros and are padded back.
    QCOMPARE(f.address64, QByteArray("0013a2000040b2c3"));
    QCOMPARE(f.NI, QByteArray("AT NODE"));
    QCOMPARE(f.VR, QByteArray("20a7"));
    QCOMPARE(f.HV, QByteArray("1947"));
    QCOMPARE(f.port.at(2), QString("None"));

    // CT and NT become the intervals of the command-mode and discovery timers.
    QCOMPARE(pm.commandModeTimerMs.load(), 5000);
    QCOMPARE(pm.ndTimerMs.load(), 4200);
    QTRY_VERIFY2_WITH_TIMEOUT(pm.commandModeTimer->isActive(),
                              "the probe did not start the command-mode timer", 20000);
    QCOMPARE(pm.commandModeTimer->interval(), 5000);
    QVERIFY(pm.atMode);
    QVERIFY(pm.commandMode);

    QList<QByteArray> lines;
    for (const SimRequest& r : sim.requests()) {
        if (r.kind == SimRequest::CommandLine)
            lines << r.command;
        else if (r.kind == SimRequest::GuardSequence)
            lines << "+++";
    }
    QCOMPARE(lines, QList<QByteArray>({"+++", "CT", "NT", "VR", "HV", "SH", "SL", "NI"}));
    QVERIFY(log.contains(logLine("LocalDeviceInitializer", "AT Firmware node found")));
    QVERIFY(!log.contains(logLine("LocalDeviceInitializer", "API Firmware node found")));
    pm.stopThreads();
}

void TestProbe::atModuleWithLongGuardTime()
{
    // The module answers "+++" a guard time later and counts its command-mode
    // time-out from that answer: with a guard time close to the time-out the
    // probe's queries still find it in command mode, with one "+++".
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "AT NODE", true);
    cfg.guardTimeMs = 400;
    cfg.commandModeTimeout = 5;
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));

    PortManager pm(0, true);
    pm.atGuardTimeMs = 400;
    pm.commandModeTimerMs = 500; // learnt from this module by an earlier probe
    Recorder recorder(pm);
    QVERIFY(probetest::openLink(pm, sim, true, "115200", "None"));
    pm.startLocalDeviceInitializer();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.found.size(), 1, 20000);
    QVERIFY(recorder.found.first().isAT);
    QCOMPARE(recorder.found.first().address64, QByteArray("0013a2000040b2c3"));
    QList<QByteArray> lines;
    for (const SimRequest& r : sim.requests()) {
        if (r.kind == SimRequest::CommandLine)
            lines << r.command;
        else if (r.kind == SimRequest::GuardSequence)
            lines << "+++";
    }
    QCOMPARE(lines, QList<QByteArray>({"+++", "CT", "NT", "VR", "HV", "SH", "SL", "NI"}));
    pm.stopThreads();
}

void TestProbe::silentAfterHV()
{
    SimConfig cfg;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "PROBED");
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    sim.setIgnoredCommands({"SH", "SL", "NI"});

    coretest::LogCapture log;
    PortManager pm(0, true);
    pm.atWaitMs = 300;
    pm.setAtFirmwareDisabled(true);
    Recorder recorder(pm);
    QSignalSpy scanWake(&pm, &PortManager::deviceFound);
    QVERIFY(probetest::openLink(pm, sim, true));
    pm.probeFound = true;

    const quint64 scanMark = pm.scanCondition.mark();
    pm.startLocalDeviceInitializer();
    QTRY_VERIFY_WITH_TIMEOUT(!pm.localDeviceInitializer->isRunning(), 20000);
    QTest::qWait(50); // a late deviceFound would be delivered here
    QCOMPARE(recorder.found.size(), 0);
    QVERIFY(!pm.probeFound);
    QVERIFY(pm.scanCondition.mark() != scanMark); // the scanner is told
    QCOMPARE(apiCommands(sim), QList<QByteArray>({"VR", "HV", "SH"}));
    for (const QString& l : log.messages())
        QVERIFY2(!l.contains("Found on port"), qPrintable(l));
    pm.stopThreads();
}

void TestProbe::foundEveryTime()
{
    SimConfig cfg;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "PROBED");
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));

    PortManager pm(0, false);
    Recorder recorder(pm);
    QVERIFY(probetest::openLink(pm, sim, true));
    const int runs = 200;
    for (int i = 0; i < runs; ++i) {
        pm.startLocalDeviceInitializer();
        QVERIFY2(recorder.waitFound(i + 1, 20000), qPrintable(QString::number(i)));
        QCOMPARE(recorder.found.last().address64, QByteArray("0013a2000040b2c3"));
        QCOMPARE(recorder.found.last().NI, QByteArray("PROBED"));
        QVERIFY(pm.localDeviceInitializer->wait(20000));
    }
    QCOMPARE(apiCommands(sim).size(), 5 * runs);
    pm.stopThreads();
}

void TestProbe::destroyWhileProbing_data()
{
    QTest::addColumn<bool>("forceApi");
    QTest::newRow("waiting for the answer to +++") << false;
    QTest::newRow("waiting for the answer to SH") << true;
}

void TestProbe::destroyWhileProbing()
{
    QFETCH(bool, forceApi);
    SimConfig cfg;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "PROBED");
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    sim.setIgnoredCommands({"SH"});

    auto* pm = new PortManager(0, !forceApi);
    pm->atGuardTimeMs = 100;
    pm->atWaitMs = 10000; // the probe would wait long
    Recorder recorder(*pm);
    QVERIFY(probetest::openLink(*pm, sim, true));
    pm->startLocalDeviceInitializer();
    // The event loop runs meanwhile: it carries the answers to the probe.
    if (forceApi)
        QTRY_VERIFY_WITH_TIMEOUT(sim.waitForCommand("SH", 0), 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(sim.waitForReceived("+++", 0), 20000);
    QTest::qWait(20);
    QVERIFY(pm->localDeviceInitializer->isRunning());

    QElapsedTimer t;
    t.start();
    delete pm;
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QTest::qWait(20); // queued signals of the ended threads are dropped
    QCOMPARE(recorder.found.size(), 0);
}

void TestProbe::bootloaderTextRecognised_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("bootloader");
    const QByteArray menu = QByteArray("\r\nSerial Bootloader\r\n1. upload image\r\n2. run\r\n"
                                       "3. image info\r\nBL > ") +
                            '\0';
    QTest::newRow("menu and prompt") << menu << true;
    QTest::newRow("prompt after noise") << QByteArray("\x7e\x13garbage BL > ") << true;
    QTest::newRow("menu cut before the prompt") << menu.left(24) << true;
    QTest::newRow("an AT answer") << QByteArray("OK\r") << false;
    QTest::newRow("bytes at another speed") << QByteArray::fromHex("f8e0fe00e0f8fe78") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestProbe::bootloaderTextRecognised()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, bootloader);
    QCOMPARE(showsSerialBootloader(bytes), bootloader);
}

void TestProbe::moduleInItsBootloader_data()
{
    QTest::addColumn<bool>("inBootloader"); // else an API module that answers nothing
    QTest::addColumn<QString>("speed");
    QTest::addColumn<bool>("forceApi");
    QTest::addColumn<bool>("seen");
    QTest::newRow("bootloader, its speed") << true << "115200" << false << true;
    QTest::newRow("bootloader, its speed, Force API") << true << "115200" << true << true;
    QTest::newRow("bootloader, another speed") << true << "9600" << false << false;
    QTest::newRow("module answering nothing") << false << "115200" << true << false;
}

// A module left in its bootloader answers no query; a carriage return after
// them brings its menu and prompt at the bootloader's speed, and nothing
// readable at another one. No module is announced either way.
void TestProbe::moduleInItsBootloader()
{
    QFETCH(bool, inBootloader);
    QFETCH(QString, speed);
    QFETCH(bool, forceApi);
    QFETCH(bool, seen);
    SimConfig cfg;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "PROBED");
    cfg.startInBootloader = inBootloader;
    cfg.bootloaderBaudRate = 115200;
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    sim.setMute(!inBootloader);

    coretest::LogCapture log;
    PortManager pm(0, true);
    pm.atGuardTimeMs = 100;
    pm.atWaitMs = 300;
    pm.setAtFirmwareDisabled(forceApi);
    Recorder recorder(pm);
    QVERIFY(probetest::openLink(pm, sim, false, speed));
    pm.probeSawBootloader = !seen;

    pm.startLocalDeviceInitializer();
    // The event loop runs meanwhile: it carries the answers to the probe.
    QTRY_VERIFY2_WITH_TIMEOUT(pm.localDeviceInitializer->isFinished(),
                              "the probe did not end within 20 s", 20000);
    QTest::qWait(50); // a late deviceFound would be delivered here
    QCOMPARE(recorder.found.size(), 0);
    QVERIFY(!pm.probeFound);
    QCOMPARE(bool(pm.probeSawBootloader), seen);
    const QString found =
        logLine("LocalDeviceInitializer", "Serial bootloader found on port " + sim.slavePath());
    QVERIFY2(log.contains(found) == seen, qPrintable(log.messages().join('\n')));
    // The carriage return went out after the unanswered queries; the
    // bootloader is still at its menu.
    QVERIFY2(sim.receivedBytes().endsWith('\r'), sim.receivedBytes().toHex().constData());
    QCOMPARE(sim.inBootloader(), inBootloader);
    if (inBootloader && !seen)
        QVERIFY2(sim.waitForRequest(
                     [](const SimRequest& r) { return r.kind == SimRequest::Garbled; }, 0),
                 "the bootloader made sense of bytes sent at another speed");
    pm.stopThreads();
}

void TestProbe::noBootloaderKeyAtAnyFrameId_data()
{
    QTest::addColumn<bool>("escaped");
    QTest::newRow("escaped") << true;
    QTest::newRow("unescaped") << false;
}

// The probe's queries take their frame ids from the ones every local command
// uses: whatever id comes next, no byte it writes is a bootloader key (the
// ids and checksums 0x31 and 0x32, and 0x11, which escapes to 0x31).
void TestProbe::noBootloaderKeyAtAnyFrameId()
{
    QFETCH(bool, escaped);
    SimConfig cfg;
    cfg.escaped = escaped;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "PROBED");
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));

    PortManager pm(0, false);
    Recorder recorder(pm);
    QVERIFY(probetest::openLink(pm, sim, escaped));
    QStringList pressed;
    for (int id = 1; id <= 255; ++id) {
        nextLocalFrameIdIs(pm, id);
        sim.clearLog();
        pm.startLocalDeviceInitializer();
        QVERIFY2(recorder.waitFound(id, 20000),
                 qPrintable(QStringLiteral("no module found, first id %1").arg(id)));
        QVERIFY(pm.localDeviceInitializer->wait(20000));
        QCOMPARE(apiCommands(sim), QList<QByteArray>({"VR", "HV", "SH", "SL", "NI"}));
        const QByteArray keys = bootloaderKeysIn(sim.receivedBytes());
        if (!keys.isEmpty())
            pressed << QStringLiteral("first id %1: %2 in %3")
                           .arg(id)
                           .arg(QString::fromLatin1(keys),
                                QString::fromLatin1(sim.receivedBytes().toHex(' ')));
    }
    QVERIFY2(pressed.isEmpty(), qPrintable(QStringLiteral("%1 of 255 first ids, e.g.\n%2")
                                               .arg(pressed.size())
                                               .arg(pressed.mid(0, 5).join('\n'))));
    pm.stopThreads();
}

void TestProbe::bootloaderLeftAtItsMenu_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("escaped");
    // VR's frame at these ids ends in a checksum that is a key.
    QTest::newRow("VR checksum 2 (id 0x1d)") << 0x1d << false;
    QTest::newRow("VR checksum 1 (id 0x1e)") << 0x1e << false;
    QTest::newRow("id 1 (0x31)") << 0x31 << false;
    QTest::newRow("id 2 (0x32)") << 0x32 << false;
    QTest::newRow("id 0x11, escaped") << 0x11 << true;
}

// A module left in its bootloader, probed at an id that would press a key:
// it stays at its menu, neither running its (perhaps half-written) image nor
// starting an upload.
void TestProbe::bootloaderLeftAtItsMenu()
{
    QFETCH(int, id);
    QFETCH(bool, escaped);
    SimConfig cfg;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "PROBED");
    cfg.startInBootloader = true;
    cfg.bootloaderBaudRate = 115200;
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));

    PortManager pm(0, false);
    pm.atWaitMs = 300;
    QVERIFY(probetest::openLink(pm, sim, escaped));
    nextLocalFrameIdIs(pm, id);
    pm.startLocalDeviceInitializer();
    QTRY_VERIFY2_WITH_TIMEOUT(pm.localDeviceInitializer->isFinished(),
                              "the probe did not end within 20 s", 20000);
    QVERIFY2(sim.inBootloader(), "the bootloader ran the firmware");
    QVERIFY2(!sim.sentBytes().contains("begin upload"), "the bootloader started an upload");
    QCOMPARE(bootloaderKeysIn(sim.receivedBytes()), QByteArray());
    QVERIFY(pm.probeSawBootloader);
    pm.stopThreads();
}

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
