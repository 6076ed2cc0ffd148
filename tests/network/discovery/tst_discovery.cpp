#include "core/testutil/BoundedWait.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/port/QueuedSpy.h"
#include "network/Coordinator.h"
#include "network/EndDevice.h"
#include "network/GenericXBee868Node.h"
#include "network/GenericXBee900Node.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/Router.h"
#include "network/model/CatalogueFixture.h"
#include "sim/SimulatedModule.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

using qvsim::SimConfig;
using qvsim::SimNode;
using qvsim::SimRequest;
using qvsim::SimulatedModule;

namespace
{
const quint64 localAddress = 0x0013A20040000001ULL;

QString hex64(quint64 address)
{
    return QString("%1").arg(address, 16, 16, QChar('0'));
}

SimNode withVersions(SimNode node, const QByteArray& vr, const QByteArray& hv)
{
    node.vr = vr;
    node.hv = hv;
    return node;
}

QList<int> ints(const QSignalSpy& spy)
{
    QList<int> result;
    for (const QList<QVariant>& call : spy)
        result << call.at(0).toInt();
    return result;
}

bool isRemote(const SimRequest& r, quint8 frameType, const QByteArray& command, quint64 dest)
{
    return r.kind == SimRequest::ApiFrame && r.frameType == frameType && r.command == command &&
           (dest == 0 || r.dest64 == dest);
}
} // namespace

// The network manager against the real port manager, with the simulated
// module on a pseudo-terminal on the other side.
class TestDiscovery : public QObject
{
    Q_OBJECT
    std::unique_ptr<CatalogueFixture> catalogue;
    std::unique_ptr<SimulatedModule> sim;
    std::unique_ptr<PortManager> port;
    std::unique_ptr<NetworkManager> network;

    void start(const SimConfig& config)
    {
        sim = std::make_unique<SimulatedModule>(config);
        port = std::make_unique<PortManager>(0, true);
        QVERIFY(port->port->openPort(sim->slavePath()) >= 0);
        port->configurePort("115200", "None", "8", "None", "1");
        port->setAPIEscapeEnabled(config.escaped);
        const bool at = config.firmware == SimConfig::AtFirmware;
        port->setATmode(at);
        port->startThreads();
        network = std::make_unique<NetworkManager>(port.get());
        QVERIFY(network->initializeNetwork("LOCAL", hex64(localAddress).toLatin1(),
                                           at ? "22A7" : "21A7", "1947", at));
    }

    int countRequests(const std::function<bool(const SimRequest&)>& test) const
    {
        int n = 0;
        for (const SimRequest& r : sim->requests())
            n += test(r) ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
        // Firmware description files of the families the remote nodes play.
        catalogue = std::make_unique<CatalogueFixture>();
        const QString body = "[ID][0][PAN ID][E;0-FF][Pan]\n";
        catalogue->write("zb/c.mxi", CatalogueFixture::header("ZB", "0x19", "21A7", "C") + body);
        catalogue->write("zb/r.mxi", CatalogueFixture::header("ZB", "0x19", "23A7", "R") + body);
        catalogue->write("zb/e.mxi", CatalogueFixture::header("ZB", "0x19", "29A7", "E") + body);
        catalogue->write("868/f.mxi", CatalogueFixture::header("868", "0x1D", "8060", "F") + body);
        catalogue->write("900/f.mxi", CatalogueFixture::header("900", "0x1B", "8070", "F") + body);
        QVERIFY(atCommandList::initializeCommandLists());
    }
    void cleanupTestCase() { catalogue.reset(); }
    void cleanup()
    {
        network.reset();
        if (port)
            port->stopThreads();
        port.reset();
        sim.reset();
    }

