/*
 * Plays the remote side of an over-the-air update: the target, the updater that relays for its
 * bootloader, and other nodes that send misleading frames. Once installed, the hooks turn requests
 * of the simulated module into the frames the network answers with. Setters choose addresses and
 * faults; a %P to an added target makes it current and starts a fresh upload, and blocks sent to
 * the updater are then collected into the image. Hooks, setters and getters share one mutex, so
 * settings may change while an update runs.
 */
#include "SimOtaNetwork.h"

#include "SimWire.h"

namespace qvsim
{

using namespace wire;

namespace
{
const quint16 loopbackCluster = 0x0012;
const quint16 bootloaderCluster = 0x71FE;
const char ACK = 0x06, NAK = 0x15;
} // namespace

// The hooks hold a plain pointer to this object, so it must outlive every use of them.
void SimOtaNetwork::install(SimulatedModule& sim)
{
    sim.setTransmitHook([this](const SimRequest& r) { return onTransmit(r); });
    sim.setRemoteAtHook([this](const SimRequest& r) { return onRemoteAt(r); });
    sim.setRemoteAtEarlyHook([this](const SimRequest& r) { return onRemoteAtEarly(r); });
}

void SimOtaNetwork::setTarget(quint64 address64, quint16 address16)
{
    std::lock_guard<std::mutex> l(m);
    target64 = address64;
    target16 = address16;
}

void SimOtaNetwork::setUpdater(quint64 address64, quint16 address16)
{
    std::lock_guard<std::mutex> l(m);
    updater64 = address64;
    updater16 = address16;
}

// Several targets can be known at once; bootloader replies use this route's addresses only after a
// %P to the target makes it current.
void SimOtaNetwork::addTarget(quint64 address64, quint16 address16, quint64 updaterAddress64,
                              quint16 updaterAddress16, const QList<quint16>& hops)
{
    std::lock_guard<std::mutex> l(m);
    routes.insert(address64, Route{address16, updaterAddress64, updaterAddress16, hops});
}

void SimOtaNetwork::setRouteRecord(bool send, const QList<quint16>& hops)
{
    std::lock_guard<std::mutex> l(m);
    routeRecordOn = send;
    routeHops = hops;
}

// Echoes are answered while the last payload byte is from 1 to n: with n = 4, a payload ending in
// 5 gets none.
void SimOtaNetwork::setEchoes(quint64 address64, int n)
{
    std::lock_guard<std::mutex> l(m);
    echoes.insert(address64, n);
}

// The index counts accepted blocks from 1 and does not wrap, so block 257 is separate from block 1
// although both carry number 1.
void SimOtaNetwork::setAckFault(int index, AckFault fault)
{
    std::lock_guard<std::mutex> l(m);
    ackFaults.insert(index, fault);
}

void SimOtaNetwork::setAnswerQuery(bool answer)
{
    std::lock_guard<std::mutex> l(m);
    answerQuery = answer;
}

// The hook runs with the mutex held, so calling back into this object from it would deadlock.
void SimOtaNetwork::setQueryHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> l(m);
    queryHook = std::move(hook);
}

void SimOtaNetwork::setRepliesAsOtaStatus(bool on)
{
    std::lock_guard<std::mutex> l(m);
    otaStatusReplies = on;
}

// A zero address64 turns the third node off; a zero named64 makes it name itself.
void SimOtaNetwork::setThirdNodeAcks(quint64 address64, quint16 address16, quint64 named64)
{
    std::lock_guard<std::mutex> l(m);
    third64 = address64;
    third16 = address16;
    thirdNames64 = named64 ? named64 : address64;
}

void SimOtaNetwork::setThirdNodeAcksAsOtaStatus(bool on)
{
    std::lock_guard<std::mutex> l(m);
    thirdOtaStatus = on;
}

void SimOtaNetwork::setThirdNodeRepliesToAll(bool on)
{
    std::lock_guard<std::mutex> l(m);
    thirdRepliesToAll = on;
}

