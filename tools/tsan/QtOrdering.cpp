// Linked into every test and the program when built with -DQV_SANITIZE=thread.
//
// The distribution's Qt is not built with ThreadSanitizer: the ordering that
// its locks, event queues and thread ends give is invisible to it. These
// definitions take the place of Qt's exported functions in our executables
// (an executable's definitions are found before a library's), call the
// library's own code and tell ThreadSanitizer what Qt really orders, and
// nothing more:
// - QMutex, QReadWriteLock and QWaitCondition: acquired and released.
// - A queued call: released when our code posts it (a signal emitted, a
//   queued invokeMethod), acquired when Qt delivers that call (a meta-call
//   event about to reach any receiver, a QThread's own event() included).
//   Each signal of each sender has its own address, and so has each receiver
//   of sender-less calls: a delivery is ordered after the posts that could
//   have made it, never after an unrelated emission or a synchronously sent
//   event. Qt allocates the event and copies the arguments after our code
//   handed the call over, so every allocation during the post releases
//   again; a direct slot that the same emission runs after a queued one is
//   therefore ordered before that queued call (a report can be missed there,
//   none is made up).
// - QThread::wait: ordered after everything the thread did in run(), and so
//   is a look that finds it ended (isFinished, isRunning).
// - QThread::finished, which Qt emits itself once run() has returned: a queued
//   call of it is ordered after everything the thread did in run().
// - A functor posted or connected (other than directly): destroyed by
//   whichever holder lets go of it last, after every call of it has ended.
// - Qt's D-Bus connection thread, which runs none of our code, is not
//   watched (see isQtDBusThread).
//
// Qt's own calls inside the library are bound within it and do not come
// here: a queued call that Qt posts itself (a zero-time QTimer::singleShot)
// orders nothing here, which can only cause a report, never hide one;
// QThread::finished is the one such signal taken up, through Qt's signal-spy
// hook. Blocking queued calls are not modelled either.
//
// How a thread takes part: by construction. Any QThread (a subclass with its
// own run(), or QThread::create) started with start() and ended with wait()
// has the end of its run() ordered before what follows the wait, and before
// a call queued to its finished signal; a std::thread is ordered by join(),
// which ThreadSanitizer knows. Anything else that shows a thread's end (a
// plain flag it sets last) orders nothing: wait() for it before reading what
// it wrote.

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <QtCore/private/qmetaobject_p.h>
#include <QtCore/private/qobject_p.h>
#include <QtCore/private/qthread_p.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void __tsan_write8(void* address);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
extern "C" void* __interceptor_memmove(void* to, const void* from, size_t size);
extern "C" void* __interceptor_memcpy(void* to, const void* from, size_t size);
extern "C" void* __interceptor_realloc(void* block, size_t size);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace
{

// The library's own definition of a function we take the place of, looked up
// once per function. Not through a function-local static: its guard is a
// synchronisation that ThreadSanitizer sees, and the first caller would be
// ordered before every later one.
template <typename F> F library(std::atomic<void*>& cache, const char* symbol)
{
    void* f = cache.load(std::memory_order_relaxed);
    if (!f) {
        f = dlsym(RTLD_NEXT, symbol);
        if (!f) {
            // Another Qt than the one this model was written for: stop at
            // once rather than run with part of the ordering missing.
            std::fprintf(stderr, "QtOrdering: Qt has no %s\n", symbol);
            std::abort();
        }
        cache.store(f, std::memory_order_relaxed);
    }
    return reinterpret_cast<F>(f);
}

// ---------------------------------------------------------------------------
// Addresses of the hand-offs: one per (object, channel), where the channel is
// a signal index or one of the values below. Keys are claimed with relaxed
// atomics so that the bookkeeping itself orders nothing; a key stays for the
// life of the process (an object at a reused address shares it, which only
// repeats an ordering that already happened).

const int invokedCalls = 0xffff;   // queued calls without a sender, per receiver
const int endOfRun = 0xfffe;       // a QThread's run(), per thread
const int deferredDelete = 0xfffd; // deleteLater(), per object

const unsigned tableSize = 1u << 18;
std::atomic<quint64> table[tableSize];

quint64 keyOf(const void* object, int channel)
{
    return (quint64(quintptr(object)) << 16) | quint64(channel & 0xffff);
}

unsigned firstSlot(quint64 key)
{
    return unsigned((key * 0x9e3779b97f4a7c15ull) >> 46) & (tableSize - 1);
}

// The address of the key, claimed when `claim`; nullptr when absent (nothing
// was ever released there) or when the table is full.
void* address(const void* object, int channel, bool claim)
{
    const quint64 key = keyOf(object, channel);
    unsigned slot = firstSlot(key);
    for (unsigned tried = 0; tried < tableSize; ++tried, slot = (slot + 1) & (tableSize - 1)) {
        quint64 seen = table[slot].load(std::memory_order_relaxed);
        if (seen == key)
            return &table[slot];
        if (seen != 0)
            continue;
        if (!claim)
            return nullptr;
        if (table[slot].compare_exchange_strong(seen, key, std::memory_order_relaxed) ||
            seen == key)
            return &table[slot];
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true, std::memory_order_relaxed))
        std::fprintf(stderr, "QtOrdering: hand-off table full, further queued calls unmodelled\n");
    return nullptr;
}

