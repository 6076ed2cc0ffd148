// Blocks that nothing frees and nothing points to, each allocated the way our
// code runs in the program: straight from a test function (QtTest calls it
// through QMetaMethod::invoke), from a slot (QMetaObject::activate), from a
// QTimer::singleShot callback (the event loop, through QApplication) and from
// a virtual function that Qt Gui calls (an icon engine). Every such stack has
// Qt's own frames under ours, so a leak suppression that matches one of them
// (a whole Qt library) hides our leaks. check_leaks.cmake runs this program
// under LeakSanitizer with the tests' suppressions and passes only when each
// of them is reported.
#include <QIcon>
#include <QIconEngine>
#include <QPixmap>
#include <QTimer>
#include <QtTest>

#include <cstddef>
#include <cstring>

namespace
{

// Distinctive sizes: check_leaks.cmake finds each report by its size.
constexpr std::size_t testFunctionLeak = 1111;
constexpr std::size_t slotLeak = 2222;
constexpr std::size_t timerLeak = 3333;
constexpr std::size_t guiCallLeak = 4444;

Q_NEVER_INLINE void leak(std::size_t size)
{
    char* volatile block = new char[size];
    std::memset(block, 0x5a, size);
    block = nullptr;
}

// A copy of a dropped pointer may be left in the stack below the caller,
// where the leak check at exit could scan it and take the block as reached.
Q_NEVER_INLINE void scrubStack()
{
    volatile char scratch[64 * 1024];
    for (std::size_t i = 0; i < sizeof scratch; ++i)
        scratch[i] = 0;
}

bool timerFired = false;

Q_NEVER_INLINE void leakInTimerCallback()
{
    leak(timerLeak);
    timerFired = true;
}

Q_NEVER_INLINE void leakInIconEngine()
{
    leak(guiCallLeak);
}

class LeakingIconEngine : public QIconEngine
{
public:
    void paint(QPainter*, const QRect&, QIcon::Mode, QIcon::State) override {}
    QPixmap pixmap(const QSize&, QIcon::Mode, QIcon::State) override
    {
        leakInIconEngine();
        return QPixmap();
    }
    QIconEngine* clone() const override { return new LeakingIconEngine; }
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void ping();
};

class LeakingReceiver : public QObject
{
    Q_OBJECT
public slots:
    void leakInSlot() { leak(slotLeak); }
};

} // namespace

class tst_LsanLeaks : public QObject
{
    Q_OBJECT
private slots:
    void fromTestFunction()
    {
        leak(testFunctionLeak);
        scrubStack();
    }

    void fromSlot()
    {
        Sender sender;
        LeakingReceiver receiver;
        connect(&sender, &Sender::ping, &receiver, &LeakingReceiver::leakInSlot);
        emit sender.ping();
        scrubStack();
    }

    void fromTimerCallback()
    {
        QTimer::singleShot(0, &leakInTimerCallback);
        QTRY_VERIFY2_WITH_TIMEOUT(timerFired, "the single-shot timer did not fire in 30 s", 30000);
        scrubStack();
    }

    void fromGuiCall()
    {
        const QIcon icon(new LeakingIconEngine);
        QVERIFY(icon.pixmap(QSize(16, 16)).isNull());
        scrubStack();
    }
};

QTEST_MAIN(tst_LsanLeaks)
#include "tst_lsan_leaks.moc"