void SimOtaNetwork::setRepliesName(quint64 address64)
{
    std::lock_guard<std::mutex> l(m);
    repliesName64 = address64;
}

void SimOtaNetwork::setStrayRouteRecord(quint64 address64, quint16 address16,
                                        const QList<quint16>& hops)
{
    std::lock_guard<std::mutex> l(m);
    strayRoute = {address64, address16};
    strayHops = hops;
}

void SimOtaNetwork::setStrayEchoes(quint64 address64, quint16 address16)
{
    std::lock_guard<std::mutex> l(m);
    strayEcho = {address64, address16};
}

// The command has to be given in upper case, as requests are upper-cased before they are compared.
void SimOtaNetwork::setImpostorAnswer(quint64 address64, quint16 address16,
                                      const QByteArray& command, const QByteArray& value)
{
    std::lock_guard<std::mutex> l(m);
    impostor = {address64, address16};
    impostorCommand = command;
    impostorValue = value;
}

QByteArray SimOtaNetwork::image() const
{
    std::lock_guard<std::mutex> l(m);
    return received;
}

QList<int> SimOtaNetwork::blockNumbers() const
{
    std::lock_guard<std::mutex> l(m);
    return numbers;
}

int SimOtaNetwork::eotCount() const
{
    std::lock_guard<std::mutex> l(m);
    return eots;
}

int SimOtaNetwork::queries() const
{
    std::lock_guard<std::mutex> l(m);
    return queryCount;
}

QList<QByteArray> SimOtaNetwork::onRemoteAt(const SimRequest& r)
{
    std::lock_guard<std::mutex> l(m);
    const QByteArray command = r.command.toUpper();
    const auto route = routes.constFind(r.dest64);
    if (command == "%P" && route != routes.cend()) {
        target64 = r.dest64;
        target16 = route->target16;
        updater64 = route->updater64;
        updater16 = route->updater16;
        routeHops = route->hops;
        // Block numbering starts again at 1 for the new upload, while the EOT and query counts run
        // on across targets.
        received.clear();
        numbers.clear();
        sendsOfBlock.clear();
        expected = 1;
        blockIndex = 0;
    }
    if (command != "SH" || !routeRecordOn)
        return {};
    if (r.dest64 == target64) {
        // The stray record goes ahead of the target's own, so a receiver that takes the first one
        // gets the wrong route.
        QList<QByteArray> frames;
        if (strayRoute.address64 != 0)
            frames << routeRecord(strayRoute.address64, strayRoute.address16, 0x01, strayHops);
        return frames << routeRecord(target64, target16, 0x01, routeHops);
    }
    if (route != routes.cend())
        return {routeRecord(r.dest64, route->target16, 0x01, route->hops)};
    return {};
}

QList<QByteArray> SimOtaNetwork::onRemoteAtEarly(const SimRequest& r)
{
    std::lock_guard<std::mutex> l(m);
    // Only requests without a parameter are imitated, so writes pass through. The answer carries
    // the request's own frame ID, and that ID alone does not give it away.
    if (impostor.address64 == 0 || r.dest64 != updater64 || r.parameter.size() != 0 ||
        r.command.toUpper() != impostorCommand)
        return {};
    return {remoteAtResponse(r.frameId, impostor.address64, impostor.address16, r.command, 0,
                             impostorValue)};
}

QList<QByteArray> SimOtaNetwork::onTransmit(const SimRequest& r)
{
    std::lock_guard<std::mutex> l(m);
    if (r.frameType != 0x11)
        return {};
    QList<QByteArray> stray;
    if (r.clusterId == loopbackCluster && r.dest64 == target64 && strayEcho.address64 != 0)
        stray << explicitRx(strayEcho.address64, strayEcho.address16, r.destinationEndpoint,
                            r.sourceEndpoint, r.clusterId, r.profileId, 0x01, r.payload);
    if (r.clusterId == loopbackCluster && echoes.contains(r.dest64)) {
        const int n = r.payload.isEmpty() ? 0 : quint8(r.payload.back());
        if (n < 1 || n > echoes.value(r.dest64))
            return stray;
        const quint16 source16 = r.dest64 == target64 ? target16 : updater16;
        return stray << explicitRx(r.dest64, source16, r.destinationEndpoint, r.sourceEndpoint,
                                   r.clusterId, r.profileId, 0x01, r.payload);
    }
    if (!stray.isEmpty())
        return stray;
    // Bootloader traffic is addressed to the updater, not to the target whose image it carries.
    if (r.clusterId == bootloaderCluster && r.profileId == 0 && r.dest64 == updater64)
        return bootloader(r);
    return {};
}