void releaseAt(void* address)
{
    if (address)
        __tsan_release(address);
}

void acquireAt(const void* object, int channel)
{
    if (void* a = address(object, channel, false))
        __tsan_acquire(a);
}

// ---------------------------------------------------------------------------
// Posted-event queues. Each thread's queue (a vector in its QThreadData) is
// changed by every thread that posts to it and by the thread itself as it
// takes events, always under the queue's own lock, but inside Qt where that
// lock cannot be seen. What ThreadSanitizer sees of those changes is the
// library's copies and frees of the queue's buffer: each one is ordered by
// the queue's own address (acquired before, released after), exactly as the
// lock orders it, and nothing else is. The queues are those of the main
// thread while the application lives and of every QThread our code starts,
// while it runs.

const int postedQueue = 0xfffc; // a thread's posted-event queue, per QThreadData

const int queueSlots = 256;
std::atomic<QThreadData*> queues[queueSlots];
std::atomic<int> queuesUsed{0}; // slots beyond are empty

void enlistQueue(QThreadData* data)
{
    address(data, postedQueue, true);
    for (int i = 0; i < queueSlots; ++i) {
        QThreadData* empty = nullptr;
        if (queues[i].load(std::memory_order_relaxed) == data ||
            queues[i].compare_exchange_strong(empty, data, std::memory_order_relaxed)) {
            int used = queuesUsed.load(std::memory_order_relaxed);
            while (used <= i &&
                   !queuesUsed.compare_exchange_weak(used, i + 1, std::memory_order_relaxed)) {
            }
            return;
        }
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true, std::memory_order_relaxed))
        std::fprintf(stderr, "QtOrdering: too many threads, further event queues unmodelled\n");
}

// Called before the data can go: by a QThread at the end of its run (before a
// waiter can go on to destroy it), for the main thread when the application
// goes.
void dropQueue(QThreadData* data)
{
    for (auto& q : queues) {
        QThreadData* listed = data;
        if (q.compare_exchange_strong(listed, nullptr, std::memory_order_relaxed))
            return;
    }
}

void enlistMainQueue()
{
    static std::atomic<bool> done{false};
    if (done.load(std::memory_order_relaxed))
        return;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QThreadData* data = QThreadData::get2(app->thread());
        enlistQueue(data);
        // Dropped while the application, which holds the data, still lives.
        QObject::connect(app, &QObject::destroyed, [data] { dropQueue(data); });
        done.store(true, std::memory_order_relaxed);
    }
}

// The buffer of a listed queue, read without the queue's lock: it is current
// whenever this thread holds that lock, which is the only time Qt touches the
// buffer. Only the pointer is read here, never the buffer itself: another
// thread may be regrowing and freeing that buffer right now (a large one goes
// back to the system at once, and a read of it would fault).
__attribute__((no_sanitize("thread"))) const char* queueBuffer(QThreadData* data)
{
    static_assert(sizeof(QVector<QPostEvent>) == sizeof(QArrayData*), "QVector is one pointer");
    return *reinterpret_cast<const char* const volatile*>(
        static_cast<const QVector<QPostEvent>*>(&data->postEventList));
}

