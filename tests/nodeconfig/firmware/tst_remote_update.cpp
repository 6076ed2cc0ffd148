// The over-the-air update against the simulated ZigBee network on a
// pseudo-terminal (escaped API): the real port manager, node list and
// application manager, the network's bootloader on cluster 0x71FE.
#include "FirmwareTestUtil.h"
#include "SimOtaNetwork.h"
#include "app/portpage/MessageBoxAnswerer.h"
#include "core/testutil/CoreTestUtil.h"
#include "core/testutil/ShardedMain.h"
#include "network/GenericXBeeNode.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"
#include "network/model/CatalogueFixture.h"
#include "nodeconfig/RemoteNodeFirmwareUpdater.h"
#include "shell/ApplicationManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>
#include <algorithm>

using Lie = std::function<void(qvsim::SimOtaNetwork&)>;
Q_DECLARE_METATYPE(Lie)
using OtaFault =
    std::function<void(qvsim::SimOtaNetwork&, qvsim::SimulatedModule&, MessageBoxAnswerer&)>;
Q_DECLARE_METATYPE(OtaFault)
using SimFault = std::function<void(qvsim::SimulatedModule&)>;
Q_DECLARE_METATYPE(SimFault)

using namespace qvsim;
using namespace fwtest;

namespace
{

const quint64 localAddress = 0x0013A20040000001ULL;
const quint64 updaterAddress = 0x0013A20040000010ULL; // router 0x1111
const quint64 routerAddress = 0x0013A20040000020ULL;  // router 0x2222 behind it
const quint64 deviceAddress = 0x0013A20040000030ULL;  // end device, parent: the local node
const quint64 coordinatorAddress = 0x0013A20040000040ULL;
const quint64 strayAddress = 0x0013A20040000050ULL;    // orphan end device, parent 0x7777
const quint64 thirdAddress = 0x0013A20040000060ULL;    // a router that plays no part
const quint64 childAddress = 0x0013A20040000070ULL;    // end device, parent: the updater 0x1111
const quint64 strangerAddress = 0x0013A200400000F0ULL; // no node of the network: never listed

QByteArray bytes64(quint64 address)
{
    QByteArray b;
    for (int i = 7; i >= 0; --i)
        b.append(char(address >> (8 * i)));
    return b;
}

SimNode withParams(SimNode node, const QByteArray& power)
{
    node.params.insert("#P", QByteArray::fromHex(power));
    node.params.insert("DH", QByteArray::fromHex("00000000"));
    node.params.insert("DL", QByteArray::fromHex("0000fffe"));
    return node;
}

// The closing line of a failed update; `updater`: the updater node's name
// and address where the lines before it speak of the updater.
QString whatNext(const QString& updater = QString())
{
    const QString next = "The target node has left the node list: run Network > \"Network "
                         "Discovery\", then update it again.";
    return updater.isEmpty() ? next : next + " The updater node is " + updater + '.';
}

const QString notCompleted = QStringLiteral("Firmware update not completed.");

// A second coordinator (another network's, as discovery may list it), off
// the local coordinator's 16-bit address.
SimNode coordinatorAt(quint16 address16)
{
    SimNode node = SimNode::zigbeeCoordinator(coordinatorAddress, "COORD");
    node.address16 = address16;
    return node;
}

} // namespace

class TestRemoteUpdate : public QObject
{
    Q_OBJECT
    std::unique_ptr<CatalogueFixture> catalogue;
    std::unique_ptr<SimulatedModule> sim;
    std::unique_ptr<PortManager> port;
    std::unique_ptr<NetworkManager> network;
    std::unique_ptr<ApplicationManager> interpreter;
    std::unique_ptr<FWUpdater> updater;
    QMutex recordMutex;
    QStringList recordedLines;
    int endCount = 0;
    int ended = 0; // end signals when the last update was over
    std::unique_ptr<SimOtaNetwork> otaNetwork;
    QStringList lines;
    QTemporaryDir files;

    SimOtaNetwork& ota() { return *otaNetwork; }

    // `withChild`: an end device behind a remote router joins the network
    // (only where it is needed: it moves the frame ids the encoder's vectors hold).
    void start(bool withChild)
    {
        otaNetwork = std::make_unique<SimOtaNetwork>();
        SimConfig cfg;
        cfg.escaped = true;
        cfg.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        sim = std::make_unique<SimulatedModule>(cfg);
        sim->setLocalParameter("AR", QByteArray(1, char(0xFF)));
        sim->setLocalParameter("DH", QByteArray::fromHex("00000000"));
        sim->setLocalParameter("DL", QByteArray::fromHex("0000ffff"));
        sim->addNode(withParams(SimNode::zigbeeRouter(updaterAddress, 0x1111, "UPDATER"), "0003"));
        sim->addNode(withParams(SimNode::zigbeeRouter(routerAddress, 0x2222, "ROUTER"), "0007"));
        sim->addNode(
            withParams(SimNode::zigbeeEndDevice(deviceAddress, 0x3333, "DEVICE", 0x0000), "000a"));
        sim->addNode(withParams(coordinatorAt(0x4444), "0007"));
        sim->addNode(
            withParams(SimNode::zigbeeEndDevice(strayAddress, 0x5555, "STRAY", 0x7777), "0007"));
        sim->addNode(withParams(SimNode::zigbeeRouter(thirdAddress, 0x6666, "THIRD"), "0007"));
        if (withChild)
            sim->addNode(withParams(SimNode::zigbeeEndDevice(childAddress, 0x8888, "CHILD", 0x1111),
                                    "0007"));
        ota().install(*sim);
        ota().setRouteRecord(true, {0x1111});

        port = std::make_unique<PortManager>(0, true);
        QVERIFY(port->port->openPort(sim->slavePath()) >= 0);
        port->configurePort("115200", "Software", "8", "None", "1");
        port->setAPIEscapeEnabled(true);
        port->startThreads();
        network = std::make_unique<NetworkManager>(port.get());
        interpreter = std::make_unique<ApplicationManager>(port.get(), network.get());
        port->setATmode(false);
        QVERIFY(network->initializeNetwork("LOCAL", bytes64(localAddress).toHex(), "21A7", "1947",
                                           false));
        quint8 coordinator16[2] = {0, 0};
        network->localNode()->setAddress16(coordinator16);
        network->networkDiscovery();
        QTRY_COMPARE_WITH_TIMEOUT(network->numberOfRemoteNodes(), withChild ? 7 : 6, 20000);
        updater = std::make_unique<FWUpdater>(port.get(), network.get(), interpreter.get());
        // Recorded in the update thread itself, under a mutex; read after
        // the thread was waited for.
        connect(
            updater.get(), &FWUpdater::remoteNodeFirmwareUpdated, this,
            [this](GenericXBeeNode*) {
                QMutexLocker locker(&recordMutex);
                ++endCount;
            },
            Qt::DirectConnection);
        connect(
            updater->remoteThread(), &RemoteNodeFirmwareUpdater::logLine, this,
            [this](QString text, bool shown, MessageLogger::LogType) {
                QMutexLocker locker(&recordMutex);
                if (shown)
                    recordedLines << text;
            },
            Qt::DirectConnection);
    }

