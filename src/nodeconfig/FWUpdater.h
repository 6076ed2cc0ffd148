#pragma once

#include "core/log/MessageLogger.h"
#include "shell/ApplicationManager.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QWaitCondition>

class PortManager;
class NetworkManager;
class GenericXBeeNode;
class GenericXBeeZigBeeNode;
class LocalNodeFirmwareUpdater;
class RemoteNodeFirmwareUpdater;
class RequestsHash;
class QProgressDialog;

// The GUI-thread side of every firmware update: asks the user to confirm,
// lets them choose the bootloader's port parameters and the firmware file,
// announces the start and runs one of its two worker threads (the local
// module through its serial bootloader, or a remote ZigBee node over the air).
// While a procedure runs it shows the progress, logs its lines and, for the
// over-the-air procedure, stores the answers the thread waits for and wakes it.
//
// Only one update runs in the whole program at a time, whichever controller
// started it: a second one would take over the first one's target and port.
class FWUpdater : public QObject
{
    Q_OBJECT
public:
    FWUpdater(PortManager* portManager, NetworkManager* networkManager,
              ApplicationManager* applicationManager, QObject* parent = nullptr);
    ~FWUpdater() override;

    // True while an update of any controller runs (GUI thread).
    static bool anyUpdateRunning();
    // Tells every running update to stop, wakes its waits and waits for its
    // thread to end (GUI thread; used when the program closes).
    static void stopAllUpdatesAndWait();
    bool stopIsRequested()
    {
        QMutexLocker locker(&updateMutex);
        return stopRequested;
    }
    // Whether this controller's procedure runs.
    bool updateRunning() const { return running; }
    // While an update runs: tells the user to wait for it, logs the refusal
    // with `sender` and returns true. Otherwise false (GUI thread).
    static bool refuseWhileUpdating(const QString& sender);

    QProgressDialog* progress() const { return progressDialog; }
    LocalNodeFirmwareUpdater* localThread() const { return localUpdater; }
    RemoteNodeFirmwareUpdater* remoteThread() const { return remoteUpdater; }

    // Starts the local procedure with the port texts and file already chosen
    // (the last step of updateFirmwareOnLocalNode and recoverFirmware).
    // False, with the refusal line, when another update runs.
    bool startLocalUpdate(bool recovery);
    // Starts the over-the-air procedure for `targetNode` with the file already
    // chosen (the last step of updateFirmwareOnRemoteNode).
    bool startRemoteUpdate();

    // --- what the worker threads read (written by the GUI thread before the start)
    PortManager* portManager;
    NetworkManager* networkManager;
    ApplicationManager* applicationManager;
    GenericXBeeNode* targetNode = nullptr;
    QString portPath;
    QString speed;
    QString flowControl;
    QString dataBits;
    QString parity;
    QString stopBits;
    QString firmwareFileName;
    // The file's bytes, read whole when the update started: what the
    // threads send, whatever becomes of the file meanwhile.
    QByteArray firmwareImage;
    RequestsHash* fwRequests = nullptr;

    // One answer to an AT request of the over-the-air procedure.
    struct Answer {
        quint8 status = 0;
        QByteArray value;
    };

    // --- shared with the over-the-air thread, under updateMutex
    QMutex updateMutex;
    QWaitCondition updateCondition;
    QByteArray savedAR;
    QByteArray savedDH;
    QByteArray savedDL;
    quint8 loopbackCount = 0;
    bool bootloaderPowerGood = false;
    int lowPowerAnswer = 0x10000; // QMessageBox::No
    bool lowPowerAnswered = false;
    quint8 expectedBlock = 0;
    bool waitingForNextHop = false;
    GenericXBeeNode* updaterNode = nullptr;
    // The updater's name and 64-bit address, read where the node list lives
    // when the updater is known (the end device's parent, the route record's hop).
    QString updaterName;
    GenericXBeeNode* sourceNode = nullptr;
    // The node being qualified by loop-back frames (null: echoes are not counted).
    GenericXBeeNode* qualifiedNode = nullptr;
    // What each wait of the thread waits for, set by the handlers: any wake
    // ends a wait only when its own event came.
    QHash<uint, Answer> answers;     // by reply key
    QHash<uint, quint64> askedNodes; // reply key -> node key of the remote node asked
    bool loopbackThresholdReached = false;
    bool queryReplied = false;
    bool blockAcknowledged = false;
    bool nextHopFound = false;
    // The route record's first hop when no listed node has its address
    // (empty otherwise): no updater can be chosen, the run must end.
    QByteArray unlistedHop;
    bool powerVerdictArrived = false;
    // Read by the thread only (set by the GUI thread before the start):
    // the target's ZigBee role (-1: not a ZigBee node), and for an end device
    // its parent (null: not listed).
    int targetRole = -1;
    GenericXBeeNode* targetParent = nullptr;
    // The end device's parent 16-bit address as hexadecimal text (its name
    // when no listed node has it).
    QByteArray targetParentAddress;
    // Set when the program closes during an update: the thread ends at its
    // next step; its waits are woken.
    bool stopRequested = false;

signals:
    void aboutToUpdateLocalNodeFirmware();
    void localNodeFirmwareUpdated();
    void aboutToUpdateRemoteNodeFirmware(GenericXBeeNode* node);
    void remoteNodeFirmwareUpdated(GenericXBeeNode* node);

public slots:
    void updateFirmware(GenericXBeeNode* targetNode);
    void recoverFirmware();

private slots:
    void updateFirmwareOnLocalNode();
    void updateFirmwareOnRemoteNode();
    void interpretRemoteReply(quint8 frame_type, uint key);
    void interpretLocalReply(quint8 frame_type, uint key);
    void handleLoopBackPackets(quint8 sequenceNumber);
    void handleRouterNextHopFound(GenericXBeeZigBeeNode* targetNode,
                                  GenericXBeeZigBeeNode* nextHopNode);
    void handleLoopBackFrom(GenericXBeeNode* sender, quint8 sequenceNumber);
    void handleBootloaderReply(BootloaderReply reply);
    void handleRouteRecord(GenericXBeeZigBeeNode* targetNode, GenericXBeeZigBeeNode* nextHopNode,
                           QByteArray firstHop);
    void log(QString logLine, bool onProgressBarAlso = true,
             MessageLogger::LogType logType = MessageLogger::DiagnosticMessage);
    void updateEnded();

private:
    bool confirm(const QString& text, const QString& informativeText);
    // Reads firmwareFileName into firmwareImage; a file that gives nothing
    // to send, or more than any module takes, is refused with a box (false).
    bool takeFirmwareImage(const QString& sender);
    QString chooseFirmwareFile();
    void requestStop();
    void waitForThreads();
    // Files an answer to a key of fwRequests and wakes the thread.
    void storeAnswer(uint key, const QString& command, quint8 status, const QByteArray& value,
                     const QString& logText);
    void askLowPower();
    // Why a bootloader reply ends no wait (empty: it counts). updateMutex held.
    QString whyIgnored(const BootloaderReply& reply) const;
    void logBootloaderReply(const QString& what, const BootloaderReply& reply,
                            const QString& ignoredBecause);

    QProgressDialog* progressDialog = nullptr;
    LocalNodeFirmwareUpdater* localUpdater = nullptr;
    RemoteNodeFirmwareUpdater* remoteUpdater = nullptr;
    bool running = false;
};
