#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <mutex>

// The link test's counts, shared by the sender thread (which numbers and
// counts each test packet as it queues it) and the GUI thread (which counts
// the echoes). Totals are kept in 64 bits; the shown counts run up to 9999
// and start again together, so a shown ratio never mixes two laps. Packet
// numbers awaiting their echo are forgotten once older than the echo time-out,
// so a link that loses every echo does not grow the set without end.
class LinkTestCounters
{
public:
    static constexpr int shownLimit = 9999;

    explicit LinkTestCounters(qint64 echoTimeoutMs = 30000);

    // Takes the next packet number, enters it as awaiting its echo and counts
    // it as sent. Returns the number; `shownSent` gets the count to show.
    quint32 queuePacket(int* shownSent);
    // Counts the echo of `number` once, when it is awaited. Returns false for
    // any other number; `shownReceived` gets the count to show.
    bool echoReceived(quint32 number, int* shownReceived);
    // Clears the counts and the awaited numbers; numbering goes on.
    void reset();

    // The sent count to show and both totals, read together.
    void shownSentAndTotals(int* shown, quint64* sentTotal, quint64* receivedTotal) const;
    quint64 sentTotal() const;
    quint64 receivedTotal() const;
    // Received / sent in per cent, over the totals (0 before anything was sent).
    int reliabilityPercent() const;
    int awaitingEcho() const;
    quint32 nextNumber() const;

private:
    void dropExpired(qint64 now);
    int shown(quint64 total, quint64 base) const { return int(total - base); }

    mutable std::mutex mutex;
    QElapsedTimer clock;
    qint64 echoTimeoutMs;
    quint32 nextPacketNumber = 0;
    QHash<quint32, qint64> outstanding; // number -> when it was queued
    quint64 sent = 0;
    quint64 received = 0;
    quint64 sentBase = 0; // totals at the last lap of the shown counts
    quint64 receivedBase = 0;
};
