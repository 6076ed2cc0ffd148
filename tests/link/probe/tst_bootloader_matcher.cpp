// The bootloader text matcher and the named firmware-update events: a table
// of byte inputs to events and log lines, and an updater-like thread that
// locks, writes, waits and unlocks against the simulated bootloader.
#include "ProbeTestUtil.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "core/util/ByteHash.h"

#include <QThread>
#include <QtTest>
#include <atomic>
#include <future>
#include <thread>

using namespace qvsim;
using probetest::logLine;

namespace
{

const QStringList eventNames = {"BL >", "ACK", "C", "Upload Complete", "2"};

QMap<QString, quint64> generations(PortManager& pm)
{
    QMap<QString, quint64> g;
    for (const QString& name : eventNames)
        g.insert(name, pm.firmwareUpdateEvents.value(name)->mark());
    return g;
}

// Feeds the bytes as the reader hands them on while a firmware update runs.
void feed(PortManager& pm, const QByteArray& bytes)
{
    for (char c : bytes)
        emit pm.charNotInApi(QByteArray(1, c).toHex());
}

QStringList matcherLines(const coretest::LogCapture& log)
{
    QStringList lines;
    for (const QString& l : log.messages()) {
        if (l.startsWith(QLatin1String("PortManager - ")))
            lines << l;
    }
    return lines;
}

} // namespace

class TestBootloaderMatcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lines_data();
    void lines();
    void refusals_data();
    void refusals();
    void longLineIsCapped();
    void partialLineClearedBetweenUpdates();
    void unknownEventRefused();
    void waitsAgainstTheBootloader();
    void matcherWakesAfterLettingGoOfTheLine();
    void uploadDialogue_data();
    void uploadDialogue();
};

void TestBootloaderMatcher::initTestCase()
{
    probetest::useDefaultConfiguration();
}

void TestBootloaderMatcher::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("updating");
    QTest::addColumn<QString>("event"); // empty: none
    QTest::addColumn<QString>("logText");
    QTest::addColumn<bool>("nak"); // a NAK: counted, and "ACK" woken

    const char ACK = 0x06, NAK = 0x15;
    const QByteArray prompt = QByteArray("BL > ") + '\0';
    QTest::newRow("prompt") << prompt << true << "BL >"
                            << "Bootloader invoked" << false;
    QTest::newRow("prompt after the menu")
        << QByteArray("\r\n1. upload image\r\n") + prompt << true << "BL >"
        << "Bootloader invoked" << false;
    QTest::newRow("prompt ended by CR") << QByteArray("BL > \r") << true << ""
                                        << "" << false;
    QTest::newRow("ACK") << QByteArray(1, ACK) << true << "ACK"
                         << "" << false;
    QTest::newRow("C and ACK") << QByteArray("C") + ACK << true << "ACK"
                               << "" << false;
    QTest::newRow("ACK after a partial line") << QByteArray("x") + ACK << true << ""
                                              << "" << false;
    QTest::newRow("NAK") << QByteArray(1, NAK) << true << ""
                         << "" << true;
    // The receiver's start prompt, repeated until the first block is in: a
    // late one must not refuse that block.
    QTest::newRow("C and NAK") << QByteArray("C") + NAK << true << "C"
                               << "Starting FW upload" << false;
    QTest::newRow("begin upload, C and NAK")
        << QByteArray("1\r\nbegin upload\r\nC") + NAK << true << "C"
        << "Starting FW upload" << false;
    QTest::newRow("xC and NAK") << QByteArray("xC") + NAK << true << ""
                                << "" << true;
    // A receiver that repeats its start prompt faster than the first block's
    // wait for silence: the repeats pile up on the line of the answer.
    QTest::newRow("several C and NAK") << QByteArray("CCC") + NAK << true << "C"
                                       << "Starting FW upload" << false;
    QTest::newRow("several C and ACK") << QByteArray("CCCC") + ACK << true << "ACK"
                                       << "" << false;
    QTest::newRow("60 C and ACK") << QByteArray(60, 'C') + ACK << true << "ACK"
                                  << "" << false;
    QTest::newRow("xCC and NAK") << QByteArray("xCC") + NAK << true << ""
                                 << "" << true;
    QTest::newRow("CxC and ACK") << QByteArray("CxC") + ACK << true << ""
                                 << "" << false;
    QTest::newRow("upload complete after CR LF")
        << QByteArray("\r\nSerial upload complete\r\n") << true << "Upload Complete"
        << "FW upload completed" << false;
    QTest::newRow("upload complete ended by LF")
        << QByteArray("Serial upload complete\n") << true << ""
        << "" << false;
    QTest::newRow("restart") << QByteArray("2") + '\0' << true << "2"
                             << "Node restarted" << false;
    QTest::newRow("not updating") << prompt + "C" + NAK << false << ""
                                  << "" << false;
}

