// The node settings tab in the main window: the window hands it the chosen
// module, resets it and tells it of a remote node's update. Apart from the
// tab's own tests because it needs the whole program.
#include "nodeconfig/settings/SettingsBench.h"

#include "app/MainPageWidget.h"
#include "app/MainWindow.h"
#include "core/config/Globals.h"
#include "core/testutil/CoreTestUtil.h"
#include "nodeconfig/FWUpdater.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>

using qvsim::SimConfig;
using qvsim::SimNode;

namespace
{

const quint64 remoteA = 0x0013A20040B00001ULL;

} // namespace

class TestNodeSettingsWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        initializeApplicationResources();
        const QString conf = dir.filePath("conf");
        QCOMPARE(QProcess::execute("cp", {"-r", QV_TEST_CONF_DIR, conf}), 0);
        QVERIFY(coretest::encryptLines(conf + "/PortManager.zel", {"AT_GUARD_TIME_MS = 100"}));
        configurationDirectory = conf;
        firmwareDirectory = conf + "/xbee_firmware";
        propagateConfigurationDirectory();
        QVERIFY(loadGlobalParameters());
        QVERIFY(atCommandList::initializeCommandLists());
    }

    // The tab in its place: the chosen module is listed, a click on it builds
    // the tree, "Get All" reads it; the window's reset clears the tab, and
    // the start of a remote node's update hides the node and clears the tab.
    void tabInTheMainWindow()
    {
        homeDataDirectory = QDir(dir.path());
        SimConfig config;
        config.escaped = false; // the port page's "Escape" starts unchecked
        config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        qvsim::SimulatedModule sim(config);
        sim.addNode(SimNode::zigbeeRouter(remoteA, 0x1234, "A"));
        MainWindow w;
        w.show();
        emit w.portPage()->masterNodeChanged(sim.slavePath(), "115200", "None", "8", "None", "1",
                                             hex64(localAddress), "LOCAL", "21a7", "1947", false);
        w.tabs()->setCurrentIndex(MainWindow::NodeSettingsTab);
        NodeSettingsWidget* tab = w.nodeSettings();
        QVERIFY(tab->isVisible());
        NodeTreeWidget* list = tab->nodeList();
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, 10000);
        // on the address, away from the mnemonic column
        const QRect row = list->visualItemRect(list->topLevelItem(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(list->columnViewportPosition(0) + 5, row.center().y()));
        QCOMPARE(tab->selectedNode(), w.nodeList()->localNode());
        QPushButton* getAll = nullptr;
        for (QPushButton* b : tab->findChildren<QPushButton*>())
            if (b->text() == "Get All")
                getAll = b;
        getAll->click();
        QTRY_VERIFY_WITH_TIMEOUT(tab->progress()->value() == tab->progress()->maximum(), 20000);
        QCOMPARE(tab->itemOf("NI")->text(CommandTreeWidgetItem::CurrentColumn),
                 QStringLiteral("LOCAL"));

        // a refused value is said in the window's status bar, until the next
        // operation
        tab->tree()->setCurrentItem(tab->itemOf("SE"));
        tab->valueBox()->setEditText("1FF");
        QPushButton* set = nullptr;
        for (QPushButton* b : tab->findChildren<QPushButton*>())
            if (b->text() == "Set")
                set = b;
        set->click();
        QCOMPARE(w.statusBar()->currentMessage(),
                 QStringLiteral("SE not set: \"1FF\" is not accepted (range: 0-0xFF)"));
        getAll->click();
        QCOMPARE(w.statusBar()->currentMessage(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(tab->progress()->value() == tab->progress()->maximum(), 20000);

        w.discoveryAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(w.nodeList()->numberOfRemoteNodes(), 1, 15000);
        GenericXBeeNode* remote = w.nodeList()->nodeByAddress64Hex(hex64(remoteA));
        QVERIFY(remote);
        tab->nodeSelected(remote);
        QVERIFY(getAll->isEnabled());
        emit tab->firmwareUpdater()->aboutToUpdateRemoteNodeFirmware(remote);
        QCOMPARE(w.nodeList()->numberOfRemoteNodes(), 0);
        QVERIFY(!getAll->isEnabled());

        tab->nodeSelected(w.nodeList()->localNode());
        QVERIFY(getAll->isEnabled());
        QMetaObject::invokeMethod(w.portPage(), "reset");
        QVERIFY(!getAll->isEnabled());
        QCOMPARE(tab->tree()->topLevelItemCount(), 0);
    }

    // What the tab says in the window's status bar belongs to the node and
    // the link of its moment: a write the module refuses is said there, and
    // the line goes when the user picks another node in the tab's list, when
    // a firmware update starts, when the port is opened again and when it is
    // closed.
    void statusLineGoesWithItsNode()
    {
        homeDataDirectory = QDir(dir.path());
        SimConfig config;
        config.escaped = false;
        config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        qvsim::SimulatedModule sim(config);
        sim.addNode(SimNode::zigbeeRouter(remoteA, 0x1234, "A"));
        sim.setLocalCommandStatus("LT", 3);
        MessageBoxAnswerer boxes;
        MainWindow w;
        w.show();
        NodeSettingsWidget* tab = w.nodeSettings();
        QStatusBar* bar = w.statusBar();
        const auto openPort = [&] {
            emit w.portPage()->masterNodeChanged(sim.slavePath(), "115200", "None", "8", "None",
                                                 "1", hex64(localAddress), "LOCAL", "21a7", "1947",
                                                 false);
            w.tabs()->setCurrentIndex(MainWindow::NodeSettingsTab);
        };
        const auto pressSet = [&] {
            for (QPushButton* b : tab->findChildren<QPushButton*>())
                if (b->text() == "Set")
                    b->click();
        };
        // a line the tab says at once: a value the row refuses
        const auto sayRefusedValue = [&] {
            tab->tree()->setCurrentItem(tab->itemOf("SE"));
            tab->valueBox()->setEditText("1FF");
            pressSet();
        };

        openPort();
        QVERIFY(clickNode(tab, w.nodeList()->localNode()));
        tab->tree()->setCurrentItem(tab->itemOf("LT"));
        tab->valueBox()->setEditText("5");
        pressSet();
        const QString refused = "Setting LT failed: Invalid Parameter";
        QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), refused, 10000);
        QCOMPARE(tab->itemOf("LT")->text(CommandTreeWidgetItem::NewColumn), QStringLiteral("5"));

        w.discoveryAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(w.nodeList()->numberOfRemoteNodes(), 1, 15000);
        QVERIFY(clickNode(tab, w.nodeList()->nodeByAddress64Hex(hex64(remoteA))));
        QVERIFY2(bar->currentMessage().isEmpty(),
                 qPrintable("another node chosen, the bar still says: " + bar->currentMessage()));

        sayRefusedValue();
        QVERIFY(!bar->currentMessage().isEmpty());
        emit tab->firmwareUpdater()->aboutToUpdateLocalNodeFirmware();
        QVERIFY2(bar->currentMessage().isEmpty(),
                 qPrintable("an update started, the bar still says: " + bar->currentMessage()));

        openPort();
        QVERIFY(clickNode(tab, w.nodeList()->localNode()));
        sayRefusedValue();
        QVERIFY(!bar->currentMessage().isEmpty());
        openPort();
        QVERIFY2(bar->currentMessage().isEmpty(),
                 qPrintable("the port opened again, the bar still says: " + bar->currentMessage()));

        QVERIFY(clickNode(tab, w.nodeList()->localNode()));
        sayRefusedValue();
        QVERIFY(!bar->currentMessage().isEmpty());
        boxes.script({QMessageBox::Yes});
        QVERIFY(QMetaObject::invokeMethod(w.portPage(), "closePortButtonPressed"));
        QCOMPARE(boxes.texts(), QStringList{"Port Closing Requested"});
        QVERIFY2(bar->currentMessage().isEmpty(),
                 qPrintable("the port closed, the bar still says: " + bar->currentMessage()));
    }

private:
    // A click on the node's row in the tab's list, away from the mnemonic
    // column; true when the tab took the node.
    static bool clickNode(NodeSettingsWidget* tab, GenericXBeeNode* node)
    {
        NodeTreeWidget* list = tab->nodeList();
        if (!node || !QTest::qWaitFor([&] { return list->itemOfNode(node) != nullptr; }, 10000))
            return false;
        const QRect row = list->visualItemRect(list->itemOfNode(node));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(list->columnViewportPosition(0) + 5, row.center().y()));
        return tab->selectedNode() == node;
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("kestrovane-test"));
    QApplication::setApplicationName(QStringLiteral("node settings test"));
    TestNodeSettingsWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nodesettings_window.moc"
