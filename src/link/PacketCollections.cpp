/*
 * Keeps frames in lists and in hashes by reply key, behind read-write locks, until a caller takes
 * them out or aging deletes them. On construction the base class loads its settings and starts a
 * QTimer with timeQuantumMs as its interval; the derived class then loads its own timeoutTQ. Each
 * timeout reaches the derived lookForOldPackets, which hands that limit to the base's purge pass.
 * The settings come from one shared parameter file that each loader reads for its own keys, and a
 * setting the file does not give keeps its default.
 */
#include "link/PacketCollections.h"

#include "core/config/Globals.h"
#include "core/config/ParameterFile.h"
#include "core/log/MessageLogger.h"

#include <QTimer>
#include <climits>

namespace
{

// The purge functions take the limit as an int: a larger value could turn negative in the cast,
// and every frame would then go at the first pass.
const uint kMaxTicks = uint(INT_MAX);

using ParameterFile::logLoadResult;

// Loader of one time-out key.
bool loadTimeout(const QString& className, const QString& ownKey, quint32& timeoutTQ)
{
    const QString sender = className + QStringLiteral("::loadParametersFromFile()");
    return PacketCollections::readParameters([&](const QString& key, const QString& value) {
        // Returning true passes over the other collections' settings; false would end the reading
        // at the first foreign key.
        if (key != ownKey)
            return true;
        uint v = 0;
        if (!PacketCollections::toBoundedUInt(sender, key, value, 0, kMaxTicks, v))
            return false;
        timeoutTQ = v;
        return true;
    });
}

} // namespace

namespace PacketCollections
{

QString parameterFilePath()
{
    return QStringLiteral("%1/%2").arg(packetCollectionsConfigurationDirectory,
                                       QStringLiteral("XBeePacketCollections.zel"));
}

bool readParameters(const std::function<bool(const QString& key, const QString& value)>& store)
{
    return ParameterFile::readKeyValues(parameterFilePath(), store);
}

bool toBoundedUInt(const QString& sender, const QString& key, const QString& value, uint min,
                   uint max, uint& out)
{
    uint v = 0;
    if (!ParameterFile::toUInt(sender, key, value, v))
        return false;
    if (v < min || v > max) {
        globalLogger.messageLogger(
            sender, QStringLiteral("Error converting parameter %1 from %2 to UInt").arg(key, value),
            MessageLogger::ErrorMessage);
        return false;
    }
    // Written only after both checks, so a refused value never reaches the caller's setting.
    out = v;
    return true;
}

bool loadTimeQuantum(const QString& className, quint32& timeQuantumMs)
{
    const QString sender = className + QStringLiteral("::loadParametersFromFile()");
    return readParameters([&](const QString& key, const QString& value) {
        if (key != QLatin1String("TIMEOUT_QUANTUM_MS"))
            return true;
        uint v = 0;
        // The minimum is 1 because a QTimer with interval 0 fires on every turn of the event loop
        // and would age frames out in moments; the maximum is what QTimer::start can take as an
        // int.
        if (!toBoundedUInt(sender, key, value, 1, uint(INT_MAX), v))
            return false;
        timeQuantumMs = v;
        return true;
    });
}

} // namespace PacketCollections

// --- lists -------------------------------------------------------------------------------

GenericPacketList::GenericPacketList() : QObject(nullptr), timer(nullptr), timeQuantumMs(10000)
{
    // The load comes before the timer starts, which takes its interval from timeQuantumMs once;
    // loading again later does not change a running timer.
    logLoadResult(GenericPacketList::loadParametersFromFile(), QStringLiteral("GenericPacketList"));
    timer = new QTimer(this);
    // The slot is pure virtual here. The timeout comes through the event loop of the object's
    // thread, not during this constructor, and by then the derived override is in place. Without a
    // running event loop nothing ages.
    connect(timer, &QTimer::timeout, this, &GenericPacketList::lookForOldPackets);
    timer->start(int(timeQuantumMs));
}

GenericPacketList::~GenericPacketList()
{
    QWriteLocker locker(&lock);
    qDeleteAll(packets);
    packets.clear();
}

void GenericPacketList::appendPacket(XBeePacket* packet)
{
    if (!packet)
        return;
    QWriteLocker locker(&lock);
    packets.append(packet);
}

XBeePacket* GenericPacketList::takePacketAt(int index)
{
    QWriteLocker locker(&lock);
    // Checked under the same lock as the removal, since another thread may shorten the list
    // between a caller's size() and this call.
    if (index < 0 || index >= packets.size())
        return nullptr;
    return packets.takeAt(index);
}

QList<XBeePacket*> GenericPacketList::takeAllPackets()
{
    QWriteLocker locker(&lock);
    QList<XBeePacket*> all;
    // Swapping with an empty list holds the lock only briefly, however many frames there are, and
    // a frame appended meanwhile lands either in this batch or in the next.
    all.swap(packets);
    return all;
}

