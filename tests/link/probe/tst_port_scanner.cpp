// The port scanner over an injected port list: two pseudo-terminals with
// simulated modules behind them, two speeds.
#include "ProbeTestUtil.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/LocalDeviceInitializer.h"
#include "link/SerialPort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

using namespace qvsim;
using probetest::logLine;

namespace
{

// The receiver of each connection is this object, so signals emitted in another thread are queued
// to the thread that built it. The lists are therefore filled only while the test's event loop
// runs, and the test can read them without a lock.
struct ScanRecord : QObject {
    explicit ScanRecord(PortManager& pm)
    {
        connect(&pm, &PortManager::maxPortScanningSteps, this, [this](int s) { steps << s; });
        connect(&pm, &PortManager::testingProgress, this, [this](int p) { progress << p; });
        connect(&pm, &PortManager::scanFinished, this, [this](bool f) { finished << f; });
        // Four of the eleven arguments are kept; the address bytes become a QString so that a
        // whole record compares as one QStringList.
        connect(&pm, &PortManager::deviceFound, this,
                [this](QString path, QString speed, QString, QString, QString parity, QString,
                       QByteArray address64, QByteArray, QByteArray, QByteArray, bool) {
                    found << QStringList{path, speed, parity, QString::fromLatin1(address64)};
                });
    }
    QList<int> steps, progress;
    QList<bool> finished;
    QList<QStringList> found;
};

// Two ports: ttyUSB0 with a module that answers nothing, ttyUSB1 with a
// module that speaks only at 115200.
struct TwoPorts {
    TwoPorts()
    {
        SimConfig cfg;
        cfg.local = SimNode::zigbeeRouter(0x0013A20040C0FFEEULL, 0x1234, "SCANNED");
        module.reset(new SimulatedModule(cfg));
        module->setLineSpeed(115200);
        nothing->setMute(true);
        // A QVERIFY here would only leave the constructor and let the test go on, so the result is
        // kept in ok and each test checks it first. The links give the pseudo-terminals names that
        // the ttyUSB* filter matches.
        ok = nothing->isValid() && module->isValid() &&
             QFile::link(nothing->slavePath(), dir.filePath("ttyUSB0")) &&
             QFile::link(module->slavePath(), dir.filePath("ttyUSB1"));
    }
    void configure(PortManager& pm)
    {
        // The search is limited to the temporary directory, which keeps real serial ports of the
        // machine out of the scan. The cast is unchecked: pm.port must already be a SerialPort.
        static_cast<SerialPort*>(pm.port)->setPortSearch({dir.path()}, {"ttyUSB*"});
        pm.availableSpeeds = QStringList{"9600", "115200"};
        // Three of the four port and speed pairs give no answer, so these waits largely set how
        // long a full scan takes.
        pm.localDeviceWaitMs = 400;
        pm.atWaitMs = 200;
        pm.setAtFirmwareDisabled(true);
    }
    // Members are destroyed in reverse order: the modules go first, then the directory holding the
    // links to them.
    QTemporaryDir dir;
    std::unique_ptr<SimulatedModule> nothing{new SimulatedModule()};
    std::unique_ptr<SimulatedModule> module;
    bool ok = false;
};

} // namespace

class TestPortScanner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void nothingToScan();
    void findsTheModuleAtItsSpeed();
    void stopScanDuringTheFirstPort();
    void destroyWhileScanning();
};

void TestPortScanner::initTestCase()
{
    // QtTest runs this once before the other slots, so the configuration is in place before a
    // PortManager is built.
    probetest::useDefaultConfiguration();
}

void TestPortScanner::nothingToScan()
{
    TwoPorts ports;
    QVERIFY(ports.ok);
    PortManager pm(0, true);
    ports.configure(pm);
    // Must follow configure(), which fills in two speeds.
    pm.availableSpeeds.clear();
    ScanRecord rec(pm);
    pm.portScanner();
    QV_TRY_COMPARE(rec.finished, QList<bool>({true}),
                   "the scan with no speed to try did not report its end once", 20000);
    // With no speeds there are no pairs to count, yet the progress still ends full, at 100 of 100.
    QCOMPARE(rec.steps, QList<int>({100}));
    QCOMPARE(rec.progress, QList<int>({100}));
    QVERIFY(!ports.module->peerOpen());
}

