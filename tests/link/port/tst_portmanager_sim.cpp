// The port manager, its threads and the real serial port against the
// simulated module on a pseudo-terminal: API mode escaped and not, remote
// requests, transmit status, spontaneous frames, node discovery, the AT
// command mode with its guard time and timer, reply pacing and a hang-up.
#include "SimulatedModule.h"

#include "core/config/Globals.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/GenericPort.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"
#include "link/PortWriterThread.h"
#include "link/XBeeFrames.h"
#include "network/GenericXBeeNode.h"

#include "QueuedSpy.h"
#include <QTemporaryDir>
#include <QtTest>

using namespace qvsim;

namespace
{

// Base address for the simulated nodes. Tests that need further nodes add 1 or 2 to it, so an
// address expected in a result can be computed from this constant.
const quint64 RouterAddress = 0x0013A20040B00001ULL;

// Gives the address most significant byte first, the order in which it is compared with frame
// fields. RouterAddress becomes 00 13 a2 00 40 b0 00 01, so left(4) is the SH value and mid(4) the
// SL value.
QByteArray bytes64(quint64 v)
{
    QByteArray b;
    for (int i = 7; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// A node object that only carries what the link reads of it.
struct TestNode : GenericXBeeNode {
    TestNode(quint64 address, bool local) : GenericXBeeNode(QByteArray(), QByteArray(), false)
    {
        const QByteArray a = bytes64(address);
        // The setter takes a mutable byte pointer, hence the two casts; the array a stays alive
        // for the whole call.
        setAddress64(reinterpret_cast<quint8*>(const_cast<char*>(a.constData())));
        ImLocal = local;
    }
};

// A port manager on the simulator's slave side.
struct SimLink {
    // The module must outlive the link, so tests declare sim first and link after it. The escaped
    // argument has to match the module's own setting, or the two sides would frame bytes
    // differently. A failed open does not stop the constructor, which is why tests check ok before
    // anything else.
    explicit SimLink(SimulatedModule& sim, bool escaped, const QString& flow = "None")
    {
        // Longer than the 100 ms guard time that the command-mode tests give the module, so the
        // silence the link keeps satisfies the module with some margin.
        pm.atGuardTimeMs = 150;
        pm.flowControlWaitMs = 1000;
        ok = pm.port->openPort(sim.slavePath()) == 0;
        pm.configurePort("115200", flow, "8", "None", "1");
        pm.port->flushPort();
        // Set before the threads start, so the first byte read or written already follows the
        // right mode.
        pm.setAPIEscapeEnabled(escaped);
        pm.startThreads();
    }
    // The threads stop before the port is closed, so neither is left working on a closed port. The
    // manager itself is destroyed only after this body has run.
    ~SimLink()
    {
        pm.stopThreads();
        pm.port->closePort();
    }
    // Waits for responseReceived with this key and takes the answer; null
    // when none came within the bound (several times what a loaded machine
    // needs to carry a request and its answer over the pseudo-terminal).
    template <typename T> T* answer(QueuedSpy& spy, quint8 type, uint key, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        // Polls until the spy has recorded the signal and the packet is still stored. The first
        // condition proves that the answer was announced, the second that nobody has taken it yet.
        while (t.elapsed() < timeoutMs) {
            for (const auto& s : spy) {
                // The spy keeps records of answers already taken, and a key can recur when a
                // command is repeated. Without the isResponseStored check, an old record would
                // match and the take would come too early.
                if (s.at(0).value<quint8>() == type && s.at(1).toUInt() == key &&
                    pm.isResponseStored(type, key)) {
                    XBeePacket* p = nullptr;
                    // The type picks the store to take from: 0x88 is a local AT response and 0x97
                    // a remote one. Any other type is looked up as a transmit status, which the
                    // tests use for 0x8B.
                    if (type == 0x88)
                        p = pm.takeAtResponse(key);
                    else if (type == 0x97)
                        p = pm.takeRemoteAtResponse(key);
                    else
                        p = pm.takeTransmitStatus(key);
                    // The result is also null when the packet is not a T, so T has to fit the type
                    // argument. The caller deletes the packet it gets.
                    return qobject_cast<T*>(p);
                }
            }
            // qWait runs the event loop, so signals queued from the reader and writer threads can
            // reach this thread. A plain sleep here would hold them back.
            QTest::qWait(5);
        }
        return nullptr;
    }
    PortManager pm{0, true};
    bool ok = false;
};

} // namespace

// Qt Test runs initTestCase once and then the other private slots in order; a slot ending in _data
// supplies the rows for the test of the same name. Each test builds its own module and link, so
// only the configuration directories set at the start are common to them.
class TestPortManagerSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void localAtRequests_data();
    void localAtRequests();
    void remoteRequestAndTransmitStatus_data();
    void remoteRequestAndTransmitStatus();
    void spontaneousFrames();
    void nodeDiscovery();
    void commandMode_data();
    void commandMode();
    void commandModeDiscovery();
    void commandModeTimer();
    void commandModeLapsedWhileBusy();
    void guardTimeAfterTerminalBytes();
    void replyPacing();
    void hangUpGivesOnePortError();
};

void TestPortManagerSim::initTestCase()
{
    // Static, because the two globals keep the path after this function returns. A plain local
    // would delete the directory at the end of the function.
    static QTemporaryDir emptyConf;
    portManagerConfigurationDirectory = emptyConf.path();
    packetCollectionsConfigurationDirectory = emptyConf.path();
}

void TestPortManagerSim::localAtRequests_data()
{
    QTest::addColumn<bool>("escaped");
    QTest::newRow("unescaped") << false;
    QTest::newRow("escaped") << true;
}

// Sends four requests before reading any answer, so the answers must be told apart by their keys.
// The module's log then confirms what really arrived over the line.
void TestPortManagerSim::localAtRequests()
{
    QFETCH(bool, escaped);
    SimConfig cfg;
    cfg.escaped = escaped;
    cfg.local.ni = "LOCAL";
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    SimLink link(sim, escaped);
    QVERIFY(link.ok);
    // The spy is created before the first request, since a signal emitted earlier would not be
    // recorded.
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);

