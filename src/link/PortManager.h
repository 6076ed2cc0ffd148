#pragma once

#include "link/FrameTypes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class GenericPort;
class GenericXBeeNode;
class XBeePacket;
class AtResponsePacket;
class RemoteCommandResponsePacket;
class TransmitStatus;
class NodeIdentificationIndicator;
class SentPacketList;
class ReceivedSpontaneousPacketList;
class AtResponseHash;
class RemoteAtResponseHash;
class TransmitStatusHash;
class RequestsHash;
class PortReaderThread;
class PortWriterThread;
class LocalDeviceInitializer;
class QTimer;

// A rendezvous that loses no wake-up: the waiter takes mark() before it
// provokes the event (writes the bytes that bring the answer) and then waits
// until the generation moved past that mark or the time-out passed. The waker
// counts and wakes under the mutex. `mutex` may also guard state that the
// waker publishes together with the event.
struct LinkEvent {
    quint64 mark();
    // Counts and wakes every waiter (takes the mutex).
    void wake();
    // Counts and wakes; the caller already holds `mutex`.
    void wakeLocked();
    // True when woken after `marked`, false after `ms` milliseconds (ms < 0: 0).
    bool waitFrom(quint64 marked, int ms);

    std::mutex mutex;
    std::condition_variable condition;
    quint64 generation = 0;
};

// One rendezvous of the local device probe: armed with the reply key of the
// request whose answer it waits for; the answer interpreter wakes it only for
// that key (a late answer to an earlier request wakes nothing).
struct ProbeRendezvous : LinkEvent {
    uint armedKey = noReplyKey; // not armed
};

// The one object through which the program talks to the local radio module:
// it owns the serial port, the packet collections and the reader and writer
// threads, hands out frame ids and reply keys, keeps the API / AT command mode
// state and announces what happens on the link through its signals.
class PortManager : public QThread
{
    Q_OBJECT
public:
    PortManager(int portKind, bool atFirmwareEnabled);
    ~PortManager() override;

    bool loadParametersFromFile();
    // When set, this environment variable replaces PORT_PATH_UNIX (a list
    // separated by ";", as in the file).
    static constexpr const char* portPathEnvironmentVariable = "QUORVEL_PORT_PATH_UNIX";
    int configurePort(const QString& speed, const QString& flowControl, const QString& dataBits,
                      const QString& parity, const QString& stopBits);

    // --- requests -------------------------------------------------------
    quint8 nextFrameId(quint8 frameType);
    uint replyKeyOf(XBeePacket* frame);
    void enqueuePacket(XBeePacket* frame);
    uint enqueuePacketForReply(XBeePacket* frame);

    uint sendAtCommand(const QString& command, const QByteArray& parameter, bool applyNow);
    uint sendAtCommandToNode(GenericXBeeNode* node, const QString& command,
                             const QByteArray& parameter, bool applyNow);
    uint sendExplicitAddressingFrame(GenericXBeeNode* node, quint8 sourceEndpoint,
                                     quint8 destinationEndpoint, const QByteArray& clusterId,
                                     const QByteArray& profileId, const QByteArray& payload,
                                     quint8 broadcastRadius, quint8 transmitOptions);
    uint sendTransmitRequest(GenericXBeeNode* node, const QByteArray& payload,
                             quint8 broadcastRadius, quint8 transmitOptions);
    uint sendTransparentData(const QByteArray& data);

    // Two-step form of the sending operations, for requesters that enter the
    // key in their RequestsHash before the frame can be answered: prepare*
    // builds the frame (*frame, null when nothing is to be sent) and returns
    // its reply key (noReplyKey when nothing is to be sent); enqueuePacket()
    // then queues it. A prepared frame that is not queued must be deleted.
    uint prepareAtCommand(const QString& command, const QByteArray& parameter, bool applyNow,
                          XBeePacket** frame);
    uint prepareAtCommandToNode(GenericXBeeNode* node, const QString& command,
                                const QByteArray& parameter, bool applyNow, XBeePacket** frame);
    uint prepareExplicitAddressingFrame(GenericXBeeNode* node, quint8 sourceEndpoint,
                                        quint8 destinationEndpoint, const QByteArray& clusterId,
                                        const QByteArray& profileId, const QByteArray& payload,
                                        quint8 broadcastRadius, quint8 transmitOptions,
                                        XBeePacket** frame);
    uint prepareTransmitRequest(GenericXBeeNode* node, const QByteArray& payload,
                                quint8 broadcastRadius, quint8 transmitOptions, XBeePacket** frame);

