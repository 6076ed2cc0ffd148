// The roads of "Trying it without a radio": the main window on the offscreen
// platform, the real serial layer, and build/bin/xbee-sim run as a separate
// process exactly as ./run.sh --sim runs it (its link in a folder that
// QUORVEL_PORT_PATH_UNIX names). Open Port with the page's defaults, the
// module, discovery of the five nodes; then node settings read and written
// on the local module and on remote nodes, the link test, the over-the-air
// update of a router behind a hop and of an end device, the serial update of
// the local module, and the recovery of a module stuck in its bootloader.
#include "app/TerminalWidget.h"
#include "app/ZELTerminal.h"
#include "app/mainroad/RoadFixture.h"
#include "core/testutil/CoreTestUtil.h"
#include "core/testutil/ShardedMain.h"
#include "link/PortManager.h"
#include "measure/LinkTestCounters.h"
#include "measure/RSSIGraphWidget.h"
#include "measure/RSSITestWidget.h"
#include "network/AtCommandDescription.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/ParameterComboBox.h"
#include "nodeconfig/CommandTreeWidgetItem.h"
#include "nodeconfig/FWUpdater.h"
#include "nodeconfig/LocalNodeFirmwareUpdater.h"
#include "nodeconfig/NodeSettingsWidget.h"
#include "nodeconfig/RemoteNodeFirmwareUpdater.h"
#include "widgets/ZelRSSIWidget.h"

#include <QAction>
#include <QMutex>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTextEdit>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

using Button = QMessageBox::StandardButton;

namespace
{

const QString FirmwareDone = QStringLiteral("Firmware update successfully completed.");

// xbee-sim, which ends with the test even when the test ends abnormally.
class SimProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// xbee-sim as run.sh starts it, and the main window that lists its link.
struct SimRoad {
    explicit SimRoad(const QStringList& options = {})
    {
        link = ports.filePath("ttyUSB0");
        qputenv("QUORVEL_PORT_PATH_UNIX", ports.path().toLocal8Bit());
        // What xbee-sim says on its error channel (a sanitizer's report
        // among it) shows in the test's output.
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(QStringLiteral(QV_TEST_BIN_DIR "/xbee-sim"),
                  QStringList{"--link", link} + options);
        ok = sim.waitForStarted(10000) &&
             QTest::qWaitFor([this] { return QFileInfo::exists(link); }, 10000);
        window = std::make_unique<MainWindow>();
        window->show();
        page = window->portPage();
    }
    // xbee-sim ends on SIGTERM as run.sh ends it; anything but a clean
    // exit (a sanitizer's report, a crash) fails the test that ran it.
    ~SimRoad()
    {
        window.reset();
        if (sim.state() == QProcess::NotRunning) {
            QTest::qFail("xbee-sim ended before the test did", __FILE__, __LINE__);
            return;
        }
        sim.terminate();
        if (!sim.waitForFinished(30000)) {
            sim.kill();
            sim.waitForFinished(10000);
            QTest::qFail("xbee-sim did not end within 30 s of SIGTERM", __FILE__, __LINE__);
        } else if (sim.exitStatus() != QProcess::NormalExit || sim.exitCode() != 0) {
            QTest::qFail(qPrintable(simEnd()), __FILE__, __LINE__);
        }
    }
    QString simEnd() const
    {
        return QStringLiteral("xbee-sim ended with exit code %1 (%2)")
            .arg(sim.exitCode())
            .arg(sim.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                         : QStringLiteral("exited"));
    }

