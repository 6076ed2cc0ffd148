/*
 * Builds the serial link from its settings, runs its reader and writer threads and passes answers
 * from the line to whoever asked for them. An answer goes through fileAnswer() into the collection
 * of its type, and responseReceived then carries its reply key, with which a take method gets the
 * frame out again. Threads wait for one another through LinkEvent, a counter under a mutex. Timers
 * and most slots belong to the thread that created the object, so calls from the workers are
 * queued to it. Stopping has a fixed order: flag, wake-up, join, and only then closing or deleting
 * what the threads use.
 */
#include "link/PortManager.h"

#include "core/config/Globals.h"
#include "core/config/ParameterFile.h"
#include "core/log/MessageLogger.h"
#include "link/LocalDeviceInitializer.h"
#include "link/PacketCollections.h"
#include "link/PortReaderThread.h"
#include "link/PortWriterThread.h"
#include "link/RequestsHash.h"
#include "link/SerialPort.h"
#include "link/XBeeFrames.h"
#include "network/GenericXBeeNode.h"

#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <iterator>

namespace
{

const QString managerSender = QStringLiteral("PortManager");
const QString loaderSender = QStringLiteral("PortManager::loadParametersFromFile()");

// Microseconds one byte takes on the line with these settings (an unknown
// speed text is 57600, as the port programs it).
qint64 byteTimeMicros(const QString& speed, const QString& dataBits, const QString& parity,
                      const QString& stopBits)
{
    // Speeds outside this table count as 57600 even when they are valid numbers, so baud is at
    // least 1200 and the division below cannot be by zero.
    static const qint64 known[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    bool ok = false;
    qint64 baud = speed.toLongLong(&ok);
    if (!ok || std::find(std::begin(known), std::end(known), baud) == std::end(known))
        baud = 57600;
    int bits = dataBits.toInt(&ok);
    if (!ok || bits < 5 || bits > 8)
        bits = 8;
    const bool parityBit = parity == QLatin1String("Odd") || parity == QLatin1String("Even") ||
                           parity == QLatin1String("Mark");
    // One and a half stop bits count as two, so that the result is not shorter than the real time.
    const int stop = stopBits == QLatin1String("1.5") || stopBits == QLatin1String("2") ? 2 : 1;
    // A start bit, the data bits, an optional parity bit and the stop bits make up one byte on the
    // line. Adding baud - 1 rounds the division up: 57600 with 8 data bits, no parity and 1 stop
    // bit is 10 bits, 10057599 / 57600, which gives 174 for the exact 173.6.
    return ((1 + bits + (parityBit ? 1 : 0) + stop) * 1000000 + baud - 1) / baud;
}

QStringList listValue(const QString& value)
{
    // Empty parts stay in the list: "a;;b" gives three entries, the middle one empty.
    return value.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

// The answer stored under key, when it is a T; a stored frame of another type
// is deleted.
template <class T> T* takeAnswer(ReceivedResponsePacketHash* hash, uint key)
{
    // A null frame passes through the cast as null, so the caller gets null both when nothing came
    // out of the hash and when the frame had another type.
    XBeePacket* frame = hash->takeResponse(key);
    auto* answer = qobject_cast<T*>(frame);
    if (frame && !answer)
        delete frame;
    return answer;
}

} // namespace

// ---------------------------------------------------------------------------
// LinkEvent

quint64 LinkEvent::mark()
{
    std::lock_guard<std::mutex> locker(mutex);
    return generation;
}

void LinkEvent::wake()
{
    std::lock_guard<std::mutex> locker(mutex);
    // The count has to change under the mutex: otherwise a waiter could test the old value, miss
    // the notification and sleep until its time-out.
    wakeLocked();
}

void LinkEvent::wakeLocked()
{
    ++generation;
    condition.notify_all();
}

// Comparing counters rather than waiting for a bare notification covers both a wake-up that came
// before the wait and a spurious one. With a mark of 7, a wake() that makes the counter 8 before
// this call lets it return true at once. Several wake-ups since the mark count as one, and a
// time-out of 0 still tests the counter.
bool LinkEvent::waitFrom(quint64 marked, int ms)
{
    std::unique_lock<std::mutex> locker(mutex);
    return condition.wait_for(locker, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                              [&] { return generation != marked; });
}

// ---------------------------------------------------------------------------
// Construction and parameters

PortManager::PortManager(int portKind, bool atFirmwareEnabled)
{
    // Types that the link's signals carry across threads.
    qRegisterMetaType<NodeIdentificationIndicator*>("NodeIdentificationIndicator*");
    qRegisterMetaType<GenericXBeeNode*>("GenericXBeeNode*");
    qRegisterMetaType<quint8>("quint8");

    // These defaults are set first, the parameter file may replace them next, and the environment
    // variable has the last word on the Unix path. All three must be done before the port is
    // built, because it is handed the results.
    portPathUnix << QStringLiteral("/dev*");
    portPrefixUnix << QStringLiteral("ttyUSB*");
    portPathMacOs << QStringLiteral("/dev");
    portPrefixMacOs << QStringLiteral("tty.usbserial*");

    ParameterFile::logLoadResult(loadParametersFromFile(), managerSender);
    takePortPathFromEnvironment();

    // Any kind other than 0 leaves port null, which is why the methods that use it test it first.
    if (portKind == 0) {
        globalLogger.messageLogger(managerSender, QStringLiteral("Serial Port Chosen"),
                                   MessageLogger::DiagnosticMessage);
        // The read time-out is held in tenths of a second and becomes milliseconds here: 10 gives
        // 1000. The cast of the write time-out keeps its value because the loader refuses anything
        // above INT_MAX.
        auto* serial = new SerialPort(int(readTimeoutDsUnix) * 100, int(writeTimeoutMsWin));
        serial->setPortSearch(portPathUnix, portPrefixUnix);
        port = serial;
    } else {
        globalLogger.messageLogger(managerSender, QStringLiteral("USB Port Chosen"),
                                   MessageLogger::DiagnosticMessage);
    }

    this->atFirmwareEnabled = atFirmwareEnabled;

    sentPacketList = new SentPacketList();
    receivedSpontaneousPacketList = new ReceivedSpontaneousPacketList();
    atResponseHash = new AtResponseHash();
    remoteAtResponseHash = new RemoteAtResponseHash();
    transmitStatusHash = new TransmitStatusHash();
    // The workers receive this object, so the collections they share exist before them. They are
    // run later, by startThreads().
    writerThread = new PortWriterThread(this);
    readerThread = new PortReaderThread(this);

    bootloaderLine.clear();
    connect(this, &PortManager::charNotInApi, this, &PortManager::displayBootLoader);
    imUpdatingFirmware = false;
    for (const char* name : {"BL >", "ACK", "C", "Upload Complete", "2"})
        firmwareUpdateEvents.insert(QString::fromLatin1(name), new LinkEvent);

    waitForReply = true;
    multiplePacketsEnabled = false;
    // The credit starts at the full allowance, so the parameter file must have been read by now.
    multiplePacketsCounter = maxMultiplePackets;

    localDeviceInitializer = new LocalDeviceInitializer(this);
    for (const char* name : {"VR", "HV", "SH", "SL", "NI", "CT", "NT", "CN"})
        probeEvents.insert(QString::fromLatin1(name), new ProbeRendezvous);
    ldiRequests = new RequestsHash(2, QStringLiteral("PortManager - ldiRequests"));
    // Only the probe's own answers go to its interpreter (in this object's
    // thread): a posted event for every answer on the link would cost more
    // than the answer itself.
    connect(
        this, &PortManager::responseReceived, this,
        [this](quint8 type, uint key) {
            // The direct connection runs this test in the thread that emitted the signal, so an
            // answer that is not the probe's costs one lookup and no event.
            if (type != FrameType::AtResponse || !ldiRequests->contains(key))
                return;
            // thread() is the thread this object belongs to, not the one that its own run()
            // executes in. The type and the key are captured by value because the queued call runs
            // after this lambda has returned.
            if (QThread::currentThread() == thread())
                ldiAnswerInterpreter(type, key);
            else
                QMetaObject::invokeMethod(
                    this, [this, type, key] { ldiAnswerInterpreter(type, key); },
                    Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    atMode = false;
    commandMode = false;
    overwriteAnswer = true;
    ndDiscovering = false;

    commandModeTimer = new QTimer(this);
    commandModeTimer->setInterval(commandModeTimerMs);
    commandModeTimer->setSingleShot(true);
    connect(commandModeTimer, &QTimer::timeout, this, &PortManager::setNotInCommandMode);
    ndTimer = new QTimer(this);
    ndTimer->setSingleShot(true);
    connect(ndTimer, &QTimer::timeout, this, &PortManager::disableND);

    // A QTimer may be started and stopped only in its own thread. When the writer thread emits
    // these signals, the default connection type queues the slots to this object's thread.
    connect(writerThread, &PortWriterThread::startCommandMode, this,
            &PortManager::startCommandModeTimer);
    connect(writerThread, &PortWriterThread::stopCommandMode, this, &PortManager::commandModeLeft);

    apiEscapeEnabled = true;
    escapeSet = QByteArray("\x7E\x7D\x11\x13", 4);
}

PortManager::~PortManager()
{
    // Every thread that uses what is deleted below ends first: the scan and
    // the probe see the flag at their next step (their waits are sliced).
    shuttingDown = true;
    stopScan();
    // The scan runs in this object's own thread, and a QThread must not be destroyed while it is
    // running.
    if (isRunning())
        wait();
    // The probe is waited for before the workers stop, since it relies on the link they serve, and
    // before its rendezvous and request table are deleted.
    localDeviceInitializer->wait();
    stopThreads();
    delete writerThread;
    delete readerThread;
    delete sentPacketList;
    delete receivedSpontaneousPacketList;
    delete atResponseHash;
    delete remoteAtResponseHash;
    delete transmitStatusHash;
    delete ldiRequests;
    delete localDeviceInitializer;
    qDeleteAll(probeEvents);
    delete commandModeTimer;
    delete ndTimer;
    qDeleteAll(firmwareUpdateEvents);
    // The port goes last: stopThreads() above still calls it to wake the reader.
    delete port;
}

bool PortManager::loadParametersFromFile()
{
    const QString path = QStringLiteral("%1/%2").arg(portManagerConfigurationDirectory,
                                                     QStringLiteral("PortManager.zel"));
    // Logs and returns false, so that a range check can refuse a value in a single return
    // statement.
    auto refuse = [](const QString& key, const QString& value, const char* type) {
        globalLogger.messageLogger(loaderSender,
                                   QStringLiteral("Error converting parameter %1 from %2 to %3")
                                       .arg(key, value, QLatin1String(type)),
                                   MessageLogger::ErrorMessage);
        return false;
    };
    return ParameterFile::readKeyValues(path, [&](const QString& key, const QString& value) {
        // Numbers are converted into these scratch variables and copied to the field only after
        // success, so a text that does not convert leaves the previous value in place. Keys
        // accepted earlier in the file have already taken effect by then, and an unknown key is
        // passed over as accepted.
        uint u = 0;
        int i = 0;
        if (key == QLatin1String("MAX_MULTIPLE_PACKETS")) {
            if (!ParameterFile::toInt(loaderSender, key, value, i))
                return false;
            maxMultiplePackets = i;
        } else if (key == QLatin1String("FLOW_CONTROL_WAIT_MS")) {
            if (!ParameterFile::toInt(loaderSender, key, value, i))
                return false;
            flowControlWaitMs = i;
        } else if (key == QLatin1String("AT_WAIT_MS")) {
            if (!ParameterFile::toUInt(loaderSender, key, value, u))
                return false;
            atWaitMs = u;
        } else if (key == QLatin1String("AT_GUARD_TIME_MS")) {
            if (!ParameterFile::toUInt(loaderSender, key, value, u))
                return false;
            atGuardTimeMs = u;
        } else if (key == QLatin1String("AVAILABLE_SPEEDS")) {
            availableSpeeds = listValue(value);
        } else if (key == QLatin1String("LOCAL_DEVICE_WAIT_MS")) {
            if (!ParameterFile::toUInt(loaderSender, key, value, u))
                return false;
            localDeviceWaitMs = u;
        } else if (key == QLatin1String("PORT_WRITER_SLEEP_MS")) {
            if (!ParameterFile::toInt(loaderSender, key, value, i))
                return false;
            if (i < 1) // the writer would spin without a pause
                return refuse(key, value, "Int");
            portWriterSleepMs = i;
        } else if (key == QLatin1String("PORT_PATH_UNIX")) {
            portPathUnix = listValue(value);
        } else if (key == QLatin1String("PORT_PATH_MACOS")) {
            portPathMacOs = listValue(value);
        } else if (key == QLatin1String("PORT_PREFIX_UNIX")) {
            portPrefixUnix = listValue(value);
        } else if (key == QLatin1String("PORT_PREFIX_MACOS")) {
            portPrefixMacOs = listValue(value);
        } else if (key == QLatin1String("READ_TIMEOUT_MS_WIN")) {
            if (!ParameterFile::toUInt(loaderSender, key, value, u))
                return false;
            readTimeoutMsWin = u;
        } else if (key == QLatin1String("WRITE_TIMEOUT_MS_WIN")) {
            if (!ParameterFile::toUInt(loaderSender, key, value, u))
                return false;
            // The constructor passes this value on as an int, where 3000000000, for example, would
            // turn negative.
            if (u > uint(INT_MAX))
                return refuse(key, value, "UInt");
            writeTimeoutMsWin = u;
        } else if (key == QLatin1String("READ_TIMEOUT_DS_UNIX")) {
            if (!ParameterFile::toUInt(loaderSender, key, value, u))
                return false;
            // The test is made on the narrowed value because the field has only 8 bits: 256 would
            // be stored as 0, so it is refused as well.
            if (quint8(u) == 0) // a read time-out of 0 makes the reader spin
                return refuse(key, value, "UInt");
            readTimeoutDsUnix = quint8(u);
        } else if (key == QLatin1String("READ_TIMEOUT_DS_MACOS")) {
            if (!ParameterFile::toUInt(loaderSender, key, value, u))
                return false;
            readTimeoutDsMacOs = quint8(u);
        }
        return true;
    });
}

void PortManager::takePortPathFromEnvironment()
{
    // Lets a person point the program at a simulated module's link directory
    // (run.sh --sim) without changing the configuration files.
    const QString path = qEnvironmentVariable(portPathEnvironmentVariable);
    // An unset variable and an empty one are treated alike: the path from the file or the default
    // stays.
    if (path.isEmpty())
        return;
    portPathUnix = listValue(path);
    globalLogger.messageLogger(managerSender,
                               QStringLiteral("PORT_PATH_UNIX taken from %1: %2")
                                   .arg(QLatin1String(portPathEnvironmentVariable), path),
                               MessageLogger::DiagnosticMessage);
}

int PortManager::configurePort(const QString& speed, const QString& flowControl,
                               const QString& dataBits, const QString& parity,
                               const QString& stopBits)
{
    // Only software flow control sets waitForReply; every other text clears it. This and the byte
    // time are updated even when there is no port to configure, in which case the method returns
    // 0.
    waitForReply = flowControl == QLatin1String("Software");
    byteTimeUs = byteTimeMicros(speed, dataBits, parity, stopBits);
    if (!port)
        return 0;
    return port->setPortParameters(speed, flowControl, dataBits, parity, stopBits);
}

// In the owner's thread the call has finished when this returns. From another thread it is merely
// queued and runs once the owner's event loop gets to it, so whatever it captures must live until
// then.
void PortManager::runInOwnThread(const std::function<void()>& call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Threads and port errors

void PortManager::startThreads()
{
    // The error latch is cleared before the threads run: if it were still set from an earlier
    // failure, handlePortError() would take a new error for one already being handled. The run
    // flags are likewise set before start(), so that a new thread does not find its flag cleared.
    portErrorInProgress = false;
    writerThread->setICanRun(true);
    writerThread->start(QThread::InheritPriority);
    readerThread->setICanRun(true);
    readerThread->start(QThread::InheritPriority);
}

// May be called by the writer or the reader itself, through handlePortError(). A thread cannot
// wait for its own end, so the caller's own join is skipped and that thread is still running, with
// its flag cleared, when this returns.
void PortManager::stopThreads()
{
    QThread* self = QThread::currentThread();
    // A writer that waits for a reply or a command-mode answer goes on at once;
    // it sees its run flag cleared and files nothing.
    writerThread->setICanRun(false);
    // The wake-ups come after the flag is cleared. The other way round, the writer could wake,
    // find the flag still set and begin another wait, which would hold up the join below.
    replyArrived.wake();
    commandAnswerArrived.wake();
    queueChanged.wake();
    if (self != writerThread)
        writerThread->wait();
    readerThread->setICanRun(false);
    // A reader blocked in the port would otherwise notice its cleared flag only when its read
    // ends.
    if (port)
        port->wakeReader();
    if (self != readerThread)
        readerThread->wait();
}

void PortManager::stopProbeAndThreads()
{
    // A probe still at work for an earlier opening ends first: it would go on
    // writing to the port that is about to change, and while it runs no probe
    // starts for the next one.
    if (localDeviceInitializer->isRunning()) {
        localDeviceInitializer->stop();
        localDeviceInitializer->wait();
    }
    stopThreads();
}

void PortManager::closePortIfOpen()
{
    if (port && port->isOpen())
        port->closePort();
}

QString PortManager::portErrorText() const
{
    // Without a port, or with no reason given by it, the text still forms a full sentence, with an
    // empty name or the general wording.
    const QString why = port ? port->ioError() : QString();
    return QStringLiteral("Error on port %1: %2.")
        .arg(port ? port->portName : QString(),
             why.isEmpty() ? QStringLiteral("reading or writing failed") : why);
}

void PortManager::handlePortError()
{
    bool expected = false;
    // The exchange lets exactly one caller turn the latch from false to true. A worker that loses
    // must not call stopThreads(): the winner is waiting for it there, and two threads waiting for
    // each other would never end. The latch stays set until startThreads().
    if (!portErrorInProgress.compare_exchange_strong(expected, true)) {
        // The other thread is already handling it: this one only ends.
        QThread* self = QThread::currentThread();
        if (self == readerThread)
            readerThread->setICanRun(false);
        else if (self == writerThread)
            writerThread->setICanRun(false);
        return;
    }
    if (port) {
        // Once, whichever thread met the error: the user's log says what
        // failed on which port.
        globalLogger.messageLogger(managerSender,
                                   portErrorText() + QStringLiteral(" The port was closed."),
                                   MessageLogger::ErrorMessage);
    }
    // The other worker has to be finished before the port closes, or it could still be reading or
    // writing.
    stopThreads();
    if (port)
        port->closePort();
    // Emitted from the failing thread, which is still running, after the port was closed. A
    // receiver that reopens the link may therefore have to wait for this thread to end.
    emit portError();
}

// ---------------------------------------------------------------------------
// Answers

bool PortManager::isResponseStored(quint8 frameType, uint key)
{
    switch (frameType) {
    case FrameType::AtResponse:
        return atResponseHash->contains(key);
    case FrameType::TransmitStatus:
        return transmitStatusHash->contains(key);
    case FrameType::RemoteAtResponse:
        return remoteAtResponseHash->contains(key);
    // A type without a collection counts as stored, so that a caller waiting for its answer does
    // not wait for something that is never filed.
    default:
        return true;
    }
}

bool PortManager::isResponseCollectionEmpty(quint8 frameType)
{
    switch (frameType) {
    case FrameType::AtResponse:
        return atResponseHash->isEmpty();
    case FrameType::TransmitStatus:
        return transmitStatusHash->isEmpty();
    case FrameType::RemoteAtResponse:
        return remoteAtResponseHash->isEmpty();
    default:
        return true;
    }
}

AtResponsePacket* PortManager::takeAtResponse(uint key)
{
    // The size is read before the frame is taken, and the -1 turns it into the size afterwards:
    // with 3 answers held, 2 is announced. The figure presumes that an answer is stored under key.
    announceCount(AtResponseCountListened, &PortManager::atResponseHashListSizeChanged,
                  atResponseHash, -1);
    return takeAnswer<AtResponsePacket>(atResponseHash, key);
}

RemoteCommandResponsePacket* PortManager::takeRemoteAtResponse(uint key)
{
    announceCount(RemoteAtResponseCountListened, &PortManager::remoteAtResponseHashListSizeChanged,
                  remoteAtResponseHash, -1);
    return takeAnswer<RemoteCommandResponsePacket>(remoteAtResponseHash, key);
}

TransmitStatus* PortManager::takeTransmitStatus(uint key)
{
    announceCount(TransmitStatusCountListened, &PortManager::TransmitStatusHashListSizeChanged,
                  transmitStatusHash, -1);
    return takeAnswer<TransmitStatus>(transmitStatusHash, key);
}

void PortManager::connectNotify(const QMetaMethod& signal)
{
    // The table is built once, on the first call, and maps each size or node signal to its bit.
    // Connections to other signals match no entry.
    static const struct {
        QMetaMethod method;
        ListenedSignal bit;
    } announced[] = {
        {QMetaMethod::fromSignal(&PortManager::sentPacketListSizeChanged), SentCountListened},
        {QMetaMethod::fromSignal(&PortManager::receivedSpontaneousListSizeChanged),
         SpontaneousCountListened},
        {QMetaMethod::fromSignal(&PortManager::atResponseHashListSizeChanged),
         AtResponseCountListened},
        {QMetaMethod::fromSignal(&PortManager::remoteAtResponseHashListSizeChanged),
         RemoteAtResponseCountListened},
        {QMetaMethod::fromSignal(&PortManager::TransmitStatusHashListSizeChanged),
         TransmitStatusCountListened},
        {QMetaMethod::fromSignal(&PortManager::remoteNodeAlive), RemoteNodeAliveListened},
    };
    for (const auto& entry : announced) {
        if (signal == entry.method)
            listenedSignals.fetch_or(entry.bit, std::memory_order_acq_rel);
    }
    QThread::connectNotify(signal);
}

template <class Collection>
void PortManager::announceCount(ListenedSignal bit, void (PortManager::*countChanged)(int),
                                Collection* collection, int delta)
{
    // The member pointer selects which size signal is emitted. Since emit is an empty macro, this
    // is a plain call in the current thread, and directly connected receivers run before it
    // returns.
    if (listened(bit))
        emit(this->*countChanged)(collection->size() + delta);
}

template <class Hash, class Answer>
void PortManager::fileAnswer(Hash* hash, Answer* answer, quint8 type, ListenedSignal bit,
                             void (PortManager::*countChanged)(int))
{
    // The key is copied first because, once inserted, the answer may be taken and deleted by
    // another thread. From the next line on, it must not be touched here.
    const uint key = answer->replyKey;
    hash->insertResponse(answer);
    announceCount(bit, countChanged, hash);
    // Sent after the insertion, so that a receiver can take the answer straight away.
    emit responseReceived(type, key);
}

void PortManager::announceSentCount()
{
    announceCount(SentCountListened, &PortManager::sentPacketListSizeChanged, sentPacketList);
}

void PortManager::announceSpontaneousCount(int delta)
{
    announceCount(SpontaneousCountListened, &PortManager::receivedSpontaneousListSizeChanged,
                  receivedSpontaneousPacketList, delta);
}

void PortManager::fileAnswer(AtResponsePacket* answer)
{
    fileAnswer(atResponseHash, answer, FrameType::AtResponse, AtResponseCountListened,
               &PortManager::atResponseHashListSizeChanged);
}

void PortManager::fileAnswer(RemoteCommandResponsePacket* answer)
{
    fileAnswer(remoteAtResponseHash, answer, FrameType::RemoteAtResponse,
               RemoteAtResponseCountListened, &PortManager::remoteAtResponseHashListSizeChanged);
}

void PortManager::fileAnswer(TransmitStatus* answer)
{
    fileAnswer(transmitStatusHash, answer, FrameType::TransmitStatus, TransmitStatusCountListened,
               &PortManager::TransmitStatusHashListSizeChanged);
}

void PortManager::announceRemoteNodeAlive(const quint8* address64)
{
    // The address must point to 8 readable bytes. They are copied into the array, so the caller's
    // buffer may be reused while a queued receiver still holds them.
    if (listened(RemoteNodeAliveListened))
        emit remoteNodeAlive(QByteArray(reinterpret_cast<const char*>(address64), 8));
}

void PortManager::announceNodeIdentification(NodeIdentificationIndicator* frame)
{
    static const QMetaMethod signal =
        QMetaMethod::fromSignal(&PortManager::nodeIdentificationIndicatorReceived);
    // Asks for the receivers connected right now, not for a bit in listenedSignals: those bits are
    // never cleared, and after a disconnect the frame would be emitted to nobody and leak. Either
    // way the caller gives the frame up and must not use it afterwards.
    if (isSignalConnected(signal))
        emit nodeIdentificationIndicatorReceived(frame);
    else
        delete frame;
}

XBeePacket* PortManager::takeSpontaneousPacket()
{
    // As with the answers, the size is announced ahead of the removal, less the one packet about
    // to leave index 0.
    announceSpontaneousCount(-1);
    return receivedSpontaneousPacketList->takePacketAt(0);
}
