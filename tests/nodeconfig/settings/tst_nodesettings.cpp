// The node settings tab: its tree and enabled states, the value encoding,
// the "FW Upload" rule, and reading and writing parameters of the local
// module (API escaped or not, AT command mode) and of remote nodes against
// the simulated module, with the shipped description files.
#include "nodeconfig/settings/SettingsBench.h"

#include "app/MainPageWidget.h"
#include "app/MainWindow.h"
#include "core/config/Globals.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/port/QueuedSpy.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "nodeconfig/FWUpdater.h"
#include "nodeconfig/ParameterValueCodec.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTextEdit>

using qvsim::SimConfig;
using qvsim::SimNode;
using qvsim::SimRequest;

Q_DECLARE_METATYPE(qvsim::SimNode)

namespace
{

const quint64 remoteA = 0x0013A20040B00001ULL;
const quint64 remoteB = 0x0013A20040B00002ULL;

// Readable catalogue commands that the module answers with a value of its own.
QStringList readableCommands(const atCommandList* catalogue)
{
    QStringList list;
    for (AtCommandDescription* d : catalogue->commands)
        if (!d->notReadable && d->mnemonic != "CN")
            list << d->mnemonic;
    return list;
}

// Gives the module a value two bytes wide for each readable command, as a
// module answers in API mode; returns what the tab must show. `set` returns
// the value the module then holds (some it keeps of its own).
QHash<QString, QString> fillValues(const atCommandList* catalogue,
                                   const std::function<QByteArray(QByteArray, QByteArray)>& set)
{
    static const QStringList identity = {"SH", "SL", "MY", "NI", "VR", "HV", "MP"};
    QHash<QString, QString> expected;
    int i = 0;
    for (const QString& m : readableCommands(catalogue)) {
        if (identity.contains(m))
            continue;
        const QByteArray value("\x00", 1);
        expected.insert(m, QString::fromLatin1(set(m.toLatin1(), value + char(++i)).toHex()));
    }
    return expected;
}

bool isFrame(const SimRequest& r, quint8 type, const QByteArray& command)
{
    return r.kind == SimRequest::ApiFrame && r.frameType == type && r.command == command;
}

int countFrames(const qvsim::SimulatedModule& sim, const std::function<bool(const SimRequest&)>& f)
{
    int n = 0;
    for (const SimRequest& r : sim.requests())
        n += f(r) ? 1 : 0;
    return n;
}

} // namespace

class TestNodeSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString conf;     // the shipped configuration
    QString fastConf; // the same with a request time-out of under a second
    QString dropConf; // and a send queue that drops frames after 0.6 s

    void useConfiguration(const QString& path)
    {
        configurationDirectory = path;
        firmwareDirectory = path + "/xbee_firmware";
        propagateConfigurationDirectory();
    }

