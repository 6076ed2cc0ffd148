#include "network/NetworkManager.h"
#include "core/util/Trace.h"

#include "core/config/Globals.h"
#include "core/config/ParameterFile.h"
#include "core/log/MessageLogger.h"
#include "link/AtCommandPackets.h"
#include "link/IndicatorPackets.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "network/Coordinator.h"
#include "network/EndDevice.h"
#include "network/GenericXBee868Node.h"
#include "network/GenericXBee900Node.h"
#include "network/GenericXBeeNode.h"
#include "network/Router.h"
#include "network/atCommandList.h"

#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include <memory>

namespace
{
const char* const senderName = "NetworkManager";

void log(const QString& sender, const QString& text, int level)
{
    globalLogger.messageLogger(sender, text, static_cast<MessageLogger::LogType>(level));
}

QByteArray upToZero(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

QByteArray hexOf(const quint8* bytes, int count)
{
    return QByteArray(reinterpret_cast<const char*>(bytes), count).toHex();
}
} // namespace

NetworkManager::NetworkManager(PortManager* portManager) : QObject(nullptr), port(portManager)
{
    qRegisterMetaType<GenericXBeeNode*>("GenericXBeeNode*");
    ParameterFile::logLoadResult(loadParametersFromFile(), senderName);

    // One connection for both kinds: an answer crosses the threads as one event.
    connect(port, &PortManager::responseReceived, this, &NetworkManager::manageReplies);
    connect(port, &PortManager::nodeIdentificationIndicatorReceived, this,
            &NetworkManager::managePortManagerNodeIDIndicator);
    connect(port, &PortManager::remoteNodeAlive, this,
            &NetworkManager::managePortManagerRemoteNodeAlive);
    connect(port, &PortManager::NIchanged, this, &NetworkManager::setNI);

    ndRequests = new RequestsHash(ndRequestsTimeoutTQ, senderName);
    remoteNodeCount = 0;
    discoveryTimer = new QTimer(this);
    connect(discoveryTimer, &QTimer::timeout, this,
            static_cast<void (NetworkManager::*)()>(&NetworkManager::networkDiscovery));
    setNetworkDiscoveryTimer(ndTimeoutMs);

    // Half-built nodes and outstanding NI questions age at the pace of the
    // request table's own timer.
    staleTimer = new QTimer(this);
    connect(staleTimer, &QTimer::timeout, this, &NetworkManager::lookForStaleRequests);
    staleTimer->start(requestsTimeQuantumMs());
}

NetworkManager::~NetworkManager()
{
    delete ndRequests;
    QWriteLocker locker(&temporaryNodesLock);
    for (const HalfBuiltNode& halfBuilt : qAsConst(temporaryNodes))
        delete halfBuilt.node;
    temporaryNodes.clear();
}

bool NetworkManager::loadParametersFromFile()
{
    const QString sender = "NetworkManager::loadParametersFromFile()";
    const QString path =
        QString("%1/%2").arg(networkManagerConfigurationDirectory, "NetworkManager.zel");
    return ParameterFile::readKeyValues(path, [&](const QString& key, const QString& value) {
        uint number = 0;
        if (key == "ND_TIMEOUT_MS") {
            if (!ParameterFile::toUInt(sender, key, value, number))
                return false;
            // A value that is negative as a signed number switches the
            // automatic discovery off, as 0 does.
            ndTimeoutMs = int(number);
        } else if (key == "ND_REQUESTS_TIMEOUT_TQ") {
            if (!ParameterFile::toUInt(sender, key, value, number))
                return false;
            ndRequestsTimeoutTQ = int(qMin<uint>(number, 0x7FFFFFFF));
        }
        return true;
    });
}

// Period of the request tables' aging timer (TIMEOUT_QUANTUM_MS of the
// packet collections' parameter file, 10000 ms by default).
int NetworkManager::requestsTimeQuantumMs()
{
    uint quantum = 10000;
    const QString path =
        QString("%1/%2").arg(packetCollectionsConfigurationDirectory, "XBeePacketCollections.zel");
    ParameterFile::readKeyValues(path, [&](const QString& key, const QString& value) {
        if (key != "TIMEOUT_QUANTUM_MS")
            return true;
        bool ok = false;
        const uint number = value.toUInt(&ok);
        if (ok && number > 0 && number <= 0x7FFFFFFF)
            quantum = number;
        return false;
    });
    return int(quantum);
}

bool NetworkManager::portInAtMode() const
{
    return port && port->atMode;
}

bool NetworkManager::isNetworkDiscoveryTimerActive() const
{
    return discoveryTimer->isActive();
}

void NetworkManager::setNetworkDiscoveryTimer(int timeout_ms)
{
    if (timeout_ms <= 0)
        discoveryTimer->stop();
    else
        discoveryTimer->start(timeout_ms);
}

// --- node classes -----------------------------------------------------------

GenericXBeeNode* NetworkManager::createNode(const QByteArray& VR, const QByteArray& HV, bool isAT)
{
    const QByteArray hv2 = HV.left(2).toLower();
    const QByteArray vr2 = VR.left(2).toLower();
    if (!atCommandList::isKnownHardware(HV)) {
        log(senderName, "Creating a new GENERIC node object - Node HV not recognized in FW lists",
            2);
        return new GenericXBeeNode(VR, HV, isAT);
    }
    if (hv2 == "1d") {
        log(senderName, "Creating a new 868 node object", 2);
        return new GenericXBee868Node(VR, HV, isAT);
    }
    if (hv2 == "1b") {
        log(senderName, "Creating a new 900 node object", 2);
        return new GenericXBee900Node(VR, HV, isAT);
    }
    if (hv2 == "17" || hv2 == "18" || hv2 == "19" || hv2 == "1a") {
        log(senderName, "Creating a new Zigbee node object, and in particular...", 2);
        if (vr2 == "20") {
            log(senderName, "... a new Coordinator AT", 2);
            return new Coordinator(VR, HV, true);
        }
        if (vr2 == "21") {
            log(senderName, "... a new Coordinator API", 2);
            return new Coordinator(VR, HV, false);
        }
        if (vr2 == "22") {
            log(senderName, "... a new Router AT", 2);
            return new Router(VR, HV, true);
        }
        if (vr2 == "23") {
            log(senderName, "... a new Router API", 2);
            return new Router(VR, HV, false);
        }
        if (vr2 == "28") {
            log(senderName, "... a new End Device AT", 2);
            return new EndDevice(VR, HV, true);
        }
        if (vr2 == "29") {
            log(senderName, "... a new End Device API", 2);
            return new EndDevice(VR, HV, false);
        }
        log(senderName, "... an unrecognized ZigBee node", 2);
        return new GenericXBeeNode(VR, HV, isAT);
    }
    return new GenericXBeeNode(VR, HV, isAT);
}

// --- local node, reset, removal, hiding, names ----------------------------

bool NetworkManager::initializeNetwork(QString nodeIdentifier, QByteArray address64, QByteArray VR,
                                       QByteArray HV, bool forceAT)
{
    log("NetworkManager::initializeNetwork()", "Initializing network....", 2);
    return addLocalNode(nodeIdentifier, address64, VR, HV, forceAT);
}

bool NetworkManager::initializeNetwork(QString nodeIdentifier, QByteArray address64, QByteArray VR,
                                       QByteArray HV)
{
    return initializeNetwork(nodeIdentifier, address64, VR, HV, false);
}

bool NetworkManager::addLocalNode(QString nodeIdentifier, QByteArray address64, QByteArray VR,
                                  QByteArray HV, bool forceAT)
{
    GenericXBeeNode* n = createNode(VR, HV, forceAT);
    n->NI = nodeIdentifier;
    n->setAddress64_hex(address64);
    bool inserted = false;
    {
        QWriteLocker locker(&nodeListLock);
        if (!nodeList.contains(n->nodeKey)) {
            nodeList.insert(n->nodeKey, n);
            inserted = true;
        }
    }
    const QString sender = "NetworkManager::addLocalNode()";
    if (inserted) {
        log(sender, QString("Local Node %1 correctly created and added").arg(QString(address64)),
            2);
        emit newNodeFound(n);
        return true;
    }
    delete n;
    log(sender,
        QString("Local Node %1 already in the list. Double call to addLocalNode() ?")
            .arg(QString(address64)),
        1);
    return false;
}

bool NetworkManager::addLocalNode(QString nodeIdentifier, QByteArray address64, QByteArray VR,
                                  QByteArray HV)
{
    return addLocalNode(nodeIdentifier, address64, VR, HV, false);
}

void NetworkManager::resetNetwork(bool localNodeAlso)
{
    GenericXBeeNode* keep = localNode();
    {
        QWriteLocker locker(&nodeListLock);
        nodeList.clear();
        if (!localNodeAlso && keep)
            nodeList.insert(keep->nodeKey, keep);
    }
    hiddenNodes.clear();
    remoteNodeCount = 0;
    emit numberOfRemoteNodesChanged(0);
    emit networkReset();
}

void NetworkManager::resetNetwork()
{
    resetNetwork(false);
}

// Only real changes count: a node hidden during an over-the-air update was
// counted down when it was hidden, so its removal at the end of the update
// does not count it down again; a node that is no longer listed (after a
// reset) is not counted down at all.
void NetworkManager::removeRemoteNode(GenericXBeeNode* node)
{
    if (!node)
        return;
    if (node->ImLocal) {
        log("NetworkManager::removeRemoteNode", "Trying to remove Local Node, returning", 1);
        return;
    }
    bool removed = false;
    {
        QWriteLocker locker(&nodeListLock);
        auto it = nodeList.find(node->nodeKey);
        if (it != nodeList.end() && it.value() == node) {
            nodeList.erase(it);
            removed = true;
        }
    }
    if (!removed)
        return;
    const bool wasHidden = hiddenNodes.remove(node->nodeKey);
    if (!wasHidden && remoteNodeCount > 0) {
        --remoteNodeCount;
        emit numberOfRemoteNodesChanged(remoteNodeCount);
    }
    emit nodeRemoved(node);
}

void NetworkManager::hideRemoteNode(GenericXBeeNode* node)
{
    if (!node)
        return;
    if (node->ImLocal) {
        log("NetworkManager::removeRemoteNode", "Trying to hide Local Node, returning", 1);
        return;
    }
    bool listed = false;
    {
        QReadLocker locker(&nodeListLock);
        listed = nodeList.value(node->nodeKey) == node;
    }
    if (listed && !hiddenNodes.contains(node->nodeKey)) {
        hiddenNodes.insert(node->nodeKey);
        if (remoteNodeCount > 0) {
            --remoteNodeCount;
            emit numberOfRemoteNodesChanged(remoteNodeCount);
        }
    }
    emit nodeHidden(node);
}

void NetworkManager::setNI(GenericXBeeNode* node, QByteArray newNI)
{
    if (!node)
        node = localNode();
    if (!node)
        return;
    node->NI = QString::fromLatin1(upToZero(newNI));
    emit NIchanged(node, newNI);
}

// --- look-ups ---------------------------------------------------------------

QList<GenericXBeeNode*> NetworkManager::nodes() const
{
    QReadLocker locker(&nodeListLock);
    return nodeList.values();
}

QList<quint64> NetworkManager::nodeKeys() const
{
    QReadLocker locker(&nodeListLock);
    return nodeList.keys();
}

GenericXBeeNode*
NetworkManager::firstMatching(const std::function<bool(GenericXBeeNode*)>& test) const
{
    const QList<GenericXBeeNode*> listed = nodes();
    for (GenericXBeeNode* node : listed) {
        if (test(node))
            return node;
    }
    return nullptr;
}

GenericXBeeNode* NetworkManager::localNode() const
{
    return firstMatching([](GenericXBeeNode* node) { return node->ImLocal; });
}

GenericXBeeNode* NetworkManager::nodeByKey(quint64 key) const
{
    QReadLocker locker(&nodeListLock);
    return nodeList.value(key, nullptr);
}

GenericXBeeNode* NetworkManager::nodeByAddress64Hex(const QByteArray& address64Text) const
{
    const QByteArray text = upToZero(address64Text);
    if (text.isEmpty())
        return nullptr;
    return nodeByKey(GenericXBeeNode::nodeKeyOfHex(text));
}

GenericXBeeNode* NetworkManager::nodeByAddress64Text(const QString& address64Text) const
{
    return nodeByAddress64Hex(address64Text.toLatin1());
}

GenericXBeeNode* NetworkManager::nodeByAddress64(const quint8* address64) const
{
    if (!address64)
        return nullptr;
    return nodeByKey(GenericXBeeNode::nodeKeyOf(address64));
}

GenericXBeeNode* NetworkManager::nodeByAddress64(const char* address64) const
{
    return nodeByAddress64(reinterpret_cast<const quint8*>(address64));
}

GenericXBeeNode* NetworkManager::nodeByAddress64(const QByteArray& address64) const
{
    if (address64.size() < 8)
        return nullptr;
    return nodeByAddress64(reinterpret_cast<const quint8*>(address64.constData()));
}

GenericXBeeNode* NetworkManager::nodeByAddress16Hex(const QByteArray& address16Text) const
{
    const QString text = QString::fromLatin1(upToZero(address16Text));
    return firstMatching([&](GenericXBeeNode* node) { return node->address16Text() == text; });
}

GenericXBeeNode* NetworkManager::nodeByAddress16(const quint8* address16) const
{
    if (!address16)
        return nullptr;
    return nodeByAddress16Hex(hexOf(address16, 2));
}

GenericXBeeNode* NetworkManager::nodeByAddress16(const QByteArray& address16) const
{
    if (address16.size() < 2)
        return nullptr;
    return nodeByAddress16(reinterpret_cast<const quint8*>(address16.constData()));
}

GenericXBeeNode* NetworkManager::nodeByNI(const QString& NI) const
{
    return firstMatching([&](GenericXBeeNode* node) { return node->NI == NI; });
}

int NetworkManager::numberOfHalfBuiltNodes() const
{
    QReadLocker locker(&temporaryNodesLock);
    return temporaryNodes.size();
}

// --- discovery --------------------------------------------------------------

uint NetworkManager::sendDiscovery(const QByteArray& NI)
{
    // The key is entered before the request can be answered.
    XBeePacket* frame = nullptr;
    const uint key = port->prepareAtCommand("ND", NI, true, &frame);
    if (!frame)
        return key;
    ndRequests->addRequest(key);
    port->enqueuePacket(frame);
    return key;
}

void NetworkManager::networkDiscovery()
{
    const uint key = sendDiscovery(QByteArray());
    log("NetworManager", QString("Network Discovery started with key %1").arg(key), 2);
}

void NetworkManager::networkDiscovery(QByteArray NI)
{
    const uint key = sendDiscovery(NI);
    log("NetworManager",
        QString("Network Discovery started with key %1 to node with NI %2")
            .arg(key)
            .arg(QString::fromLatin1(upToZero(NI))),
        2);
}

void NetworkManager::manageReplies(quint8 frame_type, uint key)
{
    manageLocalReplies(frame_type, key);
    manageRemoteReplies(frame_type, key);
}

void NetworkManager::manageLocalReplies(quint8 frame_type, uint key)
{
    if (frame_type != FrameType::AtResponse || !ndRequests->contains(key) ||
        !port->isResponseStored(FrameType::AtResponse, key))
        return;
    std::unique_ptr<AtResponsePacket> answer(port->takeAtResponse(key));
    if (!answer)
        return;
    const QString sender = "NetworkManager::networkBuilder();";
    log(sender, QString("Network Discovery Reply received with key %1").arg(answer->replyKey), 2);
    if (answer->command != "ND")
        return;
    if (answer->status != 0) {
        log(sender,
            QString("Network Discovery Reply with status %1 (%2) ignored")
                .arg(answer->status)
                .arg(answer->statusText),
            2);
        return;
    }

    quint8 address16[2] = {0, 0};
    quint8 address64[8] = {0};
    char nodeIdentifier[21] = {0};
    quint8 parent[2] = {0, 0};
    quint8 deviceType = 0;
    quint8 status = 0;
    quint8 profile[2] = {0, 0};
    quint8 manufacturer[2] = {0, 0};
    quint8 deviceTypeIdentifier[4] = {0, 0, 0, 0};
    bool deviceTypeIdentifierPresent = false;
    if (!parseNodeDiscoveryRecord(answer->parameter, address16, address64, nodeIdentifier, parent,
                                  &deviceType, &status, profile, manufacturer, deviceTypeIdentifier,
                                  &deviceTypeIdentifierPresent)) {
        log(sender,
            QString("Discovery record of %1 bytes cannot be read, skipped")
                .arg(answer->parameter.size()),
            2);
        return;
    }
    addRemoteNode(address16, address64, deviceType, QString::fromLatin1(nodeIdentifier), parent,
                  profile, manufacturer, deviceTypeIdentifier);
}

void NetworkManager::managePortManagerNodeIDIndicator(NodeIdentificationIndicator* node_id)
{
    std::unique_ptr<NodeIdentificationIndicator> frame(node_id);
    if (!frame)
        return;
    if (!frame->isValid()) {
        log(senderName, "Node identification indicator without a readable record, skipped", 2);
        return;
    }
    addRemoteNode(frame->address16, frame->address64, frame->deviceType,
                  QString::fromLatin1(frame->nodeIdentifier), frame->parentAddress16,
                  frame->profileId, frame->manufacturerId, frame->deviceTypeIdentifier);
}

void NetworkManager::addRemoteNode(quint8* local_address_16, quint8* local_address_64,
                                   quint8 device_type, QString local_nodeIdentifier_string,
                                   quint8* local_parent_address_16, quint8* local_profile_id,
                                   quint8* local_manufacturer_id, quint8* deviceTypeIdentifier)
{
    auto* t = new GenericXBeeNode(local_address_64, local_address_16, device_type,
                                  local_nodeIdentifier_string, local_parent_address_16,
                                  local_profile_id, local_manufacturer_id, deviceTypeIdentifier);
    const quint64 k = t->nodeKey;
    log(senderName,
        QString("Remote node detected. Creating a temporary node object with key %1").arg(k), 2);

    if (portInAtMode()) {
        bool inserted = false;
        {
            QWriteLocker locker(&nodeListLock);
            if (!nodeList.contains(k)) {
                nodeList.insert(k, t);
                inserted = true;
            }
        }
        if (!inserted) {
            delete t;
            return;
        }
        pendingNIQuestions.remove(k);
        emit newNodeFound(t);
        ++remoteNodeCount;
        emit numberOfRemoteNodesChanged(remoteNodeCount);
        return;
    }

    GenericXBeeNode* listed = nodeByKey(k);
    if (listed) {
        log(senderName, "DynamicNodeList mode. Node in the list. Emitting activeNodeFound signal",
            2);
        emit activeNodeFound(listed);
        delete t;
        return;
    }
    log(senderName, "DynamicNodeList mode. Node NOT in the list. Creating new node", 2);
    {
        QWriteLocker locker(&temporaryNodesLock);
        HalfBuiltNode& slot = temporaryNodes[k];
        delete slot.node; // an older record of the same node is replaced
        slot.node = t;
        slot.age = 0;
    }
    askVR_HV(t);
}

uint NetworkManager::askRemote(GenericXBeeNode* node, const QString& command)
{
    XBeePacket* frame = nullptr;
    const uint key = port->prepareAtCommandToNode(node, command, QByteArray(), true, &frame);
    if (!frame)
        return key;
    remoteRequests.insert(key, node->nodeKey);
    ndRequests->addRequest(key);
    port->enqueuePacket(frame);
    return key;
}

void NetworkManager::askVR_HV(GenericXBeeNode* node)
{
    if (!node)
        return;
    const quint64 k = node->nodeKey;
    const uint key = askRemote(node, "VR");
    log("NetworkManager::askVR_HV();",
        QString("Asking VR to node %1 (key %2). Request Key: %3")
            .arg(node->address64Text())
            .arg(k)
            .arg(key),
        2);
}

void NetworkManager::manageRemoteReplies(quint8 frame_type, uint key)
{
    if (frame_type != FrameType::RemoteAtResponse || !ndRequests->contains(key) ||
        !port->isResponseStored(FrameType::RemoteAtResponse, key))
        return;
    std::unique_ptr<RemoteCommandResponsePacket> answer(port->takeRemoteAtResponse(key));
    if (!answer)
        return;
    const QString sender = "NetworkManager::manageRemoteReplies();";
    const quint64 k = GenericXBeeNode::nodeKeyOf(answer->sourceAddress64);
    const QByteArray value = answer->parameterText();
    const QString command = answer->command;
    log(sender,
        QString("Received response key %1 (%3) from node with key %2").arg(key).arg(k).arg(command),
        2);

    // The answer must come from the node that was asked.
    if (!remoteRequests.contains(key, k)) {
        log(sender,
            QString("Answer with key %1 from node %2, which was not asked: ignored")
                .arg(key)
                .arg(QString(hexOf(answer->sourceAddress64, 8))),
            2);
        return;
    }
    remoteRequests.remove(key, k);
    if (!remoteRequests.contains(key))
        ndRequests->removeRequest(key);

    const bool ok = answer->status == 0;
    if (command == "NI") {
        // The sender stays "asked" for one more request time-out, whatever
        // the answer: a node that keeps sending data while its discovery is
        // under way, that does not answer the discovery (asleep) or that has
        // no usable NI would otherwise be asked again with every frame.
        pendingNIQuestions.insert(k, 0);
        const QByteArray NI = upToZero(value);
        if (!ok || NI.isEmpty()) {
            log(sender,
                QString("NI answer of node %1 with status %2 (%3) and %4 bytes: no discovery")
                    .arg(QString(hexOf(answer->sourceAddress64, 8)))
                    .arg(answer->status)
                    .arg(answer->statusText)
                    .arg(NI.size()),
                2);
            return;
        }
        log(sender, QString("Asking node with NI %1 its info.").arg(QString::fromLatin1(NI)), 2);
        networkDiscovery(NI);
        return;
    }

    GenericXBeeNode* t = nullptr;
    {
        QReadLocker locker(&temporaryNodesLock);
        t = temporaryNodes.value(k).node;
    }
    if (!t)
        return;
    log(sender, QString("Node with key %1 is in my temporary node list").arg(k), 2);
    if (command != "VR" && command != "HV")
        return;
    if (!ok) {
        // A module that cannot tell its versions is not asked again; it is
        // found again by the next discovery.
        log(sender,
            QString("%1 answer of node %2 with status %3 (%4): node dropped")
                .arg(command)
                .arg(k)
                .arg(answer->status)
                .arg(answer->statusText),
            2);
        dropTemporaryNode(k);
        return;
    }
    bool complete = false;
    if (command == "VR") {
        log(sender, QString("Setting VR on node %1.").arg(k), 2);
        const uint key2 = askRemote(t, "HV");
        log(sender,
            QString("Asking HR to node %1 (key %2). Request Key: %3")
                .arg(t->address64Text())
                .arg(k)
                .arg(key2),
            2);
        complete = t->setVR(value);
    } else {
        log(sender, QString("Setting HV on node %1.").arg(k), 2);
        complete = t->setHV(value);
    }
    if (!complete)
        return;
    log(sender, QString("Both VR and HV set. Removing node %1 from temporary node list.").arg(k),
        2);
    {
        QWriteLocker locker(&temporaryNodesLock);
        temporaryNodes.remove(k);
    }
    promoteTemporaryNode(t);
}

void NetworkManager::dropTemporaryNode(quint64 key)
{
    GenericXBeeNode* t = nullptr;
    {
        QWriteLocker locker(&temporaryNodesLock);
        t = temporaryNodes.take(key).node;
    }
    delete t;
}

void NetworkManager::promoteTemporaryNode(GenericXBeeNode* temporaryNode)
{
    std::unique_ptr<GenericXBeeNode> t(temporaryNode);
    GenericXBeeNode* n = createNode(t->VR, t->HV, false);
    n->copyFrom(t.get());
    n->ImLocal = false;
    qCDebug(lcNetwork) << n->address64Text();

    GenericXBeeNode* listed = nullptr;
    {
        QWriteLocker locker(&nodeListLock);
        listed = nodeList.value(n->nodeKey, nullptr);
        if (!listed)
            nodeList.insert(n->nodeKey, n);
    }
    if (listed) {
        // Listed meanwhile (by another record whose answers came first): the
        // node is not listed twice.
        log(senderName,
            QString("Node %1 already in the list, not added again").arg(n->address64Text()), 2);
        delete n;
        emit activeNodeFound(listed);
        return;
    }
    pendingNIQuestions.remove(n->nodeKey);
    emit newNodeFound(n);
    ++remoteNodeCount;
    emit numberOfRemoteNodesChanged(remoteNodeCount);
}

void NetworkManager::managePortManagerRemoteNodeAlive(QByteArray address64)
{
    if (address64.size() < 8)
        return;
    const auto* bytes = reinterpret_cast<const quint8*>(address64.constData());
    const quint64 k = GenericXBeeNode::nodeKeyOf(bytes);
    GenericXBeeNode* listed = nodeByKey(k);
    if (listed) {
        emit activeNodeFound(listed);
        return;
    }
    // One question at a time per sender, and none while the sender's
    // discovery is under way: a node that keeps sending data would otherwise
    // start a discovery with every frame.
    if (pendingNIQuestions.contains(k))
        return;
    {
        QReadLocker locker(&temporaryNodesLock);
        if (temporaryNodes.contains(k))
            return;
    }
    log(senderName, "DynamicNodeList mode. Node NOT in the list. Asking his NI...", 2);
    const quint8 address16[2] = {0xFF, 0xFE};
    auto* frame = new RemoteAtCommandPacket(
        bytes, address16, port->nextFrameId(FrameType::RemoteAtCommand), "NI", true, QByteArray());
    const uint key = port->replyKeyOf(frame);
    pendingNIQuestions.insert(k, 0);
    remoteRequests.insert(key, k);
    ndRequests->addRequest(key);
    port->enqueuePacket(frame);
}

void NetworkManager::lookForStaleRequests()
{
    QList<quint64> stale;
    {
        QWriteLocker locker(&temporaryNodesLock);
        for (auto it = temporaryNodes.begin(); it != temporaryNodes.end();) {
            if (++it->age > ndRequestsTimeoutTQ) {
                stale.append(it.key());
                delete it->node;
                it = temporaryNodes.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (quint64 key : qAsConst(stale))
        log(senderName,
            QString("Node with key %1 did not tell its versions in time: dropped").arg(key), 2);

    for (auto it = pendingNIQuestions.begin(); it != pendingNIQuestions.end();) {
        if (++it.value() > ndRequestsTimeoutTQ)
            it = pendingNIQuestions.erase(it);
        else
            ++it;
    }
    for (auto it = remoteRequests.begin(); it != remoteRequests.end();) {
        if (!ndRequests->contains(it.key()))
            it = remoteRequests.erase(it);
        else
            ++it;
    }
}