    // Open Port with the page's defaults, the listed module chosen, the
    // network discovered; false when a step does not come.
    bool openPort()
    {
        // The page's default flow control ("None") brings a notice.
        boxes.script({Button::Yes, Button::Ok});
        page->parameters()->updatePortsInCombo();
        if (page->parameters()->currentPort() != link)
            return false;
        page->openPortButton()->click();
        return true;
    }
    // Empty when the module was listed and chosen and the network
    // discovered; otherwise which step did not come, what the node list
    // holds and the message log's last lines.
    QString openAndDiscover(int remoteNodes)
    {
        if (!openPort())
            return QStringLiteral("the port list does not show %1").arg(link);
        boxes.script({Button::Yes});
        QListWidget* list = page->devices();
        if (!QTest::qWaitFor([&] { return list->count() == 1; }, 30000))
            return failed(QStringLiteral("no module listed within 30 s"));
        clickItem(list, 0);
        if (!window->nodeList()->localNode())
            return failed(QStringLiteral("no local node after the module was chosen"));
        window->discoveryAction()->trigger();
        NetworkManager* network = window->nodeList();
        if (!QTest::qWaitFor([&] { return network->numberOfRemoteNodes() == remoteNodes; }, 30000))
            return failed(QStringLiteral("%1 of %2 remote nodes within 30 s")
                              .arg(network->numberOfRemoteNodes())
                              .arg(remoteNodes));
        return QString();
    }
    QString failed(const QString& what) const
    {
        QStringList names;
        for (GenericXBeeNode* n : window->nodeList()->nodes())
            names << n->NI;
        QStringList shown;
        for (const MessageBoxAnswerer::Seen& box : boxes.seen)
            shown << box.text + QLatin1Char(' ') + box.informativeText;
        const QStringList lines = log.messages();
        const QString simState =
            sim.state() == QProcess::Running ? QStringLiteral("xbee-sim runs") : simEnd();
        return what + QStringLiteral("; ") + simState + QStringLiteral("; nodes: ") +
               names.join(QStringLiteral(", ")) + QStringLiteral("; boxes: ") +
               shown.join(QStringLiteral(" | ")) + QStringLiteral("; the page says: ") +
               page->deviceInfo()->toPlainText() + QStringLiteral("\nlast lines of the log:\n") +
               lines.mid(qMax(0, lines.size() - 40)).join(QLatin1Char('\n'));
    }
    GenericXBeeNode* node(const QString& ni) const
    {
        for (GenericXBeeNode* n : window->nodeList()->nodes())
            if (n->NI == ni)
                return n;
        return nullptr;
    }

    QTemporaryDir ports;
    QString link;
    SimProcess sim;
    std::unique_ptr<MainWindow> window;
    MainPageWidget* page = nullptr;
    MessageBoxAnswerer boxes;
    coretest::LogCapture log;
    bool ok = false;
};

// What the update threads of one controller say, recorded in their threads.
struct UpdateLines {
    explicit UpdateLines(FWUpdater* updater)
    {
        for (QThread* thread : {static_cast<QThread*>(updater->localThread()),
                                static_cast<QThread*>(updater->remoteThread())}) {
            auto record = [this](QString text, bool, MessageLogger::LogType) {
                QMutexLocker locker(&mutex);
                lines << text;
            };
            if (auto* local = qobject_cast<LocalNodeFirmwareUpdater*>(thread))
                QObject::connect(local, &LocalNodeFirmwareUpdater::logLine, local, record,
                                 Qt::DirectConnection);
            else if (auto* remote = qobject_cast<RemoteNodeFirmwareUpdater*>(thread))
                QObject::connect(remote, &RemoteNodeFirmwareUpdater::logLine, remote, record,
                                 Qt::DirectConnection);
        }
    }
    QStringList taken()
    {
        QMutexLocker locker(&mutex);
        return lines;
    }
    QMutex mutex;
    QStringList lines;
};

// Runs one update with the controller's texts set; returns its lines.
QStringList runUpdate(FWUpdater* updater, const std::function<bool()>& start)
{
    UpdateLines lines(updater);
    if (!start())
        return {QStringLiteral("did not start")};
    if (!QTest::qWaitFor([&] { return !updater->updateRunning(); }, 240000))
        return {QStringLiteral("still running")};
    // Ended as far as the controller tells; its threads follow at once.
    if (!updater->localThread()->wait(30000) || !updater->remoteThread()->wait(30000))
        return {QStringLiteral("threads still running")};
    return lines.taken();
}

// The serial bootloader dialogue on `link`, as the update dialog's texts set it.
QStringList serialUpdate(FWUpdater* updater, const QString& link, const QString& file,
                         bool recovery)
{
    updater->portPath = link;
    updater->speed = QStringLiteral("115200");
    updater->flowControl = QStringLiteral("None");
    updater->dataBits = QStringLiteral("8");
    updater->parity = QStringLiteral("None");
    updater->stopBits = QStringLiteral("1");
    updater->firmwareFileName = file;
    return runUpdate(updater, [=] { return updater->startLocalUpdate(recovery); });
}

} // namespace