    // Ids 0x11 and 0x13 are bytes that escaped API mode escapes.
    for (int burnt = 0; link.pm.nextFrameId(0x08) != 0x10; ++burnt)
        QVERIFY2(burnt < 256, "frame id 0x10 never came");
    struct Expect {
        const char* command;
        QByteArray value;
    };
    const QList<Expect> expected = {{"VR", sim.config().local.vr},
                                    {"NI", "LOCAL"},
                                    {"SH", bytes64(sim.config().local.address64).left(4)},
                                    {"SL", bytes64(sim.config().local.address64).mid(4)}};
    QList<uint> keys;
    for (const Expect& e : expected)
        keys << link.pm.sendAtCommand(e.command, QByteArray(), true);
    // The loop above used up id 0x10, so VR gets 0x11, NI 0x12, SH 0x13 and SL 0x14. This puts
    // both special ids into real frames.
    QCOMPARE(keys.first(), atReplyKey("VR", 0x11));
    QCOMPARE(keys.at(2), atReplyKey("SH", 0x13));
    for (int i = 0; i < expected.size(); ++i) {
        AtResponsePacket* a = link.answer<AtResponsePacket>(responses, 0x88, keys.at(i));
        QVERIFY2(a, expected.at(i).command);
        QCOMPARE(a->status, quint8(0));
        QCOMPARE(a->command, QString(expected.at(i).command));
        QCOMPARE(a->parameter, expected.at(i).value);
        delete a;
    }
    SimRequest r;
    QVERIFY2(sim.waitForCommand("SH", 20000, &r), "the module did not log SH within 20000 ms");
    // The module decoded the id as 0x13 and found the checksum right, so the byte survived the
    // trip in both modes.
    QCOMPARE(r.frameId, quint8(0x13));
    QVERIFY(r.checksumOk);
    for (const SimRequest& req : sim.requests())
        QVERIFY(req.kind == SimRequest::ApiFrame && req.checksumOk);
}