// The queue whose buffer [from, to) touches, if any. The buffer's extent comes
// from the allocator's own records, which stay readable whatever happens to
// the block; the shared empty vector is no heap block and has none.
__attribute__((no_sanitize("thread"))) void* queueTouched(const void* from, const void* to)
{
    const char* first = static_cast<const char*>(from);
    const char* last = std::max(static_cast<const char*>(to), first + 1);
    const int used = queuesUsed.load(std::memory_order_relaxed);
    for (int i = 0; i < used; ++i) {
        QThreadData* data = queues[i].load(std::memory_order_relaxed);
        if (!data)
            continue;
        const char* begin = queueBuffer(data);
        if (!begin || last <= begin)
            continue;
        const size_t size = __sanitizer_get_allocated_size(begin);
        if (size != 0 && first < begin + size)
            return address(data, postedQueue, false);
    }
    return nullptr;
}

// The queue whose buffer is the block at `block`, if any.
__attribute__((no_sanitize("thread"))) void* queueOfBlock(const void* block)
{
    const int used = queuesUsed.load(std::memory_order_relaxed);
    for (int i = 0; i < used; ++i) {
        QThreadData* data = queues[i].load(std::memory_order_relaxed);
        if (data && queueBuffer(data) == block)
            return address(data, postedQueue, false);
    }
    return nullptr;
}

__attribute__((no_sanitize("thread"))) void* queueCopy(void* (*copy)(void*, const void*, size_t),
                                                       void* to, const void* from, size_t size)
{
    void* queue = queueTouched(to, static_cast<char*>(to) + size);
    if (!queue)
        queue = queueTouched(from, static_cast<const char*>(from) + size);
    if (queue)
        __tsan_acquire(queue);
    void* result = copy(to, from, size);
    if (queue)
        __tsan_release(queue);
    return result;
}

// A queue's buffer freed (the queue grew, or was emptied) by the thread that
// holds its lock.
__attribute__((no_sanitize("thread"))) void onQueueFreed(const volatile void* block)
{
    if (!block)
        return;
    if (void* queue = queueOfBlock(const_cast<const void*>(block)))
        __tsan_acquire(queue);
}

// ---------------------------------------------------------------------------
// Blocks allocated while a queued call is posted: the event and the copies of
// its arguments. They are freed by the receiving thread after the call, or,
// when the receiver is destroyed before it, by whichever thread removes the
// call from the queue under the queue's lock (inside Qt, no delivery seen).
// Either way the free comes after the post: each such block is released at
// allocation on an address of its own (one byte in, clear of an atomic or a
// lock at its start) and acquired when it is freed. ThreadSanitizer drops
// that address with the block.

__attribute__((no_sanitize("thread"))) void* handOffOf(const volatile void* block)
{
    return const_cast<char*>(static_cast<const volatile char*>(block)) + 1;
}

__attribute__((no_sanitize("thread"))) void onPostedBlock(const volatile void* block)
{
    if (block)
        __tsan_release(handOffOf(block));
}

__attribute__((no_sanitize("thread"))) void onBlockFreed(const volatile void* block)
{
    if (block)
        __tsan_acquire(handOffOf(block));
}

// ---------------------------------------------------------------------------
// Counted blocks. The library's implicitly shared data and slot objects keep
// their reference count in the first word of their block. Our inline code's
// decrements of it are seen (a release there), the library's are not: the
// holder that drops the last reference, and frees or regrows the block, is
// shown acquiring that word first, as its own decrement would. A block whose
// first word no thread ever released is untouched by this.

__attribute__((no_sanitize("thread"))) void onCountedBlockReleased(const volatile void* block)
{
    if (block)
        __tsan_acquire(const_cast<void*>(const_cast<const void*>(block)));
}

// The address of the queued call this thread is posting, if any. Qt builds
// the call's event and copies its arguments inside the library, after our
// code handed it over: what ThreadSanitizer sees of that (the allocations) is
// released again at each allocation, so that the delivery, which reads the
// event and its arguments, is ordered after it.
thread_local void* postingAt = nullptr;

__attribute__((no_sanitize("thread"))) void onAllocation(const volatile void* block, size_t)
{
    if (postingAt) {
        __tsan_release(postingAt);
        onPostedBlock(block);
    }
}

