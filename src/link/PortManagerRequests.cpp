// The port manager's requests: frame ids and reply keys, building the frames
// of local and remote AT commands and transmit requests, and queueing them for
// the writer.
#include "core/log/MessageLogger.h"
#include "core/util/Trace.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/XBeeFrames.h"
#include "network/GenericXBeeNode.h"

#include <QVariant>

namespace
{
// Turns a request into a frame and the key under which its reply is looked up. A prepare method
// takes a frame id, builds the frame, has it checked and hands it to the caller through the out
// pointer; the send methods go on to enqueuePacket, which announces a new name, appends the frame
// to sentPacketList and wakes the writer. A refused frame is deleted, the out pointer stays null
// and the key is noReplyKey.
const QString managerSender = QStringLiteral("PortManager");
} // namespace

quint8 PortManager::nextFrameId(quint8 frameType)
{
    switch (frameType) {
    case FrameType::AtCommand:
    case FrameType::AtCommandQueue:
        // Ids come from the collection that deals with the matching kind of answer, so local,
        // transmit and remote ids run independently and the same number may be in use in more than
        // one of them.
        return atResponseHash->allocateFrameId();
    case FrameType::TransmitRequest:
    case FrameType::ExplicitAddressing:
        return transmitStatusHash->allocateFrameId();
    case FrameType::RemoteAtCommand:
        return remoteAtResponseHash->allocateFrameId();
    default:
        return 0xF9;
    }
}

// Has to give the same key as the prepare methods return for the same frame, so a change to how
// either side forms a key must be made in both.
uint PortManager::replyKeyOf(XBeePacket* frame)
{
    if (!frame)
        return noReplyKey;
    if (auto* remote = qobject_cast<RemoteAtCommandPacket*>(frame))
        return remoteAtReplyKey(remote->command, remote->frameId, remote->destAddress64);
    if (auto* local = qobject_cast<AtCommandPacket*>(frame))
        return atReplyKey(local->command, local->frameId);
    if (auto* queued = qobject_cast<AtCommandQueuePacket*>(frame))
        return atReplyKey(queued->command, queued->frameId);
    if (auto* line = qobject_cast<TransparentAtCommandPacket*>(frame))
        return atReplyKey(line->command, line->frameId);
    if (auto* tx = qobject_cast<GenericTxPacket*>(frame))
        return transmitStatusReplyKey(tx->frameId);
    return noReplyKey;
}

namespace
{
// Properties of a prepared frame that sets a node identifier: the node it goes to
// (null: the local module) and the new name, announced when the frame is queued.
const char nameChangeNodeProperty[] = "quorvelNameChangeNode";
// Both values are kept on the frame itself, so a frame deleted before it is queued takes its
// pending announcement with it.
const char nameChangeValueProperty[] = "quorvelNameChangeValue";
} // namespace

void PortManager::markNameChange(XBeePacket* frame, GenericXBeeNode* node, const QString& command,
                                 const QByteArray& parameter)
{
    // An empty parameter asks for the name instead of setting it, so there is nothing to announce;
    // a null frame is one that was refused.
    if (!frame || command != QLatin1String("NI") || parameter.isEmpty())
        return;
    frame->setProperty(nameChangeNodeProperty, QVariant::fromValue(node));
    frame->setProperty(nameChangeValueProperty, parameter);
}

void PortManager::announceNameChange(XBeePacket* frame)
{
    // The name, not the node, tells whether a frame is marked, since a null node is a valid value
    // here.
    const QVariant value = frame->property(nameChangeValueProperty);
    if (!value.isValid())
        return;
    emit NIchanged(frame->property(nameChangeNodeProperty).value<GenericXBeeNode*>(),
                   value.toByteArray());
}

void PortManager::enqueuePacket(XBeePacket* frame)
{
    // Null is expected: the send methods pass on whatever the prepare methods left in their
    // pointer.
    if (!frame)
        return;
    // The tree shows a new name only once a request that carries it is on its
    // way: never for a frame that was refused, dropped unsent or not built.
    announceNameChange(frame);
    // From here the writer may take the frame, so its properties are read above and nothing below
    // touches it.
    sentPacketList->appendPacket(frame);
    queueChanged.wake();
    announceSentCount();
}