    // --- answers --------------------------------------------------------
    bool isResponseStored(quint8 frameType, uint key);
    bool isResponseCollectionEmpty(quint8 frameType);
    AtResponsePacket* takeAtResponse(uint key);
    RemoteCommandResponsePacket* takeRemoteAtResponse(uint key);
    TransmitStatus* takeTransmitStatus(uint key);
    XBeePacket* takeSpontaneousPacket();

    // --- command-mode answer rendezvous (reader wakes; writer and probe wait)
    // What the line the writer waits for may be. A line that arrives while
    // nothing is awaited, or that cannot be the awaited answer, is no answer.
    //   Any        whatever comes (a text parameter, data for the far end)
    //   OkOrError  "OK" or "ERROR" (a setting, an action, "+++")
    //   Value      anything but "OK" (a query)
    enum class AwaitedAnswer { None, Any, OkOrError, Value };
    // Mark before writing the line whose answer is awaited.
    quint64 commandAnswerMark() { return commandAnswerArrived.mark(); }
    // The same, and from now on one answer line of this kind is awaited; a
    // line equal to `line` without its carriage return is its echo, no answer.
    quint64 awaitCommandAnswer(AwaitedAnswer kind, const QByteArray& line = QByteArray());
    // Whether a line can be the awaited answer (command-answer mutex held).
    bool isAwaitedAnswer(const QByteArray& line) const;
    // The wait is over, answered or not: later lines are no answer.
    void stopAwaitingCommandAnswer();
    bool waitCommandAnswer(quint64 marked, int ms)
    {
        return commandAnswerArrived.waitFrom(marked, ms);
    }
    QByteArray currentCommandModeAnswer();
    // Empties the answer and sets whether answer lines replace it (true) or are gathered.
    void resetCommandModeAnswer(bool overwrite);

    // --- reply pacing rendezvous (reader wakes; writer waits)
    quint64 replyMark() { return replyArrived.mark(); }
    bool waitReply(quint64 marked, int ms) { return replyArrived.waitFrom(marked, ms); }
    // An answer frame or line arrived: one frame of credit back, the writer goes on.
    void reportAnswer();

    // Emits nodeIdentificationIndicatorReceived; with no receiver the frame is deleted.
    void announceNodeIdentification(NodeIdentificationIndicator* frame);
    // The collection-size signals (the current size plus delta) and
    // remoteNodeAlive: emitted only when connected, since the size costs the
    // collection's lock and the address an allocation, once per frame.
    void announceSentCount();
    void announceSpontaneousCount(int delta = 0);
    void announceRemoteNodeAlive(const quint8* address64);
    // An answer to a request: kept in its collection under its reply key, the
    // collection's new size announced, then the key (responseReceived).
    void fileAnswer(AtResponsePacket* answer);
    void fileAnswer(RemoteCommandResponsePacket* answer);
    void fileAnswer(TransmitStatus* answer);

    // --- firmware-update events ("BL >", "ACK", "C", "Upload Complete", "2"):
    // lock, write the bytes that provoke the answer, wait, unlock. Any other
    // name is refused with a log line (the wait then returns false).
    // A NAK (a bootloader line ending in 0x15) wakes "ACK" as well: a block
    // wait ends at the bootloader's verdict, whichever it is, and then asks
    // bootloaderRefusedSince whether it was a refusal.
    void lockNamedMutex(const QString& name);
    bool waitNamedCondition(const QString& name, unsigned long ms);
    void unlockNamedMutex(const QString& name);