void TestPortManagerSim::remoteRequestAndTransmitStatus_data()
{
    // Uses the same two rows, unescaped and escaped.
    localAtRequests_data();
}

// Reads a remote setting, changes it, then sends data to the same node. The steps share one link,
// so the spies' counts build up from one step to the next.
void TestPortManagerSim::remoteRequestAndTransmitStatus()
{
    QFETCH(bool, escaped);
    SimConfig cfg;
    cfg.escaped = escaped;
    SimulatedModule sim(cfg);
    sim.addNode(SimNode::zigbeeRouter(RouterAddress, 0x1234, "ROUTER"));
    SimLink link(sim, escaped);
    QVERIFY(link.ok);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    QueuedSpy alive(&link.pm, &PortManager::remoteNodeAlive);
    QueuedSpy niChanged(&link.pm, &PortManager::NIchanged);
    TestNode remote(RouterAddress, false);

    const uint key = link.pm.sendAtCommandToNode(&remote, "NI", QByteArray(), true);
    auto* a = link.answer<RemoteCommandResponsePacket>(responses, 0x97, key);
    QVERIFY(a);
    QCOMPARE(a->parameter, QByteArray("ROUTER"));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(a->sourceAddress64), 8), bytes64(RouterAddress));
    delete a;
    QCOMPARE(niChanged.count(), 0); // a read announces nothing

    const uint setKey = link.pm.sendAtCommandToNode(&remote, "NI", "RENAMED", false);
    // Checked straight after the send, before any answer is awaited: the new name is announced
    // with the request, not with the node's reply.
    QCOMPARE(niChanged.count(), 1);
    QCOMPARE(niChanged.at(0).at(1).toByteArray(), QByteArray("RENAMED"));
    SimRequest r;
    // Searches the module's log for the remote AT request (0x17) by its parameter, because the
    // earlier NI read is in the log as well.
    QVERIFY2(
        sim.waitForRequest(
            [](const SimRequest& q) { return q.frameType == 0x17 && q.parameter == "RENAMED"; },
            20000, &r),
        "the module did not get the remote NI setting within 20000 ms");
    QCOMPARE(r.options, quint8(0x00)); // not applied at once
    a = link.answer<RemoteCommandResponsePacket>(responses, 0x97, setKey);
    QVERIFY(a);
    QCOMPARE(a->status, quint8(0));
    delete a;

    // Explicit addressing to the loopback cluster: a 0x8B status and the echo (0x91).
    const uint txKey =
        link.pm.sendExplicitAddressingFrame(&remote, 0xE8, 0xE8, QByteArray::fromHex("0012"),
                                            QByteArray::fromHex("c105"), "ping\x7e\x11", 0, 0);
    // The payload ends in 0x7e, the frame delimiter, and 0x11, XON. Escaped mode has to escape
    // both, and the echo must return them unchanged.
    auto* status = link.answer<TransmitStatus>(responses, 0x8B, txKey);
    QVERIFY(status);
    QCOMPARE(status->deliveryStatus, quint8(0));
    delete status;
    // The status and the echo are separate frames, so having the first says nothing about the
    // second. Waiting here matters because the take below does not wait; it gives null when
    // nothing is stored.
    QV_TRY_COMPARE(alive.count(), 1, "the echo did not tell its sender alive", 20000);
    QCOMPARE(alive.at(0).at(0).toByteArray(), bytes64(RouterAddress));
    auto* echo = qobject_cast<ExplicitRxIndicatorPacket*>(link.pm.takeSpontaneousPacket());
    QVERIFY(echo);
    QCOMPARE(echo->payload, QByteArray("ping\x7e\x11"));
    delete echo;
}