    GenericXBeeNode* node(quint64 address)
    {
        const QByteArray b = bytes64(address);
        return network->nodeByAddress64(reinterpret_cast<const quint8*>(b.constData()));
    }

    // Runs the update of `address` with a file of `size` bytes to its end.
    void update(quint64 address, int size, int timeoutMs = 60000)
    {
        updater->targetNode = node(address);
        QVERIFY(updater->targetNode);
        updater->firmwareFileName = files.filePath("ota.ebl");
        QVERIFY(writeFile(updater->firmwareFileName, everyByteValue(size)));
        {
            QMutexLocker locker(&recordMutex);
            recordedLines.clear();
        }
        lines.clear(); // a run that does not end leaves no lines of an earlier one
        QVERIFY(updater->startRemoteUpdate());
        QVERIFY2(waitUntil([this]() { return !updater->updateRunning(); }, timeoutMs),
                 notEndedWithin(timeoutMs).constData());
        QVERIFY2(threadsEnded(*updater), threadStillRuns());
        QMutexLocker locker(&recordMutex);
        lines = recordedLines;
        ended = endCount;
    }

    // Starts the update of `target` with a file of `size` bytes; finishUpdate
    // waits for its end and takes the lines it showed.
    bool beginUpdate(GenericXBeeNode* target, int size)
    {
        updater->targetNode = target;
        updater->firmwareFileName = files.filePath("ota.ebl");
        {
            QMutexLocker locker(&recordMutex);
            recordedLines.clear();
        }
        return writeFile(updater->firmwareFileName, everyByteValue(size)) &&
               updater->startRemoteUpdate();
    }
    bool finishUpdate(int timeoutMs = 60000)
    {
        if (!waitUntil([this]() { return !updater->updateRunning(); }, timeoutMs)) {
            qWarning("%s", notEndedWithin(timeoutMs).constData());
            return false;
        }
        if (!threadsEnded(*updater)) {
            qWarning("%s", threadStillRuns());
            return false;
        }
        QMutexLocker locker(&recordMutex);
        lines = recordedLines;
        ended = endCount;
        return true;
    }
    // True once the module received a request that `match` accepts.
    bool received(const std::function<bool(const SimRequest&)>& match)
    {
        const QList<SimRequest> all = sim->requests();
        return std::any_of(all.begin(), all.end(), match);
    }
    // An AT command with a parameter (a write) sent to `address` (0: the local module).
    static std::function<bool(const SimRequest&)> writeOf(const QByteArray& command,
                                                          quint64 address = 0)
    {
        return [command, address](const SimRequest& r) {
            const bool local = r.frameType == 0x08 || r.frameType == 0x09;
            return r.kind == SimRequest::ApiFrame && r.command == command &&
                   !r.parameter.isEmpty() &&
                   (address == 0 ? local : r.frameType == 0x17 && r.dest64 == address);
        };
    }
    // A remote AT command to `address`, read or write.
    static std::function<bool(const SimRequest&)> requestOf(const QByteArray& command,
                                                            quint64 address)
    {
        return [command, address](const SimRequest& r) {
            return r.kind == SimRequest::ApiFrame && r.frameType == 0x17 && r.command == command &&
                   r.dest64 == address;
        };
    }

    // The alive connection is back, once.
    bool aliveConnectedOnce()
    {
        const bool first = disconnect(port.get(), &PortManager::remoteNodeAlive, network.get(),
                                      &NetworkManager::managePortManagerRemoteNodeAlive);
        const bool second = disconnect(port.get(), &PortManager::remoteNodeAlive, network.get(),
                                       &NetworkManager::managePortManagerRemoteNodeAlive);
        connect(port.get(), &PortManager::remoteNodeAlive, network.get(),
                &NetworkManager::managePortManagerRemoteNodeAlive);
        return first && !second;
    }

    QString boxText() const { return updater->progress()->labelText(); }

    // The values the module and the updater hold now.
    QByteArray localValue(const char* command) { return sim->localParameter(command); }
    QByteArray remoteValue(quint64 address, const char* command)
    {
        for (const SimNode& n : sim->nodes())
            if (n.address64 == address)
                return n.params.value(command);
        return QByteArray();
    }

private slots:
    void initTestCase()
    {
        useDefaultConfiguration();
        catalogue = std::make_unique<CatalogueFixture>();
        const QString body = "[ID][0][PAN ID][E;0-FF][Pan]\n";
        catalogue->write("zb/c.mxi", CatalogueFixture::header("ZB", "0x19", "21A7", "C") + body);
        catalogue->write("zb/r.mxi", CatalogueFixture::header("ZB", "0x19", "23A7", "R") + body);
        catalogue->write("zb/e.mxi", CatalogueFixture::header("ZB", "0x19", "29A7", "E") + body);
        QVERIFY(atCommandList::initializeCommandLists());
    }
    void init() { start(QTest::currentTestFunction() == QLatin1String("everyUpdaterKind")); }
    void cleanup()
    {
        // Bounded: a thread that waits for ever (a wait no answer ends) is
        // stopped, and the test fails instead of holding the run. After a
        // failed test it is stopped at once: what it does next is not looked at.
        if (updater && QTest::currentTestFailed())
            requestStop(*updater);
        const bool ended = !updater || threadsEnded(*updater);
        endCount = 0;
        updater.reset();
        interpreter.reset();
        network.reset();
        if (port)
            port->stopThreads();
        port.reset();
        sim.reset();
        otaNetwork.reset();
        QVERIFY2(ended, threadStillRuns());
    }

    void endDeviceBehindTheLocalNode();
    void routerThroughAHop();
    void everyUpdaterKind_data();
    void everyUpdaterKind();
    void refusedTargets_data();
    void refusedTargets();
    void failures_data();
    void failures();
    void unlistedFirstHopChangesNothing();
    void everyFailureShowsItsBox();
    void repliesNotFromTheUpdaterAboutTheTarget_data();
    void repliesNotFromTheUpdaterAboutTheTarget();
    void framesMatchAnIndependentEncoder();
    void unusableFileRefused_data();
    void unusableFileRefused();
    void fileChangedAfterTheStart_data();
    void fileChangedAfterTheStart();
    void progressMaximum_data();
    void progressMaximum();
    void noUpdaterForATargetWithoutRole_data();
    void noUpdaterForATargetWithoutRole();
    void failedReadsChangeNothing_data();
    void failedReadsChangeNothing();
    void restoresCheckTheirStatus_data();
    void restoresCheckTheirStatus();
    void thirdNodesAreNotBelieved();
    void echoesOfAThirdNodeQualifyNothing();
    void lowPowerAnswerBeforeTheWait();
    void bootloaderRepliesLoggedOnce();
    void bootloaderRepliesLoggedAsTheirFramesNameThem_data();
    void bootloaderRepliesLoggedAsTheirFramesNameThem();
    void everyBootloaderReplyLoggedBySender_data();
    void everyBootloaderReplyLoggedBySender();
};