    // What the bootloader said of the blocks of an upload. The line matcher
    // counts as a refusal every line that ends in NAK, whatever comes before
    // it on the line, but two: the receiver's start prompt "C" NAK until a
    // block of the upload was acknowledged (it repeats it until the first
    // block is in), and the last ACK-or-NAK line before "Serial upload
    // complete", which answered the end of the file, not a block.
    struct BootloaderMark {
        quint64 naks = 0;
        quint64 endOfFileNaks = 0;
    };
    // Taken by the updater right before it sends an upload's first block:
    // what the bootloader says from here on is about this upload's blocks.
    // A baseline per upload, never a count kept since the manager was made:
    // the NAKs of a failed upload do not fail the next one.
    BootloaderMark markBootloaderUpload();
    // Whether a block was refused since `mark`, however late its NAK came.
    // `uploadComplete`: "Serial upload complete" has come, so the answer to
    // the end of the file is known and is not counted.
    bool bootloaderRefusedSince(const BootloaderMark& mark, bool uploadComplete);

    // The writer wrote "+++": answerMark is the command-answer mark it took
    // before the write. The probe measures its wait for "OK" from here.
    void reportGuardSequenceWritten(quint64 answerMark);

    // --- fields ---------------------------------------------------------
    std::mutex bootloaderLineMutex;
    GenericPort* port = nullptr;
    QStringList portPathUnix;
    QStringList portPrefixUnix;
    quint8 readTimeoutDsUnix = 10;
    QStringList portPathMacOs;
    QStringList portPrefixMacOs;
    quint8 readTimeoutDsMacOs = 10;
    quint32 readTimeoutMsWin = 1000;
    quint32 writeTimeoutMsWin = 1000;
    QStringList availableSpeeds;
    quint32 localDeviceWaitMs = 1000;
    SentPacketList* sentPacketList = nullptr;
    ReceivedSpontaneousPacketList* receivedSpontaneousPacketList = nullptr;
    AtResponseHash* atResponseHash = nullptr;
    RemoteAtResponseHash* remoteAtResponseHash = nullptr;
    TransmitStatusHash* transmitStatusHash = nullptr;
    QByteArray bootloaderLine;
    bool bootloaderLineOverflow = false; // the current line passed the cap: it matches nothing
    PortReaderThread* readerThread = nullptr;
    PortWriterThread* writerThread = nullptr;
    qint32 portWriterSleepMs = 50;
    std::atomic<bool> waitForReply{true};
    std::atomic<bool> multiplePacketsEnabled{false};
    std::atomic<bool> imUpdatingFirmware{false};
    // The five named firmware-update events; made by the constructor, never changed.
    QHash<QString, LinkEvent*> firmwareUpdateEvents;
    // What the matcher has seen of the bootloader's verdicts (BootloaderMark),
    // under the "ACK" event's mutex: NAK lines that refuse a block, those of
    // them that turned out to answer the end of the file, whether a block was
    // acknowledged since the last mark, and whether the last ACK-or-NAK line
    // was a refusal.
    quint64 bootloaderNaks = 0;
    quint64 bootloaderEndOfFileNaks = 0;
    bool bootloaderBlockAcknowledged = false;
    bool bootloaderLastAnswerNak = false;
    std::atomic<qint32> multiplePacketsCounter{1};
    qint32 maxMultiplePackets = 1;
    qint32 flowControlWaitMs = 1000;
    LinkEvent replyArrived;
    // Woken when a frame is queued, so that an idle writer goes on at once.
    LinkEvent queueChanged;
    std::atomic<bool> probeFound{false};
    LocalDeviceInitializer* localDeviceInitializer = nullptr;
    // The probe wakes the port scanner when it ends.
    LinkEvent scanCondition;
    RequestsHash* ldiRequests = nullptr;
    // Rendezvous of the probe's requests by command (VR, HV, SH, SL, NI, CT,
    // NT, CN); made by the constructor, never changed.
    QHash<QString, ProbeRendezvous*> probeEvents;
    // "+++" written by the writer (see reportGuardSequenceWritten); the two
    // values below change under its mutex.
    LinkEvent guardSequenceWritten;
    quint64 guardSequenceAnswerMark = 0;
    QElapsedTimer guardSequenceWrittenAt;
    QByteArray probeAddress64;
    QByteArray probeNI;
    QByteArray probeVR;
    QByteArray probeHV;
    // The bytes read outside frames while a probe runs (the last ones, under
    // probeTextArrived's mutex; the reader wakes it for each): a module that
    // answers nothing else may still show its bootloader's text there.
    std::atomic<bool> probeListening{false};
    LinkEvent probeTextArrived;
    QByteArray probeText;
    // Reader thread: keeps a byte read outside a frame while a probe listens.
    void keepProbeByte(char byte);
    // The last probe found no module but a serial bootloader (set before it ends).
    std::atomic<bool> probeSawBootloader{false};
    std::mutex scanFlagMutex;
    bool scanAllowed = false;
    std::atomic<bool> atFirmwareEnabled{true};
    const QByteArray okReply = QByteArrayLiteral("OK");
    const QByteArray errorReply = QByteArrayLiteral("ERROR");
    const QByteArray lineEnd = QByteArrayLiteral("\r");
    std::atomic<bool> atMode{false};
    std::atomic<bool> commandMode{false};
    // The command-mode state that reader, writer and GUI share: commandModeAnswer,
    // overwriteAnswer, ndDiscovering and ndLineCount change only under
    // commandAnswerArrived.mutex (the flags are atomic so that they may be read without it).
    LinkEvent commandAnswerArrived;
    QByteArray commandModeAnswer;
    // Replaces commandModeAnswer (its mutex held). Threads share copies of the
    // text: the old one is released here, in code ThreadSanitizer sees, not
    // inside Qt's assignment, which it cannot order against the other thread.
    void setCommandModeAnswerLocked(const QByteArray& answer)
    {
        QByteArray(answer).swap(commandModeAnswer);
    }
    std::atomic<bool> overwriteAnswer{true};
    AwaitedAnswer awaitedAnswer = AwaitedAnswer::None;
    QByteArray awaitedEcho;
    std::atomic<bool> ndDiscovering{false};
    std::atomic<qint32> ndLineCount{0};
    QTimer* ndTimer = nullptr;
    std::atomic<qint32> ndTimerMs{6000};
    QTimer* commandModeTimer = nullptr;
    std::atomic<qint32> commandModeTimerMs{10000};
    // When the writer last wrote "+++" or a command line (steady clock, ms; -1:
    // never): the module counts its command-mode time-out from there.
    std::atomic<qint64> commandModeRefreshedAt{-1};
    // Microseconds one byte takes on the line with the settings of the last
    // configurePort (0: not configured yet).
    std::atomic<qint64> byteTimeUs{0};
    // The module has left command mode by its own time-out, whether or not
    // commandModeTimer's expiry has been handled in this object's thread yet.
    bool commandModeLapsed() const;
    static qint64 steadyMs();
    quint32 atWaitMs = 1000;
    quint32 atGuardTimeMs = 1000;
    std::atomic<bool> apiEscapeEnabled{true};
    QByteArray escapeSet;
    // Set by the destructor: a running probe or scan ends at its next step.
    std::atomic<bool> shuttingDown{false};

signals:
    void inATmode(bool atMode);
    void inNetworkDiscoveryInAtMode(bool discovering);
    void portError();
    void deviceFound(QString portPath, QString speed, QString flowControl, QString dataBits,
                     QString parity, QString stopBits, QByteArray address64, QByteArray NI,
                     QByteArray VR, QByteArray HV, bool isAT);
    void testingProgress(int step);
    void scanFinished(bool finished);
    void maxPortScanningSteps(int steps);
    void charNotInApi(QByteArray character);
    void byteOnSerialPort(QByteArray character);
    void packetSent(quint8 frame_type, uint reply_key);
    void packetNotSent(quint8 frame_type, uint reply_key);
    void spontaneousReceived(quint8 frame_type);
    void responseReceived(quint8 frame_type, uint key);
    void nodeIdentificationIndicatorReceived(NodeIdentificationIndicator* nidPacket);
    void remoteNodeAlive(QByteArray address64);
    void zelResponseReceived(quint8 zel_packet_type, uint key);
    void sentPacketListSizeChanged(int size);
    void receivedSpontaneousListSizeChanged(int size);
    void atResponseHashListSizeChanged(int size);
    void remoteAtResponseHashListSizeChanged(int size);
    void TransmitStatusHashListSizeChanged(int size);
    void NIchanged(GenericXBeeNode* node, QByteArray newNI);

public slots:
    void portScanner();
    void startThreads();
    void stopThreads();
    void startLocalDeviceInitializer();
    void enableMultiplePackets(bool enable);
    void resetMultiplePacketsCounter();
    void zeroMultiplePacketsCounter();
    void incrementMultiplePacketsCounter();
    void decrementMultiplePacketsCounter();
    void setImUpdatingFirmware(bool updatingFirmware);
    void stopScan();
    void setATmode(bool atMode);
    void setCommandMode(bool commandMode);
    void setNotInCommandMode();
    void doNotOverwrite();
    void overwrite();
    void setNDdiscover(bool discover);
    void disableND();
    void setAtFirmwareEnabled(bool enabled);
    void setAtFirmwareDisabled(bool disabled);
    void startCommandModeTimer();
    void stopCommandModeTimer();
    void setAPIEscapeEnabled(bool enabled);

public:
    // Stops a running probe and waits for it, then stops the reader and the
    // writer: the port may then be closed or reopened under nobody's feet.
    void stopProbeAndThreads();
    // Closes the port when it is open (an opening that follows logs no failed close).
    void closePortIfOpen();

