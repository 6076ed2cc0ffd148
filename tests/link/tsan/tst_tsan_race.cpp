// Deliberate races that ThreadSanitizer must report with our model of Qt's
// ordering and our suppressions in place: each case is one run (the first
// report ends it), and the test passes only when the report names the raced
// variable. A model that ordered too much, or a suppression that matched our
// own memory, would make one of them pass silently and fail its test.
//
// Each race is made certain to happen: the second access waits for the first
// through a relaxed atomic, which orders nothing.
#include "core/testutil/BoundedWait.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

namespace
{

int racedValue = 0;
char racedBuffer[64];
std::atomic<bool> firstDone{false};

// Far above what a run needs, below the test's own time-out.
const int bound = 60000;

void awaitFirst()
{
    if (!coretest::spinUntil([] { return firstDone.load(std::memory_order_relaxed); }, bound))
        qFatal("the first access did not happen within %d ms", bound);
}

void awaitEnd(QThread* thread)
{
    coretest::waitOrAbort(thread, bound, "a thread of the race");
}

// Runs this thread's events until the queued call named what has set
// delivered.
void awaitDelivered(const bool& delivered, const char* what)
{
    if (!coretest::spinUntil(
            [&] {
                QCoreApplication::processEvents();
                return delivered;
            },
            bound))
        qFatal("%s was not delivered within %d ms", what, bound);
}

void writeThenFlag(const std::function<void()>& after = {})
{
    racedValue = 1;
    if (after)
        after();
    firstDone.store(true, std::memory_order_relaxed);
}

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void happened();
};

// No ordering at all.
void plain()
{
    QThread* t = QThread::create([] { writeThenFlag(); });
    t->start();
    awaitFirst();
    std::printf("%d\n", racedValue);
    awaitEnd(t);
}

// Our buffer, read by Qt's code (QByteArray copies it inside the library)
// while another thread writes it.
void readInsideQt()
{
    QThread* t = QThread::create([] {
        firstDone.store(true, std::memory_order_relaxed);
        for (int i = 0; i < 200000; ++i)
            std::memset(racedBuffer, i, sizeof racedBuffer);
    });
    t->start();
    awaitFirst();
    const QByteArray copy(racedBuffer, sizeof racedBuffer);
    std::printf("%d\n", int(copy.at(0)));
    awaitEnd(t);
}

// A signal emitted in one thread does not order an event sent synchronously
// in another.
void sentEventAfterEmission()
{
    Emitter emitter;
    QObject target;
    QThread* t = QThread::create([&] { writeThenFlag([&] { emit emitter.happened(); }); });
    t->start();
    awaitFirst();
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
    std::printf("%d\n", racedValue);
    awaitEnd(t);
}

// A queued call posted to another thread does not order a queued call that
// this thread delivers to itself.
void unrelatedQueuedCall()
{
    QThread elsewhere;
    QObject remote;
    remote.moveToThread(&elsewhere);
    elsewhere.start();
    QThread* t =
        QThread::create([&] { writeThenFlag([&] { QMetaObject::invokeMethod(&remote, [] {}); }); });
    t->start();
    awaitFirst();
    QObject local;
    bool delivered = false;
    QMetaObject::invokeMethod(
        &local,
        [&] {
            std::printf("%d\n", racedValue);
            delivered = true;
        },
        Qt::QueuedConnection);
    awaitDelivered(delivered, "the queued call");
    awaitEnd(t);
    elsewhere.quit();
    awaitEnd(&elsewhere);
}

// Waiting for one thread does not order what another thread did.
void waitForAnotherThread()
{
    QThread* writer = QThread::create([] { writeThenFlag(); });
    QThread* idle = QThread::create([] {});
    writer->start();
    awaitFirst();
    idle->start();
    awaitEnd(idle);
    std::printf("%d\n", racedValue);
    awaitEnd(writer);
}

// A thread's end, delivered as a queued call, does not order what another
// thread did, even one that ended before it.
void finishedOfAnotherThread()
{
    QThread* writer = QThread::create([] { racedValue = 1; });
    QObject::connect(writer, &QThread::finished,
                     [] { firstDone.store(true, std::memory_order_relaxed); });
    writer->start();
    awaitFirst();
    QThread* idle = QThread::create([] {});
    QObject here;
    bool delivered = false;
    QObject::connect(
        idle, &QThread::finished, &here,
        [&] {
            std::printf("%d\n", racedValue);
            delivered = true;
        },
        Qt::QueuedConnection);
    idle->start();
    awaitDelivered(delivered, "the idle thread's end");
    awaitEnd(idle);
    awaitEnd(writer);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray which = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const std::pair<const char*, void (*)()> cases[] = {
        {"plain", plain},
        {"read-inside-qt", readInsideQt},
        {"sent-event-after-emission", sentEventAfterEmission},
        {"unrelated-queued-call", unrelatedQueuedCall},
        {"wait-for-another-thread", waitForAnotherThread},
        {"finished-of-another-thread", finishedOfAnotherThread},
    };
    for (const auto& c : cases) {
        if (which == c.first) {
            c.second();
            return 0;
        }
    }
    std::fprintf(stderr, "usage: %s <case>\n", argv[0]);
    return 2;
}

#include "tst_tsan_race.moc"