// The parent is the local module: no updater qualification, DH/DL set on the
// local module and restored, 64-byte blocks, the EOT, "Finished!".
void TestRemoteUpdate::endDeviceBehindTheLocalNode()
{
    ota().setTarget(deviceAddress, 0x3333);
    ota().setUpdater(localAddress, 0x0000);
    const QByteArray dh = localValue("DH"), dl = localValue("DL");

    update(deviceAddress, 300);

    QCOMPARE(ota().queries(), 1);
    QCOMPARE(ota().image(), everyByteValue(300));
    QCOMPARE(ota().blockNumbers(), QList<int>({1, 2, 3, 4, 5}));
    QCOMPARE(ota().eotCount(), 1);
    QVERIFY2(lines.contains("Updater Node corresponds to Source Node. No need to qualify it."),
             qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QStringLiteral("Finished!"));
    QCOMPARE(ended, 1);
    QVERIFY(aliveConnectedOnce());
    QCOMPARE(localValue("DH"), dh);
    QCOMPARE(localValue("DL"), dl);
}

// A router target: AR set to 1 and restored, the route record names the
// updater, both qualified, DH/DL set queued on the remote updater and restored.
void TestRemoteUpdate::routerThroughAHop()
{
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    ota().setRepliesAsOtaStatus(true);
    const QByteArray dh = remoteValue(updaterAddress, "DH");
    const QByteArray dl = remoteValue(updaterAddress, "DL");

    update(routerAddress, 130);

    QCOMPARE(ota().image(), everyByteValue(130));
    QCOMPARE(ota().blockNumbers(), QList<int>({1, 2, 3}));
    QVERIFY2(lines.contains("Different Updater Node and Source Node"),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("Qualifying the updater..."));
    QCOMPARE(lines.last(), QStringLiteral("Finished!"));
    QCOMPARE(localValue("AR"), QByteArray(1, char(0xFF)));
    QCOMPARE(remoteValue(updaterAddress, "DH"), dh);
    QCOMPARE(remoteValue(updaterAddress, "DL"), dl);
    // AR went to 1 and back; DH/DL were set queued (options 0x00) to the target.
    QList<QByteArray> arWrites;
    QList<SimRequest> dhSets;
    for (const SimRequest& r : sim->requests()) {
        if (r.kind == SimRequest::ApiFrame && r.frameType == 0x08 && r.command == "AR" &&
            !r.parameter.isEmpty())
            arWrites << r.parameter;
        if (r.kind == SimRequest::ApiFrame && r.frameType == 0x17 && r.command == "DH" &&
            r.dest64 == updaterAddress && r.parameter == bytes64(routerAddress).left(4))
            dhSets << r;
    }
    QCOMPARE(arWrites, QList<QByteArray>({QByteArray(1, 0x01), QByteArray(1, char(0xFF))}));
    QCOMPARE(dhSets.size(), 1);
    QCOMPARE(int(dhSets.first().options), 0x00);
    QCOMPARE(ended, 1);
    QVERIFY(aliveConnectedOnce());
}

void TestRemoteUpdate::everyUpdaterKind_data()
{
    QTest::addColumn<quint64>("target");
    QTest::addColumn<int>("target16");
    QTest::addColumn<quint64>("updaterNode");
    QTest::addColumn<int>("updater16");
    QTest::addColumn<bool>("otaStatus"); // the module reports the replies as 0xA0
    const struct {
        const char* name;
        quint64 target;
        int target16;
        quint64 updater;
        int updater16;
    } kinds[] = {
        {"end device, local parent", deviceAddress, 0x3333, localAddress, 0x0000},
        {"end device, remote parent", childAddress, 0x8888, updaterAddress, 0x1111},
        {"router through a route record", routerAddress, 0x2222, updaterAddress, 0x1111},
    };
    for (const auto& k : kinds)
        for (bool a0 : {false, true})
            QTest::addRow("%s, %s", k.name, a0 ? "0xA0" : "0x91")
                << k.target << k.target16 << k.updater << k.updater16 << a0;
}

// Whichever way the updater was chosen, its replies are taken, in either
// form the module may report them; the updater is left as it was.
void TestRemoteUpdate::everyUpdaterKind()
{
    QFETCH(quint64, target);
    QFETCH(int, target16);
    QFETCH(quint64, updaterNode);
    QFETCH(int, updater16);
    QFETCH(bool, otaStatus);
    ota().setTarget(target, quint16(target16));
    ota().setUpdater(updaterNode, quint16(updater16));
    ota().setRepliesAsOtaStatus(otaStatus);
    const bool local = updaterNode == localAddress;
    auto updaterValue = [&](const char* command) {
        return local ? localValue(command) : remoteValue(updaterNode, command);
    };
    const QByteArray dh = updaterValue("DH"), dl = updaterValue("DL");

    update(target, 130);

    QVERIFY2(lines.last() == QLatin1String("Finished!"), qPrintable(lines.join('\n')));
    QCOMPARE(ota().image(), everyByteValue(130));
    QCOMPARE(ota().blockNumbers(), QList<int>({1, 2, 3}));
    QCOMPARE(updaterValue("DH"), dh);
    QCOMPARE(updaterValue("DL"), dl);
    QCOMPARE(localValue("AR"), QByteArray(1, char(0xFF)));
    QCOMPARE(ended, 1);
}

void TestRemoteUpdate::refusedTargets_data()
{
    QTest::addColumn<quint64>("target");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("coordinator") << coordinatorAddress << "Firmware update not completed.";
    QTest::newRow("end device whose parent is not listed")
        << strayAddress << "Firmware update not completed.";
}

// Nothing is sent to a refused target, and the tabs still resume.
void TestRemoteUpdate::refusedTargets()
{
    QFETCH(quint64, target);
    QFETCH(QString, lastLine);
    const int before = sim->requestCount();
    update(target, 200);
    QCOMPARE(lines.last(), lastLine);
    const QString why =
        target == coordinatorAddress ? "Target node is a Coordinator" : "No updater node found.";
    QVERIFY(lines.contains(why));
    // The box says why, not only that it ended, and what to do next.
    QVERIFY2(boxText().contains(why) && boxText().endsWith(lastLine + '\n' + whatNext()),
             qPrintable(boxText()));
    if (target == strayAddress) // the parent that would be the updater, and how to list it
        for (const QString& line : {QStringLiteral("The target's parent is node 7777, which is "
                                                   "not listed."),
                                    QStringLiteral("A Network Discovery lists it again; then "
                                                   "update again.")})
            QVERIFY2(boxText().contains(line), qPrintable(boxText()));
    QCOMPARE(ended, 1);
    QVERIFY(aliveConnectedOnce());
    for (const SimRequest& r : sim->requests().mid(before))
        QVERIFY(r.frameType != 0x11 && r.frameType != 0x17);
}

