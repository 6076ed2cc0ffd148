// The link test tab on the main window, against the simulated module on a
// pseudo-terminal: opening the port leaves the interval alone; in API mode
// each cycle sends one 0x11 and asks "DB" remotely (0x17) and locally
// (0x08), the gauges and curves show the module's values and the
// reliability settles where the lost echoes put it; in the AT command mode
// the module is pointed at the node, the interval is 3000 ms at least and
// only the local RSSI is shown.
#include "app/mainroad/RoadFixture.h"
#include "core/testutil/BoundedWait.h"
#include "link/port/QueuedSpy.h"
#include "measure/LinkTestCounters.h"
#include "measure/RSSIGraphWidget.h"
#include "measure/RSSITestWidget.h"
#include "measure/RSSITestWidgetSenderThread.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "widgets/ZelLinkReliabilityWidget.h"
#include "widgets/ZelRSSIWidget.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QAction>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

using namespace qvsim;
using Button = QMessageBox::StandardButton;

namespace
{
const quint64 LocalAddress = 0x0013A20040A0B0C1ULL;
const quint64 RemoteAddress = 0x0013A20040000000ULL; // the first of addRouters

// Opens the module's port through the port page, makes it the local node
// and discovers its one remote node; returns the link test tab, shown.
RSSITestWidget* openAndDiscover(Road& road)
{
    QTest::mousePress(road.panel->rescanButton(), Qt::LeftButton);
    QTest::mouseRelease(road.panel->rescanButton(), Qt::LeftButton);
    choose(road.panel->portCombo(), road.portPath);
    choose(road.panel->baudRateCombo(), "115200");
    road.boxes.script({Button::Yes, Button::Yes});
    road.page->openPortButton()->click();
    QListWidget* list = road.page->devices();
    if (!QTest::qWaitFor([&] { return list->count() == 1; }, 20000))
        return nullptr;
    clickItem(list, 0);
    road.window->discoveryAction()->trigger();
    NetworkManager* network = road.window->nodeList();
    if (!QTest::qWaitFor([&] { return network->numberOfRemoteNodes() == 1; }, 30000))
        return nullptr;
    if (!QTest::qWaitFor([&] { return road.tabEnabled(MainWindow::RSSITestTab); }, 30000))
        return nullptr;
    road.window->tabs()->setCurrentIndex(MainWindow::RSSITestTab);
    return qobject_cast<RSSITestWidget*>(road.window->tabPage(MainWindow::RSSITestTab));
}

GenericXBeeNode* remoteNode(Road& road)
{
    for (GenericXBeeNode* node : road.window->nodeList()->nodes())
        if (!node->ImLocal)
            return node;
    return nullptr;
}

int countType(const QueuedSpy& spy, quint8 type)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        n += args.at(0).toUInt() == type ? 1 : 0;
    return n;
}

} // namespace

class TestLinkTestSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void apiMode();
    void atCommandMode();

private:
    QTemporaryDir home;
};

void TestLinkTestSim::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("kestrovane-linktest");
    QCoreApplication::setApplicationName("link test");
    QVERIFY(startFromConfiguration(QStringLiteral(QV_TEST_CONF_DIR), home.path()));
}