// Four frames are sent without any request. Three end up in the spontaneous queue, while the node
// identification is delivered through its own signal.
void TestPortManagerSim::spontaneousFrames()
{
    SimulatedModule sim;
    SimLink link(sim, true);
    QVERIFY(link.ok);
    QueuedSpy spontaneous(&link.pm, &PortManager::spontaneousReceived);
    QueuedSpy alive(&link.pm, &PortManager::remoteNodeAlive);
    QueuedSpy identified(&link.pm, &PortManager::nodeIdentificationIndicatorReceived);
    sim.sendModemStatus(0x06);
    sim.sendReceivePacket(RouterAddress, 0x1234, "data\x13\x7d");
    sim.sendIoSample(RouterAddress + 1, 0x1235, QByteArray::fromHex("01001e000001ff"));
    sim.sendNodeIdentification(SimNode::zigbeeRouter(RouterAddress + 2, 0x1236, "JOINED"));
    QV_TRY_COMPARE(spontaneous.count(), 3, "the spontaneous frames were not all delivered", 20000);
    QV_TRY_COMPARE(identified.count(), 1, "the node identification was not delivered", 20000);
    // The signal hands over a pointer to the indicator, and the test deletes it.
    delete identified.at(0).at(0).value<NodeIdentificationIndicator*>();
    // The received data and the I/O sample each tell their sender alive. The modem status has no
    // remote sender, and the node identification from RouterAddress + 2 adds no third entry.
    QCOMPARE(alive.count(), 2);
    QCOMPARE(alive.at(0).at(0).toByteArray(), bytes64(RouterAddress));
    QCOMPARE(alive.at(1).at(0).toByteArray(), bytes64(RouterAddress + 1));

    QList<quint8> types;
    for (const auto& s : spontaneous)
        types << s.at(0).value<quint8>();
    // The order matches the sending order: modem status, received data, I/O sample. The takes
    // below rely on it, since they name no type and get the oldest packet first.
    QCOMPARE(types, QList<quint8>({0x8A, 0x90, 0x92}));
    XBeePacket* modem = link.pm.takeSpontaneousPacket();
    QVERIFY(qobject_cast<ModemStatusPacket*>(modem));
    delete modem;
    auto* rx = qobject_cast<ReceiveDataPacket*>(link.pm.takeSpontaneousPacket());
    QVERIFY(rx);
    QCOMPARE(rx->payload, QByteArray("data\x13\x7d"));
    delete rx;
    delete link.pm.takeSpontaneousPacket();
    // Null shows that the queue is empty, so the node identification was not stored there in
    // addition to its signal.
    QVERIFY(!link.pm.takeSpontaneousPacket());
}

// One ND request brings several answers under the same key, so the single-answer helper does not
// fit and the test collects them itself.
void TestPortManagerSim::nodeDiscovery()
{
    SimulatedModule sim;
    sim.addRouters(4, RouterAddress);
    sim.setDiscoverySpreadMs(20);
    SimLink link(sim, true, "Software");
    QVERIFY(link.ok);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    const uint key = link.pm.sendAtCommand("ND", QByteArray(), true);
    // A set, so a node reported twice still counts once towards the four.
    QSet<QByteArray> names;
    QElapsedTimer t;
    t.start();
    const int boundMs = 20000;
    while (names.size() < 4 && t.elapsed() < boundMs) {
        QTest::qWait(10);
        // Drains everything stored under the key, because more than one record can arrive during a
        // single 10 ms wait.
        while (link.pm.isResponseStored(0x88, key)) {
            AtResponsePacket* a = link.pm.takeAtResponse(key);
            QVERIFY(a);
            // Output buffers for the parser. ni has room for a 20-character name and its
            // terminating zero, which the QByteArray conversion below depends on.
            quint8 a16[2], a64[8], parent[2], type, status, profile[2], manufacturer[2], dd[4];
            char ni[21];
            bool ddPresent = false;
            // An answer without a parameter carries no node record, so it is skipped but still
            // deleted.
            if (!a->parameter.isEmpty()) {
                QVERIFY(parseNodeDiscoveryRecord(a->parameter, a16, a64, ni, parent, &type, &status,
                                                 profile, manufacturer, dd, &ddPresent));
                names.insert(QByteArray(ni));
            }
            delete a;
        }
    }
    QVERIFY2(names.size() == 4,
             qPrintable(coretest::notWithin("the discovery did not list four nodes", boundMs) +
                        ": " + coretest::shown(names)));
    QVERIFY(names.contains("NODE1") || names.contains("NODE0"));
}

