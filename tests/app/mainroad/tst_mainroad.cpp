// The main road through the window against the simulated module: the port
// list, a listed module chosen as the local node, network discovery, the
// status bar, closing the port.
#include "app/mainroad/RoadFixture.h"
#include "core/testutil/BoundedWait.h"
#include "measure/RSSIGraphWidget.h"
#include "measure/RSSITestWidget.h"
#include "measure/RSSITestWidgetSenderThread.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/Router.h"
#include "nodeconfig/FWUpdater.h"
#include "nodeconfig/NodeSettingsWidget.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>

namespace
{

// The boxes seen since the last look, as "text | informative text".
QStringList take(MessageBoxAnswerer& boxes)
{
    // Emptying the record after reading it makes each comparison cover only the boxes of the
    // latest step.
    QStringList t;
    for (const MessageBoxAnswerer::Seen& s : boxes.seen)
        t << s.text + " | " + s.informativeText;
    boxes.clear();
    return t;
}

QPushButton* button(QWidget* page, const QString& text)
{
    // Searches the page's whole widget tree and compares the text exactly, so the result depends
    // on the label; null if no button carries it.
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

static const QString stopQuestion =
    QStringLiteral("This will stop any ongoing operation. Are you sure?");

} // namespace

// Each test builds its own window and simulated module through Road, while the configuration is
// prepared once. Steps with an immediate result are compared directly; those that depend on the
// module's answers or on a thread are waited for with a limit.
class TestMainRoad : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Folder in which the modules appear as links; the configuration written below makes it the
    // place where the program looks for ports.
    QString ports;

private slots:
    void initTestCase()
    {
        // configuration with the port list pointed at a directory of our own
        const QString conf = dir.filePath("conf");
        ports = dir.filePath("ports");
        QDir().mkpath(ports);
        // The target must not exist yet: cp -r would otherwise put the copy inside it rather than
        // under its name. Working on a copy leaves the shared test configuration unchanged.
        QVERIFY(QProcess::execute("cp", {"-r", QV_TEST_CONF_DIR, conf}) == 0);
        const QString plain = dir.filePath("PortManager.txt");
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The pattern ttyQV* matches the link names of both tests, ttyQV1 and ttyQV2.
        f.write("PORT_PATH_UNIX = " + ports.toUtf8() +
                "\nPORT_PREFIX_UNIX = ttyQV*\nAT_GUARD_TIME_MS = 100\n");
        // Closing writes out what is still buffered, so that the separate program started next
        // reads the whole file.
        f.close();
        // Replaces the copied PortManager.zel, and so has to come before the configuration is
        // read.
        QCOMPARE(QProcess::execute(QV_TEST_ENCRYPTER, {plain, conf + "/PortManager.zel"}), 0);
        QVERIFY(startFromConfiguration(conf, dir.path()));
        QSettings().clear();
    }