void TestLinkTestSim::apiMode()
{
    SimConfig cfg;
    cfg.escaped = false;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "LOCAL");
    cfg.local.params.insert("DB", QByteArray(1, char(0x2D)));
    Road road(cfg, 1);
    QVERIFY2(road.ok, qPrintable(road.sim->errorString()));
    RSSITestWidget* tab = openAndDiscover(road);
    QVERIFY(tab);
    // The probe passed through the command mode: the interval is as it was.
    QCOMPARE(tab->graph()->speedSpinBox->value(), 1000);
    QVERIFY(!tab->remoteGauge()->isHidden());

    QVERIFY(road.sim->updateNode(RemoteAddress, [](SimNode& n) {
        n.params.insert("DB", QByteArray(1, char(0x37)));
        n.echoLossEvery = 2;
    }));
    GenericXBeeNode* node = remoteNode(road);
    QVERIFY(node);
    tab->nodeSelected(node);
    tab->graph()->speedSpinBox->setValue(300);
    QueuedSpy sent(road.window->linkManager(), &PortManager::packetSent);
    QTest::mouseClick(tab->graph()->playButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tab->counters().sentTotal() >= 40, 60000);
    QTest::mouseClick(tab->graph()->stopButton, Qt::LeftButton);
    const int cycles = int(tab->counters().sentTotal());
    // Whatever was queued goes out.
    QTRY_COMPARE_WITH_TIMEOUT(countType(sent, 0x08), cycles, 10000);
    QCOMPARE(countType(sent, 0x11), cycles);
    QCOMPARE(countType(sent, 0x17), cycles);

    QV_TRY_COMPARE(tab->localGauge()->getValue(), -45.0,
                   "the local gauge did not show the module's DB", 20000);
    QV_TRY_COMPARE(tab->remoteGauge()->getValue(), -55.0,
                   "the remote gauge did not show the node's DB", 20000);
    QVector<QPointF> local, remote;
    tab->graph()->localCurve->collectPoints(local);
    tab->graph()->remoteCurve->collectPoints(remote);
    QVERIFY(!local.isEmpty() && !remote.isEmpty());
    QCOMPARE(local.last().y(), -45.0);
    QCOMPARE(remote.last().y(), -55.0);
    // Every second echo is lost.
    QV_TRY_VERIFY(tab->counters().receivedTotal() >= quint64(cycles / 2 - 1),
                  QStringLiteral("the echoes that were not lost did not all come back (%1 of %2 "
                                 "cycles)")
                      .arg(tab->counters().receivedTotal())
                      .arg(cycles),
                  20000);
    const int percent = tab->counters().reliabilityPercent();
    QVERIFY2(percent >= 40 && percent <= 60, qPrintable(QString::number(percent)));
    const int bar = tab->reliabilityGauge()->findChild<QProgressBar*>()->value();
    QVERIFY2(bar >= 40 && bar <= 60, qPrintable(QString::number(bar)));
}

void TestLinkTestSim::atCommandMode()
{
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.local = SimNode::zigbeeCoordinator(LocalAddress, "LOCAL", true);
    cfg.local.params.insert("DB", QByteArray(1, char(0x30)));
    cfg.strictGuardTime = false;
    Road road(cfg, 1);
    QVERIFY2(road.ok, qPrintable(road.sim->errorString()));
    RSSITestWidget* tab = openAndDiscover(road);
    QVERIFY(tab);
    QCOMPARE(tab->graph()->speedSpinBox->minimum(), 3000);
    QCOMPARE(tab->graph()->speedSpinBox->value(), 3000);
    QVERIFY(tab->remoteGauge()->isHidden());
    QVERIFY(!tab->graph()->remoteCurve->isCurveVisible());

    GenericXBeeNode* node = remoteNode(road);
    QVERIFY(node);
    const int from = road.sim->requestCount();
    tab->nodeSelected(node);
    for (const char* command : {"DH", "DL", "CI", "SE", "DE"})
        QVERIFY2(road.sim->waitForCommand(command, 20000, nullptr, from), command);
    QCOMPARE(road.sim->localParameter("CI"), QByteArray("\x00\x12", 2));

    QueuedSpy sent(road.window->linkManager(), &PortManager::packetSent);
    QTest::mouseClick(tab->graph()->playButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tab->localGauge()->getValue(), -48.0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(tab->counters().receivedTotal() >= 1, 30000);
    QTest::mouseClick(tab->graph()->stopButton, Qt::LeftButton);
    QCOMPARE(countType(sent, 0x17), 0);  // no remote "DB" in the command mode
    QVERIFY(countType(sent, 0x10) >= 1); // the transparent test packets
}

QTEST_MAIN(TestLinkTestSim)
#include "tst_linktest_sim.moc"