void TestPortManagerSim::commandMode_data()
{
    QTest::addColumn<bool>("leadingZeros");
    QTest::newRow("values without leading zeros") << false;
    QTest::newRow("values with leading zeros") << true;
}

// Runs a list of commands through one stay in command mode, leaves it with CN, sends plain data
// and then enters it again. The rows check that the results are the same whether or not the module
// prints leading zeros.
void TestPortManagerSim::commandMode()
{
    QFETCH(bool, leadingZeros);
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.guardTimeMs = 100;
    cfg.leadingZeros = leadingZeros;
    cfg.local.ni = "ATMOD";
    cfg.local.address64 = 0x0013A20000B1B2C3ULL;
    SimulatedModule sim(cfg);
    SimLink link(sim, false);
    QVERIFY(link.ok);
    link.pm.setATmode(true);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    QueuedSpy sent(&link.pm, &PortManager::packetSent);

    struct Case {
        const char* command;
        QByteArray parameter;
        quint8 status;
        QByteArray value;
    };
    // The expected values have their full width in both rows. For SL the module may print B1B2C3
    // without the zeros, and the manager must still give the four bytes 00 b1 b2 c3. The order
    // counts too: the second NI read sees the name just set, and CN comes last because it ends
    // command mode.
    const QList<Case> cases = {{"SH", {}, 0, QByteArray::fromHex("0013a200")},
                               {"SL", {}, 0, QByteArray::fromHex("00b1b2c3")},
                               {"VR", {}, 0, QByteArray::fromHex("20a7")},
                               {"NI", {}, 0, "ATMOD"},
                               {"NI", "NEWNAME", 0, {}},
                               {"NI", {}, 0, "NEWNAME"},
                               {"XX", {}, 1, {}},
                               {"CN", {}, 0, {}}};
    for (const Case& c : cases) {
        // Each answer is awaited before the next command goes out, as command-mode replies carry
        // no frame id to match them by.
        const uint key = link.pm.sendAtCommand(c.command, c.parameter, true);
        auto* a = link.answer<AtResponsePacket>(responses, 0x88, key);
        QVERIFY2(a, c.command);
        QCOMPARE(a->status, c.status);
        QCOMPARE(a->parameter, c.value);
        delete a;
    }
    // The manager's flag and the module's state are two separate things: the flag must be clear
    // once CN is answered, while the module gets time to follow.
    QVERIFY(!link.pm.commandMode);
    QV_TRY_VERIFY(!sim.inCommandMode(), "the module did not leave command mode on CN", 20000);
    int guardSequences = 0;
    // The comparison adds 0 or 1. All eight commands together must need only one guard sequence,
    // as the manager stays in command mode between them.
    for (const SimRequest& r : sim.requests())
        guardSequences += r.kind == SimRequest::GuardSequence;
    QCOMPARE(guardSequences, 1);

    // Transparent data outside command mode, then a command enters it again.
    link.pm.sendTransparentData("hello");
    QVERIFY2(sim.waitForRequest(
                 [](const SimRequest& r) {
                     return r.kind == SimRequest::TransparentData && r.payload == "hello";
                 },
                 20000),
             "the module did not get the transparent data within 20000 ms");
    // Transparent data is reported under type 0x10, the same type as a transmit request. Its
    // signal may come after the module has logged the bytes, so it is waited for separately.
    QV_TRY_VERIFY(sent.count() > 0 && sent.last().at(0).value<quint8>() == 0x10,
                  "the transparent data was not told sent", 20000);
    const uint key = link.pm.sendAtCommand("VR", {}, true);
    auto* a = link.answer<AtResponsePacket>(responses, 0x88, key);
    QVERIFY(a);
    QCOMPARE(a->parameter, QByteArray::fromHex("20a7"));
    delete a;

    // A remote request in command mode sends nothing.
    TestNode remote(RouterAddress, false);
    // The key noReplyKey tells the caller not to wait for an answer.
    QCOMPARE(link.pm.sendAtCommandToNode(&remote, "VR", {}, true), noReplyKey);
}

