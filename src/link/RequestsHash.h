#pragma once

// A requester's table of the reply keys it still waits for. Each key ages on the table's
// timer and is dropped (with a log line under the table's name) once its age exceeds the
// owner's time-out. Every operation takes the table's lock.

#include <QHash>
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
    void removeRequest(uint key);
    bool contains(uint key);
    bool hasRequest(uint key) { return contains(key); }
    // Removes every key, without log lines.
    void clear();
    int size();

    bool loadParametersFromFile();

private slots:
    void lookForOldPackets();

private:
    QReadWriteLock lock;
    QHash<uint, int> requests;
    QTimer* timer;
    int timeoutTQ;
    QString name;
    quint32 timeQuantumMs;
};