void TestRemoteUpdate::failures_data()
{
    using Fault = std::function<void(SimOtaNetwork&, SimulatedModule&, MessageBoxAnswerer&)>;
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("line");  // a line the run must show
    QTest::addColumn<bool>("finished"); // "Finished!" at the end
    // The updater as the closing line names it (empty: not named).
    QTest::addColumn<QString>("updaterNamed");
    const QString updater = "UPDATER (0013a20040000010)";
    QTest::newRow("no route record") << Fault([](SimOtaNetwork& o, SimulatedModule&,
                                                 MessageBoxAnswerer&) { o.setRouteRecord(false); })
                                     << "Timeout expired." << false << QString();
    QTest::newRow("8 echoes of 10 (slow: 18 s)")
        << Fault([](SimOtaNetwork& o, SimulatedModule& s, MessageBoxAnswerer&) {
               s.updateNode(routerAddress, [](SimNode& n) { n.loopback = false; });
               o.setEchoes(routerAddress, 8);
           })
        << "Timeout expired." << false << updater;
    QTest::newRow("low power answered No")
        << Fault([](SimOtaNetwork&, SimulatedModule& s, MessageBoxAnswerer& boxes) {
               s.updateNode(routerAddress,
                            [](SimNode& n) { n.params.insert("#P", QByteArray::fromHex("0004")); });
               boxes.script({QMessageBox::No});
           })
        << "Aborting..." << false << QString();
    QTest::newRow("first ACK dropped, resend acknowledged")
        << Fault([](SimOtaNetwork& o, SimulatedModule&, MessageBoxAnswerer&) {
               o.setAckFault(2, SimOtaNetwork::DropFirst);
           })
        << "Finished!" << true << QString();
    QTest::newRow("both ACKs dropped")
        << Fault([](SimOtaNetwork& o, SimulatedModule&, MessageBoxAnswerer&) {
               o.setAckFault(2, SimOtaNetwork::DropBoth);
           })
        << "Timeout expired. Aborting" << false << QString();
    QTest::newRow("no R to the query")
        << Fault([](SimOtaNetwork& o, SimulatedModule&, MessageBoxAnswerer&) {
               o.setAnswerQuery(false);
           })
        << "Temptatively sending an EOT to reboot the node." << false << QString();
}

// Every end leaves AR, DH and DL as they were, emits the end signal once and
// puts the alive connection back. A failed end says, last, what to do next
// (the target has left the node list), naming the updater where the lines
// before speak of it; the message log has that line too.
void TestRemoteUpdate::failures()
{
    using Fault = std::function<void(SimOtaNetwork&, SimulatedModule&, MessageBoxAnswerer&)>;
    QFETCH(Fault, fault);
    QFETCH(QString, line);
    QFETCH(bool, finished);
    QFETCH(QString, updaterNamed);
    MessageBoxAnswerer boxes;
    coretest::LogCapture log;
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    fault(ota(), *sim, boxes);
    const QByteArray dh = remoteValue(updaterAddress, "DH");
    const QByteArray dl = remoteValue(updaterAddress, "DL");

    update(routerAddress, 200, 90000);

    QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last() == QLatin1String("Finished!"), finished);
    if (finished) {
        QCOMPARE(ota().image(), everyByteValue(200));
        QCOMPARE(boxText(), QStringLiteral("Finished!"));
        QCOMPARE(log.messages().filter("has left the node list").size(), 0);
    } else { // the reason stays on the box above the closing lines
        const QString next = whatNext(updaterNamed);
        QVERIFY2(boxText().contains(line) && boxText().endsWith('\n' + notCompleted + '\n' + next),
                 qPrintable(boxText()));
        QCOMPARE(log.messages().filter(next).size(), 1);
    }
    QCOMPARE(ended, 1);
    QVERIFY(aliveConnectedOnce());
    QCOMPARE(localValue("AR"), QByteArray(1, char(0xFF)));
    QCOMPARE(remoteValue(updaterAddress, "DH"), dh);
    QCOMPARE(remoteValue(updaterAddress, "DL"), dl);
}

// A router updated earlier left the list (as after every update); the route
// to a router behind it still names it. Without a listed updater the target
// is not touched: AR goes back, nothing else is sent, the box names the hop.
void TestRemoteUpdate::unlistedFirstHopChangesNothing()
{
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    network->removeRemoteNode(node(updaterAddress));
    const int before = sim->requestCount();

    update(routerAddress, 200);

    QCOMPARE(localValue("AR"), QByteArray(1, char(0xFF)));
    QStringList remoteCommands;
    for (const SimRequest& r : sim->requests().mid(before)) {
        QVERIFY2(r.frameType != 0x11, "an explicit frame was sent");
        if (r.frameType == 0x17)
            remoteCommands << QString::fromLatin1(r.command);
    }
    QCOMPARE(remoteCommands, QStringList({"SH"}));
    const QString hop = "The route to the target goes through node 1111, which is not listed.";
    const QString discovery = "A Network Discovery lists it again; then update again.";
    QVERIFY2(lines.contains(hop) && lines.contains(discovery), qPrintable(lines.join('\n')));
    QVERIFY2(boxText().contains(hop) && boxText().contains(discovery), qPrintable(boxText()));
    QCOMPARE(lines.last(), QStringLiteral("Firmware update not completed."));
    QCOMPARE(ended, 1);
    QVERIFY(aliveConnectedOnce());
}

// Each update shows its box, also after "OK" closed the one before.
void TestRemoteUpdate::everyFailureShowsItsBox()
{
    QProgressDialog* box = updater->progress();
    auto* ok = box->findChild<QPushButton*>();
    QVERIFY(ok && ok->text() == QLatin1String("OK"));
    for (int round = 1; round <= 3; ++round) {
        update(coordinatorAddress, 200);
        QTRY_VERIFY2_WITH_TIMEOUT(
            box->isVisible(),
            qPrintable(QString("round %1: the refused update showed no box").arg(round)), 20000);
        QVERIFY2(boxText().contains("Target node is a Coordinator"), qPrintable(boxText()));
        ok->click();
        QVERIFY(!box->isVisible());
    }
}

