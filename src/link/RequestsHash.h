#pragma once

// A requester's table of the reply keys it still waits for. Each key ages on the table's
// timer and is dropped (with a log line under the table's name) once its age exceeds the
// owner's time-out. Every operation takes the table's lock.

#include <QHash>
#include <QList>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

class QTimer;

class RequestsHash : public QObject
{
    Q_OBJECT
public:
    RequestsHash(int timeoutTQ, const QString& name);
    ~RequestsHash() override;

    // Enters the key with age 0 (a key already present starts its time-out again).
    void addRequest(uint key);
    // For a requester whose frames may wait long in the send queue (behind a
    // slow node with reply pacing): the key gets the table's time-out only
    // once markSent says its frame was written. Until then it lasts
    // queueTimeoutTQ ticks, enough to outlive a frame that the send queue
    // drops unsent.
    void addUnsentRequest(uint key, int queueTimeoutTQ);
    void markSent(uint key);
    void removeRequest(uint key);
    bool contains(uint key);
    bool hasRequest(uint key) { return contains(key); }
    // Removes every key, without log lines.
    void clear();
    int size();

    bool loadParametersFromFile();

signals:
    // The keys the last tick dropped (after its log lines), so that an owner
    // can account for the answers that will not come.
    void requestsExpired(QList<uint> keys);

private slots:
    void lookForOldPackets();

private:
    QReadWriteLock lock;
    struct Entry {
        int age = 0;
        int timeoutTQ = 0; // the key is dropped once its age exceeds this
    };
    QHash<uint, Entry> requests;
    QTimer* timer;
    int timeoutTQ;
    QString name;
    quint32 timeQuantumMs;
};