XBeePacket* GenericPacketList::peekPacketAt(int index)
{
    QReadLocker locker(&lock);
    if (index < 0 || index >= packets.size())
        return nullptr;
    // The list still owns this frame, so the caller must not delete it.
    return packets.at(index);
}

void GenericPacketList::removePacketAt(int index)
{
    QWriteLocker locker(&lock);
    if (index < 0 || index >= packets.size())
        return;
    delete packets.takeAt(index);
}

int GenericPacketList::size()
{
    QReadLocker locker(&lock);
    return packets.size();
}

bool GenericPacketList::isEmpty()
{
    QReadLocker locker(&lock);
    return packets.isEmpty();
}

bool GenericPacketList::loadParametersFromFile()
{
    return PacketCollections::loadTimeQuantum(QStringLiteral("GenericPacketList"), timeQuantumMs);
}

// A frame that arrives with age 0 under a timeoutTQ of 6 goes at the sixth pass; with a quantum of
// 10000 ms that is 50 to 60 seconds after it came. A limit of 0 or 1 deletes it at the first pass.
void GenericPacketList::purgeList(int timeoutTQ, const QString& sender)
{
    QWriteLocker locker(&lock);
    for (int i = 0; i < packets.size();) {
        XBeePacket* p = packets.at(i);
        ++p->age;
        if (p->age >= timeoutTQ) {
            packets.removeAt(i);
            delete p;
            globalLogger.messageLogger(sender, QStringLiteral("Old Packet Removed from list"),
                                       MessageLogger::DiagnosticMessage);
        } else {
            // The index moves on only when the frame stays: removeAt shifts the next frame into
            // position i, and advancing then would skip its aging.
            ++i;
        }
    }
}

SentPacketList::SentPacketList() : timeoutTQ(6)
{
    logLoadResult(loadParametersFromFile(), QStringLiteral("SentPacketList"));
}

bool SentPacketList::loadParametersFromFile()
{
    return loadTimeout(QStringLiteral("SentPacketList"),
                       QStringLiteral("SENT_PACKET_LIST_TIMEOUT_TQ"), timeoutTQ);
}

void SentPacketList::lookForOldPackets()
{
    purgeList(int(timeoutTQ), QStringLiteral("SentPacketList"));
}

ReceivedSpontaneousPacketList::ReceivedSpontaneousPacketList() : timeoutTQ(6)
{
    logLoadResult(loadParametersFromFile(), QStringLiteral("ReceivedSpontaneousPacketList"));
}

bool ReceivedSpontaneousPacketList::loadParametersFromFile()
{
    return loadTimeout(QStringLiteral("ReceivedSpontaneousPacketList"),
                       QStringLiteral("SPONTANEOUS_PACKET_LIST_TIMEOUT_TQ"), timeoutTQ);
}

void ReceivedSpontaneousPacketList::lookForOldPackets()
{
    purgeList(int(timeoutTQ), QStringLiteral("ReceivedSpontaneousPacketList"));
}

// --- answer collections ------------------------------------------------------------------

ReceivedResponsePacketHash::ReceivedResponsePacketHash()
    : QObject(nullptr), frameIdCounter(1), timer(nullptr), initialFrameId(1), maxFrameId(256),
      timeQuantumMs(10000)
{
    logLoadResult(ReceivedResponsePacketHash::loadParametersFromFile(),
                  QStringLiteral("ReceivedResponsePacketHash"));
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ReceivedResponsePacketHash::lookForOldPackets);
    // Must follow the load, which may have changed initialFrameId. An initial value of 0 still
    // gives 1 as the first id.
    frameIdCounter = initialFrameId;
    timer->start(int(timeQuantumMs));
}

ReceivedResponsePacketHash::~ReceivedResponsePacketHash()
{
    QWriteLocker locker(&lock);
    for (auto& list : responses)
        qDeleteAll(list);
    responses.clear();
}

void ReceivedResponsePacketHash::insertResponse(XBeePacket* packet)
{
    if (!packet)
        return;
    QWriteLocker locker(&lock);
    // The first frame of a key creates its list here; takeResponse and purgeResponses drop the
    // list with its last frame. A key is thus present only while it has a frame, which contains
    // relies on.
    responses[packet->replyKey].append(packet);
}

XBeePacket* ReceivedResponsePacketHash::takeResponse(uint key)
{
    QWriteLocker locker(&lock);
    auto it = responses.find(key);
    if (it == responses.end())
        return nullptr;
    XBeePacket* p = it->isEmpty() ? nullptr : it->takeFirst();
    if (it->isEmpty())
        responses.erase(it);
    return p;
}

bool ReceivedResponsePacketHash::contains(uint key)
{
    QReadLocker locker(&lock);
    return responses.contains(key);
}

int ReceivedResponsePacketHash::size()
{
    QReadLocker locker(&lock);
    return responses.size();
}

bool ReceivedResponsePacketHash::isEmpty()
{
    QReadLocker locker(&lock);
    return responses.isEmpty();
}