// In command mode a discovery returns plain text lines. The manager must turn them into the same
// records that API mode delivers, and report when the discovery starts and ends.
void TestPortManagerSim::commandModeDiscovery()
{
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.guardTimeMs = 100;
    SimulatedModule sim(cfg);
    sim.addNode(SimNode::zigbeeRouter(RouterAddress, 0x0012, "R1"));
    // Both short addresses, 0x0012 and 0x0003, have leading zeros, so the records show whether the
    // values are padded to two bytes.
    sim.addNode(SimNode::zigbeeEndDevice(RouterAddress + 1, 0x0003, "E2", 0x0000));
    SimLink link(sim, false);
    QVERIFY(link.ok);
    link.pm.setATmode(true);
    QueuedSpy discovery(&link.pm, &PortManager::inNetworkDiscoveryInAtMode);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    const uint key = link.pm.sendAtCommand("ND", {}, true);
    // Command mode has no frame ids, so the key is built from the command and id 0. Both records
    // are stored under it and taken one after the other.
    QCOMPARE(key, atReplyKey("ND", 0));
    QV_TRY_COMPARE(responses.count(), 2, "the two discovery records were not delivered", 20000);
    QV_TRY_COMPARE(discovery.count(), 2, "the discovery's start and end were not both told", 20000);
    QCOMPARE(discovery.at(0).at(0).toBool(), true);
    QCOMPARE(discovery.at(1).at(0).toBool(), false);
    QMap<QByteArray, QByteArray> records;
    for (int i = 0; i < 2; ++i) {
        AtResponsePacket* a = link.pm.takeAtResponse(key);
        QVERIFY(a);
        quint8 a16[2], a64[8], parent[2], type, status, profile[2], manufacturer[2], dd[4];
        char ni[21];
        bool ddPresent = false;
        QVERIFY(parseNodeDiscoveryRecord(a->parameter, a16, a64, ni, parent, &type, &status,
                                         profile, manufacturer, dd, &ddPresent));
        // Each record is reduced to 11 bytes: two of short address, eight of long address and one
        // of device type. The map makes the comparison independent of the order in which the nodes
        // answered.
        records.insert(ni, QByteArray(reinterpret_cast<char*>(a16), 2) +
                               QByteArray(reinterpret_cast<char*>(a64), 8) + char(type));
        delete a;
    }
    // The last byte is the device type: 1 for the router here, 2 for the end device below.
    QCOMPARE(records.value("R1").toHex(),
             (QByteArray::fromHex("0012") + bytes64(RouterAddress) + char(1)).toHex());
    QCOMPARE(records.value("E2").toHex(),
             (QByteArray::fromHex("0003") + bytes64(RouterAddress + 1) + char(2)).toHex());
}

void TestPortManagerSim::commandModeTimer()
{
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.guardTimeMs = 100;
    cfg.commandModeTimeout = 5; // the module leaves command mode after 500 ms
    SimulatedModule sim(cfg);
    SimLink link(sim, false);
    QVERIFY(link.ok);
    // Shorter than the module's 500 ms, so the manager gives up command mode first and does not
    // send a command to a module that has already left it.
    link.pm.commandModeTimerMs = 400;
    link.pm.setATmode(true);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    uint key = link.pm.sendAtCommand("VR", {}, true);
    // The answer itself is not needed; a missing one gives null, which delete accepts, and the
    // check of commandMode below then has to show the state.
    delete link.answer<AtResponsePacket>(responses, 0x88, key);
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    QVERIFY(link.pm.commandMode);
    QV_TRY_VERIFY(!link.pm.commandMode, "the manager's command-mode timer did not run out", 20000);
    // Its own 400 ms, far from the 10 s the manager keeps when not told.
    QVERIFY2(sinceAnswer.elapsed() < 5000,
             qPrintable(QStringLiteral("the 400 ms command-mode timer ran out after %1 ms")
                            .arg(sinceAnswer.elapsed())));
    // The second VR is sent only after the module has left too, so it can be answered only if the
    // manager sends a new guard sequence.
    QV_TRY_VERIFY(!sim.inCommandMode(), "the module did not leave command mode by its timer",
                  20000);
    key = link.pm.sendAtCommand("VR", {}, true);
    auto* a = link.answer<AtResponsePacket>(responses, 0x88, key);
    QVERIFY(a);
    QCOMPARE(a->parameter, QByteArray::fromHex("20a7"));
    delete a;
    int guardSequences = 0;
    for (const SimRequest& r : sim.requests())
        guardSequences += r.kind == SimRequest::GuardSequence;
    QCOMPARE(guardSequences, 2);
}

