#include "link/RequestsHash.h"

#include "core/config/ParameterFile.h"
#include "core/log/MessageLogger.h"
#include "link/PacketCollections.h"

#include <QTimer>

RequestsHash::RequestsHash(int timeoutTQ, const QString& name)
    : QObject(nullptr), timer(nullptr), timeoutTQ(0), timeQuantumMs(10000)
{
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
    requests.insert(key, 0);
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
    QWriteLocker locker(&lock);
    const QList<uint> keys = requests.keys();
    for (uint key : keys) {
        int& age = requests[key];
        ++age;
        if (age > timeoutTQ) {
            requests.remove(key);
            globalLogger.messageLogger(
                name, QStringLiteral("Old Packet Removed from requests hash: %1").arg(key),
                MessageLogger::DiagnosticMessage);
        }
    }
}
