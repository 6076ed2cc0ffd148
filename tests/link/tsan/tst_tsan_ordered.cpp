// Hand-offs that Qt really orders, each with data written on one side and
// read on the other without a lock of ours. Under ThreadSanitizer (with
// halt_on_error) the run must stay silent: a model of Qt's ordering that
// missed one of them would fail it. Built and run in every configuration.
#include <QEventLoop>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QtTest>

#include <atomic>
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

} // namespace

class TestTsanOrdered : public QObject
{
    Q_OBJECT
private slots:
    void signalQueuedFromWorker();
    void callsQueuedToAThreadWithEventLoop();
    void callsQueuedToAThreadObject();
    void waitAfterTheThreadEnded();
    void waitWhileTheThreadRuns();
    void mutexAndWaitCondition();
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
    std::thread sender([&] {
        QMetaObject::invokeMethod(&host, "take", Qt::QueuedConnection, Q_ARG(QByteArray, byName));
        byFunctor = QByteArray(256, 'f');
        QMetaObject::invokeMethod(&host, [&] {
            host.take(byFunctor);
            functorCalled = true;
        });
    });
    // Both delivered before the join, which would order them anyway.
    QTRY_VERIFY_WITH_TIMEOUT(functorCalled, bound);
    QCOMPARE(host.seen.size(), 256);
    sender.join();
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
    {
        QMutexLocker lock(&mutex);
        while (!flag)
            ready.wait(&mutex);
    }
    QCOMPARE(data.size(), 256);
    QVERIFY(t->wait(bound));
    delete t;
}

QTEST_MAIN(TestTsanOrdered)
#include "tst_tsan_ordered.moc"
