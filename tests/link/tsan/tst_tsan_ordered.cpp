// Hand-offs that Qt really orders, each with data written on one side and
// read on the other without a lock of ours. Under ThreadSanitizer (with
// halt_on_error) the run must stay silent: a model of Qt's ordering that
// missed one of them would fail it. Built and run in every configuration.
#include "core/testutil/BoundedWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QtTest>
#if defined(__SANITIZE_THREAD__)
#include <QtCore/private/qthread_p.h>
#include <sys/mman.h>
#endif

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>

namespace
{

const int bound = 20000;

// A thread whose run() writes its payload and then tells with a signal.
class Producer : public QThread
{
    Q_OBJECT
public:
    QByteArray payload;

signals:
    void produced();

protected:
    void run() override
    {
        payload = QByteArray(4096, 'p');
        emit produced();
    }
};

// Receives queued calls in the thread it lives in (a QThread subclass: its
// calls arrive through QThread::event).
class Host : public QThread
{
    Q_OBJECT
public:
    QByteArray seen;

public slots:
    void take(const QByteArray& data) { seen = data; }
};

class Announcer : public QObject
{
    Q_OBJECT
signals:
    void announced(const QString& text);
};

class Listener : public QObject
{
    Q_OBJECT
public:
    int heard = 0;

public slots:
    void hear(const QString&) { ++heard; }
};

} // namespace

class TestTsanOrdered : public QObject
{
    Q_OBJECT
private slots:
    void signalQueuedFromWorker();
    void callsQueuedToAThreadWithEventLoop();
    void callsQueuedToAThreadObject();
    void waitAfterTheThreadEnded();
    void finishedQueuedAfterRun();
    void waitWhileTheThreadRuns();
    void mutexAndWaitCondition();
    void manyThreadsPostToOneQueue();
    void queueBufferGivenBackMeanwhile();
    void functorsFreedWhereTheirLastUseEnds();
    void callsDroppedWithTheirReceiver();
    void connectedFunctorFreedWithItsSender();
};

void TestTsanOrdered::signalQueuedFromWorker()
{
    Producer producer;
    QByteArray got;
    QObject receiver;
    connect(&producer, &Producer::produced, &receiver, [&] { got = producer.payload; });
    producer.start();
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 4096, bound);
    QVERIFY(producer.wait(bound));
}