uint PortManager::enqueuePacketForReply(XBeePacket* frame)
{
    // Worked out before queueing, because the frame may be gone afterwards; a null frame gives
    // noReplyKey and queues nothing.
    const uint key = replyKeyOf(frame);
    enqueuePacket(frame);
    return key;
}

// Only checks and logs: on false the caller still owns the frame and must delete it. The frame
// must not be null.
bool PortManager::frameAccepted(XBeePacket* frame)
{
    if (frame->isValid())
        return true;
    globalLogger.messageLogger(
        managerSender,
        QStringLiteral("Request of type %1 refused: its data do not fit a frame")
            .arg(frame->frameType, 0, 16),
        MessageLogger::ErrorMessage);
    return false;
}

uint PortManager::buildLocalAtCommand(const QString& command, const QByteArray& parameter,
                                      bool applyNow, XBeePacket** frame)
{
    *frame = nullptr;
    XBeePacket* built = nullptr;
    quint8 id = 0;
    if (atMode) {
        // The reader files each discovery record as a reply to ND with zero for its id, so the
        // request uses 0 as well and both sides arrive at the same key. The AT mode is tested
        // first, so applyNow has no effect in it.
        id = command == QLatin1String("ND") ? 0 : nextFrameId(FrameType::AtCommand);
        built = new TransparentAtCommandPacket(command, id, parameter);
    } else if (applyNow) {
        id = nextFrameId(FrameType::AtCommand);
        built = new AtCommandPacket(id, command, parameter);
    } else {
        // Drawn from the same collection as the ids of immediate commands, since the keys of both
        // are built from command and id alone and could otherwise coincide.
        id = nextFrameId(FrameType::AtCommandQueue);
        built = new AtCommandQueuePacket(id, command, parameter);
    }
    if (!frameAccepted(built)) {
        delete built;
        return noReplyKey;
    }
    *frame = built;
    return atReplyKey(command, id);
}

uint PortManager::prepareAtCommand(const QString& command, const QByteArray& parameter,
                                   bool applyNow, XBeePacket** frame)
{
    const uint key = buildLocalAtCommand(command, parameter, applyNow, frame);
    markNameChange(*frame, nullptr, command, parameter);
    return key;
}

uint PortManager::prepareAtCommandToNode(GenericXBeeNode* node, const QString& command,
                                         const QByteArray& parameter, bool applyNow,
                                         XBeePacket** frame)
{
    *frame = nullptr;
    if (!node) // null stands for the local module
        return prepareAtCommand(command, parameter, applyNow, frame);
    if (node->ImLocal) {
        // Built here and not through prepareAtCommand, which would mark the name change with a
        // null node instead of this one.
        const uint key = buildLocalAtCommand(command, parameter, applyNow, frame);
        markNameChange(*frame, node, command, parameter);
        return key;
    }
    if (atMode)
        return noReplyKey; // the command mode reaches only the local module
    const quint8 id = nextFrameId(FrameType::RemoteAtCommand);
    // 0xFFFE stands for an unknown 16-bit address, which leaves the 64-bit address to select the
    // node.
    quint8 address16[2] = {0xFF, 0xFE};
    auto* remote =
        new RemoteAtCommandPacket(node->address64, address16, id, command, applyNow, parameter);
    if (!frameAccepted(remote)) {
        delete remote;
        return noReplyKey;
    }
    qCDebug(lcLink).noquote() << "Remote AT command frame:" << remote->rawBytes().toHex(' ');
    markNameChange(remote, node, command, parameter);
    *frame = remote;
    return remoteAtReplyKey(command, id, node->address64);
}