    void mainRoad_data()
    {
        QTest::addColumn<bool>("isAT");
        QTest::newRow("API") << false;
        QTest::newRow("AT command mode") << true;
    }
    void mainRoad()
    {
        QFETCH(bool, isAT);
        // Firmware version the list entry is expected to show: 22a7 for the module in AT command
        // mode, 23a7 for the one in API mode.
        const QByteArray vr = isAT ? "22a7" : "23a7";
        qvsim::SimConfig config;
        config.escaped = false;
        config.firmware = isAT ? qvsim::SimConfig::AtFirmware : qvsim::SimConfig::Api;
        config.strictGuardTime = false;
        config.local = qvsim::SimNode::zigbeeRouter(0x0013A20040A1B2C3ULL, 0x0000, "LOCAL", isAT);
        Road road(config, 2, ports + "/ttyQV1");
        QVERIFY(road.ok);
        MainWindow& w = *road.window;
        MainPageWidget* page = road.page;
        PortParameterWidget* panel = road.panel;
        MessageBoxAnswerer& boxes = road.boxes;
        // The port list finds the link on its own, so the test waits for it before it touches the
        // panel.
        QV_TRY_COMPARE(panel->currentPort(), ports + "/ttyQV1",
                       "the port list did not offer the simulated module's port", 20000);
        panel->setCurrentFlowControl("Software");

        // open the port: the probe lists the module
        boxes.script({QMessageBox::Yes});
        button(page, "Open Port")->click();
        QCOMPARE(take(boxes), QStringList{"Port Opening Requested | " + stopQuestion});
        // Probing the port goes on after the click returns, hence the wait for the single entry.
        QTRY_COMPARE_WITH_TIMEOUT(page->devices()->count(), 1, 15000);
        QListWidgetItem* item = page->devices()->item(0);
        QCOMPARE(item->text(), atCommandList::functionSetNameFor(vr) + " - Port: " + ports +
                                   "/ttyQV1 - 64 bit address: 0013a20040a1b2c3");

        // choose it
        panel->setCurrentBaudRate("1200");
        boxes.script({QMessageBox::Yes});
        // Emitted by hand in place of a mouse click; the window's reaction runs inside the emit,
        // so the checks that follow need no wait.
        emit page->devices()->itemClicked(item);
        QCOMPARE(take(boxes), QStringList{"Device Changing Requested | " + stopQuestion});
        QVERIFY(road.tabEnabled(MainWindow::NodeSettingsTab));
        // The terminal tab goes with AT command mode: enabled in that row, disabled in the API
        // row.
        QCOMPARE(road.tabEnabled(MainWindow::TerminalTab), isAT);
        QCOMPARE(w.linkManager()->atMode.load(), isAT);
        QVERIFY(qobject_cast<Router*>(w.nodeList()->localNode()));
        QCOMPARE(panel->currentBaudRate(), QStringLiteral("9600"));
        QVERIFY(page->deviceInfo()->toPlainText().contains("0013a20040a1b2c3"));
        QVERIFY(road.statusLocal().startsWith("Local node: "));

        // discover the network: the link-test tab opens with the first remote node
        QVERIFY(w.discoveryAction()->isEnabled());
        w.discoveryAction()->trigger();
        // Two are the remote nodes Road added to the simulated module; the local node is not
        // counted.
        QTRY_COMPARE_WITH_TIMEOUT(w.nodeList()->numberOfRemoteNodes(), 2, 15000);
        QVERIFY(road.tabEnabled(MainWindow::RSSITestTab));
        QV_TRY_COMPARE(road.statusRemote(), QStringLiteral("Remote node: 2"),
                       "the status bar did not count the discovered nodes", 10000);

        // close the port: back to the start
        boxes.script({QMessageBox::Yes});
        button(page, "Close Port")->click();
        QCOMPARE(take(boxes), QStringList{"Port Closing Requested | " + stopQuestion});
        // Checked without a wait, so the list, the tabs, the nodes and the status text have to be
        // cleared by the time click() returns.
        QCOMPARE(page->devices()->count(), 0);
        QVERIFY(!road.tabEnabled(MainWindow::NodeSettingsTab));
        QVERIFY(w.nodeList()->nodes().isEmpty());
        QVERIFY(road.statusLocal().isEmpty());
    }