__attribute__((no_sanitize("thread"))) void onFree(const volatile void* block)
{
    onQueueFreed(block);
    onBlockFreed(block);
    onCountedBlockReleased(block);
}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);

// Releases at `address` now and at every allocation until it ends (nested
// posts, from a direct slot, take over and give back).
class Posting
{
public:
    explicit Posting(void* address) : previous(postingAt)
    {
        releaseAt(address);
        postingAt = address;
    }
    ~Posting() { postingAt = previous; }
    Posting(const Posting&) = delete;
    Posting& operator=(const Posting&) = delete;

private:
    void* previous;
};

// A queued call is being posted to `receiver` when Qt would not call it
// directly: queued, blocking queued, or automatic across threads.
bool posts(QObject* receiver, Qt::ConnectionType type)
{
    const Qt::ConnectionType kind = Qt::ConnectionType(type & ~Qt::UniqueConnection);
    if (kind == Qt::QueuedConnection || kind == Qt::BlockingQueuedConnection)
        return true;
    return kind == Qt::AutoConnection && receiver && receiver->thread() != QThread::currentThread();
}

// Whether any receiver of an emission is queued is known only inside Qt; the
// address is acquired only by deliveries of this sender's signal, so an
// emission with direct receivers only orders nothing.
void* emission(QObject* sender, int signalIndex)
{
    return address(sender, signalIndex, true);
}

void* invocation(QObject* receiver, Qt::ConnectionType type)
{
    return posts(receiver, type) ? address(receiver, invokedCalls, true) : nullptr;
}

void acquireDelivery(QObject* receiver, QEvent* event)
{
    // The event itself was written by the posting thread: its fields are read
    // unwatched to find what to acquire, which then orders the rest.
    __tsan_ignore_thread_begin();
    const QEvent::Type type = event->type();
    const bool queuedCall = type == QEvent::MetaCall;
    const auto* call = static_cast<QAbstractMetaCallEvent*>(event);
    const QObject* sender = queuedCall ? call->sender() : nullptr;
    const int signalId = queuedCall ? call->signalId() : 0;
    __tsan_ignore_thread_end();
    if (type == QEvent::DeferredDelete)
        acquireAt(receiver, deferredDelete);
    if (!queuedCall)
        return;
    if (sender)
        acquireAt(sender, signalId);
    else
        acquireAt(receiver, invokedCalls);
}

// Called by Qt in the delivering thread before every event reaches its
// receiver, whatever the receiver's class (a plain QObject's or QThread's
// event() is bound inside the library and could not be taken over).
bool beforeDelivery(void** data)
{
    enlistMainQueue();
    acquireDelivery(static_cast<QObject*>(data[0]), static_cast<QEvent*>(data[1]));
    return false; // delivered as usual
}

const bool deliveriesWatched =
    QInternal::registerCallback(QInternal::EventNotifyCallback, beforeDelivery);

// ---------------------------------------------------------------------------
// A thread's end, queued. Qt emits QThread::finished itself, in the ending
// thread once run() has returned, so the emission never passes through
// QMetaObject::activate above; a queued call of it still comes after all the
// thread did, and a receiver may rely on that without wait(). Qt's
// signal-spy hook runs in the emitting thread at the start of every emission,
// before any receiver is called or any call is posted: there an emission of
// finished is made a posting like our own (the event Qt then allocates
// included), until the hook at its end. That end hook is skipped when the
// thread object is destroyed by a direct receiver of its own finished: the
// allocations of the ending thread after that still release, which orders
// more, never less.
//
// QtTest's signal dump (-vs) sets callbacks of its own: they are called from
// ours (see qt_register_signal_spy_callbacks below) instead of replacing them.

const int finishedSignal =
    QMetaObjectPrivate::signalIndex(QMetaMethod::fromSignal(&QThread::finished));

// Relaxed, as all bookkeeping here: the set is static data of QtTest.
std::atomic<QSignalSpyCallbackSet*> otherSpies{nullptr};
thread_local const QObject* endingThread = nullptr;
thread_local void* postingBeforeEnd = nullptr;

bool isThread(QObject* object)
{
    // The object's class is read unwatched: any object's emission comes
    // here, in whatever thread emits it.
    __tsan_ignore_thread_begin();
    const bool thread = object->metaObject()->inherits(&QThread::staticMetaObject);
    __tsan_ignore_thread_end();
    return thread;
}