void TestBootloaderMatcher::lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, updating);
    QFETCH(QString, event);
    QFETCH(QString, logText);
    QFETCH(bool, nak);

    PortManager pm(0, true);
    pm.setImUpdatingFirmware(updating);
    coretest::LogCapture log;
    QMap<QString, quint64> expected = generations(pm);
    if (!event.isEmpty())
        ++expected[event];
    if (nak)
        ++expected["ACK"];
    feed(pm, bytes);

    QCOMPARE(generations(pm), expected);
    QCOMPARE(pm.bootloaderNaks, quint64(nak ? 1 : 0));
    QCOMPARE(matcherLines(log),
             logText.isEmpty() ? QStringList() : QStringList{logLine("PortManager", logText)});
    QVERIFY(pm.bootloaderLine.isEmpty()); // every input above ends with a line end
}

void TestBootloaderMatcher::refusals_data()
{
    QTest::addColumn<QByteArray>("before"); // said before the upload's mark
    QTest::addColumn<QByteArray>("after");  // said after it
    QTest::addColumn<bool>("refused");      // a block refused, seen at a block's wait
    QTest::addColumn<bool>("refusedAtEnd"); // the same, once "Serial upload complete" came

    const QByteArray ack(1, 0x06), nak(1, 0x15), prompt = QByteArray("C") + nak;
    const QByteArray complete("\r\nSerial upload complete\r\n");
    QTest::newRow("NAK") << QByteArray() << nak << true << true;
    QTest::newRow("noise and NAK") << QByteArray() << "xyz" + nak << true << true;
    QTest::newRow("NAK after more than the line cap holds")
        << QByteArray() << QByteArray(3000, 'A') + nak << true << true;
    QTest::newRow("start prompt before any ACK") << QByteArray() << prompt + ack << false << false;
    QTest::newRow("start prompt after an ACK") << QByteArray() << ack + prompt << true << true;
    QTest::newRow("repeated start prompt, then its ACK")
        << QByteArray() << "CCC" + prompt + "CC" + ack << false << false;
    QTest::newRow("repeated start prompt after an ACK")
        << QByteArray() << ack + "CCC" + prompt << true << true;
    QTest::newRow("ACK before the mark, start prompt after it") << ack << prompt << false << false;
    QTest::newRow("NAK before the mark") << nak << ack << false << false;
    QTest::newRow("NAK answering the end of the file")
        << QByteArray() << ack + nak + complete << true << false;
    QTest::newRow("a block's NAK, then the end's ACK")
        << QByteArray() << ack + nak + ack + complete << true << true;
    QTest::newRow("a block's NAK, then the end's NAK")
        << QByteArray() << nak + nak + complete << true << true;
    QTest::newRow("not updating") << QByteArray() << nak << false << false;
}

// Which NAKs refuse a block of the upload that began at the mark.
void TestBootloaderMatcher::refusals()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, refused);
    QFETCH(bool, refusedAtEnd);
    PortManager pm(0, true);
    // The bytes the reader announced before the update flag was cleared.
    pm.setImUpdatingFirmware(qstrcmp(QTest::currentDataTag(), "not updating") != 0);
    feed(pm, before);
    const PortManager::BootloaderMark mark = pm.markBootloaderUpload();
    feed(pm, after);
    QCOMPARE(pm.bootloaderRefusedSince(mark, false), refused);
    QCOMPARE(pm.bootloaderRefusedSince(mark, true), refusedAtEnd);
}

void TestBootloaderMatcher::longLineIsCapped()
{
    PortManager pm(0, true);
    pm.setImUpdatingFirmware(true);
    feed(pm, QByteArray(10000, 'A'));
    QVERIFY(pm.bootloaderLine.size() <= 4096);

    // The end of an over-long line matches nothing, even when what is left
    // after the cap would.
    PortManager exact(0, true);
    exact.setImUpdatingFirmware(true);
    QMap<QString, quint64> before = generations(exact);
    feed(exact, QByteArray(2048, 'A') + char(0x06));
    QCOMPARE(generations(exact), before);
    // The next line is matched again.
    feed(exact, QByteArray("BL > ") + '\0');
    ++before["BL >"];
    QCOMPARE(generations(exact), before);
}