    // Port-error handling: runs in the reader or writer thread that met the
    // failure. Runs once when both fail together; never waits for its own thread.
    void handlePortError();
    // "Error on port <name>: <why the last read or write failed>.", for what
    // the user is told of a port error.
    QString portErrorText() const;

protected:
    void run() override;
    // Notes the signals of announce* that have been connected.
    void connectNotify(const QMetaMethod& signal) override;

private slots:
    void displayBootLoader(QByteArray character);
    void displayNotApi();
    void ldiAnswerInterpreter(quint8 frame_type, uint key);
    // The writer left command mode itself ("CN" or data): log and stop the timer.
    void commandModeLeft();

private:
    LinkEvent* namedEvent(const QString& name);
    // The event that the finished bootloaderLine wakes (null: none); line mutex held.
    LinkEvent* matchBootloaderLine();
    // What the finished bootloaderLine says of the blocks; line mutex held.
    enum class BootloaderAnswer { None, Ack, OtherAck, Nak, StartPrompt, UploadComplete };
    BootloaderAnswer bootloaderAnswer(const LinkEvent* matched) const;
    // Counts the answer under the "ACK" event's mutex (a refusal wakes "ACK").
    void noteBootloaderAnswer(BootloaderAnswer answer);
    // The scanner's wait for the probe it started, with its bound.
    void waitForProbe();
    void runInOwnThread(const std::function<void()>& call);
    void takePortPathFromEnvironment();
    uint buildLocalAtCommand(const QString& command, const QByteArray& parameter, bool applyNow,
                             XBeePacket** frame);
    bool frameAccepted(XBeePacket* frame);
    // An "NI" request with a name is announced (NIchanged) when it is queued,
    // not when it is built: markNameChange notes node and name on the frame,
    // enqueuePacket announces them.
    void markNameChange(XBeePacket* frame, GenericXBeeNode* node, const QString& command,
                        const QByteArray& parameter);
    void announceNameChange(XBeePacket* frame);

    std::atomic<bool> portErrorInProgress{false};
    // Bits of the announce* signals that have ever had a receiver: a bit is
    // never cleared, so a signal that lost its receivers is still emitted
    // (harmless), and one that has a receiver always is.
    enum ListenedSignal : quint32 {
        SentCountListened = 1,
        SpontaneousCountListened = 2,
        AtResponseCountListened = 4,
        RemoteAtResponseCountListened = 8,
        TransmitStatusCountListened = 16,
        RemoteNodeAliveListened = 32,
    };
    bool listened(ListenedSignal bit) const
    {
        return listenedSignals.load(std::memory_order_acquire) & bit;
    }
    // Emits countChanged with the collection's size plus delta, when listened.
    template <class Collection>
    void announceCount(ListenedSignal bit, void (PortManager::*countChanged)(int),
                       Collection* collection, int delta = 0);
    template <class Hash, class Answer>
    void fileAnswer(Hash* hash, Answer* answer, quint8 type, ListenedSignal bit,
                    void (PortManager::*countChanged)(int));
    std::atomic<quint32> listenedSignals{0};
};