    // API discovery (escaped and not): every family is typed by the VR and
    // HV it answers, carries its NI and the catalogue of its firmware; two
    // modules of one batch (serials 240 apart) are both listed; records that
    // cannot be read are skipped.
    void apiDiscovery_data()
    {
        QTest::addColumn<bool>("escaped");
        QTest::newRow("escaped") << true;
        QTest::newRow("not escaped") << false;
    }
    void apiDiscovery()
    {
        QFETCH(bool, escaped);
        SimConfig config;
        config.escaped = escaped;
        config.local =
            withVersions(SimNode::zigbeeCoordinator(localAddress, "LOCAL"), "\x21\xA7", "\x19\x47");
        start(config);
        struct Expected {
            quint64 address;
            const char* NI;
            const char* className;
            const char* VR;
            const char* HV;
        };
        // Addresses with bytes that escaping must carry (7E, 7D, 11, 13).
        const QList<Expected> expected = {
            {0x0013A2007D7E1113ULL, "ROUTER-1", "Router", "23a7", "1947"},
            {0x0013A20040A00000ULL, "END-1", "EndDevice", "29a7", "1947"},
            {0x0013A20040A000F0ULL, "END-2", "EndDevice", "29a7", "1947"},
            {0x0013A20040B00001ULL, "COORD-2", "Coordinator", "21a7", "1947"},
            {0x0013A20040C00001ULL, "EU-868", "GenericXBee868Node", "8060", "1d01"},
            {0x0013A20040D00001ULL, "US-900", "GenericXBee900Node", "8070", "1b02"},
        };
        for (const Expected& e : expected) {
            SimNode node = SimNode::zigbeeRouter(e.address, 0x1000 + quint16(e.address), e.NI);
            node.vr = QByteArray::fromHex(e.VR);
            node.hv = QByteArray::fromHex(e.HV);
            sim->addNode(node);
        }

        QSignalSpy count(network.get(), &NetworkManager::numberOfRemoteNodesChanged);
        network->networkDiscovery();

        // A record too short to read, under the discovery's own frame id.
        SimRequest nd;
        QVERIFY2(sim->waitForCommand("ND", 20000, &nd),
                 "the module was not asked ND within 20000 ms");
        sim->sendFrame(QByteArray("\x88", 1) + char(nd.frameId) + "ND" + '\0' +
                       QByteArray("\x12\x34\x00\x13", 4));

        QTRY_COMPARE_WITH_TIMEOUT(network->numberOfRemoteNodes(), expected.size(), 15000);
        QCOMPARE(ints(count), QList<int>() << 1 << 2 << 3 << 4 << 5 << 6);
        QCOMPARE(network->nodes().size(), expected.size() + 1);
        for (const Expected& e : expected) {
            GenericXBeeNode* node = network->nodeByAddress64Hex(hex64(e.address).toLatin1());
            QVERIFY2(node, e.NI);
            QCOMPARE(QString(node->metaObject()->className()), QString(e.className));
            QCOMPARE(node->NI, QString(e.NI));
            QCOMPARE(node->VR, QByteArray(e.VR));
            QCOMPARE(node->HV, QByteArray(e.HV));
            QVERIFY(!node->ImLocal);
            QVERIFY(!node->ImAt);
            QVERIFY(node->commandList);
            QCOMPARE(node->commandList, atCommandList::commandListFor(e.VR, e.HV));
            QCOMPARE(node->address16Text(),
                     QString("%1").arg(0x1000 + quint16(e.address), 4, 16, QChar('0')));
        }
        // VR, then HV, once per node.
        for (const Expected& e : expected) {
            QCOMPARE(countRequests(
                         [&](const SimRequest& r) { return isRemote(r, 0x17, "VR", e.address); }),
                     1);
            QCOMPARE(countRequests(
                         [&](const SimRequest& r) { return isRemote(r, 0x17, "HV", e.address); }),
                     1);
        }
        QCOMPARE(network->numberOfHalfBuiltNodes(), 0);

        // A second discovery finds the same nodes: nothing new is listed.
        QSignalSpy active(network.get(), &NetworkManager::activeNodeFound);
        network->networkDiscovery();
        QTRY_COMPARE_WITH_TIMEOUT(active.count(), expected.size(), 10000);
        QCOMPARE(network->numberOfRemoteNodes(), expected.size());
    }

    // A join (0x95) lists the node; a module that answers its VR with an
    // error is dropped without further questions; one that never answers is
    // dropped after the request time-out.
    void joins()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        start(config);
        SimNode joined = withVersions(SimNode::zigbeeRouter(0x0013A20040E00001ULL, 0x2001, "NEW"),
                                      "\x23\xA7", "\x19\x47");
        SimNode refusing = withVersions(
            SimNode::zigbeeRouter(0x0013A20040E00002ULL, 0x2002, "BROKEN"), "\x23\xA7", "\x19\x47");
        refusing.commandStatus.insert("VR", 1);
        SimNode mute = withVersions(SimNode::zigbeeRouter(0x0013A20040E00003ULL, 0x2003, "MUTE"),
                                    "\x23\xA7", "\x19\x47");
        mute.silent = true;

