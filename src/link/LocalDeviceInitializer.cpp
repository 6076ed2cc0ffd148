#include "link/LocalDeviceInitializer.h"

#include "core/log/MessageLogger.h"
#include "link/GenericPort.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "link/XBeeFrames.h"
#include "network/atCommandList.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <mutex>

namespace
{

const QString probeSender = QStringLiteral("LocalDeviceInitializer");
const int waitSliceMs = 50;
// Enough for the bootloader's menu and prompt (about 80 bytes) after noise.
const int probeTextCap = 512;

// Fixed width, in hexadecimal digits, of the probe's answers that are
// numbers; modules print them without leading zeros.
int answerWidth(const QString& command)
{
    if (command == QLatin1String("SH") || command == QLatin1String("SL"))
        return 8;
    return 0;
}

// A module left in its serial bootloader reads every byte that comes as a
// key of its menu: "1" starts an upload (which then swallows the recovery's
// own start), "2" runs whatever image it holds, perhaps half of one. The
// frame id and the checksum of a query change with every local command, so
// some ids would put these bytes on the line, as written or once escaped.
bool pressesBootloaderKey(const XBeePacket& frame, bool escaped)
{
    const QByteArray raw(reinterpret_cast<const char*>(frame.rawFrame), frame.rawSize);
    const QByteArray wire = escaped ? escapeApiFrame(raw) : raw;
    return wire.contains('1') || wire.contains('2');
}

} // namespace

bool showsSerialBootloader(const QByteArray& bytes)
{
    return bytes.contains("BL >") || bytes.contains("Serial Bootloader");
}

LocalDeviceInitializer::LocalDeviceInitializer(PortManager* manager) : manager(manager)
{
    connect(this, &LocalDeviceInitializer::startCommandTimer, manager,
            &PortManager::startCommandModeTimer);
}

void LocalDeviceInitializer::stop()
{
    stopRequested = true;
}

void LocalDeviceInitializer::allowRun()
{
    stopRequested = false;
}

bool LocalDeviceInitializer::stopping() const
{
    return stopRequested || manager->shuttingDown;
}

bool LocalDeviceInitializer::waitSliced(LinkEvent& event, quint64 marked, int ms) const
{
    QDeadlineTimer deadline(ms < 0 ? 0 : ms);
    for (;;) {
        if (stopping())
            return false;
        const qint64 left = deadline.remainingTime();
        if (event.waitFrom(marked, int(qMin<qint64>(left, waitSliceMs))))
            return !stopping();
        if (left <= waitSliceMs)
            return false;
    }
}

bool LocalDeviceInitializer::tryCommandMode()
{
    PortManager* m = manager;
    const int guard = int(m->atGuardTimeMs);
    const int answerWait = guard + int(m->atWaitMs);
    // The writer may first finish the frame in hand and then keeps the guard
    // time of silence before it writes "+++".
    const int writeWait = guard + qMax(int(m->flowControlWaitMs), 2 * int(m->atWaitMs)) +
                          qMax(m->portWriterSleepMs, 0) + int(m->atWaitMs);

    const quint64 writtenMark = m->guardSequenceWritten.mark();
    m->enqueuePacket(new TransparentModeATInitializer('+'));
    if (!waitSliced(m->guardSequenceWritten, writtenMark, writeWait))
        return false;
    quint64 answerMark = 0;
    qint64 sinceWrite = 0;
    {
        std::lock_guard<std::mutex> locker(m->guardSequenceWritten.mutex);
        answerMark = m->guardSequenceAnswerMark;
        sinceWrite = m->guardSequenceWrittenAt.elapsed();
    }
    // The module answers after the guard time of silence that follows "+++".
    if (!waitSliced(m->commandAnswerArrived, answerMark, answerWait - int(sinceWrite)))
        return false;
    return m->currentCommandModeAnswer() == m->okReply;
}

