#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>

class PortManager;
class NetworkManager;
class XBeePacket;
class ExplicitRxIndicatorPacket;
class OTAFirmwareUpdateStatus;
class GenericXBeeZigBeeNode;
class GenericXBeeNode;

// One reply of a remote node's over-the-air bootloader as its frame tells it
// (an explicit receive indicator on the bootloader's cluster, or an
// over-the-air update status frame), whether or not its sender is listed.
struct BootloaderReply {
    enum MessageType : quint8 { QueryAnswered = 'R', BlockTaken = 0x06, BlockRefused = 0x15 };
    quint8 messageType = 0; // a MessageType, or another value that means nothing
    quint8 blockNumber = 0;
    QByteArray senderAddress64;           // the frame's own source, 8 bytes
    GenericXBeeNode* sender = nullptr;    // the listed node of that address (null: none)
    QByteArray namedAddress64;            // the node the reply speaks of (empty: none given)
    GenericXBeeNode* namedNode = nullptr; // the listed node of that address (null: none)
};
Q_DECLARE_METATYPE(BootloaderReply)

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
    // Every bootloader reply (query answered, ACK, NAK) with the frame's own
    // sender and the node the reply names (a 0x91's payload, a 0xA0's target
    // address), also from a sender that is not listed: an update believes only
    // the updater speaking of the target, and its log names every reply.
    void fwUpdateBootloaderReplyReceived(BootloaderReply reply);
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
    void emitBootloaderReply(const BootloaderReply& reply, bool fromStatusFrame);
    // Reads a bootloader reply out of a 0x91 (rx) or 0xA0 (status) frame whose
    // source is sender (null: not listed); false for any other frame.
    bool readBootloaderReply(const ExplicitRxIndicatorPacket* rx,
                             const OTAFirmwareUpdateStatus* status, GenericXBeeNode* sender,
                             BootloaderReply& reply) const;
    void checkLinkTestEcho(const QByteArray& payload);
    void checkLoopbackProbe(GenericXBeeNode* sender, const QByteArray& payload);

    PortManager* portManager;
    NetworkManager* networkManager;
    QByteArray serialBuffer;
};