void TestBootloaderMatcher::partialLineClearedBetweenUpdates()
{
    PortManager pm(0, true);
    pm.setImUpdatingFirmware(true);
    feed(pm, "C"); // a partial line left when the update ended
    pm.setImUpdatingFirmware(false);
    pm.setImUpdatingFirmware(true);
    QMap<QString, quint64> before = generations(pm);
    feed(pm, QByteArray(1, 0x15));
    ++before["ACK"]; // "15" alone, a NAK, not "4315"
    QCOMPARE(generations(pm), before);
}

void TestBootloaderMatcher::unknownEventRefused()
{
    PortManager pm(0, true);
    coretest::LogCapture log;
    pm.lockNamedMutex("OK");
    QVERIFY(!pm.waitNamedCondition("OK", 10));
    pm.unlockNamedMutex("OK");
    const QString refused = logLine("PortManager", "Unknown firmware update event refused: OK");
    QCOMPARE(matcherLines(log), QStringList({refused, refused, refused}));

    // A known event: locked, not woken within the time-out, unlocked.
    pm.lockNamedMutex("ACK");
    QVERIFY(!pm.waitNamedCondition("ACK", 10));
    pm.unlockNamedMutex("ACK");
    QVERIFY(pm.firmwareUpdateEvents.value("ACK")->mutex.try_lock());
    pm.firmwareUpdateEvents.value("ACK")->mutex.unlock();
}

void TestBootloaderMatcher::matcherWakesAfterLettingGoOfTheLine()
{
    // The updater holds the "BL >" event while the matcher finishes that very
    // line; the updater then touches the line (setImUpdatingFirmware). The
    // matcher must not be holding the line while it waits for the event.
    PortManager pm(0, true);
    pm.setImUpdatingFirmware(true);
    pm.lockNamedMutex("BL >");
    const quint64 before = pm.firmwareUpdateEvents.value("BL >")->generation;
    coretest::BoundedThread matcher(
        [&pm] {
            for (char c : QByteArray("BL > \0", 6))
                QMetaObject::invokeMethod(&pm, "displayBootLoader", Qt::DirectConnection,
                                          Q_ARG(QByteArray, QByteArray(1, c).toHex()));
        },
        "the matcher");
    QThread::msleep(200); // the matcher reaches the event's mutex
    std::promise<void> touched;
    std::future<void> touchedFuture = touched.get_future();
    coretest::BoundedThread touch(
        [&pm, &touched] {
            pm.setImUpdatingFirmware(true);
            touched.set_value();
        },
        "the line's toucher");
    const bool lineFree = coretest::readyWithin(touchedFuture, 3000);
    pm.unlockNamedMutex("BL >"); // lets a matcher stuck on the event go either way
    QVERIFY2(matcher.join(), "the matcher did not end");
    QVERIFY2(touch.join(), "the line was not let go");
    QVERIFY2(lineFree, "the matcher held the line mutex while waiting for the event");
    QCOMPARE(pm.firmwareUpdateEvents.value("BL >")->mark(), before + 1);
}

void TestBootloaderMatcher::waitsAgainstTheBootloader()
{
    SimConfig cfg;
    cfg.startInBootloader = true;
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));

    PortManager pm(0, true);
    QVERIFY(probetest::openLink(pm, sim, true, "115200", "None"));
    pm.setImUpdatingFirmware(true);

    const int rounds = 500;
    std::atomic<int> woken{0};
    std::atomic<bool> done{false};
    QThread* updater = QThread::create([&] {
        for (int i = 0; i < rounds; ++i) {
            pm.lockNamedMutex("BL >");
            pm.port->writeData("\r", 1);
            if (pm.waitNamedCondition("BL >", 60000))
                ++woken;
            pm.unlockNamedMutex("BL >");
        }
        done = true;
    });
    // The event loop runs the matcher until the updater ends (seen ended, not
    // through its finished signal, which Qt posts unseen by the race checker).
    updater->start();
    QTRY_VERIFY_WITH_TIMEOUT(updater->isFinished(), 120000);
    QVERIFY(done);
    QVERIFY(updater->wait(5000));
    delete updater;
    QCOMPARE(woken.load(), rounds);
    pm.setImUpdatingFirmware(false);
    pm.stopThreads();
}

