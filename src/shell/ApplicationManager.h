#pragma once

#include <QByteArray>
#include <QObject>

class PortManager;
class NetworkManager;
class XBeePacket;
class GenericXBeeZigBeeNode;
class GenericXBeeNode;

// Turns what the local module delivers unasked into the signals that the
// link test and the over-the-air firmware update wait for: the spontaneous
// frames in API mode, the echo of the link-test message in the AT command
// mode.
class ApplicationManager : public QObject
{
    Q_OBJECT
public:
    ApplicationManager(PortManager* portManager, NetworkManager* networkManager);

    QByteArray bufferedCharacters() const { return serialBuffer; }

signals:
    void ackRSSIreceived(uint);
    void fwUpdateLoopbackReceived(quint8 number);
    // The same echo with the node that sent it back: an update counts only
    // the echoes of the node it qualifies.
    void fwUpdateLoopbackReceivedFrom(GenericXBeeNode* sender, quint8 number);
    void fwUpdateSuccessfulQueryReplyReceived(GenericXBeeZigBeeNode* fromNode);
    void fwUpdateAckReceived(GenericXBeeZigBeeNode* fromNode, quint8 blockNumber);
    void fwUpdateNackReceived(GenericXBeeZigBeeNode* fromNode, quint8 blockNumber);
    void fwUpdateRouterNextHopFound(GenericXBeeZigBeeNode* targetNode,
                                    GenericXBeeZigBeeNode* nextHopNode);
    // The bootloader's replies with the frame's own sender and the node the
    // reply names (a 0x91's payload, a 0xA0's target address): an update
    // believes only the updater speaking of the target.
    void fwUpdateQueryReplyReceivedFrom(GenericXBeeNode* sender, GenericXBeeNode* namedNode);
    void fwUpdateAckReceivedFrom(GenericXBeeNode* sender, GenericXBeeNode* namedNode,
                                 quint8 blockNumber);
    // The route record with the first hop's 16-bit address as received
    // (empty: no hop), so that a hop no listed node has is told apart from none.
    void fwUpdateRouteRecordReceived(GenericXBeeZigBeeNode* targetNode,
                                     GenericXBeeZigBeeNode* nextHopNode, QByteArray firstHop);

public slots:
    void clearSerialBuffer();

private slots:
    void setupForAtMode(bool atMode);
    void manageSerialCharsInATMode(QByteArray byte);
    void interpretSpontaneousPacket(quint8 frameType);

private:
    void interpret(XBeePacket* packet);
    void emitBootloaderReply(quint8 messageType, quint8 blockNumber, GenericXBeeZigBeeNode* node,
                             GenericXBeeNode* sender, GenericXBeeNode* namedNode);
    void checkLinkTestEcho(const QByteArray& payload);
    void checkLoopbackProbe(GenericXBeeNode* sender, const QByteArray& payload);

    PortManager* portManager;
    NetworkManager* networkManager;
    QByteArray serialBuffer;
};