        QSignalSpy found(network.get(), &NetworkManager::newNodeFound);
        sim->joinNode(refusing);
        sim->joinNode(mute);
        sim->joinNode(joined);
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 10000);
        GenericXBeeNode* node = found[0][0].value<GenericXBeeNode*>();
        QCOMPARE(node->address64Text(), hex64(joined.address64));
        QVERIFY(qobject_cast<Router*>(node));
        QCOMPARE(node->NI, QString("NEW"));

        QVERIFY2(
            sim->waitForRequest(
                [&](const SimRequest& r) { return isRemote(r, 0x17, "VR", refusing.address64); },
                20000),
            "the refusing node was not asked its VR within 20000 ms");
        QV_TRY_COMPARE(network->numberOfHalfBuiltNodes(), 1, // the mute one
                       "the refusing node was not dropped while the mute one waits", 20000);
        QCOMPARE(countRequests([&](const SimRequest& r) {
                     return isRemote(r, 0x17, "HV", refusing.address64);
                 }),
                 0);
        QVERIFY(!network->nodeByAddress64Hex(hex64(refusing.address64).toLatin1()));

        // An answer under the mute node's VR question but from another
        // address is not taken as the mute node's.
        SimRequest vr;
        QVERIFY(sim->waitForRequest(
            [&](const SimRequest& r) { return isRemote(r, 0x17, "VR", mute.address64); }, 0, &vr));
        QByteArray stray("\x97", 1);
        stray += char(vr.frameId);
        stray += QByteArray::fromHex("0013a20040e0ffff") + QByteArray::fromHex("2fff") + "VR";
        stray += QByteArray::fromHex("0023a7");
        // Emitted by the reader thread: recorded in this one.
        QueuedSpy answered(port.get(), &PortManager::responseReceived);
        sim->sendFrame(stray);
        QV_TRY_COMPARE(answered.count(), 1, "the stray VR answer did not reach the manager", 20000);
        QCoreApplication::processEvents();
        QCOMPARE(countRequests(
                     [&](const SimRequest& r) { return isRemote(r, 0x17, "HV", mute.address64); }),
                 0);
        // The question is still open: the right node's answer is taken.
        QByteArray right("\x97", 1);
        right += char(vr.frameId);
        right += QByteArray::fromHex("0013a20040e00003") + QByteArray::fromHex("2003") + "VR";
        right += QByteArray::fromHex("0023a7");
        sim->sendFrame(right);
        QV_TRY_COMPARE(countRequests([&](const SimRequest& r) {
                           return isRemote(r, 0x17, "HV", mute.address64);
                       }),
                       1, "the mute node's right VR answer did not lead to its HV question", 20000);

        for (int i = 0; i <= network->requestsTimeoutTicks(); ++i) {
            QCOMPARE(network->numberOfHalfBuiltNodes(), 1);
            network->lookForStaleRequests();
        }
        QCOMPARE(network->numberOfHalfBuiltNodes(), 0);
        QCOMPARE(network->numberOfRemoteNodes(), 1);

        // A join of a listed node only tells that it is alive.
        QSignalSpy active(network.get(), &NetworkManager::activeNodeFound);
        sim->sendNodeIdentification(joined);
        QV_TRY_COMPARE(active.count(), 1, "the listed node's join was not told as alive", 20000);
        QCOMPARE(network->numberOfRemoteNodes(), 1);
    }

    // A node listed while its versions are asked (here: chosen as the local
    // module) is not listed a second time when its answers complete it.
    void promotedNodeAlreadyListed()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        start(config);
        network->resetNetwork(true);
        const SimNode twin = withVersions(
            SimNode::zigbeeRouter(0x0013A20040E10001ULL, 0x2101, "TWIN"), "\x23\xA7", "\x19\x47");
        sim->setAnswerDelayMs(500);
        QSignalSpy active(network.get(), &NetworkManager::activeNodeFound);
        QSignalSpy count(network.get(), &NetworkManager::numberOfRemoteNodesChanged);
        sim->joinNode(twin);
        QV_TRY_COMPARE(countRequests([&](const SimRequest& r) {
                           return isRemote(r, 0x17, "HV", twin.address64);
                       }),
                       1, "the joined node was not asked its HV", 20000);
        QVERIFY(
            network->initializeNetwork("TWIN", hex64(twin.address64).toLatin1(), "23A7", "1947"));
        QV_TRY_COMPARE(network->numberOfHalfBuiltNodes(), 0,
                       "the node chosen as local was not completed by its answers", 20000);
        QCOMPARE(active.count(), 1);
        QCOMPARE(network->nodes().size(), 1);
        QVERIFY(network->localNode());
        QCOMPARE(network->numberOfRemoteNodes(), 0);
        QCOMPARE(count.count(), 0);
    }

    // Data from an unlisted node: one NI question however many frames come,
    // then one discovery aimed at its NI, which lists it. A node whose NI
    // answer carries an error status, or an empty NI, starts no discovery.
    void unlistedSenders()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        start(config);
        SimNode talker =
            withVersions(SimNode::zigbeeEndDevice(0x0013A20040F00001ULL, 0x3001, "TALKER"),
                         "\x29\xA7", "\x19\x47");
        SimNode failing =
            withVersions(SimNode::zigbeeRouter(0x0013A20040F00002ULL, 0x3002, "FAILING"),
                         "\x23\xA7", "\x19\x47");
        failing.commandStatus.insert("NI", 4);
        SimNode blank = withVersions(SimNode::zigbeeRouter(0x0013A20040F00003ULL, 0x3003, ""),
                                     "\x23\xA7", "\x19\x47");
        sim->addNode(talker);
        sim->addNode(failing);
        sim->addNode(blank);
        sim->sendReceivePacket(blank.address64, blank.address16, "data");

        for (int i = 0; i < 3; ++i)
            sim->sendReceivePacket(failing.address64, failing.address16, "data");
        for (int i = 0; i < 5; ++i)
            sim->sendReceivePacket(talker.address64, talker.address16, "data");
        QTRY_VERIFY_WITH_TIMEOUT(network->nodeByAddress64Hex(hex64(talker.address64).toLatin1()),
                                 10000);
        GenericXBeeNode* node = network->nodeByAddress64Hex(hex64(talker.address64).toLatin1());
        QVERIFY(qobject_cast<EndDevice*>(node));

        QCOMPARE(countRequests([&](const SimRequest& r) {
                     return isRemote(r, 0x17, "NI", talker.address64);
                 }),
                 1);
        QCOMPARE(countRequests([&](const SimRequest& r) {
                     return isRemote(r, 0x17, "NI", failing.address64);
                 }),
                 1);
        QCOMPARE(countRequests([&](const SimRequest& r) {
                     return isRemote(r, 0x08, "ND", 0) && !r.parameter.isEmpty();
                 }),
                 1);
        QVERIFY(sim->waitForRequest(
            [&](const SimRequest& r) {
                return isRemote(r, 0x08, "ND", 0) && r.parameter == "TALKER";
            },
            0));
        QCOMPARE(countRequests(
                     [&](const SimRequest& r) { return isRemote(r, 0x17, "NI", blank.address64); }),
                 1);
        QVERIFY(!network->nodeByAddress64Hex(hex64(failing.address64).toLatin1()));
        QVERIFY(!network->nodeByAddress64Hex(hex64(blank.address64).toLatin1()));
        QCOMPARE(network->numberOfRemoteNodes(), 1);

        // Data from a listed node only tells that it is alive.
        QSignalSpy active(network.get(), &NetworkManager::activeNodeFound);
        sim->sendReceivePacket(talker.address64, talker.address16, "more");
        QV_TRY_COMPARE(active.count(), 1, "data from the listed node was not told as alive", 20000);
    }

    // A sender that keeps sending data is asked its NI once per request
    // time-out, also after the answer: when the NI is empty, and when the
    // discovery aimed at its NI finds nothing (a node that does not answer
    // ND), later frames ask nothing until the time-out has passed.
    void unlistedSenderAskedOncePerTimeOut()
    {
        SimConfig config;
        config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        start(config);
        SimNode blank = withVersions(SimNode::zigbeeRouter(0x0013A20040F10001ULL, 0x4001, ""),
                                     "\x23\xA7", "\x19\x47");
        SimNode sleeper =
            withVersions(SimNode::zigbeeEndDevice(0x0013A20040F10002ULL, 0x4002, "SLEEPER"),
                         "\x29\xA7", "\x19\x47");
        sleeper.discoverable = false;
        const SimNode fence = withVersions(
            SimNode::zigbeeRouter(0x0013A20040F10003ULL, 0x4003, "FENCE"), "\x23\xA7", "\x19\x47");
        sim->addNode(blank);
        sim->addNode(sleeper);
        sim->addNode(fence);
        const auto niQuestions = [&](const SimNode& n) {
            return countRequests(
                [&](const SimRequest& r) { return isRemote(r, 0x17, "NI", n.address64); });
        };

        QueuedSpy answers(port.get(), &PortManager::responseReceived);
        sim->sendReceivePacket(blank.address64, blank.address16, "data");
        sim->sendReceivePacket(sleeper.address64, sleeper.address16, "data");
        QV_TRY_COMPARE(niQuestions(blank), 1, "the blank sender was not asked its NI", 20000);
        QV_TRY_COMPARE(niQuestions(sleeper), 1, "the sleeper was not asked its NI", 20000);
        // Both NI answers in and handled (the manager's queued slot was
        // connected before the spy's, so it has run when the spy counts).
        const auto niAnswers = [&] {
            return std::count_if(answers.begin(), answers.end(),
                                 [](const QVariantList& a) { return a.at(0).toInt() == 0x97; });
        };
        QV_TRY_VERIFY(niAnswers() >= 2,
                      QStringLiteral("the two NI answers were not both handled (%1 handled)")
                          .arg(niAnswers()),
                      20000);
        QCoreApplication::processEvents();
        QVERIFY2(sim->waitForRequest(
                     [&](const SimRequest& r) {
                         return isRemote(r, 0x08, "ND", 0) && r.parameter == "SLEEPER";
                     },
                     20000),
                 "no discovery aimed at the sleeper's NI within 20000 ms");

        // More data from both, then from a third sender: its NI question
        // leaves after any question the first two could have caused.
        QueuedSpy alive(port.get(), &PortManager::remoteNodeAlive);
        for (int i = 0; i < 3; ++i) {
            sim->sendReceivePacket(blank.address64, blank.address16, "more");
            sim->sendReceivePacket(sleeper.address64, sleeper.address16, "more");
        }
        QV_TRY_COMPARE(alive.count(), 6, "the further data was not all told as alive", 20000);
        sim->sendReceivePacket(fence.address64, fence.address16, "data");
        QV_TRY_COMPARE(niQuestions(fence), 1, "the third sender was not asked its NI", 20000);
        QCOMPARE(niQuestions(blank), 1);
        QCOMPARE(niQuestions(sleeper), 1);
        QCOMPARE(countRequests([&](const SimRequest& r) {
                     return isRemote(r, 0x08, "ND", 0) && r.parameter == "SLEEPER";
                 }),
                 1);

        // After the request time-out the sender is asked again.
        for (int i = 0; i <= network->requestsTimeoutTicks(); ++i)
            network->lookForStaleRequests();
        sim->sendReceivePacket(sleeper.address64, sleeper.address16, "again");
        QV_TRY_COMPARE(niQuestions(sleeper), 2,
                       "the sleeper was not asked its NI again after the time-out", 20000);
    }

    // Discovery in the AT command mode: nodes listed at once as plain nodes
    // with the addresses and NI of their records, the module printing its
    // values without leading zeros.
    void atModeDiscovery()
    {
        SimConfig config;
        config.firmware = SimConfig::AtFirmware;
        config.strictGuardTime = false;
        config.leadingZeros = false;
        config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL", true);
        start(config);
        const QList<SimNode> nodes = {
            SimNode::zigbeeRouter(0x0013A20000000A01ULL, 0x0001, "R1", true),
            SimNode::zigbeeEndDevice(0x0000000100000002ULL, 0x0A00, "E1", 0x0001, true),
            SimNode::zigbeeRouter(0x0013A200400000F1ULL, 0x00F1, "", true),
        };
        for (const SimNode& node : nodes)
            sim->addNode(node);
        QSignalSpy count(network.get(), &NetworkManager::numberOfRemoteNodesChanged);
        network->networkDiscovery();
        QTRY_COMPARE_WITH_TIMEOUT(network->numberOfRemoteNodes(), nodes.size(), 15000);
        QCOMPARE(ints(count), QList<int>() << 1 << 2 << 3);
        for (const SimNode& s : nodes) {
            GenericXBeeNode* node = network->nodeByAddress64Hex(hex64(s.address64).toLatin1());
            QVERIFY(node);
            QCOMPARE(QString(node->metaObject()->className()), QString("GenericXBeeNode"));
            QCOMPARE(node->NI, QString(s.ni));
            QCOMPARE(node->address16Text(), QString("%1").arg(s.address16, 4, 16, QChar('0')));
            QVERIFY(node->VR.isEmpty());
            QVERIFY(!node->commandList);
        }
        // No remote questions in the AT command mode; a repeated discovery
        // lists nothing twice.
        QCOMPARE(countRequests([](const SimRequest& r) { return r.frameType == 0x17; }), 0);
        QSignalSpy found(network.get(), &NetworkManager::newNodeFound);
        const int before = sim->requestCount();
        network->networkDiscovery();
        QVERIFY(sim->waitForCommand("ND", 10000, nullptr, before));
        QVERIFY(!port->ndDiscovering ||
                QTest::qWaitFor([&] { return !port->ndDiscovering; }, 10000));
        QCoreApplication::processEvents();
        QCOMPARE(found.count(), 0);
        QCOMPARE(network->numberOfRemoteNodes(), nodes.size());
    }
};

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