void onEmissionBegins(QObject* sender, int signalIndex, void** argv)
{
    if (signalIndex == finishedSignal && !endingThread && isThread(sender)) {
        void* at = emission(sender, signalIndex);
        releaseAt(at);
        endingThread = sender;
        postingBeforeEnd = postingAt;
        postingAt = at;
    }
    if (QSignalSpyCallbackSet* others = otherSpies.load(std::memory_order_relaxed))
        if (others->signal_begin_callback)
            others->signal_begin_callback(sender, signalIndex, argv);
}

void onEmissionEnds(QObject* sender, int signalIndex)
{
    if (sender == endingThread && signalIndex == finishedSignal) {
        postingAt = postingBeforeEnd;
        endingThread = nullptr;
    }
    if (QSignalSpyCallbackSet* others = otherSpies.load(std::memory_order_relaxed))
        if (others->signal_end_callback)
            others->signal_end_callback(sender, signalIndex);
}

void onSlotBegins(QObject* receiver, int methodIndex, void** argv)
{
    if (QSignalSpyCallbackSet* others = otherSpies.load(std::memory_order_relaxed))
        if (others->slot_begin_callback)
            others->slot_begin_callback(receiver, methodIndex, argv);
}

void onSlotEnds(QObject* receiver, int methodIndex)
{
    if (QSignalSpyCallbackSet* others = otherSpies.load(std::memory_order_relaxed))
        if (others->slot_end_callback)
            others->slot_end_callback(receiver, methodIndex);
}

QSignalSpyCallbackSet spies = {onEmissionBegins, onSlotBegins, onEmissionEnds, onSlotEnds};

void registerSpies(QSignalSpyCallbackSet* set)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QSignalSpyCallbackSet*)>(
        real, "_Z32qt_register_signal_spy_callbacksP21QSignalSpyCallbackSet");
    f(set);
}

const bool emissionsWatched = (registerSpies(&spies), true);

// ---------------------------------------------------------------------------
// A queued functor's slot object. Qt counts its references inside the
// library: the thread that posted it and the thread that ran it each drop one
// (a release), and whichever drops the last destroys the functor (an
// acquire), after the other's use of it. A posted functor is wrapped in one
// that shows that count: released where its call ends, acquired where it is
// destroyed, and released once at its creation for a call never delivered.

class CountedSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit CountedSlot(QtPrivate::QSlotObjectBase* slot) : QSlotObjectBase(&impl), inner(slot)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** args, bool* ret)
    {
        auto* self = static_cast<CountedSlot*>(base);
        switch (which) {
        case Call:
            self->inner->call(receiver, args);
            __tsan_release(self);
            break;
        case Compare:
            *ret = self->inner->compare(args);
            break;
        case Destroy:
            __tsan_acquire(self);
            self->inner->destroyIfLastRef();
            delete self;
            break;
        }
    }

    QtPrivate::QSlotObjectBase* inner;
};

// Qt's D-Bus connection thread, started by the network bearer plugins when a
// network access manager is made. No code of ours runs in it, and it hands
// its results (registered types, connection state) to other threads inside
// the library, under locks that cannot be seen from here: its own memory
// accesses are left unrecorded, so that the other side of those hand-offs is
// not taken for a race. Its locks and thread end still order as usual.
bool isQtDBusThread(const QThread* thread)
{
    return qstrcmp(thread->metaObject()->className(), "QDBusConnectionManager") == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Copies and regrown blocks of the libraries (Qt's among them): those of a
// posted-event queue's buffer are ordered by the queue, a counted block by
// its count (see above).

extern "C" __attribute__((no_sanitize("thread"))) void* memmove(void* to, const void* from,
                                                                size_t size) noexcept
{
    return queueCopy(__interceptor_memmove, to, from, size);
}

extern "C" __attribute__((no_sanitize("thread"))) void* memcpy(void* to, const void* from,
                                                               size_t size) noexcept
{
    return queueCopy(__interceptor_memcpy, to, from, size);
}

// A counted block regrown in place by its last holder (see above).
extern "C" __attribute__((no_sanitize("thread"))) void* realloc(void* block, size_t size) noexcept
{
    onCountedBlockReleased(block);
    return __interceptor_realloc(block, size);
}

// ---------------------------------------------------------------------------
// Locks

void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QBasicMutex*)>(real, "_ZN11QBasicMutex12lockInternalEv");
    f(this);
    __tsan_acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(QBasicMutex*, int)>(real, "_ZN11QBasicMutex12lockInternalEi");
    const bool locked = f(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QBasicMutex::unlockInternal() noexcept
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QBasicMutex*)>(real, "_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(this);
    f(this);
}

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QMutex*)>(real, "_ZN6QMutex4lockEv");
    f(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(QMutex*, int)>(real, "_ZN6QMutex7tryLockEi");
    const bool locked = f(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QMutex*)>(real, "_ZN6QMutex6unlockEv");
    __tsan_release(this);
    f(this);
}

