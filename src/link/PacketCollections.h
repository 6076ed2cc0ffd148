#pragma once

// The packet collections between the link's threads and the components that send and
// receive frames:
//   SentPacketList                the send queue (requesters -> writer thread)
//   ReceivedSpontaneousPacketList frames that answer no request (reader -> application)
//   AtResponseHash, RemoteAtResponseHash, TransmitStatusHash
//                                 answers filed by reply key, oldest first under each key;
//                                 each also hands out the frame ids of its requests
// A collection owns the frames it holds; a frame taken out belongs to the taker, who
// deletes it. Each collection ages its entries on a timer of its own and deletes what
// nobody took within its time-out. Settings: "XBeePacketCollections.zel" in
// packetCollectionsConfigurationDirectory.

#include "link/XBeePacket.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <functional>

class QTimer;

namespace PacketCollections
{
// "<packetCollectionsConfigurationDirectory>/XBeePacketCollections.zel"
QString parameterFilePath();
// Reads the parameter file, handing each key/value to store (which returns false to stop
// after a conversion error). Returns true when the file was read to its end.
bool readParameters(const std::function<bool(const QString& key, const QString& value)>& store);
// Converts a decimal unsigned value and checks it against [min, max]; a value that does
// not convert or lies outside is reported with "Error converting parameter %1 from %2 to
// UInt" (sender: the loader) and refused.
bool toBoundedUInt(const QString& sender, const QString& key, const QString& value, uint min,
                   uint max, uint& out);
// Reads TIMEOUT_QUANTUM_MS (1 to INT_MAX) into timeQuantumMs, the errors reported as
// "<className>::loadParametersFromFile()".
bool loadTimeQuantum(const QString& className, quint32& timeQuantumMs);
} // namespace PacketCollections

class GenericPacketList : public QObject
{
    Q_OBJECT
public:
    GenericPacketList();
    ~GenericPacketList() override;

    // Appends at the end; the list takes ownership.
    void appendPacket(XBeePacket* packet);
    // Removes and returns the frame at index (0: the oldest); null outside the list.
    XBeePacket* takePacketAt(int index);
    // Removes and returns every frame, oldest first, in one step (draining the list).
    QList<XBeePacket*> takeAllPackets();
    // The frame at index without removing it; null outside the list.
    XBeePacket* peekPacketAt(int index);
    // Removes and deletes the frame at index; nothing outside the list.
    void removePacketAt(int index);
    int size();
    bool isEmpty();

    bool loadParametersFromFile();

protected:
    // One aging pass: every frame ages by one; those reaching timeoutTQ are deleted.
    void purgeList(int timeoutTQ, const QString& sender);

    QReadWriteLock lock;
    QList<XBeePacket*> packets;
    QTimer* timer;
    quint32 timeQuantumMs;

private slots:
    virtual void lookForOldPackets() = 0;
};

class SentPacketList : public GenericPacketList
{
    Q_OBJECT
public:
    SentPacketList();
    bool loadParametersFromFile();

    quint32 timeoutTQ;

private slots:
    void lookForOldPackets() override;
};

class ReceivedSpontaneousPacketList : public GenericPacketList
{
    Q_OBJECT
public:
    ReceivedSpontaneousPacketList();
    bool loadParametersFromFile();

    quint32 timeoutTQ;

private slots:
    void lookForOldPackets() override;
};

class ReceivedResponsePacketHash : public QObject
{
    Q_OBJECT
public:
    ReceivedResponsePacketHash();
    ~ReceivedResponsePacketHash() override;

    // Files the frame under its replyKey, after the frames already there; takes ownership.
    void insertResponse(XBeePacket* packet);
    // Removes and returns the oldest frame filed under key; null when there is none.
    XBeePacket* takeResponse(uint key);
    bool contains(uint key);
    // Number of keys (not of frames).
    int size();
    bool isEmpty();
    // Next frame id: (counter mod maxFrameId) as 8 bits, never 0 (0 becomes 1 and the
    // counter then advances by two).
    quint8 allocateFrameId();

    bool loadParametersFromFile();

protected:
    // One aging pass over every key.
    void purgeResponses(int timeoutTQ, const QString& sender);

    QReadWriteLock lock;
    QHash<uint, QList<XBeePacket*>> responses;
    QReadWriteLock frameIdLock;
    quint8 frameIdCounter;
    QTimer* timer;
    quint8 initialFrameId;
    quint32 maxFrameId;
    quint32 timeQuantumMs;

private slots:
    virtual void lookForOldPackets() = 0;
};

class AtResponseHash : public ReceivedResponsePacketHash
{
    Q_OBJECT
public:
    AtResponseHash();
    bool loadParametersFromFile();

    quint32 timeoutTQ;

private slots:
    void lookForOldPackets() override;
};

class RemoteAtResponseHash : public ReceivedResponsePacketHash
{
    Q_OBJECT
public:
    RemoteAtResponseHash();
    bool loadParametersFromFile();

    quint32 timeoutTQ;

private slots:
    void lookForOldPackets() override;
};

class TransmitStatusHash : public ReceivedResponsePacketHash
{
    Q_OBJECT
public:
    TransmitStatusHash();
    bool loadParametersFromFile();

    quint32 timeoutTQ;

private slots:
    void lookForOldPackets() override;
};
