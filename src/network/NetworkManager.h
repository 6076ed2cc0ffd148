#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QString>

#include <functional>

class GenericXBeeNode;
class NodeIdentificationIndicator;
class PortManager;
class QTimer;
class RequestsHash;

// The program's model of the radio network: the list of known nodes (the
// local node and the remote ones) keyed by the whole 64-bit address, the
// creation of node objects of the class that a module's hardware and
// firmware versions select, and network discovery. Every change of the list
// is announced by a signal.
//
// Node objects that have been listed are never deleted: removal, hiding and
// reset only take a node out of the list or out of the count, because tabs
// and the firmware updater may still hold it.
//
// Remote side: a discovery record (an ND answer, a 0x95 indicator) yields a
// half-built node; in API mode its VR and then its HV are asked, and once
// both are in the typed node is listed. In the AT command mode the node is
// listed at once as a plain node. A data frame from an unlisted node asks
// that node its NI, whose answer starts a discovery aimed at that NI.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    explicit NetworkManager(PortManager* portManager);
    ~NetworkManager() override;

    PortManager* portManager() const { return port; }
    // Whether the port manager works in the AT command mode.
    bool portInAtMode() const;

    // Look-ups; callable from any thread (they work on a copy of the list
    // taken under the node-list lock).
    QList<GenericXBeeNode*> nodes() const;
    QList<quint64> nodeKeys() const;
    GenericXBeeNode* localNode() const;
    GenericXBeeNode* nodeByKey(quint64 key) const;
    // The 64-bit address as hexadecimal text (either case).
    GenericXBeeNode* nodeByAddress64Hex(const QByteArray& address64Text) const;
    GenericXBeeNode* nodeByAddress64Text(const QString& address64Text) const;
    // The 8 raw bytes of the 64-bit address, most significant first.
    GenericXBeeNode* nodeByAddress64(const quint8* address64) const;
    GenericXBeeNode* nodeByAddress64(const char* address64) const;
    GenericXBeeNode* nodeByAddress64(const QByteArray& address64) const;
    // 16-bit address as lower-case hexadecimal text (up to a zero byte).
    GenericXBeeNode* nodeByAddress16Hex(const QByteArray& address16Text) const;
    // The 2 raw bytes of the 16-bit address, most significant first.
    GenericXBeeNode* nodeByAddress16(const quint8* address16) const;
    GenericXBeeNode* nodeByAddress16(const QByteArray& address16) const;
    GenericXBeeNode* nodeByNI(const QString& NI) const;

    int numberOfRemoteNodes() const { return remoteNodeCount; }
    int networkDiscoveryPeriod() const { return ndTimeoutMs; }
    int requestsTimeoutTicks() const { return ndRequestsTimeoutTQ; }
    bool isNetworkDiscoveryTimerActive() const;
    // Number of discovered nodes still waiting for their versions.
    int numberOfHalfBuiltNodes() const;

    // A new node object of the class that HV and VR select (owned by the caller).
    GenericXBeeNode* createNode(const QByteArray& VR, const QByteArray& HV, bool isAT);

signals:
    void newNodeFound(GenericXBeeNode* node);
    void activeNodeFound(GenericXBeeNode* node);
    void nodeRemoved(GenericXBeeNode* node);
    void nodeHidden(GenericXBeeNode* node);
    void networkReset();
    void numberOfRemoteNodesChanged(int count);
    void NIchanged(GenericXBeeNode* node, QByteArray newNI);

public slots:
    bool initializeNetwork(QString nodeIdentifier, QByteArray address64, QByteArray VR,
                           QByteArray HV, bool forceAT);
    bool initializeNetwork(QString nodeIdentifier, QByteArray address64, QByteArray VR,
                           QByteArray HV);
    void resetNetwork(bool localNodeAlso);
    void resetNetwork();
    void networkDiscovery();
    void removeRemoteNode(GenericXBeeNode* node);
    void hideRemoteNode(GenericXBeeNode* node);
    // One aging pass over the half-built nodes and the outstanding NI
    // questions (run by a timer at the request tables' period): whatever is
    // older than the request time-out is dropped.
    void lookForStaleRequests();
    // Answers of the manager's own requests and what the port announces.
    void managePortManagerRemoteNodeAlive(QByteArray address64);
    // A node's identifier as written or read back (null: the local node):
    // stored on the node and announced (NIchanged).
    void setNI(GenericXBeeNode* node, QByteArray newNI);

private slots:
    void networkDiscovery(QByteArray NI);
    void addRemoteNode(quint8* local_address_16, quint8* local_address_64, quint8 device_type,
                       QString local_nodeIdentifier_string, quint8* local_parent_address_16,
                       quint8* local_profile_id, quint8* local_manufacturer_id,
                       quint8* deviceTypeIdentifier);
    void askVR_HV(GenericXBeeNode* node);
    // An answer of the local module (ND) or of a remote node (VR, HV, NI).
    void manageReplies(quint8 frame_type, uint key);
    void manageRemoteReplies(quint8 frame_type, uint key);
    void manageLocalReplies(quint8 frame_type, uint key);
    void managePortManagerNodeIDIndicator(NodeIdentificationIndicator* node_id);
    void setNetworkDiscoveryTimer(int timeout_ms);
    bool addLocalNode(QString nodeIdentifier, QByteArray address64, QByteArray VR, QByteArray HV,
                      bool forceAT);
    bool addLocalNode(QString nodeIdentifier, QByteArray address64, QByteArray VR, QByteArray HV);

private:
    bool loadParametersFromFile();
    void promoteTemporaryNode(GenericXBeeNode* temporaryNode);
    void dropTemporaryNode(quint64 key);
    // Sends a remote AT command to the node and remembers which address the
    // answer must come from.
    uint askRemote(GenericXBeeNode* node, const QString& command);
    uint sendDiscovery(const QByteArray& NI);
    static int requestsTimeQuantumMs();
    GenericXBeeNode* firstMatching(const std::function<bool(GenericXBeeNode*)>& test) const;

    PortManager* port;
    mutable QReadWriteLock nodeListLock;
    QHash<quint64, GenericXBeeNode*> nodeList;
    RequestsHash* ndRequests = nullptr;
    mutable QReadWriteLock temporaryNodesLock;
    struct HalfBuiltNode {
        GenericXBeeNode* node = nullptr;
        int age = 0; // aging passes since the record arrived
    };
    QHash<quint64, HalfBuiltNode> temporaryNodes;
    QTimer* discoveryTimer = nullptr;
    QTimer* staleTimer = nullptr;
    int remoteNodeCount = 0;
    // Remote nodes hidden (during an over-the-air update) and so already
    // counted down; cleared by a reset.
    QSet<quint64> hiddenNodes;
    // Remote AT requests of the manager (VR, HV, NI) by reply key, with the
    // address each must be answered from.
    QMultiHash<uint, quint64> remoteRequests;
    // Unlisted senders asked their NI, with the age of the question (or of
    // its answer): none is asked again before the request time-out.
    QHash<quint64, int> pendingNIQuestions;
    int ndTimeoutMs = 0;
    int ndRequestsTimeoutTQ = 10;
};
