// libFuzzer target over the frame interpreter's part in a firmware update:
// receive packets (0x90, the loop-back probe), explicit receive indicators
// (0x91, the over-the-air bootloader's replies), update status frames (0xA0)
// and route records (0xA1). The reader takes them from the port and files
// them; ApplicationManager takes them out, and every node its signals name
// is used, so that a stale or wrong pointer shows.
//
// Input: a mode byte, a byte that picks listed nodes, then frame data. The
// mode picks the frame type (bits 0-1) and which fields the harness fills
// with what the interpreter looks for, so that the fuzzer gets past the
// look-ups: a listed sender (bit 2), the bootloader's cluster (bit 3), a
// listed target or next hop (bit 4), the loop-back prefix at the start of the
// payload (bit 5). With bit 7 the rest is the port's raw input instead
// (several frames of any type; bit 0 then means escaped).
#include "SimWire.h"
#include "core/config/Globals.h"
#include "link/IndicatorPackets.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"
#include "link/XBeeFrames.h"
#include "link/frames/FuzzInputPort.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"
#include "shell/ApplicationManager.h"

#include <QCoreApplication>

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

struct Harness {
    Harness()
    {
        static int argc = 1;
        static char name[] = "fuzz_firmware_replies";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        configurationDirectory = QStringLiteral(QV_TEST_CONF_DIR);
        firmwareDirectory = configurationDirectory + QStringLiteral("/xbee_firmware");
        propagateConfigurationDirectory();
        if (!loadGlobalParameters() || !atCommandList::initializeCommandLists())
            qFatal("fuzz_firmware_replies: no configuration in %s", QV_TEST_CONF_DIR);
        pm = new PortManager(0, true);
        port = installFuzzInputPort(pm);
        nm = new NetworkManager(pm);
        am = new ApplicationManager(pm, nm);
        nm->initializeNetwork(QStringLiteral("LOCAL"),
                              wire::bigEndian(listed[0].address64, 8).toHex(), "23a7", "1941",
                              false);
        quint8 a16[2] = {0, 0};
        nm->localNode()->setAddress16(a16);
        // In the command mode a node identification lists the node at once.
        pm->setATmode(true);
        for (int i = 1; i < listedCount; ++i)
            emit pm->nodeIdentificationIndicatorReceived(identification(listed[i]));
        pm->setATmode(false);
        if (nm->numberOfRemoteNodes() != listedCount - 1)
            qFatal("fuzz_firmware_replies: remote nodes not listed");

        // The network's questions to unknown senders and new nodes are not
        // what this target is about; unsent, they would pile up from run to run.
        QObject::disconnect(pm, &PortManager::remoteNodeAlive, nm, nullptr);
        QObject::disconnect(pm, &PortManager::nodeIdentificationIndicatorReceived, nm, nullptr);

        QObject::connect(am, &ApplicationManager::fwUpdateLoopbackReceivedFrom,
                         [](GenericXBeeNode* n, quint8) { use(n); });
        QObject::connect(am, &ApplicationManager::fwUpdateSuccessfulQueryReplyReceived,
                         [](GenericXBeeZigBeeNode* n) { use(n); });
        QObject::connect(am, &ApplicationManager::fwUpdateAckReceived,
                         [](GenericXBeeZigBeeNode* n, quint8) { use(n); });
        QObject::connect(am, &ApplicationManager::fwUpdateNackReceived,
                         [](GenericXBeeZigBeeNode* n, quint8) { use(n); });
        QObject::connect(am, &ApplicationManager::fwUpdateRouterNextHopFound,
                         [](GenericXBeeZigBeeNode* t, GenericXBeeZigBeeNode* h) {
                             use(t);
                             use(h);
                         });
    }

    QCoreApplication* app;
    PortManager* pm;
    NetworkManager* nm;
    ApplicationManager* am;
    FuzzInputPort* port;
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
    h.port->data = reinterpret_cast<const uint8_t*>(wire.constData());
    h.port->size = wire.size();
    h.port->at = 0;
    while (h.pm->readerThread->readFrame() != PortReaderThread::PORT_ERROR) {
    }
    // Whatever the interpreter left is a fault of its own; drop it here so
    // that one run does not feed the next.
    while (h.pm->receivedSpontaneousPacketList->size() > 0)
        delete h.pm->takeSpontaneousPacket();
    return 0;
}
