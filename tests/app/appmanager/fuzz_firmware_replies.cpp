// libFuzzer target over the frame interpreter's part in a firmware update:
// receive packets (0x90, the loop-back probe), explicit receive indicators
// (0x91, the over-the-air bootloader's replies), update status frames (0xA0)
// and route records (0xA1). The reader takes them from the port and files
// them; ApplicationManager takes them out, and every node its signals name
// is used, so that a stale or wrong pointer shows.
//
// Each signal is also checked against the frame being interpreted, and
// against an update controller (FWUpdater) that hears it: a reply, echo or
// route record is the frame's own sender's, never a node named in the
// payload, and the controller takes a bootloader reply only from its updater
// about its target, an echo only from the node it qualifies and a route
// record only from its target. A broken rule aborts the run.
//
// Input: a mode byte, a byte that picks listed nodes, then frame data. The
// mode picks the frame type (bits 0-1) and which fields the harness fills
// with what the interpreter looks for, so that the fuzzer gets past the
// look-ups: a listed sender (bit 2), the bootloader's cluster (bit 3), a
// listed target or next hop (bit 4), the loop-back prefix at the start of the
// payload (bit 5). With bit 7 the rest is the port's raw input instead
// (several frames of any type; bit 0 then means escaped). Bit 6 makes the
// local module the controller's updater (an end device below it), else the
// updater is the first remote node; the target is the second.
#include "SimWire.h"
#include "core/config/Globals.h"
#include "link/AtCommandPackets.h"
#include "link/IndicatorPackets.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"
#include "link/TxRxPackets.h"
#include "link/XBeeFrames.h"
#include "link/frames/FuzzInputPort.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"
#include "nodeconfig/FWUpdater.h"
#include "shell/ApplicationManager.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace
{

namespace wire = qvsim::wire;

struct ListedNode {
    quint64 address64;
    quint16 address16;
};

const ListedNode listed[] = {
    {0x0013A20040A1B2C3ULL, 0x0000}, // the local module
    {0x0013A20040B00001ULL, 0x1234},
    {0x0013A20040B00002ULL, 0x5678},
};
constexpr int listedCount = int(sizeof listed / sizeof listed[0]);

const quint8 frameTypes[] = {FrameType::ReceivePacket, FrameType::ExplicitRxIndicator,
                             FrameType::OtaFirmwareUpdateStatus, FrameType::RouteRecord};

// Offsets in the frame data (type byte first).
constexpr int receivePayload = 12;
constexpr int explicitCluster = 13;
constexpr int explicitPayload = 18;
constexpr int bootloaderTarget = explicitPayload + 2;
constexpr int statusTarget = 14;
constexpr int firstHop = 13;

void overwrite(QByteArray& data, int at, const QByteArray& with)
{
    if (data.size() >= at + with.size())
        data.replace(at, with.size(), with);
}

// The frame data the mode asks for, from the fuzzer's bytes.
QByteArray structuredFrame(quint8 mode, quint8 picks, const QByteArray& input)
{
    const quint8 type = frameTypes[mode & 3];
    const ListedNode& sender = listed[(picks & 0x0F) % listedCount];
    const ListedNode& target = listed[(picks >> 4) % listedCount];
    QByteArray data(1, char(type));
    if (mode & 4)
        data.append(wire::bigEndian(sender.address64, 8));
    data.append(input);
    if (mode & 32) {
        const int payload = type == FrameType::ReceivePacket ? receivePayload : explicitPayload;
        if (data.size() >= payload)
            data.insert(payload, remoteFwUpdateTestPrefix);
    }
    if (type == FrameType::ExplicitRxIndicator && (mode & 8))
        overwrite(data, explicitCluster, QByteArray::fromHex("71fe0000"));
    if (mode & 16) {
        if (type == FrameType::ExplicitRxIndicator)
            overwrite(data, bootloaderTarget, wire::bigEndian(target.address64, 8));
        else if (type == FrameType::OtaFirmwareUpdateStatus)
            overwrite(data, statusTarget, wire::bigEndian(target.address64, 8));
        else if (type == FrameType::RouteRecord)
            overwrite(data, firstHop, wire::bigEndian(target.address16, 2));
    }
    return data;
}

// A node identification indicator that lists a remote node.
NodeIdentificationIndicator* identification(const ListedNode& node)
{
    const quint8 router = 1;
    const QByteArray record = wire::nodeRecord(node.address16, node.address64, "R", 0xFFFE, router,
                                               1, 0xC105, 0x101E, false, 0);
    const QByteArray data = wire::nodeIdentification(node.address64, node.address16, 0x02, record);
    const QByteArray frame = wire::frame(data);
    XBeePacket* p =
        createReceivedPacket(quint16(data.size()), quint8(data.at(0)), quint8(frame.back()),
                             reinterpret_cast<const quint8*>(frame.constData()));
    return qobject_cast<NodeIdentificationIndicator*>(p);
}

void use(GenericXBeeNode* node)
{
    if (node)
        (void)node->toString();
}

void check(bool holds, const char* rule)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_firmware_replies: broken: %s\n", rule);
        std::abort();
    }
}