    // An over-the-air update of one remote node: the link test running on
    // another node pauses and goes on after, the target leaves the count at
    // once and the list at the end.
    void remoteUpdatePausesTheTabs()
    {
        qvsim::SimConfig config;
        config.escaped = false;
        config.local = qvsim::SimNode::zigbeeRouter(0x0013A20040A1B2C3ULL, 0x0000, "LOCAL");
        Road road(config, 2, ports + "/ttyQV2");
        QVERIFY(road.ok);
        MainWindow& w = *road.window;
        QV_TRY_COMPARE(road.panel->currentPort(), ports + "/ttyQV2",
                       "the port list did not offer the simulated module's port", 20000);
        road.panel->setCurrentFlowControl("Software");
        road.boxes.script({QMessageBox::Yes});
        button(road.page, "Open Port")->click();
        QTRY_COMPARE_WITH_TIMEOUT(road.page->devices()->count(), 1, 15000);
        road.boxes.script({QMessageBox::Yes});
        emit road.page->devices()->itemClicked(road.page->devices()->item(0));
        w.discoveryAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(w.nodeList()->numberOfRemoteNodes(), 2, 15000);
        // The node list holds the local node too, so it is left out before the roles are given:
        // the first remote node is tested, the second updated.
        QList<GenericXBeeNode*> remote;
        for (GenericXBeeNode* n : w.nodeList()->nodes())
            if (!n->ImLocal)
                remote << n;
        QCOMPARE(remote.size(), 2);
        GenericXBeeNode* tested = remote[0];
        GenericXBeeNode* target = remote[1];

        auto* link = qobject_cast<RSSITestWidget*>(w.tabPage(MainWindow::RSSITestTab));
        QVERIFY(link);
        // The tab is brought to the front and the node selected before the click, so that the play
        // button is visible and has a node to test.
        w.tabs()->setCurrentIndex(MainWindow::RSSITestTab);
        link->nodeSelected(tested);
        QTest::mouseClick(link->graph()->playButton, Qt::LeftButton);
        QV_TRY_VERIFY(link->senderThread()->isRunning(),
                      "the play button did not start the link test's sender", 20000);

        FWUpdater* updater = w.nodeSettings()->firmwareUpdater();
        // No firmware is sent: the updater's own signals are emitted by hand to stand for the
        // start and the end of an update.
        emit updater->aboutToUpdateRemoteNodeFirmware(target);
        QV_TRY_VERIFY(!link->senderThread()->isRunning(),
                      "the update's start did not stop the link test's sender", 20000);
        // Tells a pause from a plain stop, as the sender thread has ended in both cases.
        QVERIFY(link->isSuspendedByFirmwareUpdate());
        // The count falls from 2 to 1 although the target is still in the list, so the two must
        // not be taken for the same thing.
        QCOMPARE(w.nodeList()->numberOfRemoteNodes(), 1);
        QV_TRY_COMPARE(road.statusRemote(), QStringLiteral("Remote node: 1"),
                       "the status bar did not leave the updated node out", 10000);
        QVERIFY(w.nodeList()->nodes().contains(target)); // hidden, not yet removed

        emit updater->remoteNodeFirmwareUpdated(target);
        // Nobody presses play again; the end of the update alone has to restart the sender, and on
        // the same node as before.
        QV_TRY_VERIFY(link->senderThread()->isRunning(),
                      "the update's end did not start the link test's sender again", 20000);
        QVERIFY(!link->isSuspendedByFirmwareUpdate());
        QCOMPARE(link->selectedNode(), tested);
        // Only the pointer's value is compared, the node behind it is not read, so this holds even
        // if removal has deleted it.
        QVERIFY(!w.nodeList()->nodes().contains(target));
        // Still 1 and not 0: the target left the count when it was hidden, and its removal must
        // not subtract it a second time.
        QCOMPARE(w.nodeList()->numberOfRemoteNodes(), 1);
        QV_TRY_COMPARE(road.statusRemote(), QStringLiteral("Remote node: 1"),
                       "the status bar did not count the remaining node after the update", 10000);

        // The sender is stopped and waited for here, before Road goes out of scope and takes the
        // window with it.
        QTest::mouseClick(link->graph()->stopButton, Qt::LeftButton);
        QV_TRY_VERIFY(!link->senderThread()->isRunning(),
                      "the stop button did not end the link test's sender", 20000);
    }
};

int main(int argc, char** argv)
{
    // Declared before the application, so the folder outlives it and is removed last.
    QTemporaryDir config;
    // Sends QSettings to the temporary folder, so the clear() in initTestCase cannot reach the
    // user's own settings. It has to be set before anything uses QSettings.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    // QSettings objects made without arguments take their file from these two names, so both are
    // set before the tests run.
    QApplication::setOrganizationName(QStringLiteral("kestrovane-test"));
    QApplication::setApplicationName(QStringLiteral("main road test"));
    TestMainRoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainroad.moc"