uint PortManager::prepareExplicitAddressingFrame(GenericXBeeNode* node, quint8 sourceEndpoint,
                                                 quint8 destinationEndpoint,
                                                 const QByteArray& clusterId,
                                                 const QByteArray& profileId,
                                                 const QByteArray& payload, quint8 broadcastRadius,
                                                 quint8 transmitOptions, XBeePacket** frame)
{
    *frame = nullptr;
    if (!node)
        return noReplyKey;
    const quint8 id = nextFrameId(FrameType::ExplicitAddressing);
    quint8 address16[2] = {0xFF, 0xFE};
    quint8 cluster[2] = {0, 0};
    quint8 profile[2] = {0, 0};
    // Bytes are copied from the front and the rest stays zero: a one-byte id 06 becomes 06 00, not
    // 00 06, and bytes past the second are ignored.
    for (int i = 0; i < 2 && i < clusterId.size(); ++i)
        cluster[i] = quint8(clusterId.at(i));
    for (int i = 0; i < 2 && i < profileId.size(); ++i)
        profile[i] = quint8(profileId.at(i));
    auto* built = new ExplicitAddressingTxCommandFrame(node->address64, address16, sourceEndpoint,
                                                       destinationEndpoint, cluster, profile, id,
                                                       payload, broadcastRadius, transmitOptions);
    if (!frameAccepted(built)) {
        delete built;
        return noReplyKey;
    }
    *frame = built;
    return transmitStatusReplyKey(id);
}

uint PortManager::prepareTransmitRequest(GenericXBeeNode* node, const QByteArray& payload,
                                         quint8 broadcastRadius, quint8 transmitOptions,
                                         XBeePacket** frame)
{
    *frame = nullptr;
    if (!node)
        return noReplyKey;
    // Shares its collection with explicit addressing frames, as the reply keys of both are built
    // from the id alone.
    const quint8 id = nextFrameId(FrameType::TransmitRequest);
    quint8 address16[2] = {0xFF, 0xFE};
    auto* built = new TransmitRequestPacket(node->address64, address16, id, payload,
                                            broadcastRadius, transmitOptions);
    if (!frameAccepted(built)) {
        delete built;
        return noReplyKey;
    }
    *frame = built;
    return transmitStatusReplyKey(id);
}

uint PortManager::sendAtCommand(const QString& command, const QByteArray& parameter, bool applyNow)
{
    XBeePacket* frame = nullptr;
    const uint key = prepareAtCommand(command, parameter, applyNow, &frame);
    enqueuePacket(frame);
    return key;
}

uint PortManager::sendAtCommandToNode(GenericXBeeNode* node, const QString& command,
                                      const QByteArray& parameter, bool applyNow)
{
    XBeePacket* frame = nullptr;
    const uint key = prepareAtCommandToNode(node, command, parameter, applyNow, &frame);
    // In the AT mode a request to a remote node arrives here with no frame and no log entry, so
    // noReplyKey is the one sign that it was not sent.
    enqueuePacket(frame);
    return key;
}

uint PortManager::sendExplicitAddressingFrame(GenericXBeeNode* node, quint8 sourceEndpoint,
                                              quint8 destinationEndpoint,
                                              const QByteArray& clusterId,
                                              const QByteArray& profileId,
                                              const QByteArray& payload, quint8 broadcastRadius,
                                              quint8 transmitOptions)
{
    XBeePacket* frame = nullptr;
    const uint key = prepareExplicitAddressingFrame(node, sourceEndpoint, destinationEndpoint,
                                                    clusterId, profileId, payload, broadcastRadius,
                                                    transmitOptions, &frame);
    // The queue takes the frame over; from here on only the key, already worked out, is used.
    enqueuePacket(frame);
    return key;
}

uint PortManager::sendTransmitRequest(GenericXBeeNode* node, const QByteArray& payload,
                                      quint8 broadcastRadius, quint8 transmitOptions)
{
    XBeePacket* frame = nullptr;
    const uint key =
        prepareTransmitRequest(node, payload, broadcastRadius, transmitOptions, &frame);
    enqueuePacket(frame);
    return key;
}

uint PortManager::sendTransparentData(const QByteArray& data)
{
    auto* frame = new TransparentSerialDataTxPacket(data);
    if (!frameAccepted(frame)) {
        delete frame;
        return 0;
    }
    enqueuePacket(frame);
    // Raw bytes carry no frame id, so there is no reply key to hand back. The result is 0 for a
    // refused request too, and only the log tells the two apart.
    return 0;
}
