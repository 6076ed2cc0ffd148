// The over-the-air update against the simulated ZigBee network on a
// pseudo-terminal (escaped API): the real port manager, node list and
// application manager, the network's bootloader on cluster 0x71FE.
#include "FirmwareTestUtil.h"
#include "SimOtaNetwork.h"
#include "app/portpage/MessageBoxAnswerer.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"
#include "network/model/CatalogueFixture.h"
#include "nodeconfig/RemoteNodeFirmwareUpdater.h"
#include "shell/ApplicationManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <algorithm>

using OtaFault =
    std::function<void(qvsim::SimOtaNetwork&, qvsim::SimulatedModule&, MessageBoxAnswerer&)>;
Q_DECLARE_METATYPE(OtaFault)

using namespace qvsim;
using namespace fwtest;

namespace
{

const quint64 localAddress = 0x0013A20040000001ULL;
const quint64 updaterAddress = 0x0013A20040000010ULL; // router 0x1111
const quint64 routerAddress = 0x0013A20040000020ULL;  // router 0x2222 behind it
const quint64 deviceAddress = 0x0013A20040000030ULL;  // end device, parent: the local node
const quint64 coordinatorAddress = 0x0013A20040000040ULL;
const quint64 strayAddress = 0x0013A20040000050ULL; // orphan end device, parent 0x7777
const quint64 thirdAddress = 0x0013A20040000060ULL; // a router that plays no part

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

    void start()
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
        QTRY_COMPARE_WITH_TIMEOUT(network->numberOfRemoteNodes(), 6, 20000);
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
        QVERIFY(updater->startRemoteUpdate());
        QTRY_VERIFY_WITH_TIMEOUT(!updater->updateRunning(), timeoutMs);
        updater->remoteThread()->wait();
        QMutexLocker locker(&recordMutex);
        lines = recordedLines;
        ended = endCount;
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
    void init() { start(); }
    void cleanup()
    {
        if (updater)
            updater->remoteThread()->wait();
        endCount = 0;
        updater.reset();
        interpreter.reset();
        network.reset();
        if (port)
            port->stopThreads();
        port.reset();
        sim.reset();
        otaNetwork.reset();
    }

    void endDeviceBehindTheLocalNode();
    void routerThroughAHop();
    void refusedTargets_data();
    void refusedTargets();
    void failures_data();
    void failures();
    void ackFromAThirdNodeIgnored();
    void framesMatchAnIndependentEncoder();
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
    QVERIFY(lines.contains(target == coordinatorAddress ? "Target node is a Coordinator"
                                                        : "No updater node found."));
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
    QTest::newRow("no route record") << Fault([](SimOtaNetwork& o, SimulatedModule&,
                                                 MessageBoxAnswerer&) { o.setRouteRecord(false); })
                                     << "Timeout expired." << false;
    QTest::newRow("8 echoes of 10 (slow: 18 s)")
        << Fault([](SimOtaNetwork& o, SimulatedModule& s, MessageBoxAnswerer&) {
               s.updateNode(routerAddress, [](SimNode& n) { n.loopback = false; });
               o.setEchoes(routerAddress, 8);
           })
        << "Timeout expired." << false;
    QTest::newRow("low power answered No")
        << Fault([](SimOtaNetwork&, SimulatedModule& s, MessageBoxAnswerer& boxes) {
               s.updateNode(routerAddress,
                            [](SimNode& n) { n.params.insert("#P", QByteArray::fromHex("0004")); });
               boxes.script({QMessageBox::No});
           })
        << "Aborting..." << false;
    QTest::newRow("first ACK dropped, resend acknowledged")
        << Fault([](SimOtaNetwork& o, SimulatedModule&, MessageBoxAnswerer&) {
               o.setAckFault(2, SimOtaNetwork::DropFirst);
           })
        << "Finished!" << true;
    QTest::newRow("both ACKs dropped")
        << Fault([](SimOtaNetwork& o, SimulatedModule&, MessageBoxAnswerer&) {
               o.setAckFault(2, SimOtaNetwork::DropBoth);
           })
        << "Timeout expired. Aborting" << false;
    QTest::newRow("no R to the query")
        << Fault([](SimOtaNetwork& o, SimulatedModule&, MessageBoxAnswerer&) {
               o.setAnswerQuery(false);
           })
        << "Temptatively sending an EOT to reboot the node." << false;
}

// Every end leaves AR, DH and DL as they were, emits the end signal once and
// puts the alive connection back.
void TestRemoteUpdate::failures()
{
    using Fault = std::function<void(SimOtaNetwork&, SimulatedModule&, MessageBoxAnswerer&)>;
    QFETCH(Fault, fault);
    QFETCH(QString, line);
    QFETCH(bool, finished);
    MessageBoxAnswerer boxes;
    ota().setTarget(routerAddress, 0x2222);
    ota().setUpdater(updaterAddress, 0x1111);
    fault(ota(), *sim, boxes);
    const QByteArray dh = remoteValue(updaterAddress, "DH");
    const QByteArray dl = remoteValue(updaterAddress, "DL");

    update(routerAddress, 200, 90000);

    QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last() == QLatin1String("Finished!"), finished);
    if (finished)
        QCOMPARE(ota().image(), everyByteValue(200));
    QCOMPARE(ended, 1);
    QVERIFY(aliveConnectedOnce());
    QCOMPARE(localValue("AR"), QByteArray(1, char(0xFF)));
    QCOMPARE(remoteValue(updaterAddress, "DH"), dh);
    QCOMPARE(remoteValue(updaterAddress, "DL"), dl);
}

// An ACK with the right block number from a node that is neither the target
// nor the updater does not end a block's wait.
void TestRemoteUpdate::ackFromAThirdNodeIgnored()
{
    ota().setTarget(deviceAddress, 0x3333);
    ota().setUpdater(localAddress, 0x0000);
    ota().setThirdNodeAcks(thirdAddress, 0x6666);
    ota().setAckFault(1, SimOtaNetwork::DropBoth);

    update(deviceAddress, 100, 60000);

    QVERIFY2(lines.contains("Timeout expired. Aborting"), qPrintable(lines.join('\n')));
    QCOMPARE(ota().blockNumbers(), QList<int>({1, 1}));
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

QTEST_MAIN(TestRemoteUpdate)
#include "tst_remote_update.moc"