void TestTsanOrdered::callsQueuedToAThreadWithEventLoop()
{
    QThread loopThread;
    QObject worker; // destroyed before its ended thread
    worker.moveToThread(&loopThread);
    loopThread.start();

    QByteArray request(1024, 'r');
    QByteArray answer;
    QObject here;
    std::atomic<bool> answered{false};
    QMetaObject::invokeMethod(&worker, [&] {
        const QByteArray reply = request + "!";
        QMetaObject::invokeMethod(&here, [&, reply] {
            answer = reply;
            answered = true;
        });
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, bound);
    QCOMPARE(answer.size(), 1025);

    loopThread.quit();
    QVERIFY(loopThread.wait(bound));
}

void TestTsanOrdered::callsQueuedToAThreadObject()
{
    Host host;
    QByteArray byName(512, 'n');
    QByteArray byFunctor;
    bool functorCalled = false;
    coretest::BoundedThread sender(
        [&] {
            QMetaObject::invokeMethod(&host, "take", Qt::QueuedConnection,
                                      Q_ARG(QByteArray, byName));
            byFunctor = QByteArray(256, 'f');
            QMetaObject::invokeMethod(&host, [&] {
                host.take(byFunctor);
                functorCalled = true;
            });
        },
        "sender");
    // Both delivered before the join, which would order them anyway.
    QTRY_VERIFY_WITH_TIMEOUT(functorCalled, bound);
    QCOMPARE(host.seen.size(), 256);
    QVERIFY2(sender.join(bound), "the sending thread did not end");
}

void TestTsanOrdered::waitAfterTheThreadEnded()
{
    int value = 0;
    std::atomic<bool> ended{false};
    QThread* t = QThread::create([&] {
        value = 42;
        ended.store(true, std::memory_order_relaxed);
    });
    t->start();
    // Seen through a relaxed flag, which orders nothing: wait() must.
    QTRY_VERIFY_WITH_TIMEOUT(ended.load(std::memory_order_relaxed) && t->isFinished(), bound);
    QVERIFY(t->wait(bound));
    QCOMPARE(value, 42);
    delete t;
}

// Qt emits finished in the ending thread once run() has returned: a slot
// queued to it comes after everything run() did, with no wait() before it.
// The slot runs while the thread may still be ending (the pace of which
// varies with the load), so each round reads the thread's last write from
// a fresh thread as soon as the call arrives.
void TestTsanOrdered::finishedQueuedAfterRun()
{
    for (int round = 1; round <= 20; ++round) {
        int last = 0;
        int seen = 0;
        QThread* t = QThread::create([&last, round] { last = round; });
        QObject here;
        connect(
            t, &QThread::finished, &here, [&] { seen = last; }, Qt::QueuedConnection);
        t->start();
        QTRY_COMPARE_WITH_TIMEOUT(seen, round, bound);
        QVERIFY(t->wait(bound));
        delete t;
    }
}

void TestTsanOrdered::waitWhileTheThreadRuns()
{
    Producer producer;
    for (int run = 0; run < 3; ++run) {
        producer.start();
        QVERIFY(producer.wait(bound));
        QCOMPARE(producer.payload.size(), 4096);
        producer.payload.clear();
    }
}

void TestTsanOrdered::mutexAndWaitCondition()
{
    QMutex mutex;
    QWaitCondition ready;
    bool flag = false;
    QByteArray data;
    QThread* t = QThread::create([&] {
        data = QByteArray(256, 'm');
        QMutexLocker lock(&mutex);
        flag = true;
        ready.wakeAll();
    });
    t->start();
    bool woken = false;
    {
        QMutexLocker lock(&mutex);
        const QDeadlineTimer deadline(bound);
        while (!flag && ready.wait(&mutex, deadline)) {
        }
        woken = flag;
    }
    QVERIFY2(woken, "no wake-up from the thread");
    QCOMPARE(data.size(), 256);
    QVERIFY(t->wait(bound));
    delete t;
}

// Several threads post to the main thread while it takes its events: the
// queue grows, moves and shrinks under Qt's own lock.
void TestTsanOrdered::manyThreadsPostToOneQueue()
{
    const int posters = 4;
    const int each = 3000;
    QObject here;
    int delivered = 0;
    std::deque<coretest::BoundedThread> threads;
    for (int t = 0; t < posters; ++t) {
        threads.emplace_back(
            [&] {
                for (int i = 0; i < each; ++i)
                    QMetaObject::invokeMethod(
                        &here, [&] { ++delivered; }, Qt::QueuedConnection);
            },
            "poster");
    }
    QTRY_COMPARE_WITH_TIMEOUT(delivered, posters * each, bound);
    for (auto& t : threads)
        QVERIFY2(t.join(bound), "a posting thread did not end");
}

// Another thread regrows or empties a queue while this one copies memory:
// the buffer the model finds in the queue may just have been given back to
// the system (a large one is unmapped at once). Shown without the race: the
// main thread's queue, under its own lock, points at memory that is no longer
// mapped while this thread copies and frees. The copy is matched against the
// queue's buffer and must not read it.
void TestTsanOrdered::queueBufferGivenBackMeanwhile()
{
#if defined(__SANITIZE_THREAD__)
    // The model lists the main thread's queue at the first delivery.
    bool delivered = false;
    QObject here;
    QMetaObject::invokeMethod(&here, [&] { delivered = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(delivered, bound);

    const size_t span = 1 << 20;
    void* gone = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(gone != MAP_FAILED);
    QCOMPARE(munmap(gone, span), 0);

    QThreadData* data = QThreadData::get2(QThread::currentThread());
    auto& buffer = *reinterpret_cast<QArrayData**>(
        static_cast<QVector<QPostEvent>*>(&data->postEventList));
    void* (*volatile copy)(void*, const void*, size_t) = std::memcpy;
    char from[64] = {};
    char to[sizeof from];
    {
        QMutexLocker locker(&data->postEventList.mutex);
        QArrayData* kept = buffer;
        buffer = static_cast<QArrayData*>(gone);
        copy(to, from, sizeof from);
        delete[] new char[64];
        buffer = kept;
    }
    QCOMPARE(to[0], from[0]);
#else
    QSKIP("the ordering model is linked only into the ThreadSanitizer build");
#endif
}

// A posted functor is destroyed by whichever thread drops its last
// reference: the poster when the call has already run.
void TestTsanOrdered::functorsFreedWhereTheirLastUseEnds()
{
    QThread loopThread;
    QObject worker;
    worker.moveToThread(&loopThread);
    loopThread.start();
    std::atomic<int> calls{0};
    coretest::BoundedThread poster(
        [&] {
            for (int i = 0; i < 2000; ++i) {
                const std::function<void()> call = [&calls, text = QByteArray(64, 'c')] {
                    calls.fetch_add(text.size() == 64 ? 1 : 0, std::memory_order_relaxed);
                };
                QMetaObject::invokeMethod(&worker, call, Qt::QueuedConnection);
            }
        },
        "poster");
    QVERIFY2(poster.join(bound), "the posting thread did not end");
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(std::memory_order_relaxed), 2000, bound);
    loopThread.quit();
    QVERIFY(loopThread.wait(bound));
}

// Queued calls still waiting when their receiver is destroyed are discarded
// with the copies of their arguments by the destroying thread, which drops
// the last reference to the text the emitting thread made.
void TestTsanOrdered::callsDroppedWithTheirReceiver()
{
    Announcer announcer;
    auto* listener = new Listener;
    connect(&announcer, &Announcer::announced, listener, &Listener::hear, Qt::QueuedConnection);
    // Seen through a relaxed flag, which orders nothing: the queue's lock must.
    std::atomic<bool> done{false};
    coretest::BoundedThread emitter(
        [&] {
            for (int i = 0; i < 200; ++i)
                emit announcer.announced(QString::number(i).repeated(8));
            done.store(true, std::memory_order_relaxed);
        },
        "emitter");
    QVERIFY2(coretest::spinUntil([&] { return done.load(std::memory_order_relaxed); }, bound),
             "the emitting thread did not finish");
    QCOMPARE(listener->heard, 0);
    delete listener;
    QVERIFY2(emitter.join(bound), "the emitting thread did not end");
}

// A functor connected with a queued connection is shared by the connection
// and its waiting calls: here the calls run (and let go) in the main thread,
// and the sender's destruction in its own thread drops the last reference,
// destroying the functor and what it holds after the calls' use of it.
void TestTsanOrdered::connectedFunctorFreedWithItsSender()
{
    const int emissions = 200;
    std::promise<Announcer*> made;
    std::promise<void> connected;
    // Seen through a relaxed flag, which orders nothing: the count must.
    std::atomic<bool> allHeard{false};
    coretest::BoundedThread emitter(
        [&] {
            auto* announcer = new Announcer;
            made.set_value(announcer);
            // Not connected in time: the main thread's count fails the test.
            if (coretest::readyWithin(connected.get_future(), bound)) {
                for (int i = 0; i < emissions; ++i)
                    emit announcer->announced(QString::number(i));
                coretest::spinUntil([&] { return allHeard.load(std::memory_order_relaxed); },
                                    bound);
            }
            delete announcer;
        },
        "emitter");
    std::future<Announcer*> madeFuture = made.get_future();
    QVERIFY2(coretest::readyWithin(madeFuture, bound), "no announcer from the emitting thread");
    Announcer* announcer = madeFuture.get();
    QObject here;
    int heard = 0;
    connect(
        announcer, &Announcer::announced, &here,
        [&heard, kept = QByteArray(64, 'k')](const QString&) { heard += kept.size() == 64; },
        Qt::QueuedConnection);
    connected.set_value();
    QTRY_COMPARE_WITH_TIMEOUT(heard, emissions, bound);
    allHeard.store(true, std::memory_order_relaxed);
    QVERIFY2(emitter.join(bound), "the emitting thread did not end");
}

QTEST_MAIN(TestTsanOrdered)
#include "tst_tsan_ordered.moc"
