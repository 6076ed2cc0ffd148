// The node settings tab: its tree and enabled states, the value encoding,
// the "FW Upload" rule, and reading and writing parameters of the local
// module (API escaped or not, AT command mode) and of remote nodes against
// the simulated module, with the shipped description files.
#include "nodeconfig/settings/SettingsBench.h"

#include "SimWire.h"
#include "core/config/Globals.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/port/QueuedSpy.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "nodeconfig/FWUpdatePortParametersDialog.h"
#include "nodeconfig/FWUpdater.h"
#include "nodeconfig/ParameterValueCodec.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidgetItemIterator>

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

// Whether some row of the node list shows this text in some column.
bool listShows(NodeTreeWidget* list, const QString& text)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (int c = 0; c < list->columnCount(); ++c)
            if (list->topLevelItem(i)->text(c) == text)
                return true;
    return false;
}

// The program's look, applied as at start-up, for as long as it lives.
struct ProgramStyle {
    ProgramStyle()
    {
        before = QApplication::style()->objectName();
        stylesheetText.clear();
        const QString& dir = configurationDirectory;
        ok = loadStylesheetFile(QStringLiteral("%1/%2").arg(dir, stylesheetFileName)) &&
             loadStylesheetFile(QStringLiteral("%1/%2.qss").arg(dir, versionStylesheetBaseName));
        registerResourceFonts();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
        qApp->setStyleSheet(stylesheetText);
    }
    ~ProgramStyle()
    {
        qApp->setStyleSheet(QString());
        stylesheetText.clear();
        QApplication::setStyle(QStyleFactory::create(before));
    }
    QString before;
    bool ok = false;
};

// Pixels of a widget's picture that are clearly red.
int redPixels(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() - qMax(c.green(), c.blue()) > 80 ? 1 : 0;
        }
    return red;
}

} // namespace

class TestNodeSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString conf;     // the shipped configuration
    QString fastConf; // the same with a request time-out of 2 to 3 seconds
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
            {"TIMEOUT_QUANTUM_MS = 1000", "SENT_PACKET_LIST_TIMEOUT_TQ = 100"}));
        useConfiguration(conf);
        QVERIFY(loadGlobalParameters());
        QVERIFY(atCommandList::initializeCommandLists());
    }
    void cleanup() { useConfiguration(conf); }

    // Values as the tab sends them: numbers as the fewest bytes that hold
    // them, other hexadecimal values (a key) with every byte typed, "NI" and
    // "DN" as their characters.
    void valueEncoding_data()
    {
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<bool>("number");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("one digit") << "SD" << true << "7" << QByteArray("\x07");
        QTest::newRow("two bytes") << "ID" << true << "1234" << QByteArray("\x12\x34");
        QTest::newRow("odd length") << "ID" << true << "123" << QByteArray("\x01\x23");
        QTest::newRow("upper and lower case") << "SC" << true << "1fFe" << QByteArray("\x1f\xfe");
        QTest::newRow("number zero-padded: its width")
            << "SC" << true << "00001FFE" << QByteArray("\x1f\xfe");
        QTest::newRow("number of 16 digits, one byte wide")
            << "NT" << true << "000000000000003C" << QByteArray("\x3c");
        QTest::newRow("number 0: one byte") << "LT" << true << "0" << QByteArray("\x00", 1);
        QTest::newRow("number 0000: one byte") << "ID" << true << "0000" << QByteArray("\x00", 1);
        QTest::newRow("key keeps its zeros")
            << "KY" << false << "00001FFE" << QByteArray("\x00\x00\x1f\xfe", 4);
        QTest::newRow("empty: a query") << "ID" << true << "" << QByteArray();
        QTest::newRow("NI as text") << "NI" << false << "ROOF-1" << QByteArray("ROOF-1");
        QTest::newRow("NI odd, not padded") << "NI" << false << "abc" << QByteArray("abc");
        QTest::newRow("DN as text, zeros kept") << "DN" << false << "0012" << QByteArray("0012");
        QTest::newRow("NI Latin-1")
            << "NI" << false << QString::fromLatin1("caf\xe9") << QByteArray("caf\xe9");
    }
    void valueEncoding()
    {
        QFETCH(QString, mnemonic);
        QFETCH(bool, number);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        AtCommandDescription d(mnemonic, "", "", "", "NULL", "", "", {}, false, false);
        d.number = number;
        QCOMPARE(encodeParameterValue(d, text), bytes);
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
        QTest::newRow("neither settable nor readable")
            << "Q!" << QList<bool>{false, false, false, false, false, true};
    }
    void enabledStates()
    {
        QFETCH(QString, selected);
        QFETCH(QList<bool>, enabled);
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = b.startLocal();
        // no shipped command is both: one of the test's own, for this row only
        atCommandList* catalogue = node->commandList;
        catalogue->addCommand(new AtCommandDescription("Q!", "Test Command", "Neither.", "", "", "",
                                                       "Diagnostic", {}, true, true));
        const auto dropTestCommand =
            qScopeGuard([catalogue] { delete catalogue->commands.take("Q!"); });
        b.tab->nodeSelected(node);
        if (selected == "category") {
            b.choose("ID");
            b.tab->tree()->setCurrentItem(b.tab->tree()->topLevelItem(0));
            QVERIFY(b.tab->description()->toPlainText().isEmpty());
        } else if (!selected.isEmpty()) {
            b.choose(selected);
            QVERIFY(b.tab->description()->toPlainText().startsWith("Description"));
            // every paragraph justified, the range's too
            QTextDocument* text = b.tab->description()->document();
            for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
                QCOMPARE(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                         Qt::AlignJustify);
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
        QTest::addColumn<QString>("verdict"); // the rule's last log line
        const QString enabled = "Local node is NOT an End Device. OTA update enabled";
        QTest::newRow("local") << 0 << -1 << QByteArray("1947") << true
                               << "Enabling FW update on local node";
        QTest::newRow("router from coordinator") << 0 << 1 << QByteArray("1947") << true << enabled;
        QTest::newRow("end device from router") << 1 << 2 << QByteArray("1A47") << true << enabled;
        QTest::newRow("coordinator") << 1 << 0 << QByteArray("1947") << false
                                     << "Remote node is a Coordinator. OTA update not enabled";
        QTest::newRow("end device from end device")
            << 2 << 2 << QByteArray("1947") << true
            << "Remote node is an End Device. OTA update enabled";
        QTest::newRow("router from end device")
            << 2 << 1 << QByteArray("1947") << false
            << "Remote node is NOT an End Device. OTA update not enabled";
        QTest::newRow("868 hardware") << 0 << 1 << QByteArray("1D42") << false
                                      << "Not a ZigBee network. OTA FW update not allowed";
        QTest::newRow("ZigBee hardware, no ZigBee class")
            << 0 << 3 << QByteArray("1E47") << false
            << "Remote node is not a ZigBee node. OTA update not enabled";
        QTest::newRow("no local node") << -1 << 1 << QByteArray("1947") << false
                                       << "No ZigBee local node. OTA update not enabled";
    }
    void fwUploadRule()
    {
        QFETCH(int, localRole);
        QFETCH(int, remoteRole);
        QFETCH(QByteArray, hv);
        QFETCH(bool, allowed);
        QFETCH(QString, verdict);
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
        coretest::LogCapture log;
        b.tab->nodeSelected(node);
        QCOMPARE(b.button("FW Upload")->isEnabled(), allowed);
        QVERIFY(b.button("Get All")->isEnabled());
        // The rule says why, and its verdict is its last line.
        QStringList rule;
        for (const QString& line : log.messages())
            if (line.startsWith(QLatin1String("NodeSettingsWidget")) &&
                (line.contains(QLatin1String("OTA")) || line.contains(QLatin1String("FW update"))))
                rule << line;
        QVERIFY(!rule.isEmpty());
        QVERIFY2(rule.last().endsWith(verdict), qPrintable(rule.join('\n')));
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
        QCOMPARE(aboutLocal.count(), 1);
        QCOMPARE(localDone.count(), 1);
        QCOMPARE(aboutRemote.count(), 1);
        QCOMPARE(remoteDone.count(), 1);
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
        QTRY_COMPARE_WITH_TIMEOUT(b.current("SD"), shown, 10000);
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
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 10000);
        QVERIFY2(b.settle(), "the module's answers stopped");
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
        // as the factory AP: after "RE" the module reads unescaped frames
        config.escaped = false;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = b.startLocal();
        fillValues(node->commandList, [&](QByteArray m, QByteArray v) {
            b.sim->setLocalParameter(m, v);
            return v;
        });
        b.tab->nodeSelected(node);
        b.boxes.script({QMessageBox::Yes});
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
        QTRY_VERIFY_WITH_TIMEOUT(!b.current("ID").isEmpty(), 10000);
        QCOMPARE(countFrames(*b.sim, [](const SimRequest& r) { return isFrame(r, 0x08, "CN"); }),
                 1);

        b.tab->enqueue()->setChecked(true);
        b.sim->clearLog();
        b.press("Write Permanently");
        QVERIFY(b.sim->waitForRequest([](const SimRequest& r) { return isFrame(r, 0x09, "WR"); },
                                      5000));
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 10000);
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
        b.boxes.script({QMessageBox::Yes});
        b.press("Restore All");
        QVERIFY(b.sim->waitForRequest(
            [](const SimRequest& r) { return isFrame(r, 0x08, "RE") && r.parameter.isEmpty(); },
            5000));
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 10000);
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
        QVERIFY2(b.settle(), "the module's answers stopped");
        QVERIFY(b.current("SD").isEmpty());
        QCOMPARE(b.newValue("SD"), QStringLiteral("2"));
        QCOMPARE(b.tab->valueBox()->currentText(), QStringLiteral("2"));
        QCOMPARE(b.sim->requestCount(), logged + 1); // the anchor; no read-back, to B or anyone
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
            QTRY_VERIFY_WITH_TIMEOUT(!b.current(closed).isEmpty(), 10000);
            if (typeMeanwhile)
                QCOMPARE(b.newValue("SD"), QStringLiteral("3"));
        }
    }

    // A slow node with "Software" flow control: requests wait in the queue
    // for the answers before them and still get their values. Whatever does
    // not come (an unanswered command, frames the send queue dropped) is
    // named in one log line, and the bar counts only what was answered.
    void getAllFromSlowNode_data()
    {
        QTest::addColumn<bool>("queueDrops");
        QTest::newRow("queue keeps its frames") << false;
        QTest::newRow("queue drops its late frames") << true;
    }
    void getAllFromSlowNode()
    {
        QFETCH(bool, queueDrops);
        useConfiguration(queueDrops ? dropConf : fastConf); // time-outs of seconds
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
        const QString noAnswer = "No answer from node 0013a20040b00001 to: ";
        QTRY_VERIFY2_WITH_TIMEOUT(!log.messages().filter(noAnswer).isEmpty(),
                                  "Get All did not end naming the unanswered reads", 60000);
        QStringList filled;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (b.current(it.key()) == it.value())
                filled << it.key();
        const QStringList lines = log.messages().filter(noAnswer);
        QCOMPARE(lines.size(), 1);
        const QStringList missing = lines[0].section(": ", 1).split(' ');
        QVERIFY(missing.contains("SD"));
        if (!queueDrops)
            QCOMPARE(missing, QStringList{"SD"});
        QVERIFY(missing.size() + filled.size() >= expected.size());
        for (const QString& m : missing)
            QVERIFY2(!filled.contains(m), qPrintable(m));
        // the bar counts what was answered, not what expired
        QCOMPARE(b.tab->progress()->value(), b.tab->progress()->maximum() - missing.size());
    }

    // "Restore All" resets a whole node: it asks first, naming the node, and
    // for the local module says that its serial settings go back too.
    void restoreAllAsksFirst()
    {
        SimConfig config;
        config.escaped = false; // as the factory AP: the read-backs come
        config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        SettingsBench b(config);
        GenericXBeeNode* remote = b.startWithRemote(SimNode::zigbeeRouter(remoteA, 0x1234, "ROOF"));
        QVERIFY(remote);
        GenericXBeeNode* local = b.network->localNode();
        for (GenericXBeeNode* node : {local, remote}) {
            b.tab->nodeSelected(node);
            b.boxes.clear();
            b.sim->clearLog();
            b.boxes.script({QMessageBox::No});
            b.press("Restore All");
            QCOMPARE(b.boxes.texts().size(), 1);
            const QString question = b.boxes.texts()[0];
            QVERIFY2(question.contains(node->NI) && question.contains(node->address64Text()),
                     qPrintable(question));
            QCOMPARE(question.contains("serial settings"), node == local);
            QVERIFY2(b.settle(), "the module's answers stopped");
            QCOMPARE(b.sim->requestCount(), 1); // the anchor; refused: nothing goes out
            b.sim->clearLog();

            b.boxes.script({QMessageBox::Yes, QMessageBox::Ok});
            b.press("Restore All");
            const quint8 type = node == local ? 0x08 : 0x17;
            QVERIFY(b.sim->waitForRequest(
                [&](const SimRequest& r) { return isFrame(r, type, "RE"); }, 5000));
            QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 20000);
        }
    }

    // After "Restore All" on the local module the read-back "AP" and "BD"
    // (the factory values: API without escaping, 9600 baud) are compared with
    // the open port; a difference, or no answer, is said in a box and in the
    // log. An escaped link loses part of what the module now sends unescaped.
    void restoreAllChecksTheLink_data()
    {
        QTest::addColumn<bool>("escaped");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QStringList>("said"); // empty: nothing to say
        QTest::newRow("as the port") << false << "9600" << true << QStringList();
        QTest::newRow("other speed")
            << false << "115200" << true
            << QStringList{"BD 3 (9600 baud) where the port is open at 115200 baud"};
        QTest::newRow("escaped link") << true << "9600" << true << QStringList{"AP"};
        QTest::newRow("no answer")
            << false << "9600" << false << QStringList{"did not read back AP and BD"};
    }
    void restoreAllChecksTheLink()
    {
        QFETCH(bool, escaped);
        QFETCH(QString, speed);
        QFETCH(bool, answered);
        QFETCH(QStringList, said);
        // An unanswered read expires within seconds; answered ones keep the
        // usual time-out, which a loaded machine cannot outlast.
        if (!answered)
            useConfiguration(fastConf);
        SimConfig config;
        config.escaped = escaped;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        b.port->configurePort(speed, "None", "8", "None", "1");
        if (!answered)
            b.sim->setIgnoredCommands({"AP", "BD"});
        b.tab->nodeSelected(b.startLocal());
        coretest::LogCapture log;
        b.boxes.script({QMessageBox::Yes, QMessageBox::Ok});
        b.press("Restore All");
        if (answered) // unanswered reads leave the bar short of full
            QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(b.boxes.texts().size() == (said.isEmpty() ? 1 : 2), 30000);
        // no second report: an escaped link lost its framing, and with it
        // the anchor's frame, but its report, once made, is the last
        if (!escaped)
            QVERIFY2(b.settle(), "the module's answers stopped");
        QCOMPARE(b.boxes.texts().size(), said.isEmpty() ? 1 : 2);
        const QStringList lines = log.messages().filter("After Restore All");
        QCOMPARE(lines.size(), said.isEmpty() ? 0 : 1);
        for (const QString& part : said) {
            QVERIFY2(b.boxes.texts().last().contains(part), qPrintable(b.boxes.texts().last()));
            QVERIFY(lines[0].contains(part));
            QVERIFY(lines[0].contains("Reopen the port"));
        }
    }

    // Once the read-backs show that the local module no longer speaks the
    // port's settings, reads still out may never be answered (the module
    // misreads or mistimes them): "Restore All" ends there, not when their
    // keys expire 20 to 30 s later; an answer that still comes fills its row.
    void restoreAllEndsOnAChangedLink()
    {
        SimConfig config;
        config.escaped = false;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);                 // open at 115200: the factory BD is 9600
        b.sim->setIgnoredCommands({"DB", "VR"}); // lost on the changed link
        b.tab->nodeSelected(b.startLocal());
        coretest::LogCapture log;
        b.boxes.script({QMessageBox::Yes, QMessageBox::Ok});
        b.press("Restore All");
        // an idle run needs well under a second, an expiry at least 20 s
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 12000);
        QTRY_COMPARE_WITH_TIMEOUT(b.boxes.texts().size(), 2, 5000);
        QVERIFY2(b.boxes.texts()[1].contains("BD 3 (9600 baud) where the port is open at 115200"),
                 qPrintable(b.boxes.texts()[1]));
        QVERIFY(b.current("DB").isEmpty());
        QVERIFY(!b.current("ID").isEmpty());
    }

    // "Enqueue" sends values without applying them: the writes and their
    // read-backs leave the module's queue alone, "Write Permanently" without
    // "Enqueue" applies it.
    void enqueueKeepsTheQueue_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::newRow("local module") << false;
        QTest::newRow("remote node") << true;
    }
    void enqueueKeepsTheQueue()
    {
        QFETCH(bool, remote);
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = remote
                                    ? b.startWithRemote(SimNode::zigbeeRouter(remoteA, 0x1234, "A"))
                                    : b.startLocal();
        QVERIFY(node);
        const quint64 address = remote ? remoteA : localAddress;
        const auto active = [&](const QByteArray& m) { return b.sim->appliedValue(address, m); };
        const QByteArray scBefore = active("SC");
        b.tab->nodeSelected(node);
        b.tab->enqueue()->setChecked(true);
        b.sim->clearLog();
        for (const auto& [mnemonic, value] :
             {std::pair<QString, QString>{"SD", "5"}, std::pair<QString, QString>{"SC", "7FFF"}}) {
            b.choose(mnemonic);
            b.tab->valueBox()->setEditText(value);
            b.press("Set");
            QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 10000);
            // read back, queue untouched
            QTRY_VERIFY_WITH_TIMEOUT(!b.current(mnemonic).isEmpty(), 10000);
        }
        b.choose("ID");
        b.press("Get");
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 10000);
        QCOMPARE(active("SC"), scBefore);
        QCOMPARE(b.sim->queuedValue(address, "SC"), QByteArray("\x7f\xff"));
        // not one frame of these applied the queue
        QCOMPARE(countFrames(*b.sim,
                             [&](const SimRequest& r) {
                                 return r.frameType == 0x08 ||
                                        (r.frameType == 0x17 && (r.options & 0x02));
                             }),
                 0);

        b.tab->enqueue()->setChecked(false);
        b.press("Write Permanently");
        QTRY_COMPARE_WITH_TIMEOUT(active("SC"), QByteArray("\x7f\xff"), 10000);
        QCOMPARE(active("SD"), QByteArray("\x05"));
    }

    // The node list shows the identifier that a read brings back, after
    // "Get", "Get All" and "Restore All" as after "Set".
    void nodeListFollowsReadIdentifier_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("ni");
        QTest::newRow("Get") << "Get"
                             << "RENAMED";
        QTest::newRow("Get All") << "Get All"
                                 << "RENAMED";
        QTest::newRow("Restore All: the factory's empty name") << "Restore All"
                                                               << "";
    }
    void nodeListFollowsReadIdentifier()
    {
        QFETCH(QString, operation);
        QFETCH(QString, ni);
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = b.startWithRemote(SimNode::zigbeeRouter(remoteA, 0x1234, "OLD"));
        QVERIFY(node);
        QTRY_VERIFY_WITH_TIMEOUT(listShows(b.tab->nodeList(), "OLD"), 10000);
        // renamed behind the program's back (or by its factory values)
        b.sim->updateNode(remoteA, [](SimNode& n) { n.ni = "RENAMED"; });
        b.tab->nodeSelected(node);
        b.choose("NI");
        b.boxes.script({QMessageBox::Yes});
        b.press(operation);
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 20000);
        QCOMPARE(b.current("NI"), ni);
        QTRY_VERIFY_WITH_TIMEOUT(!listShows(b.tab->nodeList(), "OLD"), 10000);
        QVERIFY(listShows(b.tab->nodeList(), ni));
        QCOMPARE(node->NI, ni);
    }

    // A read that the node refuses, or that cannot reach the node, is named
    // with its status in one line per operation.
    void failedReadsNamed_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("node unreachable (status 4)") << true;
        QTest::newRow("one command refused (status 3)") << false;
    }
    void failedReadsNamed()
    {
        QFETCH(bool, unreachable);
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = b.startWithRemote(SimNode::zigbeeRouter(remoteA, 0x1234, "A"));
        QVERIFY(node);
        if (unreachable)
            QVERIFY(b.sim->removeNode(remoteA)); // the module answers status 4 for it
        else
            b.sim->updateNode(remoteA, [](SimNode& n) { n.commandStatus.insert("SD", 3); });
        b.tab->nodeSelected(node);
        coretest::LogCapture log;
        QSignalSpy status(b.tab.get(), &ZelVirtualMainWidget::statusMessage);
        b.press("Get All");
        QTRY_VERIFY_WITH_TIMEOUT(b.barFull(), 30000);
        // the line comes with the last answer, which fills the bar
        const QStringList lines =
            log.messages().filter("Reading from node 0013a20040b00001 failed: ");
        QCOMPARE(lines.size(), 1);
        const QString line = lines[0];
        // the status bar says it too
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().value(0).toString(), line.section(" - ", 1));
        if (unreachable) {
            QVERIFY2(line.contains("(status 4: Remote Command Transmission Failed)"),
                     qPrintable(line));
            const QStringList named =
                line.section("failed: ", 1).section(" (status", 0, 0).split(' ');
            QCOMPARE(named.size(), readableCommands(node->commandList).size());
        } else {
            QVERIFY2(line.contains(QRegularExpression("[:;] SD \\(status 3: Invalid Parameter\\)")),
                     qPrintable(line));
        }
        QVERIFY(log.messages().filter("No answer from node").isEmpty());
    }

    // A write that the node refuses, or that cannot reach it, is said in the
    // status bar as in the log, whichever operation wrote it, queued or
    // applied; "New" and the value box keep the value, and a value that the
    // same operation writes without fault says nothing over it.
    void refusedWriteSaid_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("enqueue");
        QTest::addColumn<QString>("refused"); // the command the node refuses
        QTest::addColumn<int>("status");
        QTest::newRow("Set, remote refuses") << "Set" << true << false << "LT" << 3;
        QTest::newRow("Set, remote gone (status 4)") << "Set" << true << false << "LT" << 4;
        QTest::newRow("Set, local refuses, queued") << "Set" << false << true << "LT" << 3;
        QTest::newRow("Set All, local refuses one") << "Set All" << false << false << "LT" << 3;
        QTest::newRow("Set All, remote refuses one, queued")
            << "Set All" << true << true << "LT" << 3;
        QTest::newRow("Write Permanently, remote")
            << "Write Permanently" << true << false << "WR" << 3;
        QTest::newRow("Restore All, remote") << "Restore All" << true << false << "RE" << 3;
    }
    void refusedWriteSaid()
    {
        QFETCH(QString, operation);
        QFETCH(bool, remote);
        QFETCH(bool, enqueue);
        QFETCH(QString, refused);
        QFETCH(int, status);
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = remote
                                    ? b.startWithRemote(SimNode::zigbeeRouter(remoteA, 0x1234, "A"))
                                    : b.startLocal();
        QVERIFY(node);
        const QByteArray command = refused.toLatin1();
        if (status == 4)
            QVERIFY(b.sim->removeNode(remoteA)); // the module cannot deliver to it
        else if (remote)
            b.sim->updateNode(remoteA,
                              [&](SimNode& n) { n.commandStatus.insert(command, quint8(status)); });
        else
            b.sim->setLocalCommandStatus(command, quint8(status));
        b.tab->nodeSelected(node);
        b.tab->enqueue()->setChecked(enqueue);
        const QStringList typed = operation == "Set All" ? QStringList{"SD", "LT"}
                                  : operation == "Set"   ? QStringList{"LT"}
                                                         : QStringList();
        for (const QString& m : typed) {
            b.choose(m);
            b.tab->valueBox()->setEditText("5");
        }
        coretest::LogCapture log;
        QSignalSpy said(b.tab.get(), &ZelVirtualMainWidget::statusMessage);
        b.boxes.script({QMessageBox::Yes});
        b.press(operation);
        QTRY_VERIFY2_WITH_TIMEOUT(b.barFull(), "the operation's answers did not all come", 20000);
        QVERIFY2(b.settle(), "the module's answers stopped");
        const QString line =
            QStringLiteral("Setting %1 failed: %2").arg(refused, commandStatusText(quint8(status)));
        QCOMPARE(log.messages().filter(line).size(), 1);
        // what the reads after a refused "RE" say comes after it
        QVERIFY2(!said.isEmpty(), "nothing reached the status bar");
        const QString shown = said.last().value(0).toString();
        QVERIFY2(shown == line || shown.startsWith(line + ". "), qPrintable(shown));
        if (!typed.isEmpty()) {
            QCOMPARE(b.newValue("LT"), QStringLiteral("5"));
            QCOMPARE(b.tab->valueBox()->currentText(), QStringLiteral("5"));
        }
        if (typed.contains("SD")) // written and read back
            QVERIFY(b.newValue("SD").isEmpty());
    }

    // A "Get All" that the node does not answer, in whole or in part, shows
    // no value of an earlier read as current: the rows it did not confirm are
    // blank, the bar counts only the answers, and the status bar names what
    // did not come, as the log does.
    void unansweredReadsNotShownAsCurrent_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QStringList>("unanswered"); // empty: the node says nothing at all
        QTest::newRow("local module silent") << false << QStringList();
        QTest::newRow("remote node silent") << true << QStringList();
        QTest::newRow("remote node, two commands unanswered") << true << QStringList{"SD", "LT"};
    }
    void unansweredReadsNotShownAsCurrent()
    {
        QFETCH(bool, remote);
        QFETCH(QStringList, unanswered);
        useConfiguration(fastConf); // a request expires within seconds
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = remote
                                    ? b.startWithRemote(SimNode::zigbeeRouter(remoteA, 0x1234, "A"))
                                    : b.startLocal();
        QVERIFY(node);
        const QHash<QString, QString> values =
            fillValues(node->commandList, [&](QByteArray m, QByteArray v) {
                if (remote) {
                    b.sim->updateNode(remoteA, [&](SimNode& n) { n.params.insert(m, v); });
                    return v;
                }
                b.sim->setLocalParameter(m, v);
                return b.sim->localParameter(m);
            });
        b.tab->nodeSelected(node);
        b.press("Get All");
        QTRY_VERIFY2_WITH_TIMEOUT(b.barFull(), "the first Get All was not answered", 20000);
        QCOMPARE(b.current("SD"), values.value("SD"));

        QSet<QByteArray> ignored;
        for (const QString& m : unanswered)
            ignored << m.toLatin1();
        if (!unanswered.isEmpty())
            b.sim->setIgnoredCommands(ignored);
        else if (remote)
            b.sim->updateNode(remoteA, [](SimNode& n) { n.silent = true; });
        else
            b.sim->setMute(true);
        coretest::LogCapture log;
        QSignalSpy said(b.tab.get(), &ZelVirtualMainWidget::statusMessage);
        b.press("Get All");
        const QString prefix =
            QStringLiteral("No answer from node %1 to: ").arg(node->address64Text());
        QTRY_VERIFY2_WITH_TIMEOUT(!log.messages().filter(prefix).isEmpty(),
                                  "Get All did not end naming the unanswered reads", 30000);
        const QString line = log.messages().filter(prefix)[0].section(" - ", 1);
        QVERIFY2(!said.isEmpty(), "nothing reached the status bar");
        QCOMPARE(said.last().value(0).toString(), line);
        QStringList named = line.mid(prefix.size()).split(' ');
        QStringList expected =
            unanswered.isEmpty() ? readableCommands(node->commandList) : unanswered;
        std::sort(named.begin(), named.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(named, expected);
        for (const QString& m : readableCommands(node->commandList)) {
            const bool confirmed = !named.contains(m);
            QVERIFY2(b.current(m).isEmpty() != confirmed,
                     qPrintable(QStringLiteral("%1 shows \"%2\"").arg(m, b.current(m))));
        }
        QCOMPARE(b.tab->progress()->value(), b.tab->progress()->maximum() - named.size());
    }

    // A refused text is quoted by its start when it is long: a pasted page
    // shows as its first 40 characters and its size, in the status bar as in
    // the log; a number of more than 16 digits is said to be too long,
    // whatever range its value would fit.
    void refusedTextSaidShortly_data()
    {
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line"); // <size>: the size of the text in the box
        const QString tooLong = " is too long (at most 16 hexadecimal digits)";
        QTest::newRow("NT of 17 digits") << "NT"
                                         << "0000000000000003C"
                                         << "NT not set: \"0000000000000003C\"" + tooLong;
        QTest::newRow("NT of 100,000 digits")
            << "NT" << QString(100000, '0')
            << "NT not set: \"" + QString(40, '0') + "... (<size> characters)\"" + tooLong;
        QTest::newRow("NI of 100,000 characters, a %2 among them")
            << "NI"
            << "%2" + QString(99998, 'x')
            << "NI not set: \"%2" + QString(38, 'x') +
                   "... (<size> characters)\" is not accepted (range: 0 to 20 string of ASCII "
                   "characters)";
    }
    void refusedTextSaidShortly()
    {
        QFETCH(QString, mnemonic);
        QFETCH(QString, text);
        QFETCH(QString, line);
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        b.tab->nodeSelected(b.startLocal());
        b.choose(mnemonic);
        b.tab->valueBox()->setEditText(text);
        const int size = b.tab->valueBox()->currentText().size();
        QVERIFY(size > 16);
        line.replace("<size>", QString::number(size));
        QVERIFY2(b.tab->valueBox()->toolTip().size() < 200,
                 qPrintable(QString::number(b.tab->valueBox()->toolTip().size())));
        coretest::LogCapture log;
        QSignalSpy said(b.tab.get(), &ZelVirtualMainWidget::statusMessage);
        b.press("Set");
        QVERIFY2(!said.isEmpty(), "nothing reached the status bar");
        QCOMPARE(said.last().value(0).toString(), line);
        QCOMPARE(log.messages().filter(line).size(), 1);
    }

    // When the read-backs of AP and BD are the last answers to come, the
    // changed link they show still ends "Restore All" at once, though the
    // reads still out never come: the bar fills, the rows of those reads show
    // no earlier value, and the reads the module refused are named.
    void restoreAllEndsWhenTheLinkChecksComeLast()
    {
        SimConfig config;
        config.escaped = false;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config); // open at 115200: the factory BD is 9600
        GenericXBeeNode* node = b.startLocal();
        // SD's read goes before AP's and BD's and is refused; all other reads
        // are lost
        QSet<QByteArray> lost = {"CN"};
        for (const QString& m : readableCommands(node->commandList))
            if (m != "AP" && m != "BD" && m != "SD")
                lost << m.toLatin1();
        b.sim->setIgnoredCommands(lost);
        b.sim->setLocalCommandStatus("SD", 3);
        b.tab->nodeSelected(node);
        b.item("ID")->setText(CommandTreeWidgetItem::CurrentColumn, "stale");
        coretest::LogCapture log;
        b.boxes.script({QMessageBox::Yes, QMessageBox::Ok});
        b.press("Restore All");
        // an idle run needs well under a second, an expiry at least 20 s
        QTRY_VERIFY2_WITH_TIMEOUT(b.barFull(), "the changed link did not end Restore All", 12000);
        QTRY_COMPARE_WITH_TIMEOUT(b.boxes.texts().size(), 2, 5000);
        QVERIFY2(b.boxes.texts()[1].contains("BD 3 (9600 baud)"), qPrintable(b.boxes.texts()[1]));
        const QStringList failed = log.messages().filter("Reading from node");
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].endsWith("failed: SD (status 3: Invalid Parameter)"),
                 qPrintable(failed[0]));
        QVERIFY2(b.current("ID").isEmpty(), "a read still out shows a value from before");
    }

    // A typed value outside the command's range stays as typed, is marked
    // where the user types it (under the program's own style sheet, as the
    // pixels show) and is never written, in part or whole; "Set" and "Set All"
    // say why in the status bar as in the log.
    void valueOutsideRangeRefused()
    {
        ProgramStyle style;
        QVERIFY(style.ok);
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        b.tab->nodeSelected(b.startLocal());
        QSignalSpy status(b.tab.get(), &ZelVirtualMainWidget::statusMessage);
        b.choose("SE"); // 0 to 0xFF
        QLineEdit* edit = b.tab->valueBox()->lineEdit();
        QVERIFY(edit);
        QCOMPARE(redPixels(b.tab->valueBox()), 0);
        QTest::keyClicks(edit, "1FF");
        QCOMPARE(edit->text(), QStringLiteral("1FF"));
        QVERIFY(b.newValue("SE").isEmpty());
        QVERIFY2(redPixels(b.tab->valueBox()) > 50, "the refusal is not marked");
        coretest::LogCapture log;
        b.sim->clearLog();
        const QString line = "SE not set: \"1FF\" is not accepted (range: 0-0xFF)";
        for (const char* operation : {"Set", "Set All"}) {
            status.clear();
            b.press(operation);
            QVERIFY2(!status.isEmpty() && status.last().value(0).toString() == line, operation);
        }
        QCOMPARE(log.messages().filter(line).size(), 2);
        // no frame of SE: a read of another command, asked after the
        // presses, is answered with nothing of SE before it
        b.choose("ID");
        QueuedSpy answers(b.port.get(), &PortManager::responseReceived);
        b.press("Get");
        QTRY_VERIFY_WITH_TIMEOUT(answers.count() >= 1, 10000);
        QCOMPARE(countFrames(*b.sim, [](const SimRequest& r) { return r.command == "SE"; }), 0);

        b.choose("SE");
        QTest::keyClicks(edit, "1FF");
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(b.newValue("SE"), QStringLiteral("1F"));
        QCOMPARE(redPixels(b.tab->valueBox()), 0);

        // the mark goes with the row: a category row shows none
        QTest::keyClicks(edit, "F");
        QVERIFY(redPixels(b.tab->valueBox()) > 50);
        b.tab->tree()->setCurrentItem(b.item("SE")->parent());
        QCOMPARE(redPixels(b.tab->valueBox()), 0);
    }

    // A value is judged by what it is: leading zeros do not count against
    // the command's width; values out of range or wider than it are refused.
    // A number goes out as the fewest bytes that hold it.
    void leadingZerosAccepted_data()
    {
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("sent"); // the parameter bytes the module receives
        const QByteArray none;
        QTest::newRow("NT 003C") << "NT"
                                 << "003C" << true << QByteArray("\x3c");
        QTest::newRow("NT 3c") << "NT"
                               << "3c" << true << QByteArray("\x3c");
        QTest::newRow("NT 0000000000000020: 16 digits")
            << "NT"
            << "0000000000000020" << true << QByteArray("\x20");
        QTest::newRow("NT 0000000000000003C: 17 digits") << "NT"
                                                         << "0000000000000003C" << false << none;
        QTest::newRow("NT 00000000000000003C: 18 digits") << "NT"
                                                          << "00000000000000003C" << false << none;
        QTest::newRow("NT 001F: below the range") << "NT"
                                                  << "001F" << false << none;
        QTest::newRow("NT 0100: above the range") << "NT"
                                                  << "0100" << false << none;
        QTest::newRow("SE 00E8") << "SE"
                                 << "00E8" << true << QByteArray("\xe8");
        QTest::newRow("SE 1FF") << "SE"
                                << "1FF" << false << none;
        QTest::newRow("SE 01FF") << "SE"
                                 << "01FF" << false << none;
        QTest::newRow("SC 00007FFF") << "SC"
                                     << "00007FFF" << true << QByteArray("\x7f\xff");
        QTest::newRow("SC 10000") << "SC"
                                  << "10000" << false << none;
        QTest::newRow("ID 0000") << "ID"
                                 << "0000" << true << QByteArray("\x00", 1);
        QTest::newRow("NI 00: text keeps its zeros") << "NI"
                                                     << "00" << true << QByteArray("00");
    }
    void leadingZerosAccepted()
    {
        QFETCH(QString, mnemonic);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, sent);
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        b.tab->nodeSelected(b.startLocal());
        b.choose(mnemonic);
        QTest::keyClicks(b.tab->valueBox()->lineEdit(), text);
        QCOMPARE(b.newValue(mnemonic), accepted ? text : QString());
        if (!accepted)
            return;
        // the module takes it: written, and read back as the value it is
        b.sim->clearLog();
        b.press("Set");
        SimRequest write;
        QVERIFY2(b.sim->waitForRequest(
                     [&](const SimRequest& r) {
                         return isFrame(r, 0x08, mnemonic.toLatin1()) && !r.parameter.isEmpty();
                     },
                     5000, &write),
                 "no write reached the module");
        QCOMPARE(write.parameter, sent);
        // the write's answer fills the bar; the read-back follows it
        QTRY_VERIFY_WITH_TIMEOUT(!b.current(mnemonic).isEmpty(), 10000);
        QVERIFY(b.newValue(mnemonic).isEmpty());
        if (mnemonic != "NI") {
            bool ok = false;
            QCOMPARE(b.current(mnemonic).toULongLong(&ok, 16), text.toULongLong(nullptr, 16));
            QVERIFY(ok);
        }
    }

    // The value box without a command row: a category row or an emptied
    // tree takes no value, and no row's "New" changes, the category row's
    // own column included (it holds a mark of the test's, which a text
    // landing there would replace).
    void valueBoxWithoutCommandRow()
    {
        SimConfig config;
        config.local = SimNode::zigbeeRouter(localAddress, 0, "L");
        SettingsBench b(config);
        GenericXBeeNode* node = b.startLocal();
        b.tab->nodeSelected(node);
        QTreeWidget* tree = b.tab->tree();
        ParameterComboBox* box = b.tab->valueBox();
        const auto newColumn = [tree] {
            QStringList all;
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                all << (*it)->text(CommandTreeWidgetItem::NewColumn);
            return all;
        };
        b.choose("ID");
        box->setEditText("5");
        QCOMPARE(b.newValue("ID"), QStringLiteral("5"));
        QTreeWidgetItem* category = b.item("ID")->parent();
        category->setText(CommandTreeWidgetItem::NewColumn, "mark");
        const QStringList before = newColumn();
        QSignalSpy typed(box, &QComboBox::editTextChanged);
        tree->setCurrentItem(category);
        // the box was emptied: an empty text went out, and reached no row
        QVERIFY(box->currentText().isEmpty());
        QVERIFY(!typed.isEmpty() && typed.last().value(0).toString().isEmpty());
        QCOMPARE(newColumn(), before);
        emit box->closedOptionChosen("3");
        box->setEditText("7");
        QCOMPARE(newColumn(), before);

        b.tab->resetCommandTree(); // no row at all
        box->setEditText("8");
        emit box->closedOptionChosen("1");
        QCOMPARE(typed.last().value(0).toString(), QStringLiteral("8"));
        // the rebuilt tree starts clean and takes its own row's value
        b.tab->nodeSelected(node);
        QVERIFY(newColumn().filter(QRegularExpression(".")).isEmpty());
        b.choose("ID");
        box->setEditText("6");
        QCOMPARE(b.newValue("ID"), QStringLiteral("6"));
    }

    // A 0x97 answer counts only from the node asked: a third node that
    // answers with the same frame id and command is not shown.
    void answerOfAnotherNodeIgnored()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        b.sim->addNode(SimNode::zigbeeRouter(remoteA, 0x1111, "A"));
        b.sim->addNode(SimNode::zigbeeRouter(remoteB, 0x2222, "B"));
        b.startLocal();
        const QList<GenericXBeeNode*> nodes = b.discover(2);
        QVERIFY(nodes.size() == 2 && nodes[0]);
        // A says nothing; B answers in its place
        b.sim->updateNode(remoteA, [](SimNode& n) { n.silent = true; });
        b.sim->setRemoteAtHook([](const SimRequest& r) {
            if (r.dest64 != remoteA)
                return QList<QByteArray>();
            return QList<QByteArray>{
                qvsim::wire::remoteAtResponse(r.frameId, remoteB, 0x2222, r.command, 0, "\x06")};
        });
        b.tab->nodeSelected(nodes[0]);
        b.choose("SD");
        coretest::LogCapture log;
        QueuedSpy answers(b.port.get(), &PortManager::responseReceived);
        b.press("Get");
        QTRY_VERIFY_WITH_TIMEOUT(answers.count() >= 1, 10000);
        QVERIFY2(b.settle(), "the module's answers stopped");
        QVERIFY(b.current("SD").isEmpty());
        QVERIFY(!b.barFull());
        QCOMPARE(log.messages().filter("Answer to SD from an unexpected node dropped").size(), 1);
    }

    // The whole tab is disabled while a node discovery runs in the AT
    // command mode, and enabled again when it ends.
    void disabledDuringAtDiscovery()
    {
        SimConfig config;
        config.firmware = SimConfig::AtFirmware;
        config.strictGuardTime = false;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L", true);
        SettingsBench b(config);
        b.sim->addNode(SimNode::zigbeeRouter(remoteA, 0x1234, "A", true));
        b.sim->setDiscoverySpreadMs(400);
        b.tab->nodeSelected(b.startLocal());
        QVERIFY(b.tab->isEnabled());
        QueuedSpy discovering(b.port.get(), &PortManager::inNetworkDiscoveryInAtMode);
        b.network->networkDiscovery();
        QTRY_VERIFY_WITH_TIMEOUT(!b.tab->isEnabled(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(b.tab->isEnabled(), 30000);
        // one discovery: disabled once, enabled once
        QList<bool> states;
        for (const QVariantList& call : discovering)
            states << call.value(0).toBool();
        QCOMPARE(states, QList<bool>({true, false}));
        QVERIFY(b.button("Get All")->isEnabled());
    }

    // A network reset clears the tab when a remote node was selected, and
    // leaves the local module's tree alone.
    void networkResetClearsRemoteNode()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        QVERIFY(b.startWithRemote(SimNode::zigbeeRouter(remoteA, 0x1234, "A")));
        b.tab->nodeSelected(b.network->localNode());
        b.network->resetNetwork();
        QVERIFY(b.button("Get All")->isEnabled());
        QVERIFY(b.tab->tree()->topLevelItemCount() > 0);

        const QList<GenericXBeeNode*> nodes = b.discover(1);
        QVERIFY(!nodes.isEmpty() && nodes[0]);
        b.tab->nodeSelected(nodes[0]);
        QVERIFY(b.button("Get All")->isEnabled());
        b.network->resetNetwork();
        QVERIFY(!b.button("Get All")->isEnabled());
        QCOMPARE(b.tab->tree()->topLevelItemCount(), 0);
    }

    // Without a selected node every button says so and sends nothing.
    void selectNodeFirst()
    {
        SimConfig config;
        SettingsBench b(config);
        QStringList expected;
        for (const char* slot :
             {"getPressed", "getAllPressed", "setPressed", "setAllPressed", "restorePressed",
              "restoreAllPressed", "writePermanentlyPressed"}) {
            b.boxes.script({QMessageBox::Close});
            QVERIFY(QMetaObject::invokeMethod(b.tab.get(), slot));
            expected << "Select a node first";
        }
        QCOMPARE(b.boxes.texts(), expected);
        QVERIFY2(b.settle(), "the module's answers stopped");
        QCOMPARE(b.sim->requestCount(), 1); // the anchor alone
    }

    // A refused update or recovery leaves its line in the log.
    void refusedUpdatesLogged()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "L");
        SettingsBench b(config);
        b.tab->nodeSelected(b.startLocal());
        coretest::LogCapture log;
        b.boxes.script({QMessageBox::No});
        b.press("FW Upload");
        QCOMPARE(log.messages().filter("Update Rejected").size(), 1);

        // the port dialog of a recovery is closed without a choice
        QTimer closer;
        connect(&closer, &QTimer::timeout, [] {
            if (auto* d =
                    qobject_cast<FWUpdatePortParametersDialog*>(QApplication::activeModalWidget()))
                d->reject();
        });
        closer.start(5);
        b.boxes.script({QMessageBox::Yes});
        b.tab->firmwareUpdater()->recoverFirmware();
        QCOMPARE(log.messages().filter("Recovery Rejected").size(), 1);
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