void TestBootloaderMatcher::uploadDialogue_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("refusedBlock"); // 0: none
    QTest::newRow("200 bytes") << 200 << 0;
    QTest::newRow("empty image") << 0 << 0;
    QTest::newRow("second block refused") << 300 << 2;
}

// The whole bootloader dialogue of a local firmware upload, driven as the
// updater drives it (lock, write, wait, unlock) from a thread of its own.
void TestBootloaderMatcher::uploadDialogue()
{
    QFETCH(int, imageSize);
    QFETCH(int, refusedBlock);
    SimConfig cfg;
    cfg.startInBootloader = true;
    SimulatedModule sim(cfg);
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    if (refusedBlock)
        sim.refuseBlocks({refusedBlock});
    QByteArray image;
    for (int i = 0; i < imageSize; ++i)
        image.append(char(i * 7 + 3));

    PortManager pm(0, true);
    coretest::LogCapture log;
    QVERIFY(probetest::openLink(pm, sim, true, "9600", "None"));
    pm.setImUpdatingFirmware(true);

    QStringList steps; // what the updater saw, in order
    auto exchange = [&pm](const char* event, const QByteArray& bytes, int ms) {
        pm.lockNamedMutex(event);
        pm.port->writeData(bytes.constData(), bytes.size());
        const bool woken = pm.waitNamedCondition(event, ulong(ms));
        pm.unlockNamedMutex(event);
        return woken;
    };
    QThread* updater = QThread::create([&] {
        if (!exchange("BL >", "\r", 2000))
            return steps << "no prompt", void();
        if (!exchange("C", "1\r", 2000))
            return steps << "no C", void();
        quint8 number = 0;
        // A NAK wakes the ACK wait too: the refusals since the mark tell it apart.
        const PortManager::BootloaderMark mark = pm.markBootloaderUpload();
        for (int at = 0; at < image.size(); at += 128) {
            QByteArray data = image.mid(at, 128);
            data.append(QByteArray(128 - data.size(), '\0'));
            quint16 crc = 0;
            for (char c : data)
                crc = crc16Update(crc, quint8(c));
            ++number;
            QByteArray block;
            block.append(char(0x01)).append(char(number)).append(char(0xFF - number));
            block.append(data).append(char(crc >> 8)).append(char(crc & 0xFF));
            if (!exchange("ACK", block, 1000) || pm.bootloaderRefusedSince(mark, false))
                return steps << QStringLiteral("no ACK for block %1").arg(number), void();
        }
        pm.lockNamedMutex("Upload Complete");
        pm.port->writeData("\x04", 1);
        pm.port->writeData("B", 1);
        pm.configurePort("115200", "Software", "8", "None", "1");
        const bool complete = pm.waitNamedCondition("Upload Complete", 5000);
        pm.unlockNamedMutex("Upload Complete");
        if (!complete || pm.bootloaderRefusedSince(mark, true))
            return steps << "no upload complete", void();
        if (!exchange("BL >", "\r", 1000))
            return steps << "no prompt after the upload", void();
        steps << (exchange("2", "2\r", 2000) ? "restarted" : "no restart");
    });
    updater->start();
    QTRY_VERIFY_WITH_TIMEOUT(updater->isFinished(), 60000);
    QVERIFY(updater->wait(5000));
    delete updater;
    pm.setImUpdatingFirmware(false);
    pm.stopThreads();

    if (refusedBlock) {
        QCOMPARE(steps, QStringList({QStringLiteral("no ACK for block %1").arg(refusedBlock)}));
        return;
    }
    QCOMPARE(steps, QStringList({"restarted"}));
    QByteArray padded = image;
    if (padded.size() % 128)
        padded.append(QByteArray(128 - padded.size() % 128, '\0'));
    QCOMPARE(sim.receivedImage(), padded);
    QCOMPARE(sim.uploadsCompleted(), 1);
    QVERIFY(!sim.inBootloader());
    const QStringList lines = matcherLines(log);
    QCOMPARE(lines, QStringList({logLine("PortManager", "Bootloader invoked"),
                                 logLine("PortManager", "Starting FW upload"),
                                 logLine("PortManager", "FW upload completed"),
                                 logLine("PortManager", "Bootloader invoked"),
                                 logLine("PortManager", "Node restarted")}));
}

QTEST_GUILESS_MAIN(TestBootloaderMatcher)
#include "tst_bootloader_matcher.moc"