void TestRemoteUpdate::repliesNotFromTheUpdaterAboutTheTarget_data()
{
    using Lie = std::function<void(SimOtaNetwork&)>;
    QTest::addColumn<quint64>("target");
    QTest::addColumn<Lie>("lie");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<int>>("blocks");
    const QList<int> blockSentTwice{1, 1};
    QTest::newRow("third node names itself") << deviceAddress << Lie([](SimOtaNetwork& o) {
        o.setThirdNodeAcks(thirdAddress, 0x6666);
        o.setAckFault(1, SimOtaNetwork::DropBoth);
    }) << "Timeout expired. Aborting" << blockSentTwice;
    QTest::newRow("third node names the target, end device")
        << deviceAddress << Lie([](SimOtaNetwork& o) {
               o.setThirdNodeAcks(thirdAddress, 0x6666, deviceAddress);
               o.setAckFault(1, SimOtaNetwork::DropBoth);
           })
        << "Timeout expired. Aborting" << blockSentTwice;
    QTest::newRow("third node names the target, router (0xA0 from the updater)")
        << routerAddress << Lie([](SimOtaNetwork& o) {
               o.setRepliesAsOtaStatus(true);
               o.setThirdNodeAcks(thirdAddress, 0x6666, routerAddress);
               o.setAckFault(1, SimOtaNetwork::DropBoth);
           })
        << "Timeout expired. Aborting" << blockSentTwice;
    QTest::newRow("the updater's 0xA0 names another target")
        << routerAddress << Lie([](SimOtaNetwork& o) {
               o.setRepliesAsOtaStatus(true);
               o.setRepliesName(thirdAddress);
           })
        << "Temptatively sending an EOT to reboot the node." << QList<int>();
}

// A bootloader reply counts only when the updater sends it and it names the
// target; the rest ends no wait, so the run never claims blocks the target
// did not take.
void TestRemoteUpdate::repliesNotFromTheUpdaterAboutTheTarget()
{
    using Lie = std::function<void(SimOtaNetwork&)>;
    QFETCH(quint64, target);
    QFETCH(Lie, lie);
    QFETCH(QString, line);
    QFETCH(QList<int>, blocks);
    const bool router = target == routerAddress;
    ota().setTarget(target, router ? 0x2222 : 0x3333);
    ota().setUpdater(router ? updaterAddress : localAddress, router ? 0x1111 : 0x0000);
    lie(ota());

    update(target, 100, 60000);

    QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QStringLiteral("Firmware update not completed."));
    QCOMPARE(ota().blockNumbers(), blocks);
    QCOMPARE(ended, 1);
}

// The remote AT commands (reads applied with 0x02, sets queued with 0x00)
// and the explicit frames (loop-backs, the query, the blocks, the EOT) as
// the module received them, against the escaped frames an independent
// encoder built from the same fields; several hold bytes that need escaping.
void TestRemoteUpdate::framesMatchAnIndependentEncoder()
{
    QFile file(QStringLiteral(QV_OTA_VECTORS));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray vectors = QJsonDocument::fromJson(file.readAll()).object()["build"].toArray();
    QVERIFY(vectors.size() >= 14);
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    ota().setRepliesAsOtaStatus(true);

    update(routerAddress, 130);

    const QList<SimRequest> received = sim->requests();
    for (const QJsonValue& v : vectors) {
        const QJsonObject f = v["frame"].toObject();
        auto field = [&f](const char* name) {
            return QByteArray::fromHex(f[name].toString().toLatin1());
        };
        auto same = [&](const SimRequest& r) {
            if (r.kind != SimRequest::ApiFrame || r.frameType != f["type"].toInt() ||
                bytes64(r.dest64) != field("destination64"))
                return false;
            if (r.frameType == 0x17)
                return r.command == f["command"].toString().toLatin1() &&
                       r.parameter == field("commandParameter") &&
                       r.options == f["remoteCommandOptions"].toInt();
            return r.clusterId == field("clusterId").toHex().toUInt(nullptr, 16) &&
                   r.payload == field("data");
        };
        const auto it = std::find_if(received.begin(), received.end(), same);
        const QString sent = QJsonDocument(f).toJson(QJsonDocument::Compact);
        QVERIFY2(it != received.end(), qPrintable("not sent: " + sent));
        QVERIFY2(it->raw.toHex() == v["wire"].toString().toLatin1(),
                 qPrintable(sent + "\nsent:     " + it->raw.toHex() +
                            "\nexpected: " + v["wire"].toString()));
    }
}

void TestRemoteUpdate::unusableFileRefused_data()
{
    QTest::addColumn<QString>("kind"); // "empty", "directory", "missing" or a size in bytes
    QTest::addColumn<QString>("text"); // %1: the file's name
    const QString unreadable = "The firmware file %1 cannot be read (%2). Nothing was sent to "
                               "the node.";
    QTest::newRow("empty file") << "empty"
                                << "The firmware file %1 is empty. Nothing was sent to the node.";
    QTest::newRow("a directory") << "directory" << unreadable.arg("%1", "Is a directory");
    QTest::newRow("no such file") << "missing" << unreadable.arg("%1", "No such file or directory");
    QTest::newRow("2 GiB and one byte")
        << "2147483649"
        << "The firmware file %1 is 2147483649 bytes long: no module takes more than 1048576 "
           "bytes. Nothing was sent to the node.";
}

// A file that gives nothing to send, or more than any module takes, is
// refused with a box and an error line before the target is hidden or
// anything is sent: no end signal, the alive connection left in place.
void TestRemoteUpdate::unusableFileRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    MessageBoxAnswerer boxes;
    coretest::LogCapture log;
    QSignalSpy announced(updater.get(), &FWUpdater::aboutToUpdateRemoteNodeFirmware);
    const int before = sim->requestCount();
    updater->targetNode = node(deviceAddress);
    QTemporaryDir dir;
    updater->firmwareFileName = dir.filePath("unusable.ebl");
    if (kind == QLatin1String("empty"))
        QVERIFY(writeFile(updater->firmwareFileName, QByteArray()));
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir(dir.path()).mkdir("unusable.ebl"));
    else if (kind.toLongLong() > 0) // sparse: it costs no disk
        QVERIFY(writeFile(updater->firmwareFileName, QByteArray()) &&
                QFile(updater->firmwareFileName).resize(kind.toLongLong()));

    QVERIFY(!updater->startRemoteUpdate());

    text = text.arg(updater->firmwareFileName);
    QCOMPARE(boxes.texts(), QStringList({text}));
    QCOMPARE(log.messages().filter(text).size(), 1);
    QCOMPARE(announced.count(), 0);
    QVERIFY(!updater->remoteThread()->isRunning());
    QTest::qWait(300);
    QCOMPARE(sim->requestCount(), before);
    QCOMPARE(endCount, 0);
    QVERIFY(aliveConnectedOnce());
}

void TestRemoteUpdate::fileChangedAfterTheStart_data()
{
    QTest::addColumn<FileChange>("change");
    for (const auto& change : fileChanges())
        QTest::newRow(change.first) << change.second;
}

