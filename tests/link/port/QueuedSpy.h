#pragma once

// Records a signal's emissions like QSignalSpy, but receives them in the
// spy's own thread (queued when a worker thread emits), so that a test
// reading the record never races the thread that emits.

#include <QList>
#include <QObject>
#include <QVariant>

class QueuedSpy : public QObject
{
public:
    template <typename Sender, typename... Args>
    QueuedSpy(Sender* sender, void (Sender::*signal)(Args...))
    {
        connect(sender, signal, this,
                [this](Args... args) { calls.append(QVariantList{QVariant::fromValue(args)...}); });
    }
    int count() const { return calls.size(); }
    const QVariantList& at(int i) const { return calls.at(i); }
    const QVariantList& last() const { return calls.last(); }
    void clear() { calls.clear(); }
    QList<QVariantList>::const_iterator begin() const { return calls.cbegin(); }
    QList<QVariantList>::const_iterator end() const { return calls.cend(); }

    QList<QVariantList> calls;
};
