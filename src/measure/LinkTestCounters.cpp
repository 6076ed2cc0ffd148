/*
 * Counts test packets sent and echoes received, matching each echo to its packet by number.
 * Queuing stores the number with its time, and an echo removes it again. The public methods lock
 * one mutex, so they can be called from different threads.
 */
#include "LinkTestCounters.h"

LinkTestCounters::LinkTestCounters(qint64 echoTimeoutMs) : echoTimeoutMs(echoTimeoutMs)
{
    clock.start();
}

// The caller must hold the mutex; locking it here again would deadlock. With a timeout of 5000, a
// packet queued at 1000 survives at 6000 and goes at 6001.
void LinkTestCounters::dropExpired(qint64 now)
{
    for (auto it = outstanding.begin(); it != outstanding.end();) {
        if (now - it.value() > echoTimeoutMs)
            it = outstanding.erase(it);
        else
            ++it;
    }
}

quint32 LinkTestCounters::queuePacket(int* shownSent)
{
    std::lock_guard<std::mutex> lock(mutex);
    const qint64 now = clock.elapsed();
    dropExpired(now);
    const quint32 n = nextPacketNumber++;
    outstanding.insert(n, now);
    ++sent;
    // Both shown counts start a new lap together once the sent one passed
    // its limit.
    if (shown(sent, sentBase) > shownLimit) {
        sentBase = sent - 1;
        receivedBase = received;
    }
    if (shownSent)
        *shownSent = shown(sent, sentBase);
    return n;
}

bool LinkTestCounters::echoReceived(quint32 number, int* shownReceived)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Removing the number makes a second echo of the same packet fail, as does an unknown or
    // expired one.
    if (!outstanding.remove(number) || received >= sent)
        return false;
    ++received;
    if (shownReceived)
        *shownReceived = shown(received, receivedBase);
    return true;
}

void LinkTestCounters::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The packet number keeps running, so a late echo from before the reset matches no new packet.
    outstanding.clear();
    sent = received = sentBase = receivedBase = 0;
}

void LinkTestCounters::shownSentAndTotals(int* shownCount, quint64* sentTotal,
                                          quint64* receivedTotal) const
{
    // One lock for all three values keeps them consistent with each other.
    std::lock_guard<std::mutex> lock(mutex);
    *shownCount = shown(sent, sentBase);
    *sentTotal = sent;
    *receivedTotal = received;
}

quint64 LinkTestCounters::sentTotal() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

quint64 LinkTestCounters::receivedTotal() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

int LinkTestCounters::reliabilityPercent() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Multiplying first keeps the fraction from being lost: 2 of 3 gives 66, rounded down.
    return sent == 0 ? 0 : int(received * 100 / sent);
}

int LinkTestCounters::awaitingEcho() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return outstanding.size();
}

quint32 LinkTestCounters::nextNumber() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return nextPacketNumber;
}