// The blocks carry the file as it was when the update started, whatever
// becomes of it on disk by the time the target's bootloader is ready.
void TestRemoteUpdate::fileChangedAfterTheStart()
{
    QFETCH(FileChange, change);
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    const QString fileName = files.filePath("ota.ebl");
    ota().setQueryHook([fileName, change]() { change(fileName); });

    update(routerAddress, 1500);

    QCOMPARE(lines.last(), QStringLiteral("Finished!"));
    QCOMPARE(ota().queries(), 1);
    QVERIFY2(ota().image() == everyByteValue(1500),
             qPrintable(QStringLiteral("the target holds %1 bytes, not the 1500 of the file")
                            .arg(ota().image().size())));
    QCOMPARE(updater->progress()->maximum(), 24);
}

void TestRemoteUpdate::progressMaximum_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("taken"); // blocks the target acknowledges
    QTest::newRow("under 64 bytes: one block") << 10 << 1 << 1;
    QTest::newRow("an exact multiple of 64") << 128 << 2 << 2;
    QTest::newRow("last block never acknowledged (slow: 8 s)") << 200 << 4 << 3;
}

// The maximum is the number of blocks sent, each acknowledged block moves
// the bar by one, and the bar stands full beside "Finished!" only.
void TestRemoteUpdate::progressMaximum()
{
    QFETCH(int, size);
    QFETCH(int, blocks);
    QFETCH(int, taken);
    if (taken < blocks)
        ota().setAckFault(taken + 1, SimOtaNetwork::Nak);
    ota().setTarget(deviceAddress, 0x3333);
    ota().setUpdater(localAddress, 0x0000);
    QList<int> maxima, values;
    QStringList blockLines;
    RemoteNodeFirmwareUpdater* thread = updater->remoteThread();
    QObject recorder;
    connect(
        thread, &RemoteNodeFirmwareUpdater::maxFile, &recorder,
        [&](int m) {
            QMutexLocker locker(&recordMutex);
            maxima << m;
        },
        Qt::DirectConnection);
    connect(
        thread, &RemoteNodeFirmwareUpdater::firmwareProgress, &recorder,
        [&](int v) {
            QMutexLocker locker(&recordMutex);
            values << v;
        },
        Qt::DirectConnection);
    connect(
        thread, &RemoteNodeFirmwareUpdater::logLine, &recorder,
        [&](QString text, bool, MessageLogger::LogType) {
            QMutexLocker locker(&recordMutex);
            if (text.startsWith(QLatin1String("Sending block file no.")))
                blockLines << text;
        },
        Qt::DirectConnection);

    QVERIFY(beginUpdate(node(deviceAddress), size));
    QVERIFY(finishUpdate());

    QCOMPARE(lines.last() == QLatin1String("Finished!"), taken == blocks);
    QCOMPARE(ota().image(), everyByteValue(size));
    QMutexLocker locker(&recordMutex);
    QCOMPARE(maxima, QList<int>({blocks}));
    QList<int> expected({0});
    QStringList expectedLines;
    for (int b = 1; b <= blocks; ++b) {
        if (b <= taken)
            expected << b;
        if (b <= taken + 1)
            expectedLines << QStringLiteral("Sending block file no. %1 over %2").arg(b).arg(blocks);
    }
    QCOMPARE(values, expected);
    QCOMPARE(blockLines, expectedLines);
    QCOMPARE(updater->progress()->maximum(), blocks);
    QCOMPARE(updater->progress()->value(), taken);
}

void TestRemoteUpdate::noUpdaterForATargetWithoutRole_data()
{
    QTest::addColumn<int>("role"); // -1: a node of no ZigBee class
    QTest::newRow("no ZigBee class") << -1;
    QTest::newRow("unknown ZigBee role") << 5;
}

// A target whose role says nothing about its neighbours gets no updater:
// the run ends before anything is sent, and the tabs still resume.
void TestRemoteUpdate::noUpdaterForATargetWithoutRole()
{
    QFETCH(int, role);
    std::unique_ptr<GenericXBeeNode> target;
    if (role < 0)
        target = std::make_unique<GenericXBeeNode>("1234", "1e47", false);
    else
        target = std::make_unique<GenericXBeeZigBeeNode>(role, "23a7", "1947", false);
    target->setImLocal(false);
    target->setAddress64_hex(bytes64(routerAddress).toHex());
    const int before = sim->requestCount();

    QVERIFY(beginUpdate(target.get(), 200));
    QVERIFY(finishUpdate());

    QVERIFY2(lines.contains("No updater node found."), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QStringLiteral("Firmware update not completed."));
    QCOMPARE(ended, 1);
    QVERIFY(aliveConnectedOnce());
    QCOMPARE(sim->requestCount(), before);
}

void TestRemoteUpdate::failedReadsChangeNothing_data()
{
    using Fault = SimFault;
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("line");
    QTest::newRow("AR answered with an error")
        << Fault([](SimulatedModule& s) { s.setLocalCommandStatus("AR", 4); })
        << "Unable to read AR on the local node.";
    QTest::newRow("DH of the updater answered with an error") << Fault([](SimulatedModule& s) {
        s.updateNode(updaterAddress, [](SimNode& n) { n.commandStatus.insert("DH", 4); });
    }) << "Unable to read DH on the updater node.";
    QTest::newRow("DL of the updater answered empty") << Fault([](SimulatedModule& s) {
        s.updateNode(updaterAddress, [](SimNode& n) { n.params.insert("DL", {}); });
    }) << "Unable to read DL on the updater node.";
    QTest::newRow("#P answered with an error") << Fault([](SimulatedModule& s) {
        s.updateNode(routerAddress, [](SimNode& n) { n.commandStatus.insert("#P", 4); });
    }) << "Unable to read #P on the target node.";
    QTest::newRow("#P answered empty") << Fault([](SimulatedModule& s) {
        s.updateNode(routerAddress, [](SimNode& n) { n.params.insert("#P", {}); });
    }) << "Unable to read #P on the target node.";
}

// A read that fails or gives nothing ends the run before the updater is
// pointed at the target or the target is rebooted; no power question is asked.
void TestRemoteUpdate::failedReadsChangeNothing()
{
    QFETCH(SimFault, fault);
    QFETCH(QString, line);
    MessageBoxAnswerer boxes;
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    fault(*sim);

    update(routerAddress, 200);

    QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QStringLiteral("Firmware update not completed."));
    QCOMPARE(boxes.texts(), QStringList());
    if (line.contains(QLatin1String("AR")))
        QVERIFY(!received(writeOf("AR")));
    QVERIFY(!received(writeOf("DH", updaterAddress)));
    QVERIFY(!received(writeOf("DL", updaterAddress)));
    QVERIFY(!received(requestOf("%P", routerAddress)));
    QCOMPARE(localValue("AR"), QByteArray(1, char(0xFF)));
    QCOMPARE(ended, 1);
}