// A reply of the target's bootloader, relayed by the updater.
QByteArray SimOtaNetwork::reply(quint8 type, quint8 block) const
{
    // The payload is ten bytes: an ACK of block 5 is 06 05 and then the eight bytes of this
    // address.
    const quint64 named = repliesName64 ? repliesName64 : target64;
    if (otaStatusReplies)
        return otaStatus(updater64, updater16, 0x01, type, block, named);
    return explicitRx(updater64, updater16, 0xE8, 0xE8, bootloaderCluster, 0x0000, 0x01,
                      QByteArray(1, char(type)) + char(block) + bigEndian(named, 8));
}

// The same from the third node, naming the node it was told to name.
QByteArray SimOtaNetwork::thirdReply(quint8 type, quint8 block) const
{
    if (thirdOtaStatus)
        return otaStatus(third64, third16, 0x01, type, block, thirdNames64);
    return explicitRx(third64, third16, 0xE8, 0xE8, bootloaderCluster, 0x0000, 0x01,
                      QByteArray(1, char(type)) + char(block) + bigEndian(thirdNames64, 8));
}

QList<QByteArray> SimOtaNetwork::bootloader(const SimRequest& r)
{
    const QByteArray& p = r.payload;
    // The two-byte requests are recognised first; a data block has at least three bytes, so block
    // 4 is not taken for an EOT.
    if (p.size() == 2 && quint8(p.at(1)) == 0x51) {
        ++queryCount;
        if (queryHook)
            queryHook();
        QList<QByteArray> answers;
        if (third64 != 0 && thirdRepliesToAll)
            answers << thirdReply('R', 0);
        if (answerQuery)
            answers << reply('R', 0);
        return answers;
    }
    if (p.size() == 2 && quint8(p.at(1)) == 0x04) {
        ++eots;
        return {};
    }
    if (p.size() < 3)
        return {};
    const quint8 number = quint8(p.at(1));
    numbers << number;
    // Only the expected number adds data. After block 1, a repeated 1 meets expected 2, so the
    // image and blockIndex stay as they are. Number 255 is followed by 0, because expected is cut
    // to eight bits.
    if (number == quint8(expected)) {
        ++blockIndex;
        received.append(p.mid(2));
        expected = quint8(expected + 1);
    }
    // A number that was not expected counts as another sending of the last accepted block.
    const int sends = ++sendsOfBlock[blockIndex];
    QList<QByteArray> answers;
    // The third node answers ahead of the updater, even for a block whose real ACK is dropped.
    if (third64 != 0) {
        answers << thirdReply(ACK, number);
        if (thirdRepliesToAll)
            answers << thirdReply(NAK, number);
    }
    // The data is already stored by now, so a block answered with NAK is not added twice when it
    // is sent again. With NakFirst, block 3 gets NAK on its first sending and ACK on the second.
    switch (ackFaults.value(blockIndex, NoFault)) {
    case NoFault:
        answers << reply(ACK, number);
        break;
    case DropFirst:
        if (sends > 1)
            answers << reply(ACK, number);
        break;
    case DropBoth:
        break;
    case WrongBlock:
        answers << reply(ACK, quint8(number - 1));
        break;
    case Nak:
        answers << reply(NAK, number);
        break;
    case NakFirst:
        answers << reply(sends > 1 ? ACK : NAK, number);
        break;
    case WrongBlockFirst:
        answers << reply(ACK, sends > 1 ? number : quint8(number - 1));
        break;
    }
    return answers;
}

} // namespace qvsim