quint8 ReceivedResponsePacketHash::allocateFrameId()
{
    // Ids have a lock of their own, so a requester does not wait for a purge to finish.
    QWriteLocker locker(&frameIdLock);
    // With the bound at 256 the ids run 254, 255, 1, 2: counter 0 gives 1 and moves the counter to
    // 2, so 1 is not handed out twice in a row. With a bound of 16, counter 15 gives 15, 16 gives
    // 1 and moves the counter to 18, which gives 2.
    const quint8 c = frameIdCounter;
    const quint32 bound = maxFrameId ? maxFrameId : 256u;
    quint8 id = quint8(quint32(c) % bound);
    frameIdCounter = quint8(c + 1);
    // An XBee module sends no response to a request with frame id 0, so its sender would wait in
    // vain.
    if (id == 0) {
        id = 1;
        frameIdCounter = quint8(c + 2);
    }
    return id;
}

bool ReceivedResponsePacketHash::loadParametersFromFile()
{
    const QString sender = QStringLiteral("ReceivedResponsePacketHash::loadParametersFromFile()");
    return PacketCollections::readParameters([&](const QString& key, const QString& value) {
        uint v = 0;
        if (key == QLatin1String("TIMEOUT_QUANTUM_MS")) {
            if (!PacketCollections::toBoundedUInt(sender, key, value, 1, uint(INT_MAX), v))
                return false;
            timeQuantumMs = v;
        } else if (key == QLatin1String("INITIAL_FRAME_ID")) {
            quint16 id = 0;
            if (!ParameterFile::toUShortHex(sender, key, value, id))
                return false;
            // Only the low byte is kept: 0x0102 starts the counter at 2.
            initialFrameId = quint8(id & 0xFF);
        } else if (key == QLatin1String("MAX_FRAME_ID")) {
            // A bound of 1 yields id 1 every time; one above 256 changes nothing, as the counter
            // has 8 bits.
            if (!PacketCollections::toBoundedUInt(sender, key, value, 1, UINT_MAX, v))
                return false;
            maxFrameId = v;
        }
        return true;
    });
}

void ReceivedResponsePacketHash::purgeResponses(int timeoutTQ, const QString& sender)
{
    QWriteLocker locker(&lock);
    // The loop walks a copy of the keys because it removes entries from the hash as it goes.
    const QList<uint> keys = responses.keys();
    for (uint key : keys) {
        QList<XBeePacket*>& list = responses[key];
        for (int i = 0; i < list.size();) {
            XBeePacket* p = list.at(i);
            ++p->age;
            if (p->age >= timeoutTQ) {
                list.removeAt(i);
                delete p;
                globalLogger.messageLogger(
                    sender, QStringLiteral("Old Packet Removed from list: %1").arg(key),
                    MessageLogger::DiagnosticMessage);
            } else {
                ++i;
            }
        }
        if (list.isEmpty()) {
            responses.remove(key);
            globalLogger.messageLogger(
                sender, QStringLiteral("Removing empty list: %1 from requests hash").arg(key),
                MessageLogger::DiagnosticMessage);
        }
    }
}

AtResponseHash::AtResponseHash() : timeoutTQ(6)
{
    logLoadResult(loadParametersFromFile(), QStringLiteral("AtResponseHash"));
}

// Hides the base's function of the same name instead of overriding it: called on this class it
// reads only the time-out, not the quantum or the frame id settings.
bool AtResponseHash::loadParametersFromFile()
{
    return loadTimeout(QStringLiteral("AtResponseHash"),
                       QStringLiteral("AT_RESPONSE_HASH_TIMEOUT_TQ"), timeoutTQ);
}

void AtResponseHash::lookForOldPackets()
{
    purgeResponses(int(timeoutTQ), QStringLiteral("AtResponseHash"));
}

RemoteAtResponseHash::RemoteAtResponseHash() : timeoutTQ(6)
{
    logLoadResult(loadParametersFromFile(), QStringLiteral("RemoteAtResponseHash"));
}

bool RemoteAtResponseHash::loadParametersFromFile()
{
    return loadTimeout(QStringLiteral("RemoteAtResponseHash"),
                       QStringLiteral("REMOTE_AT_RESPONSE_HASH_TIMEOUT_TQ"), timeoutTQ);
}

void RemoteAtResponseHash::lookForOldPackets()
{
    purgeResponses(int(timeoutTQ), QStringLiteral("RemoteAtResponseHash"));
}

TransmitStatusHash::TransmitStatusHash() : timeoutTQ(6)
{
    logLoadResult(loadParametersFromFile(), QStringLiteral("TransmitStatusHash"));
}

bool TransmitStatusHash::loadParametersFromFile()
{
    // This key starts with ZB_, which the class name lacks; under another spelling the time-out
    // stays at 6.
    return loadTimeout(QStringLiteral("TransmitStatusHash"),
                       QStringLiteral("ZB_TRANSMIT_STATUS_HASH_TIMEOUT_TQ"), timeoutTQ);
}

void TransmitStatusHash::lookForOldPackets()
{
    purgeResponses(int(timeoutTQ), QStringLiteral("TransmitStatusHash"));
}
