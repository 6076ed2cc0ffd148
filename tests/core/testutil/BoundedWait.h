#pragma once

// Waits with a bound for the tests of every area: a fault in the code under
// test makes a test fail with a message instead of hanging until CTest
// kills it. The bounds are generous (several times what a run on a loaded
// machine needs); they only end waits that would never end.

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QtCore/qtestsupport_core.h>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace coretest
{

// A failed wait's message: what did not happen, and the bound.
inline QString notWithin(const QString& what, int ms)
{
    return what + QStringLiteral(" within %1 ms").arg(ms);
}

// A value as a failed wait's message shows it.
template <typename T> QString shown(const T& value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// The usual bound for a thread of a test to end, in milliseconds.
constexpr int threadEndMs = 30000;

// Polls done (yielding in between) until it holds or ms have passed; true
// when it holds. For threads that must not sleep (a spin that starts two
// threads together) as for waits on state without a signal.
inline bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(ms))
            return done();
        QThread::yieldCurrentThread();
    }
    return true;
}

// Waits up to ms for a future's value to be ready.
template <typename T> bool readyWithin(const std::future<T>& future, int ms)
{
    return future.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// A std::thread (whose join ThreadSanitizer sees) that can be waited for
// with a bound. The body tells that it has ended under a lock of its own
// after its last step, so the wait adds no ordering to what the body does.
// A thread that never ends cannot be left behind (it may use the test's
// locals): its destructor then ends the program with a message, as a
// destroyed running QThread does.
class BoundedThread
{
public:
    template <typename F>
    explicit BoundedThread(F&& body, const char* name = "thread")
        : name(name), thread([this, f = std::forward<F>(body)]() mutable {
              f();
              std::lock_guard<std::mutex> lock(mutex);
              finished = true;
              ended.notify_all();
          })
    {
    }
    BoundedThread(BoundedThread&&) = delete;
    BoundedThread& operator=(BoundedThread&&) = delete;
    ~BoundedThread()
    {
        if (thread.joinable() && !join(threadEndMs))
            qFatal("%s did not end within %d ms", name, threadEndMs);
    }

    // Joins the thread if it ends within ms; false (and still running) if not.
    bool join(int ms = threadEndMs)
    {
        if (!thread.joinable())
            return true;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished; }))
                return false;
        }
        thread.join();
        return true;
    }

private:
    const char* name;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::thread thread; // last: started once the members above exist
};

// Waits up to ms for a QThread to end; on failure ends the program with a
// message (for programs outside QtTest, where a failed check cannot return).
inline void waitOrAbort(QThread* thread, int ms, const char* what)
{
    if (!thread->wait(static_cast<unsigned long>(ms)))
        qFatal("%s did not end within %d ms", what, ms);
}

} // namespace coretest

// Waits in a test function (QtTest): the event loop runs until the condition
// holds, for at most ms of real time; otherwise the test fails with "<what>
// within <ms> ms", what saying what did not happen ("the reader did not
// deliver the answer"). Unlike QTRY_*, which count their steps rather than
// the time and, past the bound, wait twice as long again to report what
// would have sufficed, these fail at the bound.
#define QV_TRY_VERIFY(cond, what, ms)                                                              \
    do {                                                                                           \
        if (!QTest::qWaitFor([&]() { return bool(cond); }, (ms)))                                  \
            QFAIL(qPrintable(coretest::notWithin((what), (ms))));                                  \
    } while (false)

// The same for a value that must come to equal expected; the message adds
// the last value seen and the one awaited.
#define QV_TRY_COMPARE(actual, expected, what, ms)                                                 \
    do {                                                                                           \
        if (!QTest::qWaitFor([&]() { return (actual) == (expected); }, (ms)))                      \
            QFAIL(qPrintable(coretest::notWithin((what), (ms)) + QStringLiteral(": ") +            \
                             coretest::shown(actual) + QStringLiteral(", expected ") +             \
                             coretest::shown(expected)));                                          \
    } while (false)