void TestPortManagerSim::commandModeLapsedWhileBusy()
{
    // The module leaves command mode after 500 ms; the manager's thread is busy
    // then and handles its own timer's expiry late. The next command must still
    // enter command mode again instead of going out as data.
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.guardTimeMs = 100;
    cfg.commandModeTimeout = 5;
    SimulatedModule sim(cfg);
    SimLink link(sim, false);
    QVERIFY(link.ok);
    link.pm.commandModeTimerMs = 500; // as the probe sets it from CT
    link.pm.setATmode(true);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    uint key = link.pm.sendAtCommand("VR", {}, true);
    delete link.answer<AtResponsePacket>(responses, 0x88, key);
    QVERIFY(link.pm.commandMode);

    // The sleep outlasts both 500 ms limits without running the event loop. The manager's timer
    // has run out, but its handler has not been called, so commandMode is still set when the next
    // command is sent.
    QThread::msleep(800); // busy: no events handled
    QVERIFY(!sim.inCommandMode());
    // The log length before the second command, used to notice the first new entry.
    const int from = sim.requestCount();
    key = link.pm.sendAtCommand("VR", {}, true);
    // Still busy until the module has heard the writer's next bytes.
    QElapsedTimer busy;
    busy.start();
    // Sleeps instead of using qWait, so the expired timer is still not handled while the writer
    // starts the new guard sequence. The 5 s limit keeps a silent module from blocking the test.
    while (sim.requestCount() == from && busy.elapsed() < 5000)
        QThread::msleep(5);
    auto* a = link.answer<AtResponsePacket>(responses, 0x88, key);
    QVERIFY(a);
    QCOMPARE(a->parameter, QByteArray::fromHex("20a7"));
    delete a;
    int guardSequences = 0;
    for (const SimRequest& r : sim.requests())
        guardSequences += r.kind == SimRequest::GuardSequence;
    // One sequence for the first command and one for the second, which proves that the lapse was
    // noticed without the timer's handler.
    QCOMPARE(guardSequences, 2);
    // The late expiry of the earlier timer leaves the renewed command mode alone.
    QTest::qWait(50);
    QVERIFY(sim.inCommandMode());
    QVERIFY(link.pm.commandMode);
    // The renewed command mode needs its own running timer; if the late expiry had stopped it,
    // commandMode would never lapse.
    QVERIFY(link.pm.commandModeTimer->isActive());
}

void TestPortManagerSim::guardTimeAfterTerminalBytes()
{
    // The user types a byte in the terminal (written to the port directly),
    // then a command is sent: "+++" still comes a whole guard time later.
    SimConfig cfg;
    cfg.firmware = SimConfig::AtFirmware;
    cfg.guardTimeMs = 100; // the link keeps 150 ms
    cfg.strictGuardTime = true;
    SimulatedModule sim(cfg);
    SimLink link(sim, false);
    QVERIFY(link.ok);
    link.pm.setATmode(true);
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    // After 300 ms of silence, a guard time counted only from the writer's own bytes would already
    // be over, and "+++" could follow the typed byte at once.
    QTest::qWait(300); // the writer has been silent for longer than the guard time

    // Goes directly to the port, past the writer thread, so the manager has to take account of
    // bytes that the writer did not send.
    QCOMPARE(link.pm.port->writeData("x", 1), 1);
    const uint key = link.pm.sendAtCommand("VR", {}, true);
    auto* a = link.answer<AtResponsePacket>(responses, 0x88, key);
    QVERIFY(a);
    QCOMPARE(a->parameter, QByteArray::fromHex("20a7"));
    delete a;
}

