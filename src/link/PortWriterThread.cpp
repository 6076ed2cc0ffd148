#include "link/PortWriterThread.h"

#include "core/log/MessageLogger.h"
#include "link/GenericPort.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/XBeeFrames.h"

#include "core/util/Trace.h"

#include <QMutexLocker>

namespace
{

const QString commandModeSender = QStringLiteral("ATmodeCommandSender");

// What a command line is answered with: a setting (a parameter follows the
// command letters) and an action "OK" or "ERROR", a query its value; a node
// identifier or destination name may read as anything, "OK" included.
PortManager::AwaitedAnswer awaitedAnswerOf(const QString& command, const QByteArray& line)
{
    static const QStringList actions = {"AC", "WR", "RE", "FR", "CN", "SI", "NR", "CB"};
    if (line.size() > 5 || actions.contains(command))
        return PortManager::AwaitedAnswer::OkOrError;
    if (command == QLatin1String("NI") || command == QLatin1String("DN"))
        return PortManager::AwaitedAnswer::Any;
    return PortManager::AwaitedAnswer::Value;
}

void logCommandMode(const QString& text)
{
    globalLogger.messageLogger(commandModeSender, text, MessageLogger::DiagnosticMessage);
}

bool isHexText(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Width in hexadecimal digits of the answers that are fixed-width numbers;
// modules print them without their leading zeros.
int fixedAnswerWidth(const QString& command)
{
    if (command == QLatin1String("SH") || command == QLatin1String("SL"))
        return 8;
    if (command == QLatin1String("MY"))
        return 4;
    return 0;
}

} // namespace

PortWriterThread::PortWriterThread(PortManager* manager) : manager(manager) {}

void PortWriterThread::setICanRun(bool canRun)
{
    QMutexLocker locker(&runMutex);
    iCanRun = canRun;
}

QByteArray PortWriterThread::escapeFrame(const quint8* data, int length) const
{
    return escapeApiFrame(data, length);
}

void PortWriterThread::waitForDiscoveryEnd()
{
    // The module answers no command while it discovers, and its records
    // would be taken for the answer; the discovery ends by its own timer.
    QElapsedTimer timer;
    timer.start();
    const qint64 limit = qint64(manager->ndTimerMs) + manager->atWaitMs;
    while (iCanRun && manager->ndDiscovering && timer.elapsed() < limit)
        QThread::msleep(10);
}

void PortWriterThread::pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (iCanRun && timer.elapsed() < ms) {
        const qint64 left = ms - timer.elapsed();
        QThread::msleep(ulong(left < 10 ? left : 10));
    }
}

int PortWriterThread::silenceLeftMs(int guardMs) const
{
    qint64 left = qint64(guardMs) + lastWriteLineMs - sinceLastWrite.elapsed();
    // Bytes that others wrote to the port directly (the terminal) break the
    // silence just as well.
    qint64 at = 0;
    int count = 0;
    if (manager->port && manager->port->lastWrite(at, count)) {
        const qint64 lineMs = (qint64(count) * manager->byteTimeUs + 999) / 1000;
        left = qMax(left, qint64(guardMs) + lineMs - (PortManager::steadyMs() - at));
    }
    return left > 0 ? int(left) : 0;
}

int PortWriterThread::writeBytes(const char* data, int count)
{
    qCDebug(lcWire).noquote() << "sent" << QByteArray(data, count).toHex(' ');
    if (manager->atMode)
        qCDebug(lcLink).noquote() << "Writing \"" + QString::fromLatin1(data, count) +
                                         "\" on serial port";
    const int n = manager->port ? manager->port->writeData(data, count) : -1;
    // The port takes the bytes into its buffer at once; the line is silent only
    // once the last of them has been sent.
    lastWriteLineMs = n > 0 ? (qint64(n) * manager->byteTimeUs + 999) / 1000 : 0;
    sinceLastWrite.restart();
    return n;
}

void PortWriterThread::run()
{
    runLoop();
}

void PortWriterThread::finishReplyPacing()
{
    replyPending = false;
    const qint64 left = replyDeadlineMs - PortManager::steadyMs();
    if (iCanRun && left > 0)
        manager->waitReply(pendingReplyMark, int(left));
}

