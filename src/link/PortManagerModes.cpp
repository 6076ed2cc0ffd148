// The port manager's modes and control slots: the multiple-packet window, the
// firmware-update and scan flags, the AT command mode with its timer and
// awaited answers, network discovery in that mode and the API escaping.
#include "core/log/MessageLogger.h"
#include "link/PortManager.h"

#include <QTimer>
#include <chrono>
#include <mutex>

namespace
{
// Switches the flags that the sending and reading sides consult and keeps the state behind each
// flag in step with it. The awaited answer, its echo, the gathered text and the discovery line
// count are guarded by commandAnswerArrived.mutex, which the reader also holds while it matches a
// line. A command registers what it waits for with awaitCommandAnswer, the reader stores the
// matching line and wakes the waiter, and currentCommandModeAnswer hands out a copy. Timer calls
// that may come from another thread go through runInOwnThread.
const QString managerSender = QStringLiteral("PortManager");
} // namespace

void PortManager::enableMultiplePackets(bool enable)
{
    globalLogger.messageLogger(QStringLiteral("Port Manager"),
                               enable ? QStringLiteral("Multiple packets enabled")
                                      : QStringLiteral("Multiple packets disabled"),
                               MessageLogger::DiagnosticMessage);
    multiplePacketsEnabled = enable;
    multiplePacketsCounter = maxMultiplePackets;
}

void PortManager::resetMultiplePacketsCounter()
{
    multiplePacketsCounter = maxMultiplePackets;
}

void PortManager::zeroMultiplePacketsCounter()
{
    multiplePacketsCounter = 0;
}

void PortManager::incrementMultiplePacketsCounter()
{
    qint32 c = multiplePacketsCounter.load();
    // A failed exchange reloads c, so the limit is tested again before each retry: with a maximum
    // of 4 and a count of 3, two answers arriving together leave 4, not 5.
    while (c < maxMultiplePackets && !multiplePacketsCounter.compare_exchange_weak(c, c + 1)) {
    }
}

void PortManager::decrementMultiplePacketsCounter()
{
    qint32 c = multiplePacketsCounter.load();
    while (c > 0 && !multiplePacketsCounter.compare_exchange_weak(c, c - 1)) {
    }
}

void PortManager::reportAnswer()
{
    if (!waitForReply)
        return;
    if (multiplePacketsEnabled)
        incrementMultiplePacketsCounter();
    // The reader calls this before it parses the frame or matches the line, so a wake-up says only
    // that something answered, not that the answer can already be fetched.
    replyArrived.wake();
}

void PortManager::setImUpdatingFirmware(bool updatingFirmware)
{
    // Each update starts, and leaves, with an empty bootloader line: a partial
    // line of one update never prefixes the next one's first line.
    std::lock_guard<std::mutex> locker(bootloaderLineMutex);
    imUpdatingFirmware = updatingFirmware;
    bootloaderLine.clear();
    bootloaderLineOverflow = false;
}

void PortManager::stopScan()
{
    std::lock_guard<std::mutex> locker(scanFlagMutex);
    scanAllowed = false;
}

void PortManager::setATmode(bool atMode)
{
    this->atMode = atMode;
    emit inATmode(atMode);
    if (!atMode) {
        commandMode = false;
        runInOwnThread([this] { commandModeTimer->stop(); });
        {
            // The block ends before setNDdiscover, which locks the same non-recursive mutex and
            // would otherwise deadlock.
            std::lock_guard<std::mutex> locker(commandAnswerArrived.mutex);
            overwriteAnswer = true;
            awaitedAnswer = AwaitedAnswer::None;
        }
        setNDdiscover(false);
    }
}

void PortManager::setCommandMode(bool commandMode)
{
    this->commandMode = commandMode;
}

void PortManager::setNotInCommandMode()
{
    globalLogger.messageLogger(managerSender,
                               QStringLiteral("Command Mode Timer Expired. Disabling Command Mode"),
                               MessageLogger::DiagnosticMessage);
    commandMode = false;
    runInOwnThread([this] { commandModeTimer->stop(); });
}

qint64 PortManager::steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool PortManager::commandModeLapsed() const
{
    const qint64 refreshed = commandModeRefreshedAt;
    if (refreshed < 0)
        return false;
    // A command must reach the module before its time-out: keep a margin for
    // the line and the adapter.
    const qint64 timeout = commandModeTimerMs;
    // With a time-out of 10000 ms the margin is 100 and the mode counts as lapsed after 9900 ms;
    // with 120 ms the half applies, giving 60, so the margin cannot eat up a short time-out.
    const qint64 margin = qMin<qint64>(100, timeout / 2);
    return steadyMs() - refreshed >= timeout - margin;
}