bool LocalDeviceInitializer::ask(const QString& command)
{
    PortManager* m = manager;
    ProbeRendezvous* event = m->probeEvents.value(command);
    if (!event || stopping())
        return false;
    XBeePacket* frame = nullptr;
    uint key = noReplyKey;
    const bool escaped = m->apiEscapeEnabled && !m->atMode;
    // The ids are handed out in turn: the next one that presses no key is at
    // most a few away, and the search ends long before the ids come round.
    for (int id = 0; id < 256; ++id) {
        key = m->prepareAtCommand(command, QByteArray(), true, &frame);
        if (!frame || !pressesBootloaderKey(*frame, escaped))
            break;
        delete frame;
        frame = nullptr;
    }
    if (!frame)
        return false;
    m->ldiRequests->addRequest(key);
    quint64 marked = 0;
    {
        std::lock_guard<std::mutex> locker(event->mutex);
        event->armedKey = key;
        marked = event->generation;
    }
    m->enqueuePacket(frame);
    bool woken = waitSliced(*event, marked, int(m->atWaitMs));
    {
        std::lock_guard<std::mutex> locker(event->mutex);
        event->armedKey = noReplyKey;
        woken = woken || (event->generation != marked && !stopping());
    }
    return woken;
}

bool LocalDeviceInitializer::askNumber(const QString& command, uint& value)
{
    if (!ask(command))
        return false;
    bool ok = false;
    value = manager->currentCommandModeAnswer().toUInt(&ok, 16);
    return ok;
}

void LocalDeviceInitializer::endWithoutModule()
{
    manager->probeFound = false;
    manager->scanCondition.wake();
}

bool LocalDeviceInitializer::probeTextShowsBootloader(quint64& generation)
{
    std::lock_guard<std::mutex> locker(manager->probeTextArrived.mutex);
    generation = manager->probeTextArrived.generation;
    return showsSerialBootloader(manager->probeText);
}

// A module that a failed firmware update left in its bootloader answers no
// query: only its bootloader talks, and only to a carriage return, which an
// API module ignores. The bootloader talks at its own speed; at another one
// nothing readable comes back.
bool LocalDeviceInitializer::lookForBootloader()
{
    PortManager* m = manager;
    quint64 marked = 0;
    if (probeTextShowsBootloader(marked))
        return true;
    m->enqueuePacket(new TransparentSerialDataTxPacket(QByteArrayLiteral("\r")));
    // The writer may still be pacing the unanswered query before it writes.
    const int bound = int(m->atWaitMs) + qMax(int(m->flowControlWaitMs) - int(m->atWaitMs), 0) +
                      qMax(m->portWriterSleepMs, 0);
    QDeadlineTimer deadline(bound);
    while (waitSliced(m->probeTextArrived, marked, int(deadline.remainingTime()))) {
        if (probeTextShowsBootloader(marked))
            return true;
    }
    return false;
}

void LocalDeviceInitializer::run()
{
    PortManager* m = manager;
    m->probeAddress64.clear();
    m->probeSawBootloader = false;
    {
        std::lock_guard<std::mutex> locker(m->probeTextArrived.mutex);
        m->probeText.clear();
    }
    m->probeListening = true;
    auto stopListening = qScopeGuard([m] { m->probeListening = false; });
    bool isAT = false;

    if (m->atFirmwareEnabled && !stopping()) {
        m->setATmode(true);
        if (tryCommandMode()) {
            isAT = true;
            globalLogger.messageLogger(probeSender, QStringLiteral("AT Firmware node found"),
                                       MessageLogger::DiagnosticMessage);
            m->commandMode = true;
            emit startCommandTimer();
            uint value = 0;
            if (askNumber(QStringLiteral("CT"), value)) {
                m->commandModeTimerMs = qint32(value * 100);
                m->commandMode = true;
                emit startCommandTimer();
                if (askNumber(QStringLiteral("NT"), value))
                    m->ndTimerMs = qint32(value * 100);
            }
        } else {
            m->setATmode(false);
        }
    } else {
        m->setATmode(false);
    }

    for (const char* name : {"VR", "HV", "SH", "SL", "NI"}) {
        const QString command = QString::fromLatin1(name);
        if (!ask(command)) {
            // Only a module that answered nothing may be a bootloader.
            if (command == QLatin1String("VR") && !isAT && !stopping() && lookForBootloader() &&
                !stopping()) {
                m->probeSawBootloader = true;
                globalLogger.messageLogger(probeSender,
                                           QStringLiteral("Serial bootloader found on port %1")
                                               .arg(m->port ? m->port->portName : QString()),
                                           MessageLogger::DiagnosticMessage);
            }
            endWithoutModule();
            return;
        }
        if (command == QLatin1String("VR") && !isAT)
            globalLogger.messageLogger(probeSender, QStringLiteral("API Firmware node found"),
                                       MessageLogger::DiagnosticMessage);
    }

    // The port's texts are taken before the scanner is woken: it reconfigures
    // and reopens the port afterwards.
    GenericPort* port = m->port;
    const QString portPath = port ? port->portName : QString();
    const QString speed = port ? port->speed : QString();
    const QString flowControl = port ? port->flowControl : QString();
    const QString dataBits = port ? port->dataBits : QString();
    const QString parity = port ? port->parity : QString();
    const QString stopBits = port ? port->stopBits : QString();

    globalLogger.messageLogger(QStringLiteral("Local Device Initializer"),
                               QStringLiteral("XBee %1 Found on port %2")
                                   .arg(atCommandList::functionSetNameFor(m->probeVR), portPath),
                               MessageLogger::DiagnosticMessage);
    m->probeFound = true;
    m->scanCondition.wake();
    emit m->deviceFound(portPath, speed, flowControl, dataBits, parity, stopBits, m->probeAddress64,
                        m->probeNI, m->probeVR, m->probeHV, isAT);
}

