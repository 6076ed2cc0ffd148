// The port manager's bootloader text matcher and the named firmware-update
// events that the local firmware updater waits on.
#include "core/log/MessageLogger.h"
#include "core/util/Trace.h"
#include "link/PortManager.h"

#include <chrono>
#include <mutex>

namespace
{

const QString matcherSender = QStringLiteral("PortManager");

// A line longer than this (hex text) can never be a bootloader line; it is
// dropped instead of growing without end.
const int bootloaderLineCap = 4096;

struct BootloaderLine {
    const char* hex;
    const char* event;
    const char* logLine; // null: none
};

// Whole lines (hex text, terminating byte included), tried in this order.
const BootloaderLine bootloaderLines[] = {
    {"424c203e2000", "BL >", "Bootloader invoked"},
    {"06", "ACK", nullptr},
    {"4306", "ACK", nullptr},
    {"4315", "C", "Starting FW upload"},
    {"53657269616c2075706c6f616420636f6d706c6574650d", "Upload Complete", "FW upload completed"},
    {"3200", "2", "Node restarted"},
};

bool isLineEnd(const QByteArray& character)
{
    return character == "0d" || character == "0a" || character == "06" || character == "15" ||
           character == "00";
}

// The receiver says its start prompt "C" again and again until the first
// block comes: repeats faster than the first block's wait for silence pile up
// on one line before its ACK or NAK. They are one "C".
void foldRepeatedStartPrompts(QByteArray& line)
{
    int from = 0;
    while (from + 4 <= line.size() && qstrncmp(line.constData() + from, "4343", 4) == 0)
        from += 2;
    if (from > 0)
        line.remove(0, from);
}

} // namespace

void PortManager::displayBootLoader(QByteArray character)
{
    {
        std::lock_guard<std::mutex> locker(bootloaderLineMutex);
        if (bootloaderLine.size() + character.size() > bootloaderLineCap) {
            bootloaderLine.clear();
            bootloaderLineOverflow = true;
        }
        bootloaderLine.append(character);
    }
    if (isLineEnd(character))
        displayNotApi();
}

void PortManager::displayNotApi()
{
    // The event is picked under the line mutex and woken after it is let go:
    // the updater holds an event's mutex while it writes and may take the line
    // mutex (setImUpdatingFirmware), so holding both here in the other order
    // could lock the two threads for good.
    LinkEvent* toWake = nullptr;
    BootloaderAnswer answer = BootloaderAnswer::None;
    {
        std::lock_guard<std::mutex> locker(bootloaderLineMutex);
        if (!bootloaderLineOverflow)
            foldRepeatedStartPrompts(bootloaderLine);
        toWake = matchBootloaderLine();
        answer = bootloaderAnswer(toWake);
        bootloaderLine.clear();
        bootloaderLineOverflow = false;
    }
    // Counted before any event is woken: an updater woken by "Upload
    // Complete" finds the answer to the end of the file already told apart.
    if (answer != BootloaderAnswer::None)
        noteBootloaderAnswer(answer);
    if (toWake)
        toWake->wake();
}

PortManager::BootloaderAnswer PortManager::bootloaderAnswer(const LinkEvent* matched) const
{
    if (!imUpdatingFirmware)
        return BootloaderAnswer::None;
    // A line that ends in NAK is a refusal, whatever comes before it on the
    // line (noise, a restarted receiver, more than the cap holds).
    if (bootloaderLine.endsWith("15"))
        return bootloaderLine == "4315" && !bootloaderLineOverflow ? BootloaderAnswer::StartPrompt
                                                                   : BootloaderAnswer::Nak;
    if (bootloaderLine.endsWith("06"))
        return matched == firmwareUpdateEvents.value(QStringLiteral("ACK"))
                   ? BootloaderAnswer::Ack
                   : BootloaderAnswer::OtherAck;
    if (matched && matched == firmwareUpdateEvents.value(QStringLiteral("Upload Complete")))
        return BootloaderAnswer::UploadComplete;
    return BootloaderAnswer::None;
}

