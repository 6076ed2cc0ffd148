// The over-the-air side of the simulated network: the bootloader that a
// rebooted ZigBee target runs behind its updater (cluster 0x71FE, profile
// 0x0000), loop-back echoes of n of 10 test frames, and the route record a
// target sends when it is asked "SH". Installed on a SimulatedModule through
// its transmit and remote AT hooks; it records the image, the block numbers
// and the EOTs it received. Thread-safe.
#pragma once

#include "SimulatedModule.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <functional>
#include <mutex>

namespace qvsim
{

class SimOtaNetwork
{
public:
    /// What the updater relays for a block (by its index, 1-based): the ACK,
    /// nothing the first time or both times, an ACK for the block before, a NAK;
    /// the ...First faults answer the first send so and acknowledge the resend.
    enum AckFault { NoFault, DropFirst, DropBoth, WrongBlock, Nak, NakFirst, WrongBlockFirst };

    /// Takes over the module's transmit and remote AT hooks.
    void install(SimulatedModule& sim);

    void setTarget(quint64 address64, quint16 address16);
    void setUpdater(quint64 address64, quint16 address16);
    /// One more node that can be updated: "SH" to it provokes its route
    /// record (hops as 16-bit addresses), and once "%P" has rebooted it its
    /// bootloader answers through `updater`; the bootloader's records start
    /// again then. For a network where any node may be the target.
    void addTarget(quint64 target64, quint16 target16, quint64 updater64, quint16 updater16,
                   const QList<quint16>& hops);
    /// The route record that "SH" to the target provokes (hops as 16-bit addresses).
    void setRouteRecord(bool send, const QList<quint16>& hops = {});
    /// Of the ten loop-back frames to this node, the first `n` come back
    /// (a node with `loopback` off in its SimNode; others echo as the module does).
    void setEchoes(quint64 address64, int n);
    void setAckFault(int blockIndex, AckFault fault);
    void setAnswerQuery(bool answer);
    /// Runs when the bootloader query arrives, before it is answered (in the
    /// module's thread, under the network's lock: it must not call the network).
    void setQueryHook(std::function<void()> hook);
    /// Bootloader replies as 0xA0 from the updater (true) or as 0x91 from the
    /// updater naming the target in the payload (false, the default).
    void setRepliesAsOtaStatus(bool on);
    /// A third node that acknowledges every block too (0x91, naming itself,
    /// or the node `named64` when given: a lie that a reply names the target).
    void setThirdNodeAcks(quint64 address64, quint16 address16, quint64 named64 = 0);
    /// The third node's ACKs come as 0xA0 (its source, the named node as the
    /// target) in place of 0x91.
    void setThirdNodeAcksAsOtaStatus(bool on);
    /// The third node also answers the bootloader query with 'R' and follows
    /// each of its ACKs with a NAK of the same block. Its address need not be
    /// a node of the module's network (a sender the program does not list).
    void setThirdNodeRepliesToAll(bool on);
    /// The updater's replies name this node in place of the target.
    void setRepliesName(quint64 address64);
    /// A route record of another node (naming `hops`) comes right before the target's.
    void setStrayRouteRecord(quint64 address64, quint16 address16, const QList<quint16>& hops);
    /// Another node echoes every loop-back frame sent to the target as well.
    void setStrayEchoes(quint64 address64, quint16 address16);
    /// Another node answers each read of `command` on the updater first, with
    /// the request's frame id and its own `value`.
    void setImpostorAnswer(quint64 address64, quint16 address16, const QByteArray& command,
                           const QByteArray& value);

    QByteArray image() const;
    QList<int> blockNumbers() const; ///< as received, resends included
    int eotCount() const;
    int queries() const;

private:
    QList<QByteArray> onTransmit(const SimRequest& r);
    QList<QByteArray> onRemoteAt(const SimRequest& r);
    QList<QByteArray> onRemoteAtEarly(const SimRequest& r);
    QList<QByteArray> bootloader(const SimRequest& r);
    QByteArray reply(quint8 type, quint8 block) const;
    QByteArray thirdReply(quint8 type, quint8 block) const;

    mutable std::mutex m;
    struct Route {
        quint16 target16 = 0xFFFE;
        quint64 updater64 = 0;
        quint16 updater16 = 0xFFFE;
        QList<quint16> hops;
    };
    QHash<quint64, Route> routes; // by target
    quint64 target64 = 0, updater64 = 0, third64 = 0, thirdNames64 = 0, repliesName64 = 0;
    quint16 target16 = 0xFFFE, updater16 = 0xFFFE, third16 = 0xFFFE;
    bool routeRecordOn = true;
    QList<quint16> routeHops;
    struct Stranger {
        quint64 address64 = 0;
        quint16 address16 = 0xFFFE;
    };
    Stranger strayRoute, strayEcho, impostor;
    QList<quint16> strayHops;
    QByteArray impostorCommand, impostorValue;
    QHash<quint64, int> echoes;
    QHash<int, AckFault> ackFaults;
    QHash<int, int> sendsOfBlock; // block index -> sends seen
    bool answerQuery = true;
    std::function<void()> queryHook;
    bool otaStatusReplies = false;
    bool thirdOtaStatus = false;
    bool thirdRepliesToAll = false;
    QByteArray received;
    QList<int> numbers;
    int expected = 1; // next block number (8 bits)
    int blockIndex = 0;
    int eots = 0;
    int queryCount = 0;
};

} // namespace qvsim