private slots:
    void initTestCase()
    {
        initializeApplicationResources();
        conf = dir.filePath("conf");
        fastConf = dir.filePath("fast");
        QCOMPARE(QProcess::execute("cp", {"-r", QV_TEST_CONF_DIR, conf}), 0);
        QCOMPARE(QProcess::execute("cp", {"-r", QV_TEST_CONF_DIR, fastConf}), 0);
        dropConf = dir.filePath("drop");
        QCOMPARE(QProcess::execute("cp", {"-r", QV_TEST_CONF_DIR, dropConf}), 0);
        QVERIFY(coretest::encryptLines(
            dropConf + "/XBeePacketCollections.zel",
            {"TIMEOUT_QUANTUM_MS = 300", "SENT_PACKET_LIST_TIMEOUT_TQ = 2"}));
        QVERIFY(coretest::encryptLines(conf + "/PortManager.zel", {"AT_GUARD_TIME_MS = 100"}));
        QVERIFY(coretest::encryptLines(
            fastConf + "/XBeePacketCollections.zel",
            {"TIMEOUT_QUANTUM_MS = 300", "SENT_PACKET_LIST_TIMEOUT_TQ = 100"}));
        useConfiguration(conf);
        QVERIFY(loadGlobalParameters());
        QVERIFY(atCommandList::initializeCommandLists());
    }
    void cleanup() { useConfiguration(conf); }

    void valueEncoding_data()
    {
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("one digit") << "SD"
                                   << "7" << QByteArray("\x07");
        QTest::newRow("two bytes") << "ID"
                                   << "1234" << QByteArray("\x12\x34");
        QTest::newRow("odd length") << "ID"
                                    << "123" << QByteArray("\x01\x23");
        QTest::newRow("upper and lower case") << "SC"
                                              << "1fFe" << QByteArray("\x1f\xfe");
        QTest::newRow("zero-padded") << "SC"
                                     << "00001FFE" << QByteArray("\x00\x00\x1f\xfe", 4);
        QTest::newRow("empty: a query") << "ID"
                                        << "" << QByteArray();
        QTest::newRow("NI as text") << "NI"
                                    << "ROOF-1" << QByteArray("ROOF-1");
        QTest::newRow("NI odd, not padded") << "NI"
                                            << "abc" << QByteArray("abc");
        QTest::newRow("DN as text") << "DN"
                                    << "12" << QByteArray("12");
        QTest::newRow("NI Latin-1")
            << "NI" << QString::fromLatin1("caf\xe9") << QByteArray("caf\xe9");
    }
    void valueEncoding()
    {
        QFETCH(QString, mnemonic);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(encodeParameterValue(mnemonic, text), bytes);
    }

    void valueDecoding()
    {
        QCOMPARE(decodeParameterValue("00001ffe"), QStringLiteral("00001ffe"));
        QCOMPARE(decodeParameterValue(QByteArray("ROOF\0junk", 9)), QStringLiteral("ROOF"));
        QCOMPARE(decodeParameterValue(""), QString());
    }

    // The tree of each shipped catalogue: one row per category, sorted A to
    // Z, each command once with its default; the tab's first state.
    void commandTree_data()
    {
        QTest::addColumn<SimNode>("local");
        QTest::newRow("ZigBee coordinator") << SimNode::zigbeeCoordinator(localAddress, "L");
        QTest::newRow("ZigBee router") << SimNode::zigbeeRouter(localAddress, 0, "L");
        QTest::newRow("ZigBee end device") << SimNode::zigbeeEndDevice(localAddress, 1, "L");
        QTest::newRow("868") << SimNode::xbee868(localAddress, "L");
        QTest::newRow("900") << SimNode::xbee900(localAddress, "L");
    }
    void commandTree()
    {
        QFETCH(SimNode, local);
        SimConfig config;
        config.local = local;
        SettingsBench b(config);
        QVERIFY(b.ok);
        for (const char* name : {"Get", "Get All", "Set", "Set All", "Restore", "Restore All",
                                 "Write Permanently", "FW Upload"})
            QVERIFY2(!b.button(name)->isEnabled(), name);
        QVERIFY(!b.tab->enqueue()->isEnabled());
        // the clear button shows a picture, styled by its own rule
        auto* clear = b.tab->findChild<QPushButton*>("clearButton");
        QVERIFY(clear && clear->text().isEmpty() && !clear->icon().isNull());
        QFile style(QV_TEST_CONF_SRC_DIR "/zel_stylesheet.qss");
        QVERIFY(style.open(QIODevice::ReadOnly) && style.readAll().contains("#clearButton {"));

        GenericXBeeNode* node = b.startLocal();
        QVERIFY(node && node->commandList);
        QCOMPARE(b.tab->nodeList()->topLevelItemCount(), 1);
        b.tab->nodeSelected(node);
        const atCommandList* catalogue = node->commandList;
        QTreeWidget* tree = b.tab->tree();
        QStringList categories = catalogue->categoriesOf();
        std::sort(categories.begin(), categories.end());
        QStringList shown;
        int commands = 0;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* category = tree->topLevelItem(i);
            QCOMPARE(category->type(), CommandTreeWidgetItem::categoryType);
            QVERIFY(category->isExpanded());
            shown << category->text(0);
            QStringList rows;
            for (int j = 0; j < category->childCount(); ++j)
                rows << category->child(j)->text(0);
            QVERIFY(std::is_sorted(rows.begin(), rows.end()));
            commands += category->childCount();
        }
        QCOMPARE(shown, categories);
        QCOMPARE(commands, catalogue->commands.size());
        AtCommandDescription* id = catalogue->commands.value("ID");
        QCOMPARE(b.item("ID")->text(0), "ID\t" + id->name);
        QCOMPARE(b.item("ID")->text(CommandTreeWidgetItem::DefaultColumn), id->defaultValue);
        QVERIFY(b.item("CN") && b.item("RE") && b.item("WR"));

        // a second selection starts from scratch
        b.item("ID")->setText(CommandTreeWidgetItem::NewColumn, "5");
        b.tab->nodeSelected(node);
        QVERIFY(b.newValue("ID").isEmpty());
    }

    // What each selection enables.
    void enabledStates_data()
    {
        QTest::addColumn<QString>("selected"); // "" node only, "category", or a mnemonic
        // Get, Set, Restore, value box, clear, Enqueue
        QTest::addColumn<QList<bool>>("enabled");
        QTest::newRow("node only") << "" << QList<bool>{false, false, false, false, false, false};
        QTest::newRow("command") << "ID" << QList<bool>{true, true, true, true, true, true};
        QTest::newRow("category") << "category"
                                  << QList<bool>{false, false, false, false, false, false};
        QTest::newRow("not settable")
            << "VR" << QList<bool>{true, false, false, false, false, true};
        QTest::newRow("not readable") << "WR" << QList<bool>{false, true, true, true, true, true};
    }
    void enabledStates()
    {
        QFETCH(QString, selected);
        QFETCH(QList<bool>, enabled);
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        b.tab->nodeSelected(b.startLocal());
        if (selected == "category") {
            b.choose("ID");
            b.tab->tree()->setCurrentItem(b.tab->tree()->topLevelItem(0));
            QVERIFY(b.tab->description()->toPlainText().isEmpty());
        } else if (!selected.isEmpty()) {
            b.choose(selected);
            QVERIFY(b.tab->description()->toPlainText().startsWith("Description"));
        }
        const QList<QWidget*> controls = {b.button("Get"),
                                          b.button("Set"),
                                          b.button("Restore"),
                                          b.tab->valueBox(),
                                          b.tab->findChild<QPushButton*>("clearButton"),
                                          b.tab->enqueue()};
        for (int i = 0; i < controls.size(); ++i)
            QVERIFY2(controls[i]->isEnabled() == enabled[i], qPrintable(QString::number(i)));
        for (const char* name : {"Get All", "Set All", "Restore All", "Write Permanently"})
            QVERIFY2(b.button(name)->isEnabled(), name);

        // reset: everything off but "Enqueue", which keeps its state
        const bool enqueue = b.tab->enqueue()->isEnabled();
        b.tab->reset();
        for (const char* name : {"Get", "Get All", "Set", "Set All", "Restore", "Restore All",
                                 "Write Permanently", "FW Upload"})
            QVERIFY2(!b.button(name)->isEnabled(), name);
        QCOMPARE(b.tab->enqueue()->isEnabled(), enqueue);
        QCOMPARE(b.tab->tree()->topLevelItemCount(), 0);
    }

    // "FW Upload": always on the local module; over the air only to a ZigBee
    // node that is no coordinator, from a local end device only to an end
    // device; refused for nodes of no ZigBee class and without a local node.
    void fwUploadRule_data()
    {
        QTest::addColumn<int>("localRole");  // -1: no local node
        QTest::addColumn<int>("remoteRole"); // -1: the local node itself; 3: plain node
        QTest::addColumn<QByteArray>("hv");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("local") << 0 << -1 << QByteArray("1947") << true;
        QTest::newRow("router from coordinator") << 0 << 1 << QByteArray("1947") << true;
        QTest::newRow("end device from router") << 1 << 2 << QByteArray("1A47") << true;
        QTest::newRow("coordinator") << 1 << 0 << QByteArray("1947") << false;
        QTest::newRow("end device from end device") << 2 << 2 << QByteArray("1947") << true;
        QTest::newRow("router from end device") << 2 << 1 << QByteArray("1947") << false;
        QTest::newRow("868 hardware") << 0 << 1 << QByteArray("1D42") << false;
        QTest::newRow("ZigBee hardware, no ZigBee class") << 0 << 3 << QByteArray("1E47") << false;
        QTest::newRow("no local node") << -1 << 1 << QByteArray("1947") << false;
    }
    void fwUploadRule()
    {
        QFETCH(int, localRole);
        QFETCH(int, remoteRole);
        QFETCH(QByteArray, hv);
        QFETCH(bool, allowed);
        SimConfig config;
        SettingsBench b(config);
        static const char* localVr[] = {"21a7", "23a7", "29a7"};
        if (localRole >= 0)
            b.network->initializeNetwork("L", hex64(localAddress), localVr[localRole], "1947",
                                         false);
        GenericXBeeNode* node = b.network->localNode();
        std::unique_ptr<GenericXBeeNode> remote;
        if (remoteRole >= 0) {
            if (remoteRole == 3)
                remote = std::make_unique<GenericXBeeNode>("1234", hv, false);
            else
                remote = std::make_unique<GenericXBeeZigBeeNode>(remoteRole, "23a7", hv, false);
            remote->setImLocal(false);
            node = remote.get();
        }
        b.tab->nodeSelected(node);
        QCOMPARE(b.button("FW Upload")->isEnabled(), allowed);
        QVERIFY(b.button("Get All")->isEnabled());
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
        QTRY_COMPARE(list->topLevelItemCount(), 1);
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
        QTRY_VERIFY(tab->progress()->value() == tab->progress()->maximum());
        QCOMPARE(tab->itemOf("NI")->text(CommandTreeWidgetItem::CurrentColumn),
                 QStringLiteral("LOCAL"));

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

    // "FW Upload" hands the local module and a remote node to the tab's own
    // updater, which asks first. The tab relays its updater's four signals.
    void fwUploadPressed()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        GenericXBeeNode* local = b.startLocal();
        GenericXBeeZigBeeNode remote(1, "23a7", "1947", false);
        remote.setImLocal(false);

        b.tab->nodeSelected(local);
        b.boxes.script({QMessageBox::No});
        b.press("FW Upload");
        QCOMPARE(b.boxes.texts(), QStringList{"Firmware Update on Local Node Requested"});
        b.boxes.clear();
        b.tab->nodeSelected(&remote);
        QVERIFY(b.button("FW Upload")->isEnabled());
        b.boxes.script({QMessageBox::No});
        b.press("FW Upload");
        QCOMPARE(b.boxes.texts(), QStringList{"Firmware Update on Remote Node Requested"});

        FWUpdater* updater = b.tab->firmwareUpdater();
        QVERIFY(updater && updater->parent() == b.tab.get());
        QSignalSpy aboutLocal(b.tab.get(), &NodeSettingsWidget::aboutToUpdateLocalNodeFirmware);
        QSignalSpy localDone(b.tab.get(), &NodeSettingsWidget::localNodeFirmwareUpdated);
        QSignalSpy aboutRemote(b.tab.get(), &NodeSettingsWidget::aboutToUpdateRemoteNodeFirmware);
        QSignalSpy remoteDone(b.tab.get(), &NodeSettingsWidget::remoteNodeFirmwareUpdated);
        emit updater->aboutToUpdateLocalNodeFirmware();
        emit updater->localNodeFirmwareUpdated();
        emit updater->aboutToUpdateRemoteNodeFirmware(&remote);
        emit updater->remoteNodeFirmwareUpdated(&remote);
        QCOMPARE(aboutLocal.count() + localDone.count(), 2);
        QCOMPARE(aboutRemote.value(0).value(0).value<GenericXBeeNode*>(), &remote);
        QCOMPARE(remoteDone.value(0).value(0).value<GenericXBeeNode*>(), &remote);

        // the start of the remote node's update clears the tab
        b.tab->suspendAbortOnRemoteFWUpdate(local);
        QVERIFY(b.button("Get All")->isEnabled());
        b.tab->suspendAbortOnRemoteFWUpdate(&remote);
        QVERIFY(!b.button("Get All")->isEnabled());
    }

    // "Set" writes what was typed (0x08, with "Enqueue" 0x09; a remote node
    // 0x17 with the apply option 0x02 or 0x00), clears "New" and reads the
    // value back into "Current"; a refused write keeps "New".
    void setAndReadBack_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("enqueue");
        QTest::addColumn<bool>("escaped");
        QTest::newRow("local 0x08") << false << false << false;
        QTest::newRow("local 0x09, escaped") << false << true << true;
        QTest::newRow("remote apply") << true << false << false;
        QTest::newRow("remote queued, escaped") << true << true << true;
    }
    void setAndReadBack()
    {
        QFETCH(bool, remote);
        QFETCH(bool, enqueue);
        QFETCH(bool, escaped);
        SimConfig config;
        config.escaped = escaped;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        b.sim->addNode(SimNode::zigbeeRouter(remoteA, 0x1234, "A"));
        GenericXBeeNode* node = b.startLocal();
        if (remote) {
            const QList<GenericXBeeNode*> nodes = b.discover(1);
            QVERIFY(!nodes.isEmpty() && nodes[0]);
            node = nodes[0];
        }
        b.tab->nodeSelected(node);
        b.choose("SD");
        b.tab->enqueue()->setChecked(enqueue);
        b.tab->valueBox()->setEditText("9"); // outside 0-7: refused
        QVERIFY(b.newValue("SD").isEmpty());
        b.tab->valueBox()->setEditText("5");
        QCOMPARE(b.newValue("SD"), QStringLiteral("5"));
        b.sim->clearLog();
        b.press("Set");

        SimRequest write;
        const quint8 type = remote ? 0x17 : (enqueue ? 0x09 : 0x08);
        QVERIFY(b.sim->waitForRequest([&](const SimRequest& r) { return isFrame(r, type, "SD"); },
                                      5000, &write));
        QCOMPARE(write.parameter, QByteArray("\x05"));
        if (remote) {
            QCOMPARE(write.dest64, remoteA);
            QCOMPARE(write.options, quint8(enqueue ? 0x00 : 0x02));
        }
        // An enqueued value is not in effect until applied: the read-back
        // shows the value the module still works with.
        const QString shown = enqueue ? QStringLiteral("03") : QStringLiteral("05");
        QTRY_COMPARE(b.current("SD"), shown);
        QVERIFY(b.newValue("SD").isEmpty());
        QVERIFY(b.tab->valueBox()->currentText().isEmpty());
        QVERIFY(b.barFull());

        // the node refuses the next one: "New" stays, no read-back
        if (remote)
            b.sim->updateNode(remoteA, [](SimNode& n) { n.commandStatus.insert("SD", 3); });
        else
            b.sim->setLocalCommandStatus("SD", 3);
        b.tab->valueBox()->setEditText("6");
        b.sim->clearLog();
        b.press("Set");
        QTRY_VERIFY(b.barFull());
        QTest::qWait(300);
        QCOMPARE(b.newValue("SD"), QStringLiteral("6"));
        QCOMPARE(b.current("SD"), shown);
        const quint8 read = remote ? 0x17 : 0x08;
        QCOMPARE(countFrames(*b.sim,
                             [&](const SimRequest& r) {
                                 return isFrame(r, read, "SD") && r.parameter.isEmpty();
                             }),
                 0);
    }

    // "Get All" fills "Current" of every readable command but "CN", as wide
    // as the module sent it; local module (API escaped or not, AT command
    // mode) and remote nodes of every family.
    void getAll_data()
    {
        QTest::addColumn<bool>("at");
        QTest::addColumn<bool>("escaped");
        QTest::addColumn<SimNode>("remote"); // address 0: the local module
        const SimNode none;
        QTest::newRow("local API") << false << false << none;
        QTest::newRow("local API escaped") << false << true << none;
        QTest::newRow("local AT command mode") << true << false << none;
        QTest::newRow("remote router")
            << false << true << SimNode::zigbeeRouter(remoteA, 0x1234, "A");
        QTest::newRow("remote end device")
            << false << false << SimNode::zigbeeEndDevice(remoteA, 0x1234, "A");
        QTest::newRow("remote 868") << false << false << SimNode::xbee868(remoteA, "A");
        QTest::newRow("remote 900") << false << false << SimNode::xbee900(remoteA, "A");
    }
    void getAll()
    {
        QFETCH(bool, at);
        QFETCH(bool, escaped);
        QFETCH(SimNode, remote);
        SimConfig config;
        config.firmware = at ? SimConfig::AtFirmware : SimConfig::Api;
        config.escaped = escaped;
        config.strictGuardTime = false;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L", at);
        SettingsBench b(config);
        GenericXBeeNode* node = b.startLocal();
        if (remote.address64) {
            b.sim->addNode(remote);
            const QList<GenericXBeeNode*> nodes = b.discover(1);
            QVERIFY(!nodes.isEmpty() && nodes[0]);
            node = nodes[0];
        }
        QVERIFY(node && node->commandList);
        const auto set = [&](QByteArray m, QByteArray v) {
            if (remote.address64) {
                b.sim->updateNode(remote.address64, [&](SimNode& n) { n.params.insert(m, v); });
                return v;
            }
            b.sim->setLocalParameter(m, v);
            return b.sim->localParameter(m);
        };
        const QHash<QString, QString> expected = fillValues(node->commandList, set);
        b.tab->nodeSelected(node);
        b.sim->clearLog();
        b.press("Get All");
        const int asked = readableCommands(node->commandList).size();
        QCOMPARE(b.tab->progress()->maximum(), asked);
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 30000);
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (at) // the module prints values without their leading zeros
                QVERIFY2(!b.current(it.key()).isEmpty(), qPrintable(it.key()));
            else
                QCOMPARE(b.current(it.key()), it.value());
        }
        QCOMPARE(b.current("NI"), remote.address64 ? QStringLiteral("A") : QStringLiteral("L"));
        QVERIFY(b.current("CN").isEmpty());
        QCOMPARE(countFrames(*b.sim, [](const SimRequest& r) { return r.command == "CN"; }), 0);
    }

    // "Restore All" sends "RE" then reads every readable command, "CN"
    // included; "Write Permanently" sends "WR"; both queued with "Enqueue".
    void restoreAllAndWritePermanently()
    {
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = b.startLocal();
        fillValues(node->commandList, [&](QByteArray m, QByteArray v) {
            b.sim->setLocalParameter(m, v);
            return v;
        });
        b.tab->nodeSelected(node);
        b.press("Restore All");
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 20000);
        const QList<SimRequest> sent = b.sim->requests();
        int re = -1, firstRead = -1;
        for (int i = 0; i < sent.size(); ++i) {
            if (isFrame(sent[i], 0x08, "RE"))
                re = i;
            else if (firstRead < 0 && sent[i].kind == SimRequest::ApiFrame &&
                     sent[i].frameType == 0x08)
                firstRead = i;
        }
        QVERIFY(re >= 0 && re < firstRead);
        QTRY_VERIFY(!b.current("ID").isEmpty());
        QCOMPARE(countFrames(*b.sim, [](const SimRequest& r) { return isFrame(r, 0x08, "CN"); }),
                 1);

        b.tab->enqueue()->setChecked(true);
        b.sim->clearLog();
        b.press("Write Permanently");
        QVERIFY(b.sim->waitForRequest([](const SimRequest& r) { return isFrame(r, 0x09, "WR"); },
                                      5000));
        QTRY_VERIFY(b.barFull());
    }

    // A node whose firmware has no catalogue: "Get All" has nothing to read
    // (a full bar, not a busy one); "Restore All" and "Write Permanently"
    // send the bare commands.
    void nodeWithoutCatalogue()
    {
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        config.local.vr = QByteArray("\x12\x34");
        SettingsBench b(config);
        GenericXBeeNode* node = b.startLocal();
        QVERIFY(node && !node->commandList);
        b.tab->nodeSelected(node);
        QCOMPARE(b.tab->tree()->topLevelItemCount(), 0);
        b.press("Get All");
        QCOMPARE(b.tab->progress()->maximum(), 1);
        QCOMPARE(b.tab->progress()->value(), 1);
        b.press("Restore All");
        QVERIFY(b.sim->waitForRequest(
            [](const SimRequest& r) { return isFrame(r, 0x08, "RE") && r.parameter.isEmpty(); },
            5000));
        QTRY_VERIFY(b.barFull());
        b.press("Write Permanently");
        QVERIFY(b.sim->waitForRequest([](const SimRequest& r) { return isFrame(r, 0x08, "WR"); },
                                      5000));
    }

    // Answers of node A that come after B was selected change nothing on B,
    // and the read-back of A's write goes to no one.
    void staleAnswerOfAnotherNode()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        b.sim->addNode(SimNode::zigbeeRouter(remoteA, 0x1111, "A"));
        b.sim->addNode(SimNode::zigbeeRouter(remoteB, 0x2222, "B"));
        b.startLocal();
        const QList<GenericXBeeNode*> nodes = b.discover(2);
        QVERIFY(nodes.size() == 2 && nodes[0] && nodes[1]);
        b.sim->updateNode(remoteA, [](SimNode& n) { n.params.insert("SD", "\x03"); });

        b.tab->nodeSelected(nodes[0]);
        b.sim->setAnswerDelayMs(1500);
        b.choose("SD");
        b.press("Get");
        b.tab->valueBox()->setEditText("4");
        b.press("Set");
        QVERIFY(b.sim->waitForRequest(
            [](const SimRequest& r) { return isFrame(r, 0x17, "SD") && !r.parameter.isEmpty(); },
            5000));
        b.tab->nodeSelected(nodes[1]);
        b.choose("SD");
        b.tab->valueBox()->setEditText("2");
        const int logged = b.sim->requestCount();
        QueuedSpy answers(b.port.get(), &PortManager::responseReceived);
        QTRY_VERIFY_WITH_TIMEOUT(answers.count() >= 2, 10000);
        QTest::qWait(500);
        QVERIFY(b.current("SD").isEmpty());
        QCOMPARE(b.newValue("SD"), QStringLiteral("2"));
        QCOMPARE(b.tab->valueBox()->currentText(), QStringLiteral("2"));
        QCOMPARE(b.sim->requestCount(), logged); // no read-back, to B or anyone
    }

    // A write answer that comes after the tree was rebuilt: no current row
    // (no crash), and a value typed on another row meanwhile is kept.
    void lateWriteAnswerAfterRebuild()
    {
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = b.startLocal();
        // a command with a closed list of choices
        QString closed;
        for (AtCommandDescription* d : node->commandList->commands)
            if (!d->choices.isEmpty() && !d->notSettable && !d->notReadable && closed.isEmpty())
                closed = d->mnemonic;
        QVERIFY(!closed.isEmpty());
        b.sim->setAnswerDelayMs(800);

        for (bool typeMeanwhile : {false, true}) {
            b.tab->nodeSelected(node);
            b.choose(closed);
            b.tab->valueBox()->setCurrentIndex(2);
            QVERIFY(!b.newValue(closed).isEmpty());
            QueuedSpy answers(b.port.get(), &PortManager::responseReceived);
            b.press("Set");
            b.tab->nodeSelected(node); // the tree is rebuilt, no row is current
            if (typeMeanwhile) {
                b.choose("SD");
                b.tab->valueBox()->setEditText("3");
            }
            QTRY_VERIFY_WITH_TIMEOUT(answers.count() >= 2, 10000); // write and read-back
            QTRY_VERIFY(!b.current(closed).isEmpty());
            if (typeMeanwhile)
                QCOMPARE(b.newValue("SD"), QStringLiteral("3"));
        }
    }

    // A slow node with "Software" flow control: requests wait in the queue
    // for the answers before them and still get their values. Whatever does
    // not come (an unanswered command, frames the send queue dropped) is
    // named in one log line, and the bar completes.
    void getAllFromSlowNode_data()
    {
        QTest::addColumn<bool>("queueDrops");
        QTest::newRow("queue keeps its frames") << false;
        QTest::newRow("queue drops its late frames") << true;
    }
    void getAllFromSlowNode()
    {
        QFETCH(bool, queueDrops);
        useConfiguration(queueDrops ? dropConf : fastConf); // time-outs under a second
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config, "Software");
        b.sim->addNode(SimNode::zigbeeRouter(remoteA, 0x1234, "A"));
        b.startLocal();
        const QList<GenericXBeeNode*> nodes = b.discover(1);
        QVERIFY(!nodes.isEmpty() && nodes[0]);
        const QHash<QString, QString> expected =
            fillValues(nodes[0]->commandList, [&](QByteArray m, QByteArray v) {
                b.sim->updateNode(remoteA, [&](SimNode& n) { n.params.insert(m, v); });
                return v;
            });
        b.tab->nodeSelected(nodes[0]);
        b.sim->setAnswerDelayMs(150);
        b.sim->setIgnoredCommands({"SD"});
        coretest::LogCapture log;
        b.press("Get All");
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 60000);
        QStringList filled;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (b.current(it.key()) == it.value())
                filled << it.key();
        const QStringList lines =
            log.messages().filter("No answer from node 0013a20040b00001 to: ");
        QCOMPARE(lines.size(), 1);
        const QStringList missing = lines[0].section(": ", 1).split(' ');
        QVERIFY(missing.contains("SD"));
        if (!queueDrops)
            QCOMPARE(missing, QStringList{"SD"});
        QVERIFY(missing.size() + filled.size() >= expected.size());
        for (const QString& m : missing)
            QVERIFY2(!filled.contains(m), qPrintable(m));
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("kestrovane-test"));
    QApplication::setApplicationName(QStringLiteral("node settings test"));
    TestNodeSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nodesettings.moc"