// What did not come, whole on the error channel (a test message is cut at
// 1 KiB), and its first line in the failure.
#define QV_OPEN_AND_DISCOVER(road, remoteNodes)                                                    \
    do {                                                                                           \
        const QString failure = (road).openAndDiscover(remoteNodes);                               \
        if (!failure.isEmpty())                                                                    \
            std::fprintf(stderr, "%s\n", qPrintable(failure));                                     \
        QVERIFY2(failure.isEmpty(), qPrintable(failure.section(QLatin1Char('\n'), 0, 0)));         \
    } while (false)

class TestSimRoads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void settingsReadAndWrite();
    void linkTest();
    void overTheAirUpdate_data();
    void overTheAirUpdate();
    void localUpdate();
    void recovery();
    void terminalWithAt();

private:
    QString firmwareFile();
    QTemporaryDir home;
};

void TestSimRoads::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("kestrovane-sim-roads");
    QCoreApplication::setApplicationName("sim roads");
    QVERIFY(startFromConfiguration(QStringLiteral(QV_TEST_CONF_DIR), home.path()));
    QVERIFY(QFileInfo(QStringLiteral(QV_TEST_BIN_DIR "/xbee-sim")).isExecutable());
}

QString TestSimRoads::firmwareFile()
{
    const QString path = home.filePath("simulated-firmware.ebl");
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        QByteArray bytes;
        for (int i = 0; i < 1000; ++i)
            bytes.append(char(i * 7));
        file.write(bytes);
    }
    return path;
}

// "Get All" fills every readable row of the local module and of remote
// nodes of each family; a written value reads back.
void TestSimRoads::settingsReadAndWrite()
{
    SimRoad road;
    QVERIFY(road.ok);
    QV_OPEN_AND_DISCOVER(road, 5);
    NodeSettingsWidget* tab = road.window->nodeSettings();
    road.window->tabs()->setCurrentIndex(MainWindow::NodeSettingsTab);
    auto current = [tab](const QString& m) {
        CommandTreeWidgetItem* item = tab->itemOf(m);
        return item ? item->text(CommandTreeWidgetItem::CurrentColumn) : QStringLiteral("?");
    };
    auto press = [tab](const QString& text) {
        for (QPushButton* b : tab->findChildren<QPushButton*>())
            if (b->text() == text)
                b->click();
    };
    auto barFull = [tab] {
        return tab->progress()->maximum() > 0 &&
               tab->progress()->value() == tab->progress()->maximum();
    };
    const struct {
        QString ni, readable, factory, written, value;
    } rows[] = {{"LOCAL", "SC", "1FFE", "NH", "1F"},
                {"ROUTER2", "SC", "1FFE", "NI", "KITCHEN"},
                {"SENSOR", "SM", "04", "NH", "0A"},
                {"FARM", "ID", "7FFF", "NI", "BARN"},
                {"RANCH", "NI", "RANCH", "NI", "SILO"}};
    for (const auto& row : rows) {
        GenericXBeeNode* node = road.node(row.ni);
        QVERIFY2(node, qPrintable(row.ni));
        QVERIFY2(node->commandList, qPrintable(row.ni + " " + node->VR + " " + node->HV));
        tab->nodeSelected(node);
        press("Get All");
        QTRY_VERIFY_WITH_TIMEOUT(barFull(), 60000);
        for (AtCommandDescription* d : node->commandList->commands) {
            if (!d->notReadable && d->mnemonic != "CN")
                QVERIFY2(!current(d->mnemonic).isEmpty(), qPrintable(row.ni + ": " + d->mnemonic));
        }
        QCOMPARE(current(row.readable).toUpper(), row.factory);

        tab->tree()->setCurrentItem(tab->itemOf(row.written));
        tab->valueBox()->setEditText(row.value);
        press("Set");
        QTRY_COMPARE_WITH_TIMEOUT(current(row.written).toUpper(), row.value.toUpper(), 20000);
    }
}

