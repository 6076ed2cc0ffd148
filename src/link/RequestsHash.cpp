/*
 * Keeps the keys of outstanding requests and ages them by timer ticks. Each entry carries its own
 * limit in ticks, so a request can wait in a queue under one limit and get a fresh start under the
 * regular one once marked sent. A key that outlives its limit is dropped and reported in one
 * signal per sweep. A read-write lock guards the table throughout.
 */
#include "link/RequestsHash.h"

#include "core/config/ParameterFile.h"
#include "core/log/MessageLogger.h"
#include "link/PacketCollections.h"

#include <QTimer>

RequestsHash::RequestsHash(int timeoutTQ, const QString& name)
    : QObject(nullptr), timer(nullptr), timeoutTQ(0), timeQuantumMs(10000)
{
    // Must precede the timer start below, which uses the loaded quantum; 10000 ms is the preset.
    ParameterFile::logLoadResult(loadParametersFromFile(), QStringLiteral("RequestsHash"));
    this->timeoutTQ = timeoutTQ;
    this->name = name;
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &RequestsHash::lookForOldPackets);
    timer->start(int(timeQuantumMs));
}

RequestsHash::~RequestsHash() = default;

void RequestsHash::addRequest(uint key)
{
    QWriteLocker locker(&lock);
    requests.insert(key, Entry{0, timeoutTQ});
}

void RequestsHash::addUnsentRequest(uint key, int queueTimeoutTQ)
{
    QWriteLocker locker(&lock);
    // Entering a key again replaces its entry, so its age restarts at zero.
    requests.insert(key, Entry{0, queueTimeoutTQ});
}

void RequestsHash::markSent(uint key)
{
    QWriteLocker locker(&lock);
    auto it = requests.find(key);
    // A key already removed or expired stays out; marking does not bring it back.
    if (it != requests.end())
        *it = Entry{0, timeoutTQ};
}

void RequestsHash::removeRequest(uint key)
{
    QWriteLocker locker(&lock);
    requests.remove(key);
}

bool RequestsHash::contains(uint key)
{
    QReadLocker locker(&lock);
    return requests.contains(key);
}

void RequestsHash::clear()
{
    QWriteLocker locker(&lock);
    requests.clear();
}

int RequestsHash::size()
{
    QReadLocker locker(&lock);
    return requests.size();
}

bool RequestsHash::loadParametersFromFile()
{
    return PacketCollections::loadTimeQuantum(QStringLiteral("RequestsHash"), timeQuantumMs);
}

void RequestsHash::lookForOldPackets()
{
    QList<uint> expired;
    {
        QWriteLocker locker(&lock);
        // A copy of the keys lets the loop remove entries while it iterates.
        const QList<uint> keys = requests.keys();
        for (uint key : keys) {
            Entry& entry = requests[key];
            // With a limit of 3 the fourth tick expires the entry, so it lives between 3 and 4
            // quanta.
            if (++entry.age > entry.timeoutTQ) {
                requests.remove(key);
                expired.append(key);
                globalLogger.messageLogger(
                    name, QStringLiteral("Old Packet Removed from requests hash: %1").arg(key),
                    MessageLogger::DiagnosticMessage);
            }
        }
    }
    // outside the lock: a receiver may enter new keys
    if (!expired.isEmpty())
        emit requestsExpired(expired);
}