void QReadWriteLock::lockForRead()
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QReadWriteLock*)>(real, "_ZN14QReadWriteLock11lockForReadEv");
    f(this);
    __tsan_acquire(this);
}

void QReadWriteLock::lockForWrite()
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QReadWriteLock*)>(real, "_ZN14QReadWriteLock12lockForWriteEv");
    f(this);
    __tsan_acquire(this);
}

void QReadWriteLock::unlock()
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QReadWriteLock*)>(real, "_ZN14QReadWriteLock6unlockEv");
    __tsan_release(this);
    f(this);
}

bool QWaitCondition::wait(QMutex* lockedMutex, QDeadlineTimer deadline)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>(
        real, "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(lockedMutex);
    const bool woken = f(this, lockedMutex, deadline);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* lockedMutex, unsigned long time)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(QWaitCondition*, QMutex*, unsigned long)>(
        real, "_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(lockedMutex);
    const bool woken = f(this, lockedMutex, time);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lockedReadWriteLock, QDeadlineTimer deadline)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer)>(
        real, "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    __tsan_release(lockedReadWriteLock);
    const bool woken = f(this, lockedReadWriteLock, deadline);
    __tsan_acquire(lockedReadWriteLock);
    return woken;
}

// ---------------------------------------------------------------------------
// Queued calls: posted

void QMetaObject::activate(QObject* sender, const QMetaObject* m, int localSignalIndex, void** argv)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QObject*, const QMetaObject*, int, void**)>(
        real, "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    Posting posting(emission(sender, QMetaObjectPrivate::signalOffset(m) + localSignalIndex));
    f(sender, m, localSignalIndex, argv);
}

void QMetaObject::activate(QObject* sender, int signalOffset, int localSignalIndex, void** argv)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QObject*, int, int, void**)>(
        real, "_ZN11QMetaObject8activateEP7QObjectiiPPv");
    Posting posting(emission(sender, signalOffset + localSignalIndex));
    f(sender, signalOffset, localSignalIndex, argv);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot,
                                   Qt::ConnectionType type, void* ret)
{
    static std::atomic<void*> real{nullptr};
    const auto f =
        library<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
            real, "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14"
                  "ConnectionTypeEPv");
    void* at = invocation(object, type);
    if (at)
        slot = new CountedSlot(slot);
    Posting posting(at);
    return f(object, slot, type, ret);
}

// A functor or member function connected to a signal: its slot object is
// shared by the connection and by every queued call of it still waiting, and
// the last of them to let go destroys it, in whichever thread that is (the
// sender's destruction or a disconnection in one thread, the end of the
// call in another). Counted as a posted functor's (see CountedSlot). A
// direct connection is never queued and is left as it is.
QMetaObject::Connection QObject::connectImpl(const QObject* sender, void** signal,
                                             const QObject* receiver, void** slotPointer,
                                             QtPrivate::QSlotObjectBase* slot,
                                             Qt::ConnectionType type, const int* types,
                                             const QMetaObject* senderMetaObject)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<QMetaObject::Connection (*)(
        const QObject*, void**, const QObject*, void**, QtPrivate::QSlotObjectBase*,
        Qt::ConnectionType, const int*, const QMetaObject*)>(
        real, "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14"
              "ConnectionTypeEPKiPK11QMetaObject");
    if (slot && Qt::ConnectionType(type & ~Qt::UniqueConnection) != Qt::DirectConnection)
        slot = new CountedSlot(slot);
    return f(sender, signal, receiver, slotPointer, slot, type, types, senderMetaObject);
}

