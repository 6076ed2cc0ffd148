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
    bool nak = false;
    {
        std::lock_guard<std::mutex> locker(bootloaderLineMutex);
        toWake = matchBootloaderLine();
        // Whatever comes before it (noise, a restarted receiver), a line that
        // ends in NAK refuses the block in flight; all but the receiver's own
        // start prompt "C" NAK, which it repeats until the first block is in:
        // one sent while that block crosses the line refuses nothing.
        nak = imUpdatingFirmware && !bootloaderLineOverflow && bootloaderLine.endsWith("15") &&
              bootloaderLine != "4315";
        bootloaderLine.clear();
        bootloaderLineOverflow = false;
    }
    if (nak) {
        // Counted and woken together under the block wait's own mutex, so
        // that the waiter sees the NAK even when an ACK follows before it runs.
        LinkEvent* ack = firmwareUpdateEvents.value(QStringLiteral("ACK"));
        std::lock_guard<std::mutex> locker(ack->mutex);
        ++bootloaderNaks;
        ack->wakeLocked();
    }
    if (toWake)
        toWake->wake();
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

bool PortManager::waitNamedCondition(const QString& name, unsigned long ms, bool* refused)
{
    if (refused)
        *refused = false;
    LinkEvent* event = namedEvent(name);
    if (!event)
        return false;
    // The caller holds the mutex since lockNamedMutex, from before it wrote
    // the bytes that provoke the answer: no wake-up can have come in between.
    // The NAK count changes under the "ACK" mutex only, so only that wait reads it.
    const bool countsNaks = event == firmwareUpdateEvents.value(QStringLiteral("ACK"));
    std::unique_lock<std::mutex> lock(event->mutex, std::adopt_lock);
    const quint64 marked = event->generation;
    const quint64 naksMarked = countsNaks ? bootloaderNaks : 0;
    const bool woken = event->condition.wait_for(
        lock, std::chrono::milliseconds(qMin<unsigned long>(ms, 0x7FFFFFFFul)),
        [&] { return event->generation != marked; });
    if (refused && countsNaks)
        *refused = bootloaderNaks != naksMarked;
    lock.release(); // the caller unlocks
    return woken;
}

void PortManager::unlockNamedMutex(const QString& name)
{
    if (LinkEvent* event = namedEvent(name))
        event->mutex.unlock();
}