// The link test on a router: the echoes come back and both gauges show the
// signal levels the simulator gives (local -40 dBm, ROUTER1 -36 dBm).
void TestSimRoads::linkTest()
{
    SimRoad road;
    QVERIFY(road.ok);
    QV_OPEN_AND_DISCOVER(road, 5);
    QTRY_VERIFY_WITH_TIMEOUT(road.window->tabs()->isTabEnabled(MainWindow::RSSITestTab), 30000);
    road.window->tabs()->setCurrentIndex(MainWindow::RSSITestTab);
    auto* tab = qobject_cast<RSSITestWidget*>(road.window->tabPage(MainWindow::RSSITestTab));
    QVERIFY(tab);
    GenericXBeeNode* router = road.node("ROUTER1");
    QVERIFY(router);
    tab->nodeSelected(router);
    tab->graph()->speedSpinBox->setValue(300);
    QTest::mouseClick(tab->graph()->playButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tab->counters().receivedTotal() >= 5, 60000);
    QTest::mouseClick(tab->graph()->stopButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tab->localGauge()->getValue(), -40.0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(tab->remoteGauge()->getValue(), -36.0, 10000);
}

void TestSimRoads::overTheAirUpdate_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("line"); // says how the updater was found
    QTest::newRow("router behind a hop") << "ROUTER2"
                                         << "Different Updater Node and Source Node";
    QTest::newRow("end device") << "SENSOR"
                                << "The updater device will be its parent";
}

void TestSimRoads::overTheAirUpdate()
{
    QFETCH(QString, target);
    QFETCH(QString, line);
    SimRoad road;
    QVERIFY(road.ok);
    QV_OPEN_AND_DISCOVER(road, 5);
    FWUpdater* updater = road.window->nodeSettings()->firmwareUpdater();
    updater->targetNode = road.node(target);
    QVERIFY(updater->targetNode);
    updater->firmwareFileName = firmwareFile();
    const QStringList lines =
        runUpdate(updater, [updater] { return updater->startRemoteUpdate(); });
    QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("Finished!"));
}

// FW Upload on the local module: "%P", its serial bootloader, XModem.
void TestSimRoads::localUpdate()
{
    SimRoad road;
    QVERIFY(road.ok);
    QV_OPEN_AND_DISCOVER(road, 5);
    FWUpdater* updater = road.window->nodeSettings()->firmwareUpdater();
    updater->targetNode = road.node("LOCAL");
    QVERIFY(updater->targetNode && updater->targetNode->ImLocal);
    const QStringList lines = serialUpdate(updater, road.link, firmwareFile(), false);
    QVERIFY2(lines.contains(FirmwareDone), qPrintable(lines.join('\n')));
}

// File > "Firmware Recovery..." on a module that sits in its bootloader
// (xbee-sim --bootloader, which talks at 115200 baud only): "Open Port" at the
// page's 9600 says that no module answered and names the recovery, the
// recovery works.
void TestSimRoads::recovery()
{
    SimRoad road({"--bootloader"});
    QVERIFY(road.ok);
    QVERIFY(road.openPort());
    QTRY_VERIFY_WITH_TIMEOUT(road.page->deviceInfo()->toPlainText().startsWith(
                                 "No module answered on " + road.link + " at 9600 baud, "),
                             60000);
    QVERIFY2(road.page->deviceInfo()->toPlainText().contains("File > \"Firmware Recovery...\""),
             qPrintable(road.page->deviceInfo()->toPlainText()));
    const QStringList lines =
        serialUpdate(road.window->recoveryUpdater(), road.link, firmwareFile(), true);
    QVERIFY2(lines.contains(FirmwareDone), qPrintable(lines.join('\n')));
}

// The terminal on a module with AT firmware (xbee-sim --at): "+++" after the
// guard time, then a command line and its answer.
void TestSimRoads::terminalWithAt()
{
    SimRoad road({"--at"});
    QVERIFY(road.ok);
    QV_OPEN_AND_DISCOVER(road, 5);
    road.window->tabs()->setCurrentIndex(MainWindow::TerminalTab);
    auto* terminal = qobject_cast<TerminalWidget*>(road.window->tabPage(MainWindow::TerminalTab));
    QVERIFY(terminal);
    // Discovery left the module in command mode until its timer (CT, 10 s)
    // runs out; then the guard time, in silence.
    QTRY_VERIFY_WITH_TIMEOUT(!road.window->linkManager()->commandMode, 30000);
    QTest::qWait(1200);
    QTest::keyClicks(terminal->inputPane(), "+++");
    QTRY_VERIFY_WITH_TIMEOUT(terminal->outputPane()->toPlainText().contains("OK"), 10000);
    QTest::keyClicks(terminal->inputPane(), "ATNI");
    QTest::keyClick(terminal->inputPane(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(terminal->outputPane()->toPlainText().contains("LOCAL"), 10000);
}

QV_TEST_MAIN_SHARDED(TestSimRoads)
#include "tst_sim_roads.moc"