int listedIndex(const quint8* address64)
{
    for (int i = 0; i < listedCount; ++i)
        if (wire::bigEndian(listed[i].address64, 8) ==
            QByteArray::fromRawData(reinterpret_cast<const char*>(address64), 8))
            return i;
    return -1;
}

struct Harness {
    Harness()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_firmware_replies";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        configurationDirectory = QStringLiteral(QV_TEST_CONF_DIR);
        firmwareDirectory = configurationDirectory + QStringLiteral("/xbee_firmware");
        propagateConfigurationDirectory();
        if (!loadGlobalParameters() || !atCommandList::initializeCommandLists())
            qFatal("fuzz_firmware_replies: no configuration in %s", QV_TEST_CONF_DIR);
        pm = new PortManager(0, true);
        port = installFuzzInputPort(pm);
        // Before the interpreter is wired: sees each frame before it is taken.
        QObject::connect(
            pm, &PortManager::spontaneousReceived, pm, [this](quint8) { noteFrame(); },
            Qt::DirectConnection);
        nm = new NetworkManager(pm);
        am = new ApplicationManager(pm, nm);
        nm->initializeNetwork(QStringLiteral("LOCAL"),
                              wire::bigEndian(listed[0].address64, 8).toHex(), "23a7", "1941",
                              false);
        quint8 a16[2] = {0, 0};
        nm->localNode()->setAddress16(a16);
        pm->setATmode(false);
        // The remote nodes are listed as a running network lists them: from
        // their identification, typed (ZigBee routers) by their answers to
        // the version questions. Until they are, the port keeps its answers.
        QObject::disconnect(pm, &PortManager::responseReceived, pm, nullptr);
        pm->apiEscapeEnabled = false;
        for (int i = 1; i < listedCount; ++i)
            listRouter(listed[i]);
        port = installFuzzInputPort(pm);
        if (nm->numberOfRemoteNodes() != listedCount - 1)
            qFatal("fuzz_firmware_replies: remote nodes not listed");
        for (int i = 0; i < listedCount; ++i) {
            nodes[i] = nm->nodeByAddress64(wire::bigEndian(listed[i].address64, 8));
            if (!qobject_cast<GenericXBeeZigBeeNode*>(nodes[i]))
                qFatal("fuzz_firmware_replies: node %d not listed as a ZigBee node", i);
        }

        // The network's questions to unknown senders and new nodes are not
        // what this target is about; unsent, they would pile up from run to run.
        QObject::disconnect(pm, &PortManager::remoteNodeAlive, nm, nullptr);
        QObject::disconnect(pm, &PortManager::nodeIdentificationIndicatorReceived, nm, nullptr);

