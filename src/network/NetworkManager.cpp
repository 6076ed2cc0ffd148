/*
 * Creates node objects, lists them by 64-bit key and answers look-ups by address or identifier.
 * The constructor loads the parameters, connects the port's signals to the handlers and starts the
 * timers; initializeNetwork() then lists the local node. Changes of nodeList are made under its
 * write lock, which is released before a signal is emitted, because a directly connected slot may
 * call a look-up that takes the same lock. The count of remote nodes and the set of hidden ones
 * are kept in step with the list, so that hiding and then removing a node lowers the count once.
 */
#include "network/NetworkManager.h"

#include "core/config/Globals.h"
#include "core/config/ParameterFile.h"
#include "core/util/KeptUntilExit.h"
#include "link/AtCommandPackets.h"
#include "link/IndicatorPackets.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "network/Coordinator.h"
#include "network/EndDevice.h"
#include "network/GenericXBee868Node.h"
#include "network/GenericXBee900Node.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManagerHelpers.h"
#include "network/Router.h"
#include "network/atCommandList.h"

#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

using namespace NetworkManagerHelpers;

// The parameters are loaded before the tables and timers are built: ndRequests takes
// ndRequestsTimeoutTQ and the discovery timer takes ndTimeoutMs. Loaded later, both would start
// with the defaults of 10 and 0.
NetworkManager::NetworkManager(PortManager* portManager) : QObject(nullptr), port(portManager)
{
    // A queued connection copies its arguments through the meta-type system, which must know this
    // pointer type before a signal carrying a node can cross threads.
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
    // networkDiscovery() also has an overload taking a QByteArray, so the cast selects the one
    // without arguments.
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
    // Half-built nodes are not in nodeList yet and belong to this object, so they are deleted
    // here, while listed nodes are left alone.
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
            // When the text does not convert, the callback leaves before the assignment and
            // ndTimeoutMs keeps its earlier value.
            if (!ParameterFile::toUInt(sender, key, value, number))
                return false;
            // A value that is negative as a signed number switches the
            // automatic discovery off, as 0 does.
            ndTimeoutMs = int(number);
        } else if (key == "ND_REQUESTS_TIMEOUT_TQ") {
            if (!ParameterFile::toUInt(sender, key, value, number))
                return false;
            // Capped at the largest int: 4294967295 becomes 2147483647, where a plain cast would
            // give -1 ticks.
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
        // Zero, text that is not a number and values beyond an int leave the 10000 ms default. A
        // zero period would make the timer fire on every pass of the event loop.
        if (ok && number > 0 && number <= 0x7FFFFFFF)
            quantum = number;
        // The first TIMEOUT_QUANTUM_MS entry ends the search, even when its value was unusable.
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
    // Calling start() on a running timer restarts it with the new period, so the time already
    // waited is lost.
    if (timeout_ms <= 0)
        discoveryTimer->stop();
    else
        discoveryTimer->start(timeout_ms);
}

// --- node classes -----------------------------------------------------------

GenericXBeeNode* NetworkManager::createNode(const QByteArray& VR, const QByteArray& HV, bool isAT)
{
    // Only the first two characters count, in either case: HV "1942" with VR "23A7" gives "19" and
    // "23", which selects a Router in API mode.
    const QByteArray hv2 = HV.left(2).toLower();
    const QByteArray vr2 = VR.left(2).toLower();
    // This test comes before the prefixes, so an HV missing from the lists yields a generic node
    // even if it begins with "1d" or "1b".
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
        // For these six firmware prefixes the version itself decides between AT and API, and the
        // caller's isAT is ignored. It counts only for an unrecognized prefix.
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
    // The node is built before the duplicate check because its key is derived from the address set
    // on it. Name and address are complete before insertion, so another thread cannot find a
    // half-filled node.
    GenericXBeeNode* n = createNode(VR, HV, forceAT);
    n->NI = nodeIdentifier;
    n->setAddress64_hex(address64);
    bool inserted = false;
    {
        QWriteLocker locker(&nodeListLock);
        // The check and the insertion share one write lock, so two calls with the same address
        // cannot both succeed. The later one deletes its own object and returns false, and the
        // listed node stays as it was.
        if (!nodeList.contains(n->nodeKey)) {
            nodeList.insert(n->nodeKey, n);
            keptUntilExit(n);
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
    // Looked up before the write lock is taken: localNode() takes the read lock, and this lock is
    // not recursive, so calling it inside the block would deadlock.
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
    // No nodeRemoved is emitted for the nodes dropped here, so a listener holding nodes must react
    // to this signal as well.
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
        // The pointer is compared too: after a reset the same address may be listed again with a
        // new object, and a call with the old one must not remove it.
        if (it != nodeList.end() && it.value() == node) {
            nodeList.erase(it);
            removed = true;
        }
    }
    if (!removed)
        return;
    // With three remote nodes, hiding one gives 2 and removing it later leaves 2; removing one
    // that was not hidden gives 2 at once.
    const bool wasHidden = hiddenNodes.remove(node->nodeKey);
    if (!wasHidden && remoteNodeCount > 0) {
        --remoteNodeCount;
        emit numberOfRemoteNodesChanged(remoteNodeCount);
    }
    emit nodeRemoved(node);
}

// A hidden node stays in nodeList, so look-ups still find it. Hiding it again does not change the
// count, but nodeHidden is emitted on each call that passes the checks above, even for an unlisted
// node.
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
    // The node stores the text returned by upToZero(), while the signal passes on newNI as it was
    // received.
    node->NI = QString::fromLatin1(upToZero(newNI));
    emit NIchanged(node, newNI);
}

// --- look-ups ---------------------------------------------------------------

QList<GenericXBeeNode*> NetworkManager::nodes() const
{
    // The list is a copy but the pointers are shared, so the lock covers the list and not the
    // fields of the nodes.
    QReadLocker locker(&nodeListLock);
    return nodeList.values();
}

QList<quint64> NetworkManager::nodeKeys() const
{
    QReadLocker locker(&nodeListLock);
    return nodeList.keys();
}

// The test runs on a copy with the lock released, so it may itself call a look-up. QHash has no
// fixed order: when several nodes match, which one is returned is not defined.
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
    // An empty text is refused here, before a key is computed from it.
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
    // The pointer overload cannot know the length, so the eight bytes it needs are checked here.
    if (address64.size() < 8)
        return nullptr;
    return nodeByAddress64(reinterpret_cast<const quint8*>(address64.constData()));
}

GenericXBeeNode* NetworkManager::nodeByAddress16Hex(const QByteArray& address16Text) const
{
    // The list is not keyed by the 16-bit address, so this scans the nodes. The comparison is
    // case-sensitive: "12AB" does not match a node whose text is "12ab".
    const QString text = QString::fromLatin1(upToZero(address16Text));
    return firstMatching([&](GenericXBeeNode* node) { return node->address16Text() == text; });
}

GenericXBeeNode* NetworkManager::nodeByAddress16(const quint8* address16) const
{
    if (!address16)
        return nullptr;
    // The raw bytes are turned into text so that both forms of the address share one comparison.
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
    // An exact, case-sensitive match. Identifiers are not checked for uniqueness when they are
    // set, so use the 64-bit address where the right node matters.
    return firstMatching([&](GenericXBeeNode* node) { return node->NI == NI; });
}

int NetworkManager::numberOfHalfBuiltNodes() const
{
    // Half-built nodes have a lock of their own, apart from the one for nodeList, and are not
    // included in nodes().
    QReadLocker locker(&temporaryNodesLock);
    return temporaryNodes.size();
}