void PortManager::noteBootloaderAnswer(BootloaderAnswer answer)
{
    LinkEvent* ack = firmwareUpdateEvents.value(QStringLiteral("ACK"));
    // Under the block wait's own mutex, so that a waiter woken by a NAK sees
    // it counted even when an ACK follows before it runs.
    std::lock_guard<std::mutex> locker(ack->mutex);
    // The start prompt is said until the first block is in: one that crosses
    // that block on the line refuses nothing. Once a block was taken it can
    // only be a NAK with noise before it.
    if (answer == BootloaderAnswer::StartPrompt && bootloaderBlockAcknowledged)
        answer = BootloaderAnswer::Nak;
    switch (answer) {
    case BootloaderAnswer::Nak:
        ++bootloaderNaks;
        bootloaderLastAnswerNak = true;
        ack->wakeLocked();
        break;
    case BootloaderAnswer::Ack:
        bootloaderBlockAcknowledged = true;
        bootloaderLastAnswerNak = false;
        break;
    case BootloaderAnswer::OtherAck:
    case BootloaderAnswer::StartPrompt:
        bootloaderLastAnswerNak = false;
        break;
    case BootloaderAnswer::UploadComplete:
        // The bootloader answers in order: the end of the file (EOT, "B")
        // was the last thing it answered before this line, so a NAK right
        // before it answered that, not a block. One with any answer after it
        // (the EOT's ACK) was a block's, however late it came.
        if (bootloaderLastAnswerNak)
            ++bootloaderEndOfFileNaks;
        bootloaderLastAnswerNak = false;
        break;
    case BootloaderAnswer::None:
        break;
    }
}

PortManager::BootloaderMark PortManager::markBootloaderUpload()
{
    LinkEvent* ack = firmwareUpdateEvents.value(QStringLiteral("ACK"));
    std::lock_guard<std::mutex> locker(ack->mutex);
    bootloaderBlockAcknowledged = false;
    bootloaderLastAnswerNak = false;
    return BootloaderMark{bootloaderNaks, bootloaderEndOfFileNaks};
}

bool PortManager::bootloaderRefusedSince(const BootloaderMark& mark, bool uploadComplete)
{
    LinkEvent* ack = firmwareUpdateEvents.value(QStringLiteral("ACK"));
    std::lock_guard<std::mutex> locker(ack->mutex);
    const quint64 naks = bootloaderNaks - mark.naks;
    const quint64 endOfFile = uploadComplete ? bootloaderEndOfFileNaks - mark.endOfFileNaks : 0;
    return naks > endOfFile;
}

LinkEvent* PortManager::matchBootloaderLine()
{
    qCDebug(lcLink).noquote() << "Bootloader line:" << QString::fromLatin1(bootloaderLine)
                              << QByteArray::fromHex(bootloaderLine);
    if (bootloaderLineOverflow)
        return nullptr; // the end of a line that passed the cap: it matches nothing
    if (!imUpdatingFirmware) {
        // Bytes announced before the update flag was cleared: a command-mode
        // line ("OK" or another answer) ends the writer's reply wait.
        return bootloaderLine.endsWith("0d") ? &replyArrived : nullptr;
    }
    for (const BootloaderLine& line : bootloaderLines) {
        if (bootloaderLine != line.hex)
            continue;
        if (line.logLine)
            globalLogger.messageLogger(matcherSender, QString::fromLatin1(line.logLine),
                                       MessageLogger::DiagnosticMessage);
        return firmwareUpdateEvents.value(QString::fromLatin1(line.event));
    }
    return nullptr;
}

LinkEvent* PortManager::namedEvent(const QString& name)
{
    LinkEvent* event = firmwareUpdateEvents.value(name);
    if (!event)
        globalLogger.messageLogger(
            matcherSender, QStringLiteral("Unknown firmware update event refused: %1").arg(name),
            MessageLogger::ErrorMessage);
    return event;
}

void PortManager::lockNamedMutex(const QString& name)
{
    if (LinkEvent* event = namedEvent(name))
        event->mutex.lock();
}

bool PortManager::waitNamedCondition(const QString& name, unsigned long ms)
{
    LinkEvent* event = namedEvent(name);
    if (!event)
        return false;
    // The caller holds the mutex since lockNamedMutex, from before it wrote
    // the bytes that provoke the answer: no wake-up can have come in between.
    std::unique_lock<std::mutex> lock(event->mutex, std::adopt_lock);
    const quint64 marked = event->generation;
    const bool woken = event->condition.wait_for(
        lock, std::chrono::milliseconds(qMin<unsigned long>(ms, 0x7FFFFFFFul)),
        [&] { return event->generation != marked; });
    lock.release(); // the caller unlocks
    return woken;
}

void PortManager::unlockNamedMutex(const QString& name)
{
    if (LinkEvent* event = namedEvent(name))
        event->mutex.unlock();
}