// ---------------------------------------------------------------------------
// The probe's half in the port manager

void PortManager::startLocalDeviceInitializer()
{
    if (shuttingDown || localDeviceInitializer->isRunning())
        return; // a running probe is not started again
    localDeviceInitializer->allowRun();
    localDeviceInitializer->start(QThread::InheritPriority);
}

void PortManager::keepProbeByte(char byte)
{
    if (!probeListening)
        return;
    std::lock_guard<std::mutex> locker(probeTextArrived.mutex);
    if (probeText.size() >= probeTextCap)
        probeText.remove(0, probeText.size() - probeTextCap + 1);
    probeText.append(byte);
    probeTextArrived.wakeLocked();
}

void PortManager::reportGuardSequenceWritten(quint64 answerMark)
{
    std::lock_guard<std::mutex> locker(guardSequenceWritten.mutex);
    guardSequenceAnswerMark = answerMark;
    guardSequenceWrittenAt.start();
    guardSequenceWritten.wakeLocked();
}

void PortManager::ldiAnswerInterpreter(quint8 frame_type, uint key)
{
    if (frame_type != FrameType::AtResponse || !ldiRequests->contains(key) ||
        !isResponseStored(FrameType::AtResponse, key))
        return;
    AtResponsePacket* answer = takeAtResponse(key);
    if (!answer) {
        ldiRequests->removeRequest(key);
        return;
    }
    const QString command = answer->command;
    QByteArray text = answer->parameterText();
    const int width = answerWidth(command);
    if (width > 0)
        text = text.right(width).rightJustified(width, '0');

    if (ProbeRendezvous* event = probeEvents.value(command)) {
        std::lock_guard<std::mutex> locker(event->mutex);
        // Only the request the probe waits for; an answer whose wait has
        // already ended is dropped.
        if (event->armedKey == key) {
            bool wake = true;
            if (command == QLatin1String("VR")) {
                probeVR = text.right(4);
            } else if (command == QLatin1String("HV")) {
                probeHV = text.right(4);
            } else if (command == QLatin1String("SH") || command == QLatin1String("SL")) {
                probeAddress64.append(text);
            } else if (command == QLatin1String("NI")) {
                probeNI = text;
            } else if (command == QLatin1String("CT") || command == QLatin1String("NT")) {
                std::lock_guard<std::mutex> answerLocker(commandAnswerArrived.mutex);
                setCommandModeAnswerLocked(text);
            } else if (command == QLatin1String("CN")) {
                wake = answer->statusText == QLatin1String("OK");
            }
            if (wake) {
                event->armedKey = noReplyKey;
                event->wakeLocked();
            }
        }
    }
    delete answer;
    ldiRequests->removeRequest(key);
}