bool QMetaObject::invokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1,
                               QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                               QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                               QGenericArgument a8, QGenericArgument a9)
{
    using G = QGenericArgument;
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(QObject*, const char*, Qt::ConnectionType,
                                    QGenericReturnArgument, G, G, G, G, G, G, G, G, G, G)>(
        real,
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument"
        "16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    Posting posting(invocation(object, type));
    return f(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

bool QMetaMethod::invoke(QObject* object, Qt::ConnectionType type, QGenericReturnArgument ret,
                         QGenericArgument a0, QGenericArgument a1, QGenericArgument a2,
                         QGenericArgument a3, QGenericArgument a4, QGenericArgument a5,
                         QGenericArgument a6, QGenericArgument a7, QGenericArgument a8,
                         QGenericArgument a9) const
{
    using G = QGenericArgument;
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(const QMetaMethod*, QObject*, Qt::ConnectionType,
                                    QGenericReturnArgument, G, G, G, G, G, G, G, G, G, G)>(
        real, "_ZNK11QMetaMethod6invokeEP7QObjectN2Qt14ConnectionTypeE22QGenericReturnArgument"
              "16QGenericArgumentS5_S5_S5_S5_S5_S5_S5_S5_S5_");
    Posting posting(invocation(object, type));
    return f(this, object, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

// Callbacks set by others (QtTest's signal dump) are called from ours, which
// stay in place.
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* set)
{
    otherSpies.store(set, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Thread ends. Qt emits finished in the ending thread after run() has
// returned and before a waiter is let go: a direct slot there releases what
// wait() acquires. The slot is connected for one run and drops itself.

void QThread::start(Priority priority)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QThread*, Priority)>(real, "_ZN7QThread5startENS_8PriorityE");
    // A start of a running thread does nothing; its run already has a slot.
    if (!isRunning()) {
        void* end = address(this, endOfRun, true);
        QThreadData* data = QThreadData::get2(this);
        enlistQueue(data);
        auto connection = std::make_shared<QMetaObject::Connection>();
        if (isQtDBusThread(this)) {
            // Connected directly: emitted in that thread before its run()
            // and after it.
            QObject::connect(
                this, &QThread::started, this, [] { __tsan_ignore_thread_begin(); },
                Qt::DirectConnection);
            QObject::connect(
                this, &QThread::finished, this, [] { __tsan_ignore_thread_end(); },
                Qt::DirectConnection);
        }
        *connection = QObject::connect(this, &QThread::finished, [end, data, connection] {
            // Dropped first: the disconnection reads the thread object,
            // which the waiter may delete next.
            QObject::disconnect(*connection);
            dropQueue(data);
            releaseAt(end);
        });
    }
    f(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static std::atomic<void*> real{nullptr};
    const auto f =
        library<bool (*)(QThread*, QDeadlineTimer)>(real, "_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = f(this, deadline);
    if (ended)
        acquireAt(this, endOfRun);
    return ended;
}

// A thread seen ended (or never started) through these is as ordered as
// after wait(): Qt reads the state under the lock the ending thread set it
// under.
bool QThread::isFinished() const
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(const QThread*)>(real, "_ZNK7QThread10isFinishedEv");
    const bool finished = f(this);
    if (finished)
        acquireAt(this, endOfRun);
    return finished;
}

bool QThread::isRunning() const
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(const QThread*)>(real, "_ZNK7QThread9isRunningEv");
    const bool running = f(this);
    if (!running)
        acquireAt(this, endOfRun);
    return running;
}

bool QThread::wait(unsigned long time)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<bool (*)(QThread*, unsigned long)>(real, "_ZN7QThread4waitEm");
    const bool ended = f(this, time);
    if (ended)
        acquireAt(this, endOfRun);
    return ended;
}

// ---------------------------------------------------------------------------
// deleteLater() posts an event to the object's thread like a queued call.

void QObject::deleteLater()
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QObject*)>(real, "_ZN7QObject11deleteLaterEv");
    Posting posting(address(this, deferredDelete, true));
    f(this);
}

// ---------------------------------------------------------------------------
// Implicitly shared data. Its reference count is an atomic that our code
// (inline) and the library (unseen) both change: a buffer that the library
// frees on the last reference would look raced with the other holders'
// earlier use. Out-of-line changes of a container that our code calls are
// therefore shown as what they are to the container object, a write, and
// run unwatched, so that what they free is taken as ordered by the count. A
// container raced on is still seen on the object; a buffer raced on through
// a pointer into it (constData) is not, when the library frees it.
// What stays unseen: a holder that lets go inside the library without
// freeing (a queued argument destroyed after its call). A buffer that our
// code shares with such a copy and then changes in place is reported when
// the other thread was the last to read it: code that hands bytes to another
// thread keeps its own copy to change (the port reader's line, FakePort).

namespace
{

class Unwatched
{
public:
    explicit Unwatched(const void* object)
    {
        if (object)
            __tsan_write8(const_cast<void*>(object));
        __tsan_ignore_thread_begin();
    }
    ~Unwatched() { __tsan_ignore_thread_end(); }
    Unwatched(const Unwatched&) = delete;
    Unwatched& operator=(const Unwatched&) = delete;
};

} // namespace

QByteArray& QByteArray::operator=(const QByteArray& other) noexcept
{
    static std::atomic<void*> real{nullptr};
    const auto f =
        library<QByteArray& (*)(QByteArray*, const QByteArray&)>(real, "_ZN10QByteArrayaSERKS_");
    Unwatched unwatched(this);
    return f(this, other);
}

void QByteArray::clear()
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QByteArray*)>(real, "_ZN10QByteArray5clearEv");
    Unwatched unwatched(this);
    f(this);
}