void PortWriterThread::runLoop()
{
    sinceLastWrite.start();
    replyPending = false;
    for (;;) {
        if (!iCanRun) {
            while (XBeePacket* frame = manager->sentPacketList->takePacketAt(0)) {
                manager->announceSentCount();
                delete frame;
            }
            return;
        }
        const quint64 queueMark = manager->queueChanged.mark();
        if (manager->sentPacketList->isEmpty()) {
            manager->multiplePacketsCounter = manager->maxMultiplePackets;
            // Sleep until something is queued, at most the writer's sleep time.
            manager->queueChanged.waitFrom(queueMark, manager->portWriterSleepMs);
            continue;
        }
        if (replyPending) {
            // The frame sent last is answered, or its time is up, before the
            // next one goes out; a stop requested meanwhile sends nothing.
            finishReplyPacing();
            continue;
        }
        currentPacket = manager->sentPacketList->takePacketAt(0);
        if (!currentPacket)
            continue;
        if (manager->atMode) {
            waitForDiscoveryEnd();
            if (qobject_cast<TransparentAtCommandPacket*>(currentPacket)) {
                enterCommandMode();
                sendCommandModeAtCommand();
            } else if (qobject_cast<TransparentSerialDataTxPacket*>(currentPacket) ||
                       qobject_cast<TransparentModeATInitializer*>(currentPacket)) {
                sendCommandModeData();
            } else {
                // Queued for the API mode before the switch to the command mode.
                globalLogger.messageLogger(
                    QStringLiteral("PortManager"),
                    QStringLiteral("Frame of type %1 dropped: the module is in AT command mode")
                        .arg(currentPacket->frameType, 0, 16),
                    MessageLogger::DiagnosticMessage);
                manager->announceSentCount();
            }
        } else {
            sendApiFrame();
        }
        delete currentPacket;
        currentPacket = nullptr;
    }
}

void PortWriterThread::sendApiFrame()
{
    XBeePacket* frame = currentPacket;
    const bool commandModePacket = qobject_cast<TransparentAtCommandPacket*>(frame) ||
                                   qobject_cast<TransparentSerialDataTxPacket*>(frame) ||
                                   qobject_cast<TransparentModeATInitializer*>(frame);
    QByteArray bytes;
    if (manager->apiEscapeEnabled && !commandModePacket)
        bytes = escapeFrame(frame->rawFrame, frame->rawSize);
    else
        bytes = QByteArray(reinterpret_cast<const char*>(frame->rawFrame), frame->rawSize);
    // Transparent data is announced as a transmit request without key, in either mode.
    const bool data = qobject_cast<TransparentSerialDataTxPacket*>(frame);
    const quint8 type = data ? FrameType::TransparentData : frame->frameType;
    const uint key = data ? transparentDataKey : manager->replyKeyOf(frame);

    const quint64 replyMark = manager->replyMark();
    const int written = writeBytes(bytes.constData(), bytes.size());
    if (written == bytes.size()) {
        manager->announceSentCount();
        emit manager->packetSent(type, key);
    } else {
        emit manager->packetNotSent(type, key);
        const QString sender = QStringLiteral("PortManager");
        globalLogger.messageLogger(sender,
                                   QStringLiteral("Error sending packet of type %1, with expected "
                                                  "reply key %2")
                                       .arg(type, 0, 16)
                                       .arg(key),
                                   MessageLogger::ErrorMessage);
        globalLogger.messageLogger(
            sender,
            QStringLiteral("Expected bytes to be written: %1 - Port write returned: %2")
                .arg(bytes.size())
                .arg(written),
            MessageLogger::ErrorMessage);
        manager->handlePortError();
        return;
    }

    if (!manager->waitForReply)
        return;
    if (!manager->multiplePacketsEnabled)
        manager->multiplePacketsCounter = 0;
    else
        manager->decrementMultiplePacketsCounter();
    if (manager->multiplePacketsCounter == 0 && iCanRun) {
        replyPending = true;
        pendingReplyMark = replyMark;
        replyDeadlineMs = PortManager::steadyMs() + qMax(0, int(manager->flowControlWaitMs));
    }
}

bool PortWriterThread::stillInCommandMode()
{
    if (!manager->commandMode)
        return false;
    if (!manager->commandModeLapsed())
        return true;
    // The module's own time-out has run out although the timer's expiry has
    // not been handled yet (its thread is busy): the module takes no command
    // now, and an exit line would go out as data.
    manager->commandMode = false;
    emit stopCommandMode();
    return false;
}

void PortWriterThread::enterCommandMode()
{
    if (stillInCommandMode())
        return;
    logCommandMode(QStringLiteral("Activating Command Mode"));
    TransparentModeATInitializer plus('+');
    const int guard = int(manager->atGuardTimeMs);
    // The module takes "+++" only after a guard time of silence.
    pause(silenceLeftMs(guard));
    if (!iCanRun)
        return;
    const quint64 mark =
        manager->awaitCommandAnswer(PortManager::AwaitedAnswer::OkOrError, plus.rawBytes());
    writeBytes(reinterpret_cast<const char*>(plus.rawFrame), plus.rawSize);
    const bool woken = manager->waitCommandAnswer(mark, guard + int(manager->atWaitMs));
    manager->stopAwaitingCommandAnswer();
    if (woken && iCanRun) {
        // The module counts its time-out from its answer, a guard time after "+++".
        manager->commandModeRefreshedAt = PortManager::steadyMs();
        logCommandMode(QStringLiteral("Command Mode Activated"));
        manager->commandMode = true;
        emit startCommandMode();
    }
}