void TestRemoteUpdate::restoresCheckTheirStatus_data()
{
    QTest::addColumn<bool>("router"); // else an end device behind the local node
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("updaterNamed"); // by the closing line (empty: not named)
    // No route record: no updater was found.
    QTest::newRow("AR refused") << true << "Unable to restore AR on the local node." << QString();
    QTest::newRow("DH refused") << false << "Unable to restore DH on the updater node."
                                << "LOCAL (0013a20040000001)";
}

// A restore that the module refuses is not "...done", and the update is not
// "Finished!". Only the restoring write (the value read at the start) is
// refused: the reads and the writes before it go through, with no time
// window for the test to hit.
void TestRemoteUpdate::restoresCheckTheirStatus()
{
    QFETCH(bool, router);
    QFETCH(QString, line);
    QFETCH(QString, updaterNamed);
    const quint64 target = router ? routerAddress : deviceAddress;
    ota().setTarget(target, router ? 0x2222 : 0x3333);
    ota().setUpdater(router ? updaterAddress : localAddress, router ? 0x1111 : 0x0000);
    if (router)
        ota().setRouteRecord(false);
    const QByteArray restored = router ? "AR" : "DH";
    const QByteArray original = sim->localParameter(restored);
    QVERIFY(!original.isEmpty());
    sim->setLocalWriteStatus(restored, original, 4);

    QVERIFY(beginUpdate(node(target), 200));
    QVERIFY(finishUpdate());
    QVERIFY(received(writeOf(restored)));

    QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), notCompleted);
    // The box ends with what to do next, naming the updater left pointing at the target.
    QVERIFY2(boxText().contains(line + '\n') &&
                 boxText().endsWith('\n' + notCompleted + '\n' + whatNext(updaterNamed)),
             qPrintable(boxText()));
    QCOMPARE(ended, 1);
}

// Frames of a third node change nothing: its route record (naming another
// hop) does not choose the updater, and its answer to the updater's DH read
// (same frame id) is not what is restored.
void TestRemoteUpdate::thirdNodesAreNotBelieved()
{
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    ota().setStrayRouteRecord(thirdAddress, 0x6666, {0x6666});
    ota().setImpostorAnswer(thirdAddress, 0x6666, "DH", QByteArray::fromHex("11111111"));
    const QByteArray dh = remoteValue(updaterAddress, "DH");

    update(routerAddress, 130);

    QCOMPARE(lines.last(), QStringLiteral("Finished!"));
    QCOMPARE(ota().image(), everyByteValue(130));
    QVERIFY(!received(writeOf("DH", thirdAddress)));
    QVERIFY(received(writeOf("DH", updaterAddress)));
    QCOMPARE(remoteValue(updaterAddress, "DH"), dh);
}

// Echoes of a third node do not qualify the target: eight of its own are
// too few, however many the other node sends (slow: 18 s).
void TestRemoteUpdate::echoesOfAThirdNodeQualifyNothing()
{
    ota().setTarget(deviceAddress, 0x3333);
    ota().setUpdater(localAddress, 0x0000);
    sim->updateNode(deviceAddress, [](SimNode& n) { n.loopback = false; });
    ota().setEchoes(deviceAddress, 8);
    ota().setStrayEchoes(thirdAddress, 0x6666);

    update(deviceAddress, 200, 60000);

    const int qualifying = lines.indexOf("Qualifying the target...");
    QVERIFY2(qualifying >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(qualifying + 1), QStringLiteral("Timeout expired."));
    QVERIFY(!received(requestOf("#P", deviceAddress)));
    QCOMPARE(ended, 1);
}

// The user answers the low-power question before the thread begins to wait
// for the answer (the thread is held back until then): the wait ends at once.
void TestRemoteUpdate::lowPowerAnswerBeforeTheWait()
{
    MessageBoxAnswerer boxes;
    boxes.script({QMessageBox::Yes});
    ota().setTarget(deviceAddress, 0x3333);
    ota().setUpdater(localAddress, 0x0000);
    sim->updateNode(deviceAddress,
                    [](SimNode& n) { n.params.insert("#P", QByteArray::fromHex("0004")); });
    FWUpdater* controller = updater.get();
    updater->remoteThread()->beforeWaitingForTheUser = [controller]() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            {
                QMutexLocker locker(&controller->updateMutex);
                if (controller->lowPowerAnswered)
                    return;
            }
            QThread::msleep(5);
        }
    };
    // A wait that missed the answer would never end by itself.
    auto stopAtTheEnd = qScopeGuard([]() { FWUpdater::stopAllUpdatesAndWait(); });

    QVERIFY(beginUpdate(node(deviceAddress), 130));
    QVERIFY(finishUpdate(40000));

    QCOMPARE(boxes.texts(), QStringList({"Low Bootloader Output Power"}));
    QVERIFY(lines.contains("Low Bootloader Output Power. Acks could not be received"));
    QCOMPARE(lines.last(), QStringLiteral("Finished!"));
}

// With both controllers of the program listening, each bootloader reply is
// logged once: by the controller whose update runs. The other one updated
// the same node through the same updater before, so it still knows that
// updater as its own: only its ended update keeps it quiet.
void TestRemoteUpdate::bootloaderRepliesLoggedOnce()
{
    ota().setTarget(deviceAddress, 0x3333);
    ota().setUpdater(localAddress, 0x0000);
    FWUpdater idle(port.get(), network.get(), interpreter.get());
    idle.targetNode = node(deviceAddress);
    idle.firmwareFileName = files.filePath("earlier.ebl");
    QVERIFY(writeFile(idle.firmwareFileName, everyByteValue(64)));
    QVERIFY(idle.startRemoteUpdate());
    QVERIFY2(waitUntil([&idle]() { return !idle.updateRunning(); }, 60000),
             notEndedWithin(60000).constData());
    QVERIFY2(threadsEnded(idle), threadStillRuns());
    QCOMPARE(idle.progress()->labelText(), QStringLiteral("Finished!"));
    coretest::LogCapture log;

    update(deviceAddress, 300);

    QCOMPARE(lines.last(), QStringLiteral("Finished!"));
    const QStringList logged = log.messages();
    QCOMPARE(logged.filter("Received ACK to block").size(), 5);
    QCOMPARE(logged.filter("Received successful reply to XModem Query").size(), 1);
}

void TestRemoteUpdate::bootloaderRepliesLoggedAsTheirFramesNameThem_data()
{
    QTest::addColumn<bool>("updaterSendsA0"); // else 0x91 naming the target
    QTest::addColumn<bool>("thirdSendsA0");   // else 0x91
    QTest::addColumn<bool>("thirdNamesTarget");
    QTest::newRow("updater 0xA0, third node's 0x91 naming the target") << true << false << true;
    QTest::newRow("updater 0x91, third node's 0xA0 naming the target") << false << true << true;
    QTest::newRow("updater 0x91, third node's 0x91 naming itself") << false << false << false;
}