        // Connected before the controller's handlers: each signal finds the
        // controller in the state of a running update.
        QObject::connect(am, &ApplicationManager::fwUpdateLoopbackReceivedFrom, [this] { arm(); });
        QObject::connect(am, &ApplicationManager::fwUpdateBootloaderReplyReceived,
                         [this] { arm(); });
        QObject::connect(am, &ApplicationManager::fwUpdateRouteRecordReceived, [this] { arm(); });
        controller = new FWUpdater(pm, nm, am);
        QObject::connect(am, &ApplicationManager::fwUpdateLoopbackReceivedFrom,
                         [this](GenericXBeeNode* n, quint8) { loopbackHeard(n); });
        QObject::connect(am, &ApplicationManager::fwUpdateBootloaderReplyReceived,
                         [this](const BootloaderReply& reply) { replyHeard(reply); });
        QObject::connect(am, &ApplicationManager::fwUpdateRouteRecordReceived,
                         [this](GenericXBeeZigBeeNode* t, GenericXBeeZigBeeNode* h, QByteArray) {
                             routeHeard(t, h);
                         });
        QObject::connect(am, &ApplicationManager::fwUpdateNackReceived,
                         [](GenericXBeeZigBeeNode* n, quint8) { use(n); });
        QObject::connect(am, &ApplicationManager::fwUpdateSuccessfulQueryReplyReceived,
                         [](GenericXBeeZigBeeNode* n) { use(n); });
        QObject::connect(am, &ApplicationManager::fwUpdateAckReceived,
                         [](GenericXBeeZigBeeNode* n, quint8) { use(n); });
    }

    // Feeds bytes to the reader until they are used up.
    void receive(const QByteArray& bytes)
    {
        port->data = reinterpret_cast<const uint8_t*>(bytes.constData());
        port->size = bytes.size();
        port->at = 0;
        while (pm->readerThread->readFrame() != PortReaderThread::PORT_ERROR) {
        }
    }

    void listRouter(const ListedNode& node)
    {
        emit pm->nodeIdentificationIndicatorReceived(identification(node));
        // VR is asked first, HV once VR is known.
        for (int round = 0; round < 2; ++round) {
            for (XBeePacket* sent : pm->sentPacketList->takeAllPackets()) {
                if (auto* question = qobject_cast<RemoteAtCommandPacket*>(sent)) {
                    const QByteArray command = question->command.toLatin1();
                    const QByteArray value = QByteArray::fromHex(command == "VR" ? "23a7" : "1941");
                    receive(wire::frame(wire::remoteAtResponse(question->frameId, node.address64,
                                                               node.address16, command, 0, value)));
                }
                delete sent;
            }
        }
    }

    GenericXBeeNode* listedNode(const quint8* address64) const
    {
        const int i = listedIndex(address64);
        return i < 0 ? nullptr : nodes[i];
    }

    // The sender of the frame about to be interpreted, and the node its
    // bootloader reply names, read from the frame itself.
    void noteFrame()
    {
        frameKnown = pm->receivedSpontaneousPacketList->size() == 1;
        frameSender = nullptr;
        frameNamed = nullptr;
        frameSenderAddress.clear();
        XBeePacket* p = pm->receivedSpontaneousPacketList->peekPacketAt(0);
        if (auto* rx = qobject_cast<GenericRxPacket*>(p)) {
            frameSender = listedNode(rx->sourceAddress64);
            frameSenderAddress = QByteArray(reinterpret_cast<const char*>(rx->sourceAddress64), 8);
            if (rx->payload.size() >= 10)
                frameNamed =
                    listedNode(reinterpret_cast<const quint8*>(rx->payload.constData()) + 2);
        } else if (auto* status = qobject_cast<OTAFirmwareUpdateStatus*>(p)) {
            frameSender = listedNode(status->sourceAddress64);
            frameSenderAddress =
                QByteArray(reinterpret_cast<const char*>(status->sourceAddress64), 8);
            frameNamed = listedNode(status->targetAddress64);
        } else if (auto* route = qobject_cast<RouteRecordIndicator*>(p)) {
            frameSender = listedNode(route->sourceAddress64);
        }
    }

    void checkSender(GenericXBeeNode* sender)
    {
        use(sender);
        check(sender, "a signal names no sender");
        if (frameKnown)
            check(sender == frameSender, "a signal names another sender than the frame's");
    }

    void arm()
    {
        QMutexLocker locker(&controller->updateMutex);
        controller->targetNode = nodes[2];
        controller->updaterNode = updaterIsLocal ? nodes[0] : nodes[1];
        controller->sourceNode = nodes[0];
        controller->qualifiedNode = nodes[2];
        controller->expectedBlock = 1;
        controller->loopbackCount = 0;
        controller->loopbackThresholdReached = false;
        controller->queryReplied = false;
        controller->blockAcknowledged = false;
        controller->waitingForNextHop = true;
        controller->nextHopFound = false;
        controller->unlistedHop.clear();
    }

    void loopbackHeard(GenericXBeeNode* sender)
    {
        checkSender(sender);
        QMutexLocker locker(&controller->updateMutex);
        const bool counted = controller->loopbackCount != 0;
        const bool fromQualified = sender == controller->qualifiedNode;
        check(!counted || fromQualified, "the controller counted another node's echo");
        check(counted || !fromQualified, "the controller missed the qualified node's echo");
    }

    // Every bootloader reply, whoever sent it: the sender it names is the
    // frame's own (by address, and as a listed node when there is one), and
    // the controller takes only the updater's ACK of the expected block or
    // answer to the query about the target; a NAK it takes never.
    void replyHeard(const BootloaderReply& reply)
    {
        use(reply.sender);
        use(reply.namedNode);
        check(reply.senderAddress64.size() == 8, "a reply names no sender's address");
        check(reply.sender ==
                  listedNode(reinterpret_cast<const quint8*>(reply.senderAddress64.constData())),
              "a reply's sender is not the listed node of its address");
        if (frameKnown) {
            check(reply.senderAddress64 == frameSenderAddress,
                  "a reply names another sender's address than the frame's");
            check(reply.sender == frameSender, "a signal names another sender than the frame's");
            check(reply.namedNode == frameNamed, "a reply names another node than the frame's");
        }
        QMutexLocker locker(&controller->updateMutex);
        const bool taken = controller->queryReplied || controller->blockAcknowledged;
        const bool query = reply.messageType == BootloaderReply::QueryAnswered;
        const bool ack = reply.messageType == BootloaderReply::BlockTaken;
        const bool fromPeer = reply.sender && reply.sender == controller->updaterNode &&
                              reply.namedNode == controller->targetNode &&
                              (query || (ack && reply.blockNumber == controller->expectedBlock));
        check(!taken || fromPeer,
              "the controller took a reply that is not the updater's about the target");
        check(taken || !fromPeer, "the controller missed the updater's reply about the target");
    }

    void routeHeard(GenericXBeeZigBeeNode* target, GenericXBeeZigBeeNode* hop)
    {
        checkSender(target);
        use(hop);
        QMutexLocker locker(&controller->updateMutex);
        const bool taken = controller->nextHopFound;
        const bool fromTarget = target == controller->targetNode;
        check(!taken || fromTarget, "the controller took another node's route record");
        check(taken || !fromTarget, "the controller missed the target's route record");
    }

    QApplication* app;
    PortManager* pm;
    NetworkManager* nm;
    ApplicationManager* am;
    FWUpdater* controller;
    FuzzInputPort* port;
    GenericXBeeNode* nodes[listedCount] = {};
    bool updaterIsLocal = false;
    bool frameKnown = false;
    GenericXBeeNode* frameSender = nullptr;
    QByteArray frameSenderAddress;
    GenericXBeeNode* frameNamed = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness h;
    if (size < 2 || size > 4096)
        return 0;
    const quint8 mode = data[0];
    const QByteArray input(reinterpret_cast<const char*>(data + 2), int(size - 2));
    const QByteArray wire =
        (mode & 128) ? input : wire::frame(structuredFrame(mode, data[1], input));
    h.pm->apiEscapeEnabled = (mode & 128) && (mode & 1);
    h.updaterIsLocal = mode & 64;
    h.receive(wire);
    // Whatever the interpreter left is a fault of its own; drop it here so
    // that one run does not feed the next.
    while (h.pm->receivedSpontaneousPacketList->size() > 0)
        delete h.pm->takeSpontaneousPacket();
    return 0;
}