void PortWriterThread::sendCommandModeAtCommand()
{
    auto* line = qobject_cast<TransparentAtCommandPacket*>(currentPacket);
    if (!line || !iCanRun)
        return;
    const QString command = line->command;
    const uint key = manager->replyKeyOf(line);
    const QByteArray bytes = line->rawBytes();

    if (command == QLatin1String("CN")) {
        logCommandMode(QStringLiteral("CN required, exiting command mode..."));
        manager->commandMode = false;
        emit stopCommandMode();
    } else if (command == QLatin1String("IS")) {
        logCommandMode(QStringLiteral("IS required"));
        manager->resetCommandModeAnswer(false);
    } else if (command == QLatin1String("ND")) {
        logCommandMode(QStringLiteral("ND required"));
        // The record state starts before the first answer line can come.
        manager->setNDdiscover(true);
        emit nodeDiscovery(true);
    }

    // The records of a discovery are no answer to wait for: the reader files them.
    const quint64 mark = command == QLatin1String("ND")
                             ? manager->commandAnswerMark()
                             : manager->awaitCommandAnswer(awaitedAnswerOf(command, bytes), bytes);
    const int written = writeBytes(bytes.constData(), bytes.size());
    if (written != bytes.size()) {
        manager->stopAwaitingCommandAnswer();
        manager->handlePortError();
        return;
    }
    manager->commandModeRefreshedAt = PortManager::steadyMs();
    manager->announceSentCount();
    emit manager->packetSent(FrameType::AtCommand, key);
    const bool woken = manager->waitCommandAnswer(mark, int(manager->atWaitMs));
    if (command != QLatin1String("ND"))
        manager->stopAwaitingCommandAnswer();
    if (command == QLatin1String("ND"))
        return; // the records are the answer
    if (!woken || !iCanRun) {
        if (command == QLatin1String("IS"))
            manager->overwrite(); // answer lines replace each other again
        return;
    }
    if (command != QLatin1String("CN")) {
        manager->commandMode = true;
        emit startCommandMode();
    }
    fileCommandModeReply(line, manager->currentCommandModeAnswer());
}

void PortWriterThread::fileCommandModeReply(TransparentAtCommandPacket* line, QByteArray answer)
{
    quint8 status = 0;
    QByteArray data;
    if (answer == manager->okReply) {
    } else if (answer == manager->errorReply) {
        status = 1;
    } else {
        data = answer;
        const int width = fixedAnswerWidth(line->command);
        if (width > 0 && isHexText(data) && data.size() < width)
            data = data.rightJustified(width, '0');
    }
    auto* reply = new TransparentAtCommandReply(line->command, line->frameId, status, data);
    qCDebug(lcLink) << "Received AT Command Response";
    manager->fileAnswer(reply);
}

void PortWriterThread::sendCommandModeData()
{
    if (!iCanRun)
        return;
    const int guard = int(manager->atGuardTimeMs);
    if (stillInCommandMode()) {
        logCommandMode(QStringLiteral("Disabling Command Mode"));
        TransparentModeATExit exitLine;
        manager->commandMode = false;
        emit stopCommandMode();
        const quint64 mark =
            manager->awaitCommandAnswer(PortManager::AwaitedAnswer::OkOrError, exitLine.rawBytes());
        writeBytes(reinterpret_cast<const char*>(exitLine.rawFrame), exitLine.rawSize);
        manager->waitCommandAnswer(mark, int(manager->atWaitMs));
        manager->stopAwaitingCommandAnswer();
        if (!iCanRun)
            return;
    }
    const bool guardSequence = qobject_cast<TransparentModeATInitializer*>(currentPacket);
    if (guardSequence) {
        pause(silenceLeftMs(guard));
        if (!iCanRun)
            return;
    }
    const QByteArray bytes = currentPacket->rawBytes();
    // The module answers "+++" with "OK"; data may bring the far end's next line.
    const quint64 mark = manager->awaitCommandAnswer(
        guardSequence ? PortManager::AwaitedAnswer::OkOrError : PortManager::AwaitedAnswer::Any);
    const int written = writeBytes(bytes.constData(), bytes.size());
    if (written != bytes.size()) {
        manager->stopAwaitingCommandAnswer();
        manager->handlePortError();
        return;
    }
    if (guardSequence)
        manager->reportGuardSequenceWritten(mark); // the probe waits for "OK" from here
    manager->announceSentCount();
    emit manager->packetSent(FrameType::TransparentData, transparentDataKey);
    const bool woken = manager->waitCommandAnswer(
        mark, guardSequence ? guard + int(manager->atWaitMs) : int(manager->atWaitMs));
    manager->stopAwaitingCommandAnswer();
    if (guardSequence && woken) // the module's time-out runs from its answer
        manager->commandModeRefreshedAt = PortManager::steadyMs();
}