// Every bootloader reply that the running update hears is logged once, with
// the node that sent the frame, and the node the reply names when that is
// another one. A third node's reply naming the target is logged as the third
// node's and believed by no wait: the target still takes each block.
void TestRemoteUpdate::bootloaderRepliesLoggedAsTheirFramesNameThem()
{
    QFETCH(bool, updaterSendsA0);
    QFETCH(bool, thirdSendsA0);
    QFETCH(bool, thirdNamesTarget);
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    ota().setRepliesAsOtaStatus(updaterSendsA0);
    ota().setThirdNodeAcks(thirdAddress, 0x6666, thirdNamesTarget ? routerAddress : 0);
    ota().setThirdNodeAcksAsOtaStatus(thirdSendsA0);
    coretest::LogCapture log;

    update(routerAddress, 130);

    QCOMPARE(lines.last(), QStringLiteral("Finished!"));
    QCOMPARE(ota().image(), everyByteValue(130));
    const QStringList logged = log.messages();
    auto count = [&logged](const QString& text) {
        return int(std::count_if(logged.begin(), logged.end(),
                                 [&text](const QString& line) { return line.endsWith(text); }));
    };
    const QString updaterName = node(updaterAddress)->toString();
    const QString targetName = node(routerAddress)->toString();
    const QString thirdName = node(thirdAddress)->toString();
    const QString forTarget = " for node " + targetName;
    for (int block = 1; block <= 3; ++block) {
        const QString ack = QStringLiteral("Received ACK to block %1 from node ").arg(block);
        QCOMPARE(count(ack + updaterName + forTarget), 1);
        QCOMPARE(count(ack + thirdName + (thirdNamesTarget ? forTarget : QString()) +
                       " (ignored: not from the updater)"),
                 1);
    }
    QCOMPARE(logged.filter("Received ACK to block").size(), 6);
    QCOMPARE(
        count("Received successful reply to XModem Query from node " + updaterName + forTarget), 1);
    QCOMPARE(logged.filter("Received successful reply to XModem Query").size(), 1);
}

void TestRemoteUpdate::everyBootloaderReplyLoggedBySender_data()
{
    QTest::addColumn<bool>("otaStatus"); // the replies come as 0xA0, else as 0x91
    QTest::addColumn<Lie>("lie");
    QTest::addColumn<bool>("finished");
    // Each line as often as it must be logged; {U} the updater, {T} the
    // target, {X} the third node, {S} the address of a node not listed.
    QTest::addColumn<QStringList>("expected");
    const QString query = "Received successful reply to XModem Query from node ";
    const QString ack = "Received ACK to block %1 from node ";
    const QString nak = "Received NAK to block %1 from node ";
    QStringList fromUpdater{query + "{U} for node {T}"};
    for (int block = 1; block <= 3; ++block)
        fromUpdater << ack.arg(block) + "{U} for node {T}";
    // A third node answering the query and each block with an ACK and a NAK,
    // all naming the target.
    auto fromOther = [&](const QString& name, const QString& why) {
        const QString tail = " for node {T} (ignored: " + why + ")";
        QStringList lines{query + name + tail};
        for (int block = 1; block <= 3; ++block)
            lines << ack.arg(block) + name + tail << nak.arg(block) + name + tail;
        return lines;
    };
    for (bool a0 : {false, true}) {
        const char* form = a0 ? "0xA0" : "0x91";
        QTest::addRow("updater, NAK to the first send of block 2, %s", form)
            << a0 << Lie([](SimOtaNetwork& o) { o.setAckFault(2, SimOtaNetwork::NakFirst); })
            << true << fromUpdater + QStringList{nak.arg(2) + "{U} for node {T}"};
        QTest::addRow("listed third node, %s", form) << a0 << Lie([](SimOtaNetwork& o) {
            o.setThirdNodeAcks(thirdAddress, 0x6666, routerAddress);
            o.setThirdNodeRepliesToAll(true);
        }) << true << fromUpdater + fromOther("{X}", "not from the updater");
        QTest::addRow("node not listed, %s", form) << a0 << Lie([](SimOtaNetwork& o) {
            o.setThirdNodeAcks(strangerAddress, 0x7070, routerAddress);
            o.setThirdNodeRepliesToAll(true);
        }) << true << fromUpdater + fromOther("{S}", "sender not listed");
    }
    QTest::newRow("the updater names another node, 0x91")
        << false << Lie([](SimOtaNetwork& o) { o.setRepliesName(thirdAddress); }) << false
        << QStringList{query + "{U} for node {X} (ignored: not about the target)"};
    QTest::newRow("the updater acknowledges the block before first, 0xA0")
        << true << Lie([](SimOtaNetwork& o) { o.setAckFault(2, SimOtaNetwork::WrongBlockFirst); })
        << true
        << fromUpdater +
               QStringList{ack.arg(1) + "{U} for node {T} (ignored: not the expected block)"};
}

// Every query reply, ACK and NAK that the running update hears is logged
// once, in either frame form, naming its sender (by its address when no
// listed node has it) and, where the reply is believed by no wait, why. A NAK
// ends no wait and fails nothing: the block goes again when its wait runs out.
void TestRemoteUpdate::everyBootloaderReplyLoggedBySender()
{
    QFETCH(bool, otaStatus);
    QFETCH(Lie, lie);
    QFETCH(bool, finished);
    QFETCH(QStringList, expected);
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    ota().setRepliesAsOtaStatus(otaStatus);
    ota().setThirdNodeAcksAsOtaStatus(otaStatus);
    lie(ota());
    coretest::LogCapture log;

    update(routerAddress, 130);

    QCOMPARE(lines.last() == QLatin1String("Finished!"), finished);
    for (QString& line : expected)
        line.replace("{U}", node(updaterAddress)->toString())
            .replace("{T}", node(routerAddress)->toString())
            .replace("{X}", node(thirdAddress)->toString())
            .replace("{S}", "64-bit address: " + bytes64(strangerAddress).toHex());
    const QRegularExpression reply(
        "^FWUpdater - (Received (successful reply to XModem Query|ACK to block|NAK to block) .*)");
    QStringList logged;
    for (const QString& message : log.messages()) {
        const QRegularExpressionMatch match = reply.match(message);
        if (match.hasMatch())
            logged << match.captured(1);
    }
    logged.sort();
    expected.sort();
    QVERIFY2(logged == expected,
             qPrintable("logged:\n" + logged.join('\n') + "\nexpected:\n" + expected.join('\n')));
    if (finished)
        QCOMPARE(ota().image(), everyByteValue(130));
}

QV_TEST_MAIN_SHARDED(TestRemoteUpdate)
#include "tst_remote_update.moc"