void PortManager::commandModeLeft()
{
    globalLogger.messageLogger(managerSender,
                               QStringLiteral("Command Mode Timer Expired. Disabling Command Mode"),
                               MessageLogger::DiagnosticMessage);
    // Stops the timer directly, so this must run in the timer's own thread; unlike
    // setNotInCommandMode it leaves the commandMode flag as it is.
    commandModeTimer->stop();
}

QByteArray PortManager::currentCommandModeAnswer()
{
    std::lock_guard<std::mutex> locker(commandAnswerArrived.mutex);
    return commandModeAnswer;
}

void PortManager::resetCommandModeAnswer(bool overwrite)
{
    std::lock_guard<std::mutex> locker(commandAnswerArrived.mutex);
    setCommandModeAnswerLocked(QByteArray());
    // True lets the next awaited line replace the text and end the wait; false makes the reader
    // gather lines until an empty one or one with ERROR, after which it sets the flag back itself.
    overwriteAnswer = overwrite;
}

// Call it before the command is written, since the reader drops a line that nothing awaits.
quint64 PortManager::awaitCommandAnswer(AwaitedAnswer kind, const QByteArray& line)
{
    std::lock_guard<std::mutex> locker(commandAnswerArrived.mutex);
    awaitedAnswer = kind;
    // The reader cuts the carriage return before comparing, so "ATNI\r" has to be kept as "ATNI".
    awaitedEcho = line.endsWith('\r') ? line.left(line.size() - 1) : line;
    return commandAnswerArrived.generation;
}

// The caller holds commandAnswerArrived.mutex, as handleLine does; locking it again here would
// deadlock.
bool PortManager::isAwaitedAnswer(const QByteArray& line) const
{
    if (!awaitedEcho.isEmpty() && line == awaitedEcho)
        return false;
    switch (awaitedAnswer) {
    case AwaitedAnswer::Any:
        return true;
    case AwaitedAnswer::OkOrError:
        return line == okReply || line == errorReply;
    case AwaitedAnswer::Value:
        return line != okReply;
    default:
        return false;
    }
}

void PortManager::stopAwaitingCommandAnswer()
{
    std::lock_guard<std::mutex> locker(commandAnswerArrived.mutex);
    awaitedAnswer = AwaitedAnswer::None;
}

void PortManager::doNotOverwrite()
{
    resetCommandModeAnswer(false);
}

void PortManager::overwrite()
{
    std::lock_guard<std::mutex> locker(commandAnswerArrived.mutex);
    overwriteAnswer = true;
}

void PortManager::setNDdiscover(bool discover)
{
    {
        std::lock_guard<std::mutex> locker(commandAnswerArrived.mutex);
        // Flag, text and line count change under one lock, so the reader cannot add a line to a
        // half-reset record.
        ndDiscovering = discover;
        setCommandModeAnswerLocked(QByteArray());
        ndLineCount = 0;
    }
    emit inNetworkDiscoveryInAtMode(discover);
    if (discover) {
        // The module stops looking after NT x 100 ms; its last records still
        // take the line and the adapter to arrive.
        const int ms = ndTimerMs + int(atWaitMs);
        runInOwnThread([this, ms] { ndTimer->start(ms > 0 ? ms : 1); });
    } else {
        globalLogger.messageLogger(managerSender, QStringLiteral("ND Timer Expired"),
                                   MessageLogger::DiagnosticMessage);
        runInOwnThread([this] { ndTimer->stop(); });
    }
}

void PortManager::disableND()
{
    setNDdiscover(false);
}

void PortManager::setAtFirmwareEnabled(bool enabled)
{
    atFirmwareEnabled = enabled;
}

void PortManager::setAtFirmwareDisabled(bool disabled)
{
    atFirmwareEnabled = !disabled;
}

void PortManager::startCommandModeTimer()
{
    const int ms = commandModeTimerMs;
    runInOwnThread([this, ms] { commandModeTimer->start(ms > 0 ? ms : 1); });
}

void PortManager::stopCommandModeTimer()
{
    runInOwnThread([this] { commandModeTimer->stop(); });
}

void PortManager::setAPIEscapeEnabled(bool enabled)
{
    // The reader looks at the flag at each start delimiter, so a change made in mid-frame counts
    // from the next frame.
    apiEscapeEnabled = enabled;
}