void TestPortScanner::findsTheModuleAtItsSpeed()
{
    TwoPorts ports;
    QVERIFY(ports.ok);
    coretest::LogCapture log;
    PortManager pm(0, true);
    ports.configure(pm);
    ScanRecord rec(pm);

    pm.portScanner();
    QTRY_COMPARE_WITH_TIMEOUT(rec.finished, QList<bool>({false, true}), 20000);
    // 2 ports times 2 speeds make 4 steps.
    QCOMPARE(rec.steps, QList<int>({4}));
    // The first 0 is the scan's start, then 0 to 3 come as the four pairs are tried, and 4 closes
    // the scan.
    QCOMPARE(rec.progress, QList<int>({0, 0, 1, 2, 3, 4}));
    QCOMPARE(rec.found, QList<QStringList>({{ports.dir.filePath("ttyUSB1"), "115200", "None",
                                             "0013a20040c0ffee"}}));
    // These checks do not retry: once the final true has arrived, both threads must have ended and
    // the port must be closed.
    QVERIFY(!pm.isRunning());
    QVERIFY(!pm.localDeviceInitializer->isRunning());
    QVERIFY(!static_cast<SerialPort*>(pm.port)->isOpen());

    const QStringList lines = log.messages();
    for (const char* port : {"ttyUSB0", "ttyUSB1"})
        QVERIFY(
            lines.contains(logLine("PostScanner", "Port available: " + ports.dir.filePath(port))));
    QCOMPARE(lines.count(logLine("PortFinder", "Testing speed 9600")), 2);
    QCOMPARE(lines.count(logLine("PortFinder", "Testing speed 115200")), 2);
    // The module was asked at 115200 only once: its probe ended before the
    // scanner moved on.
    int versionQueries = 0;
    for (const SimRequest& r : ports.module->requests())
        versionQueries += r.kind == SimRequest::ApiFrame && r.command == "VR";
    QCOMPARE(versionQueries, 1);
}

void TestPortScanner::stopScanDuringTheFirstPort()
{
    TwoPorts ports;
    QVERIFY(ports.ok);
    coretest::LogCapture log;
    PortManager pm(0, true);
    ports.configure(pm);
    ScanRecord rec(pm);
    // Stopped as soon as the first speed is tried (in the scanner's thread;
    // the first progress signal is the scan's start).
    int progressSignals = 0;
    // The direct connection runs the lambda inside the emit, so stopScan() takes effect before the
    // scanner goes on. A queued call could come after further speeds had been tried. Testing for
    // exactly 2 makes the closing progress signal stop nothing again.
    connect(
        &pm, &PortManager::testingProgress, &pm,
        [&pm, &progressSignals](int) {
            if (++progressSignals == 2)
                pm.stopScan();
        },
        Qt::DirectConnection);

    pm.portScanner();
    QTRY_COMPARE_WITH_TIMEOUT(rec.finished, QList<bool>({false, true}), 20000);
    // Start, first speed, then straight to the full 4: steps 1 to 3 are skipped, but the end is
    // still reported.
    QCOMPARE(rec.progress, QList<int>({0, 0, 4}));
    QVERIFY(rec.found.isEmpty());
    const QStringList lines = log.messages();
    QCOMPARE(lines.count(logLine("PortFinder", "Testing speed 9600")), 1);
    QVERIFY(!lines.contains(logLine("PortFinder", "Testing speed 115200")));
    // The remaining port is still opened and closed.
    QVERIFY(
        lines.contains(logLine("PostScanner", "Port available: " + ports.dir.filePath("ttyUSB1"))));
}

void TestPortScanner::destroyWhileScanning()
{
    TwoPorts ports;
    QVERIFY(ports.ok);
    auto* pm = new PortManager(0, true);
    ports.configure(*pm);
    // Set after configure(), which would put the short waits back.
    pm->localDeviceWaitMs = 10000;
    pm->atWaitMs = 10000;
    pm->portScanner();
    // The muted module still records what it receives, so a VR here proves that a probe is under
    // way when the manager is deleted.
    QVERIFY(ports.nothing->waitForCommand("VR", 5000));
    QElapsedTimer t;
    t.start();
    delete pm;
    // Far below the 10000 ms waits: the destructor has to interrupt a waiting probe, not sit it
    // out.
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
}

QTEST_GUILESS_MAIN(TestPortScanner)
#include "tst_port_scanner.moc"
