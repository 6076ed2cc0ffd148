// From "Open Port" to a working network, driven through the main window's
// widgets on the offscreen platform, against the simulated module on a
// pseudo-terminal: choose the port and its parameters, open it, answer the
// question, see the probed module listed, choose it, see the local node in
// the status bar, discover the remote nodes, and, for a module in the AT
// command mode, type to it in the terminal. Also: a port that hangs up.
#include "app/TerminalWidget.h"
#include "app/ZELTerminal.h"
#include "app/mainroad/RoadFixture.h"
#include "core/testutil/BoundedWait.h"
#include "link/PortReaderThread.h"
#include "link/PortWriterThread.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>

using namespace qvsim;
using Button = QMessageBox::StandardButton;

namespace
{
const quint64 LocalAddress = 0x0013A20040A0B0C1ULL;
} // namespace

class TestRoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void openPortToNetwork_data();
    void openPortToNetwork();
    void hangUpWhileOpen();

private:
    QTemporaryDir home;
};

void TestRoad::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("kestrovane-road-test");
    QCoreApplication::setApplicationName("road test");
    QVERIFY(startFromConfiguration(QStringLiteral(QV_TEST_CONF_DIR), home.path()));
}

void TestRoad::openPortToNetwork_data()
{
    QTest::addColumn<bool>("atFirmware");
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<int>("remoteNodes");
    QTest::addColumn<bool>("forceApi");
    QTest::newRow("API module, unescaped") << false << false << 3 << false;
    QTest::newRow("API module, escaped, 50 remote nodes") << false << true << 50 << false;
    QTest::newRow("API module, Force API") << false << false << 3 << true;
    QTest::newRow("AT module") << true << false << 3 << false;
}

void TestRoad::openPortToNetwork()
{
    QFETCH(bool, atFirmware);
    QFETCH(bool, escaped);
    QFETCH(int, remoteNodes);
    QFETCH(bool, forceApi);
    SimConfig cfg;
    cfg.firmware = atFirmware ? SimConfig::AtFirmware : SimConfig::Api;
    cfg.escaped = escaped;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "LOCAL", atFirmware);
    cfg.guardTimeMs = 1000;
    cfg.commandModeTimeout = 10; // the module leaves command mode after 1 s
    Road road(cfg, remoteNodes);
    QVERIFY2(road.ok, qPrintable(road.sim->errorString()));

    // The port list, the port and its parameters, chosen in the panel.
    QTest::mousePress(road.panel->rescanButton(), Qt::LeftButton);
    QTest::mouseRelease(road.panel->rescanButton(), Qt::LeftButton);
    choose(road.panel->portCombo(), road.portPath);
    choose(road.panel->baudRateCombo(), "115200");
    choose(road.panel->flowControlCombo(), "Software");
    if (road.panel->escapeCheckBox()->isChecked() != escaped)
        road.panel->escapeCheckBox()->click();
    if (forceApi)
        road.panel->forceApiCheckBox()->click();
    QVERIFY(road.page->openPortButton()->isEnabled());

    // Open Port, question answered: the probe lists the module.
    road.boxes.script({Button::Yes});
    QElapsedTimer clock;
    clock.start();
    road.page->openPortButton()->click();
    QCOMPARE(road.boxes.texts(), QStringList{"Port Opening Requested"});
    QListWidget* list = road.page->devices();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 20000);
    qInfo("figure: Open Port to module listed (%s): %lld ms", QTest::currentDataTag(),
          clock.elapsed());
    const QByteArray VR = cfg.local.vr.toHex();
    const QString functionSet = atCommandList::functionSetNameFor(VR);
    QVERIFY2(!functionSet.isEmpty(), VR.constData());
    const QString itemText = functionSet + " - Port: " + road.portPath + " - 64 bit address: " +
                             QString("%1").arg(LocalAddress, 16, 16, QChar('0'));
    QCOMPARE(list->item(0)->text().toLower(), itemText.toLower());
    QVERIFY(list->item(0)->text().startsWith(functionSet + " - Port: "));
    QCOMPARE(static_cast<DeviceWidgetItem*>(list->item(0))->isAT, atFirmware);
    QCOMPARE(static_cast<DeviceWidgetItem*>(list->item(0))->NI, QByteArray("LOCAL"));

    // Clicking it (question answered) makes it the local node.
    road.boxes.script({Button::Yes});
    clickItem(list, 0);
    QCOMPARE(road.boxes.texts().last(), QString("Device Changing Requested"));
    QCOMPARE(road.statusLocal(), "Local node: " + list->item(0)->text());
    QVERIFY(road.page->deviceInfo()->toPlainText().contains(road.portPath));
    QVERIFY(road.tabEnabled(MainWindow::NodeSettingsTab));
    QCOMPARE(road.tabEnabled(MainWindow::TerminalTab), atFirmware);
    QVERIFY(!road.tabEnabled(MainWindow::RSSITestTab));
    QVERIFY(road.window->discoveryAction()->isEnabled());
    NetworkManager* network = road.window->nodeList();
    QVERIFY(network->localNode());
    QCOMPARE(network->localNode()->NI, QString("LOCAL"));

    if (atFirmware) {
        // The terminal: "+++" typed reaches the module, its "OK" shows.
        QV_TRY_VERIFY(!road.sim->inCommandMode(),
                      "the module did not leave the probe's command mode", 20000);
        road.window->tabs()->setCurrentIndex(MainWindow::TerminalTab);
        auto* terminal =
            qobject_cast<TerminalWidget*>(road.window->tabPage(MainWindow::TerminalTab));
        QVERIFY(terminal);
        // The module's guard time: silence before "+++".
        QTest::qWait(cfg.guardTimeMs + 100);
        const int from = road.sim->receivedBytes().size();
        QTest::keyClicks(terminal->inputPane(), "+++");
        QVERIFY2(road.sim->waitForReceived("+++", 20000, from),
                 "the typed +++ did not reach the module within 20000 ms");
        QV_TRY_VERIFY(terminal->outputPane()->toPlainText().contains("OK"),
                      "the module's OK was not shown in the terminal", 20000);
        // The answer's line end aligns the input pane, on its own flush after
        // the output pane's.
        QV_TRY_COMPARE(terminal->inputPane()->toPlainText(), QString("+++\n"),
                       "the input pane was not aligned with the answer line", 20000);
        QV_TRY_VERIFY(!road.sim->inCommandMode(),
                      "the module did not leave the typed command mode by its timer", 20000);
        road.window->tabs()->setCurrentIndex(MainWindow::PortSetupTab);
    }

    // Network Discovery: the remote nodes are listed and counted.
    qint64 allListedMs = -1;
    QMetaObject::Connection timing =
        QObject::connect(network, &NetworkManager::numberOfRemoteNodesChanged, [&](int count) {
            if (count == remoteNodes && allListedMs < 0)
                allListedMs = clock.elapsed();
        });
    clock.restart();
    road.window->discoveryAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(network->numberOfRemoteNodes(), remoteNodes, 60000);
    QObject::disconnect(timing);
    qInfo("figure: Network Discovery to %d remote nodes listed (%s): %lld ms", remoteNodes,
          QTest::currentDataTag(), allListedMs);
    QCOMPARE(network->nodes().size(), remoteNodes + 1);
    QV_TRY_COMPARE(road.statusRemote(), QString("Remote node: %1").arg(remoteNodes),
                   "the status bar did not count the discovered nodes", 10000);
    // An AT module's discovery holds the link test tab back until it ends by
    // its own timer, which may come after the last node was listed.
    QV_TRY_VERIFY(road.tabEnabled(MainWindow::RSSITestTab),
                  "the link test tab was not enabled after the discovery", 20000);
    QCOMPARE(road.boxes.seen.size(), 2);
}