void QByteArray::reallocData(uint alloc, Data::AllocationOptions options)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QByteArray*, uint, Data::AllocationOptions)>(
        real, "_ZN10QByteArray11reallocDataEj6QFlagsIN10QArrayData16AllocationOptionEE");
    Unwatched unwatched(this);
    f(this, alloc, options);
}

QString& QString::operator=(const QString& other) noexcept
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<QString& (*)(QString*, const QString&)>(real, "_ZN7QStringaSERKS_");
    Unwatched unwatched(this);
    return f(this, other);
}

void QListData::realloc_grow(int growth)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(QListData*, int)>(real, "_ZN9QListData12realloc_growEi");
    Unwatched unwatched(this);
    f(this, growth);
}

// Called by our inline code once its own (seen) decrement reached zero.
void QArrayData::deallocate(QArrayData* data, size_t objectSize, size_t alignment) noexcept
{
    static std::atomic<void*> real{nullptr};
    const auto f =
        library<void (*)(QArrayData*, size_t, size_t)>(real, "_ZN10QArrayData10deallocateEPS_mm");
    Unwatched unwatched(nullptr);
    f(data, objectSize, alignment);
}

void QListData::dispose(Data* data)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<void (*)(Data*)>(real, "_ZN9QListData7disposeEPNS_4DataE");
    Unwatched unwatched(nullptr);
    f(data);
}

// ---------------------------------------------------------------------------
// Appends that our code calls. When the array shares its buffer, the library
// copies it and lets go of the shared one inside: shown as this holder's
// decrement of the buffer's count once the copy is made, a release at its
// first word (see "Counted blocks"), so that the holder that frees or
// regrows the buffer later is ordered after this one's use of it.

namespace
{

// The array's one member: the pointer to its counted block.
__attribute__((no_sanitize("thread"))) void* heldBlock(const QByteArray* array)
{
    return *reinterpret_cast<void* const*>(array);
}

__attribute__((no_sanitize("thread"))) void releaseIfLetGo(const QByteArray* array, void* held)
{
    if (heldBlock(array) != held)
        __tsan_release(held);
}

} // namespace

QByteArray& QByteArray::append(const QByteArray& other)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<QByteArray& (*)(QByteArray*, const QByteArray&)>(
        real, "_ZN10QByteArray6appendERKS_");
    void* held = heldBlock(this);
    QByteArray& result = f(this, other);
    releaseIfLetGo(this, held);
    return result;
}

QByteArray& QByteArray::append(char c)
{
    static std::atomic<void*> real{nullptr};
    const auto f = library<QByteArray& (*)(QByteArray*, char)>(real, "_ZN10QByteArray6appendEc");
    void* held = heldBlock(this);
    QByteArray& result = f(this, c);
    releaseIfLetGo(this, held);
    return result;
}