void TestPortManagerSim::replyPacing()
{
    SimulatedModule sim;
    SimLink link(sim, true, "Software");
    QVERIFY(link.ok);
    // Long enough to tell the two cases apart: if each of the 30 requests waited it out, they
    // would take about 18 s, far over the 3 s allowed below.
    link.pm.flowControlWaitMs = 600;
    QueuedSpy responses(&link.pm, &PortManager::responseReceived);
    QElapsedTimer t;
    t.start();
    QList<uint> keys;
    for (int i = 0; i < 30; ++i)
        keys << link.pm.sendAtCommand("VR", {}, true);
    QTRY_COMPARE_WITH_TIMEOUT(responses.count(), 30, 10000);
    QVERIFY2(t.elapsed() < 3000, "answered requests waited for the pacing time-out");
    for (uint key : keys)
        delete link.pm.takeAtResponse(key);

    // An answer that never comes holds the next frame back for the wait time.
    sim.dropAnswers(1);
    // The log already holds 30 VR requests, so the searches below start here to find the new one.
    const int from = sim.requestCount();
    link.pm.sendAtCommand("HV", {}, true);
    link.pm.sendAtCommand("VR", {}, true);
    SimRequest first, second;
    QVERIFY2(sim.waitForCommand("HV", 20000, &first, from),
             "the module did not get HV within 20000 ms");
    QVERIFY2(sim.waitForCommand("VR", 20000, &second, from),
             "the module did not get the VR held back behind HV within 20000 ms");
    // The module's own time stamps are compared, so delays in this thread do not count. The limit
    // is 50 ms under the 600 ms wait to allow for timing jitter.
    QVERIFY2(second.timeMs - first.timeMs >= 550,
             qPrintable(QString::number(second.timeMs - first.timeMs)));
}

// Both threads work on the same port and may both meet the failure, yet the user must get one
// signal and one log line. The threads must also end by themselves.
void TestPortManagerSim::hangUpGivesOnePortError()
{
    SimulatedModule sim;
    SimLink link(sim, true, "Software");
    QVERIFY(link.ok);
    QueuedSpy errors(&link.pm, &PortManager::portError);
    // Capturing starts before the hang-up, as the error is logged while it is being handled.
    coretest::LogCapture log;
    // Gives the writer queued requests and the reader possible answers, so the hang-up comes while
    // both threads have work.
    for (int i = 0; i < 5; ++i)
        link.pm.sendAtCommand("VR", {}, true);
    sim.hangUp();
    // Bounded: a handling that locked the threads would otherwise hang the
    // destructor until the suite's time-out.
    if (!link.pm.readerThread->wait(10000) || !link.pm.writerThread->wait(10000))
        qFatal("reader or writer still running 10 s after the hang-up");
    QV_TRY_COMPARE(errors.count(), 1, "the hang-up did not report a port error", 20000);
    // Leaves time for a second report, for example from the other thread, before the count is
    // checked again.
    QTest::qWait(200);
    QCOMPARE(errors.count(), 1);
    // The user's log names the port and what failed on it, once.
    QCOMPARE(log.messages().filter("Error on port").size(), 1);
    QVERIFY2(log.messages()
                     .filter("Error on port " + sim.slavePath() +
                             ": the device hung up or went away. The port was closed.")
                     .size() == 1,
             qPrintable(log.messages().filter("Error on port").join('\n')));
    char c = 0;
    QCOMPARE(link.pm.port->readData(&c, 1), -1); // closed
}

QTEST_MAIN(TestPortManagerSim)
#include "tst_portmanager_sim.moc"