void TestRoad::hangUpWhileOpen()
{
    SimConfig cfg;
    cfg.escaped = false;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "LOCAL");
    Road road(cfg, 2);
    QVERIFY(road.ok);
    QTest::mousePress(road.panel->rescanButton(), Qt::LeftButton);
    choose(road.panel->flowControlCombo(), "Software");
    road.panel->setAPImodeOnly(true);
    road.boxes.script({Button::Yes, Button::Yes});
    road.page->openPortButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(road.page->devices()->count(), 1, 20000);
    clickItem(road.page->devices(), 0);
    QVERIFY(road.window->discoveryAction()->isEnabled());
    road.window->discoveryAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(road.window->nodeList()->numberOfRemoteNodes(), 2, 20000);

    // The pseudo-terminal goes away: one "Port Error", the initial state.
    road.boxes.clear();
    road.sim->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(road.boxes.seen.size(), 1, 10000);
    QCOMPARE(road.boxes.texts(), QStringList{"Port Error"});
    QTest::qWait(200); // a second error report would show a second box
    QCOMPARE(road.boxes.seen.size(), 1);
    PortManager* link = road.window->linkManager();
    QVERIFY(!link->readerThread->isRunning());
    QVERIFY(!link->writerThread->isRunning());
    QCOMPARE(road.window->tabs()->currentIndex(), int(MainWindow::PortSetupTab));
    for (int tab : {MainWindow::NodeSettingsTab, MainWindow::TerminalTab, MainWindow::RSSITestTab})
        QVERIFY(!road.tabEnabled(tab));
    QVERIFY(!road.window->discoveryAction()->isEnabled());
    QCOMPARE(road.statusLocal(), QString());
    QCOMPARE(road.page->devices()->count(), 0);
    QCOMPARE(road.page->deviceInfo()->toPlainText(), QString());
    QVERIFY(road.window->nodeList()->nodes().isEmpty());
}

QTEST_MAIN(TestRoad)
#include "tst_road.moc"
