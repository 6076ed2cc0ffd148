// The network manager's discovery: network discovery requests and their
// answers, nodes that announce themselves or turn up alive, the questions a new
// remote node is asked (NI, VR, HV) until it can join the node list, and the
// aging of those questions.
#include "core/util/KeptUntilExit.h"
#include "core/util/Trace.h"
#include "link/AtCommandPackets.h"
#include "link/IndicatorPackets.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/NetworkManagerHelpers.h"

#include <QReadLocker>
#include <QWriteLocker>

#include <memory>

using namespace NetworkManagerHelpers;

// Sends one ND request and returns its reply key. An empty NI addresses the whole network, a
// filled one only the module that bears it. If prepareAtCommand gives back no frame, the key is
// returned unregistered and nothing is sent; manageLocalReplies would ignore an answer under such
// a key.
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

// Offers the answer to both handlers. They test for different frame types, so at most one of them
// takes it from the port.
void NetworkManager::manageReplies(quint8 frame_type, uint key)
{
    manageLocalReplies(frame_type, key);
    manageRemoteReplies(frame_type, key);
}

// Turns one answer to a discovery into a call of addRemoteNode. The key stays in ndRequests
// afterwards, because one ND request brings a frame per answering module, all with the same key:
// removing it here would lose the nodes after the first.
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

// Takes ownership of the indicator. The arrays handed to addRemoteNode lie inside the frame, so it
// has to live until that call returns.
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

// Common entry for discovery answers and announcements. In AT mode the node is listed at once,
// without questions about its versions. Otherwise a listed node is only reported active, and an
// unknown one waits in temporaryNodes until VR and HV are in and promoteTemporaryNode can list it.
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
            // Test and insertion share one write lock, so two records of the same node cannot both
            // pass the test. The signals wait until it is released, so that a slot may take
            // nodeListLock itself.
            QWriteLocker locker(&nodeListLock);
            if (!nodeList.contains(k)) {
                nodeList.insert(k, t);
                keptUntilExit(t);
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

// Books the command twice before it is sent: in remoteRequests, to check who answers, and in
// ndRequests, without which manageRemoteReplies would pass the answer over. The node is noted by
// its nodeKey, not by pointer, so its temporary record may be replaced while the answer is out.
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

// Sends only VR. The HV question follows in manageRemoteReplies, once the VR answer has come.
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

// Moves a node's questioning on by one step per answer: NI starts a discovery for that name, VR
// leads to the HV question, and the answer that completes the pair gets the node promoted.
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
        // The request stays booked, so the node that was asked can still answer.
        return;
    }
    // Several nodes may be booked under one key, so only this pair goes; the key leaves ndRequests
    // when no other node waits under it.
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
        // The name ends at the first zero byte: 'A', 'B', 0, 0 gives AB, and a value that begins
        // with 0 gives an empty name. That must not reach networkDiscovery, where it would address
        // the whole network.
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

    // Stays null for a late answer, for instance when the node has aged out in
    // lookForStaleRequests meanwhile.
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
    // While this is false the node stays in temporaryNodes. HV usually completes the pair, but if
    // a newer record replaced the node between the two answers, its HV can arrive first and VR
    // completes it.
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
        // Taken out but not deleted, as promoteTemporaryNode owns the object from here. Left in
        // the map, it would be deleted a second time by lookForStaleRequests.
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

// Replaces the plain record by the node that createNode builds from VR and HV, so both must be set
// by now. The temporary node is freed on return; the new one goes into the list, or is deleted if
// its key is there already.
void NetworkManager::promoteTemporaryNode(GenericXBeeNode* temporaryNode)
{
    std::unique_ptr<GenericXBeeNode> t(temporaryNode);
    GenericXBeeNode* n = createNode(t->VR, t->HV, false);
    // createNode is given no address, so nodeKey is read only after this copy. ImLocal is set
    // afterwards too: whatever the copy brings, the node counts as remote.
    n->copyFrom(t.get());
    n->ImLocal = false;
    qCDebug(lcNetwork) << n->address64Text();

    GenericXBeeNode* listed = nullptr;
    {
        QWriteLocker locker(&nodeListLock);
        listed = nodeList.value(n->nodeKey, nullptr);
        if (!listed) {
            nodeList.insert(n->nodeKey, n);
            keptUntilExit(n);
        }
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

// Handles a sign of life from an address. An unknown sender is asked for its NI, and the rest
// follows from the answers: manageRemoteReplies starts a discovery for that NI, the discovery's
// answer reaches addRemoteNode, and VR and HV lead to the list.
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
    // FF FE is the XBee API's value for an unknown 16-bit address; only the 64-bit one is at hand.
    const quint8 address16[2] = {0xFF, 0xFE};
    // Built by hand because askRemote needs a node object, which this sender does not have yet.
    // The bookings are the same and also come before the sending.
    auto* frame = new RemoteAtCommandPacket(
        bytes, address16, port->nextFrameId(FrameType::RemoteAtCommand), "NI", true, QByteArray());
    const uint key = port->replyKeyOf(frame);
    pendingNIQuestions.insert(k, 0);
    remoteRequests.insert(key, k);
    ndRequests->addRequest(key);
    port->enqueuePacket(frame);
}

// Ages what waits for an answer by one step per call, so the time-out is counted in calls. With
// ndRequestsTimeoutTQ at 3, say, an entry stays through ages 1, 2 and 3, and the fourth call
// removes it.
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
    // These have no age of their own: a booking goes once its key has left ndRequests, since an
    // answer under that key is no longer looked at.
    for (auto it = remoteRequests.begin(); it != remoteRequests.end();) {
        if (!ndRequests->contains(it.key()))
            it = remoteRequests.erase(it);
        else
            ++it;
    }
}
