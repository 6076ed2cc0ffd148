// Packet collections and requests tables: loaders, frame ids, aging with its log lines,
// ownership, draining, and one inserting/taking thread pair.

#include "core/config/Globals.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/PacketCollections.h"
#include "link/RequestsHash.h"
#include "link/XBeeFrames.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

namespace
{

// A frame that tells when it is deleted.
XBeePacket* tracked(uint key, int* deleted)
{
    auto* p = new XBeePacket;
    p->replyKey = key;
    // The connection has no context object, so it lasts as long as the frame, and the counter must
    // outlive the frame. The count lets a test tell a deleted frame from one merely handed over.
    QObject::connect(p, &QObject::destroyed, [deleted] { ++*deleted; });
    return p;
}

// Runs one aging pass at once in the calling thread, without waiting for the timer. The slot is
// looked up by name at run time, so renaming it still compiles and shows up here as a failed
// check; that failure leaves this helper, not the calling test.
void tick(QObject* collection)
{
    QVERIFY(QMetaObject::invokeMethod(collection, "lookForOldPackets", Qt::DirectConnection));
}

int timerPeriod(QObject* o)
{
    auto* t = o->findChild<QTimer*>();
    return t ? t->interval() : -1;
}

QString line(const QString& sender, const QString& text)
{
    return sender + QStringLiteral(" - ") + text;
}

const QString kCannot = QStringLiteral("Cannot load parameter file. Using default values");
const QString kLoaded = QStringLiteral("Parameter file correctly loaded");

} // namespace

class TestCollections : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void missingFileKeepsDefaults();
    void loaders_data();
    void loaders();
    void frameIdSequence_data();
    void frameIdSequence();
    void listAging();
    void listAgingOnItsTimer();
    void listOwnership();
    void spontaneousDrain();
    void answersOldestFirstAndAging();
    void requestsTable();
    void requestsTableOnItsTimer();
    void insertingAndTakingThreads();

private:
    void writeConf(const QStringList& lines);
    std::unique_ptr<QTemporaryDir> dir;
};

// Qt Test calls this before each test function and each data row, so no parameter file carries
// over from the one before.
void TestCollections::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // The collections look for their parameter file while being constructed, so this path, and a
    // file from writeConf, must be in place before a test creates one.
    packetCollectionsConfigurationDirectory = dir->path();
}

void TestCollections::writeConf(const QStringList& lines)
{
    QVERIFY(coretest::encryptLines(dir->filePath("XBeePacketCollections.zel"), lines));
}

void TestCollections::missingFileKeepsDefaults()
{
    coretest::LogCapture log;
    SentPacketList sent;
    AtResponseHash at;
    RequestsHash req(2, "getRequests");
    QCOMPARE(sent.timeoutTQ, 6u);
    QCOMPARE(at.timeoutTQ, 6u);
    QCOMPARE(timerPeriod(&sent), 10000);
    QCOMPARE(timerPeriod(&at), 10000);
    QCOMPARE(timerPeriod(&req), 10000);
    QCOMPARE(at.allocateFrameId(), quint8(1));
    // The whole log is compared, so an extra line or another order fails too. The list and the
    // answer table give two lines, one under the general name and then one under their own; the
    // requests table gives one.
    QCOMPARE(log.messages(),
             (QStringList{line("GenericPacketList", kCannot), line("SentPacketList", kCannot),
                          line("ReceivedResponsePacketHash", kCannot),
                          line("AtResponseHash", kCannot), line("RequestsHash", kCannot)}));
}

void TestCollections::loaders_data()
{
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("firstId");
    QTest::addColumn<int>("secondIdAfter"); // id after maxFrameId - 1 more allocations
    QTest::addColumn<uint>("sentTimeout");
    QTest::addColumn<uint>("atTimeout");
    QTest::addColumn<QStringList>("expectedLines"); // lines that must be logged

    QTest::newRow("all keys") << QStringList{"# comment",
                                             "",
                                             "TIMEOUT_QUANTUM_MS = 250",
                                             "INITIAL_FRAME_ID = 1A",
                                             "MAX_FRAME_ID = 100",
                                             "SENT_PACKET_LIST_TIMEOUT_TQ = 3",
                                             "AT_RESPONSE_HASH_TIMEOUT_TQ = 9",
                                             "OTHER_KEY = x"}
                              << 250 << 0x1A << -1 << 3u << 9u
                              << QStringList{line("SentPacketList", kLoaded),
                                             line("AtResponseHash", kLoaded)};
    // 0x10A is 266, more than a frame id can hold; the low byte 0x0A is kept and the file counts
    // as loaded, not refused.
    QTest::newRow("initial id low 8 bits")
        << QStringList{"INITIAL_FRAME_ID = 10A"} << 10000 << 0x0A << -1 << 6u << 6u
        << QStringList{line("ReceivedResponsePacketHash", kLoaded)};
    // G is no hexadecimal digit, so the first id falls back to 1 and the load is reported as
    // failed. The period given before it still holds: the timers are expected to run at 300 ms,
    // not at the default.
    QTest::newRow("initial id not hex")
        << QStringList{"TIMEOUT_QUANTUM_MS = 300", "INITIAL_FRAME_ID = 1G", "MAX_FRAME_ID = 10"}
        << 300 << 1 << -1 << 6u << 6u
        << QStringList{
               line("ReceivedResponsePacketHash::loadParametersFromFile()",
                    "Error converting parameter INITIAL_FRAME_ID from 1G to UShort base 16"),
               line("ReceivedResponsePacketHash", kCannot)};
    // One class's bad value does not touch another's load: the sent list reports the failure and
    // keeps 6, while the answer table reports success from the same file.
    QTest::newRow("time-out not a number")
        << QStringList{"SENT_PACKET_LIST_TIMEOUT_TQ = six"} << 10000 << 1 << -1 << 6u << 6u
        << QStringList{
               line("SentPacketList::loadParametersFromFile()",
                    "Error converting parameter SENT_PACKET_LIST_TIMEOUT_TQ from six to UInt"),
               line("SentPacketList", kCannot), line("AtResponseHash", kLoaded)};
    QTest::newRow("max frame id 0 refused")
        << QStringList{"MAX_FRAME_ID = 0"} << 10000 << 1 << -1 << 6u << 6u
        << QStringList{line("ReceivedResponsePacketHash::loadParametersFromFile()",
                            "Error converting parameter MAX_FRAME_ID from 0 to UInt")};
    QTest::newRow("period 0 refused")
        << QStringList{"TIMEOUT_QUANTUM_MS = 0"} << 10000 << 1 << -1 << 6u << 6u
        << QStringList{line("GenericPacketList::loadParametersFromFile()",
                            "Error converting parameter TIMEOUT_QUANTUM_MS from 0 to UInt"),
                       line("GenericPacketList", kCannot)};
    // 2147483648 is one more than INT_MAX. It would fit a 32-bit unsigned value, but QTimer takes
    // its interval as an int.
    QTest::newRow("period above INT_MAX refused")
        << QStringList{"TIMEOUT_QUANTUM_MS = 2147483648"} << 10000 << 1 << -1 << 6u << 6u
        << QStringList{line("RequestsHash::loadParametersFromFile()",
                            "Error converting parameter TIMEOUT_QUANTUM_MS from 2147483648 to "
                            "UInt"),
                       line("RequestsHash", kCannot)};
    // 3000000000 is below the 32-bit unsigned limit of 4294967295, so a plain conversion would
    // accept it; the refusal needs a bound of its own in the loader.
    QTest::newRow("oversized time-out refused")
        << QStringList{"AT_RESPONSE_HASH_TIMEOUT_TQ = 3000000000"} << 10000 << 1 << -1 << 6u << 6u
        << QStringList{line("AtResponseHash::loadParametersFromFile()",
                            "Error converting parameter AT_RESPONSE_HASH_TIMEOUT_TQ from "
                            "3000000000 to UInt")};
    QTest::newRow("key given twice: last value")
        << QStringList{"SENT_PACKET_LIST_TIMEOUT_TQ = 2", "SENT_PACKET_LIST_TIMEOUT_TQ = 4"}
        << 10000 << 1 << -1 << 4u << 6u << QStringList{};
}

void TestCollections::loaders()
{
    QFETCH(QStringList, file);
    QFETCH(int, period);
    QFETCH(int, firstId);
    QFETCH(uint, sentTimeout);
    QFETCH(uint, atTimeout);
    QFETCH(QStringList, expectedLines);
    writeConf(file);
    coretest::LogCapture log;
    SentPacketList sent;
    ReceivedSpontaneousPacketList spont;
    AtResponseHash at;
    RemoteAtResponseHash remote;
    TransmitStatusHash status;
    RequestsHash req(2, "setRequests");
    for (QObject* o : std::initializer_list<QObject*>{&sent, &spont, &at, &remote, &status, &req})
        QCOMPARE(timerPeriod(o), period);
    QCOMPARE(sent.timeoutTQ, sentTimeout);
    QCOMPARE(at.timeoutTQ, atTimeout);
    QCOMPARE(spont.timeoutTQ, 6u);
    QCOMPARE(int(at.allocateFrameId()), firstId);
    QCOMPARE(int(remote.allocateFrameId()), firstId);
    for (const QString& l : expectedLines)
        QVERIFY2(log.contains(l), qPrintable(l + "\n in: " + log.messages().join('\n')));
}

void TestCollections::frameIdSequence_data()
{
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<QList<int>>("ids");
    QList<int> defaults;
    for (int i = 1; i <= 255; ++i)
        defaults << i;
    defaults << 1 << 2;
    QTest::newRow("defaults: 1..255, then 1") << QStringList{} << defaults;
    // The maximum itself is not handed out: 1, 2, 3 and then, on reaching 4, back to 1.
    QTest::newRow("max 4") << QStringList{"MAX_FRAME_ID = 4"} << QList<int>{1, 2, 3, 1, 2, 3, 1};
    QTest::newRow("start FF wraps past 0")
        << QStringList{"INITIAL_FRAME_ID = FF"} << QList<int>{0xFF, 1, 2};
    QTest::newRow("start 0 gives 1") << QStringList{"INITIAL_FRAME_ID = 0"} << QList<int>{1, 2, 3};
    // By the rule of the row with 4, no id lies below a maximum of 1, yet 1 must still come out
    // rather than 0.
    QTest::newRow("max 1: always 1") << QStringList{"MAX_FRAME_ID = 1"} << QList<int>{1, 1, 1};
}

void TestCollections::frameIdSequence()
{
    QFETCH(QStringList, file);
    QFETCH(QList<int>, ids);
    if (!file.isEmpty())
        writeConf(file);
    TransmitStatusHash hash;
    AtResponseHash other;
    QList<int> got;
    for (int i = 0; i < ids.size(); ++i)
        got << hash.allocateFrameId();
    QCOMPARE(got, ids);
    // In the XBee API a frame id of 0 asks the module for no response, so a request numbered 0
    // would wait in vain.
    QVERIFY(!got.contains(0));
    // Each collection counts on its own.
    QCOMPARE(int(other.allocateFrameId()), ids.first());
}

void TestCollections::listAging()
{
    coretest::LogCapture log;
    SentPacketList list; // time-out 6
    int deleted = 0;
    XBeePacket* older = tracked(0, &deleted);
    XBeePacket* newer = tracked(0, &deleted);
    // Ages set by hand save passes. The first pass takes 5 to 6, which reaches the time-out, and 4
    // to 5, which does not; the second takes the remaining frame to 6.
    older->age = 5;
    newer->age = 4;
    list.appendPacket(older);
    list.appendPacket(newer);
    tick(&list);
    QCOMPARE(deleted, 1);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.peekPacketAt(0), newer);
    // Aged exactly once in the pass that removed the frame before it: taking an entry out during
    // the walk must neither skip the next one nor count it twice.
    QCOMPARE(newer->age, 5);
    tick(&list);
    QCOMPARE(deleted, 2);
    QVERIFY(list.isEmpty());
    QCOMPARE(log.messages().count(line("SentPacketList", "Old Packet Removed from list")), 2);
}

void TestCollections::listAgingOnItsTimer()
{
    // Two passes 20 ms apart, so the frame should go after roughly 40 ms. The 5000 ms below leave
    // room for a slow machine, and the waiting macro runs the event loop that the timer needs.
    writeConf({"TIMEOUT_QUANTUM_MS = 20", "SPONTANEOUS_PACKET_LIST_TIMEOUT_TQ = 2"});
    coretest::LogCapture log;
    ReceivedSpontaneousPacketList list;
    int deleted = 0;
    list.appendPacket(tracked(0, &deleted));
    QTRY_COMPARE_WITH_TIMEOUT(deleted, 1, 5000);
    QVERIFY(list.isEmpty());
    QVERIFY(log.contains(line("ReceivedSpontaneousPacketList", "Old Packet Removed from list")));
}

void TestCollections::listOwnership()
{
    int deleted = 0;
    {
        SentPacketList list;
        QCOMPARE(list.takePacketAt(0), nullptr);
        QCOMPARE(list.peekPacketAt(-1), nullptr);
        list.appendPacket(tracked(0, &deleted));
        list.appendPacket(tracked(0, &deleted));
        list.appendPacket(tracked(0, &deleted));
        list.removePacketAt(3); // outside: nothing
        QCOMPARE(list.size(), 3);
        list.removePacketAt(1); // removed and deleted
        QCOMPARE(deleted, 1);
        QCOMPARE(list.size(), 2);
        // Ownership passes to the caller here, and the count stays at 1. At the end of the block
        // this frame, declared after the list, is deleted first and the list's last one second: 1
        // + 1 + 1 = 3.
        std::unique_ptr<XBeePacket> taken(list.takePacketAt(0));
        QVERIFY(taken);
        QCOMPARE(deleted, 1);
    } // the list deletes what it still holds; the taken frame goes with its owner
    QCOMPARE(deleted, 3);
}

void TestCollections::spontaneousDrain()
{
    ReceivedSpontaneousPacketList list;
    const quint8 types[] = {0x8A, 0x90, 0x92};
    for (quint8 t : types) {
        auto* p = new XBeePacket;
        p->frameType = t;
        list.appendPacket(p);
    }
    // One take per announcement would fall behind when frames outrun their signals;
    // taking until empty hands each frame over with its own type.
    QList<int> seen;
    while (XBeePacket* p = list.takePacketAt(0)) {
        seen << p->frameType;
        delete p;
    }
    QCOMPARE(seen, (QList<int>{0x8A, 0x90, 0x92}));
    QVERIFY(list.isEmpty());

    for (quint8 t : types) {
        auto* p = new XBeePacket;
        p->frameType = t;
        list.appendPacket(p);
    }
    QList<XBeePacket*> all = list.takeAllPackets();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.first()->frameType, quint8(0x8A));
    QVERIFY(list.isEmpty());
    qDeleteAll(all);
}

void TestCollections::answersOldestFirstAndAging()
{
    coretest::LogCapture log;
    AtResponseHash hash; // time-out 6
    int deleted = 0;
    const uint k1 = atReplyKey("ND", 1), k2 = atReplyKey("VR", 2);
    XBeePacket* first = tracked(k1, &deleted);
    XBeePacket* second = tracked(k1, &deleted);
    hash.insertResponse(first);
    hash.insertResponse(second);
    hash.insertResponse(tracked(k2, &deleted));
    QCOMPARE(hash.size(), 2); // keys, not frames
    QVERIFY(hash.contains(k1));
    QCOMPARE(hash.takeResponse(atReplyKey("ND", 9)), nullptr);
    QCOMPARE(hash.size(), 2);

    // Two frames share k1: they come out in the order they went in, and the key stays until the
    // second is taken.
    std::unique_ptr<XBeePacket> a(hash.takeResponse(k1));
    QCOMPARE(a.get(), first);
    QVERIFY(hash.contains(k1));
    std::unique_ptr<XBeePacket> b(hash.takeResponse(k1));
    QCOMPARE(b.get(), second);
    QVERIFY(!hash.contains(k1));
    QCOMPARE(hash.size(), 1);

    // Aging: the last frame under k2 goes on the sixth pass, then its key.
    for (int i = 0; i < 5; ++i)
        tick(&hash);
    QVERIFY(hash.contains(k2));
    tick(&hash);
    QVERIFY(!hash.contains(k2));
    QVERIFY(hash.isEmpty());
    // Just the frame under k2: the two taken ones are still held by a and b.
    QCOMPARE(deleted, 1);
    const QStringList lines = log.messages();
    const int removed =
        lines.indexOf(line("AtResponseHash", QString("Old Packet Removed from list: %1").arg(k2)));
    const int empty = lines.indexOf(
        line("AtResponseHash", QString("Removing empty list: %1 from requests hash").arg(k2)));
    QVERIFY(removed >= 0);
    QVERIFY(empty > removed);
}

void TestCollections::requestsTable()
{
    coretest::LogCapture log;
    RequestsHash gets(2, "getRequests");
    RequestsHash sets(2, "setRequests");
    gets.addRequest(7);
    gets.addRequest(8);
    sets.addRequest(7);
    QVERIFY(gets.contains(7));
    QVERIFY(gets.hasRequest(8));
    tick(&gets);
    tick(&gets);
    // A requests table differs from the lists: an entry goes when its age exceeds the time-out,
    // not on reaching it. With 2, key 7 lasts through ages 1 and 2 and goes at 3, while key 8, put
    // in again, is back at 1.
    gets.addRequest(8); // re-added: its time-out starts again
    tick(&gets);        // third pass: 7 exceeds 2
    QVERIFY(!gets.contains(7));
    QVERIFY(gets.contains(8));
    QVERIFY(sets.contains(7)); // the other table did not age
    QCOMPARE(log.messages().count(line("getRequests", "Old Packet Removed from requests hash: 7")),
             1);
    // Loading is logged under the class name RequestsHash, so the table's own name would show up
    // here if one of its entries had aged out.
    QVERIFY(!log.messages().join('\n').contains("setRequests"));
    gets.removeRequest(8);
    gets.removeRequest(99);
    QVERIFY(!gets.hasRequest(8));

    sets.addRequest(1);
    sets.addRequest(2);
    const int before = log.messages().size();
    sets.clear();
    QCOMPARE(sets.size(), 0);
    QCOMPARE(log.messages().size(), before);
}

void TestCollections::requestsTableOnItsTimer()
{
    writeConf({"TIMEOUT_QUANTUM_MS = 15"});
    coretest::LogCapture log;
    RequestsHash table(1, "FWUpdater");
    QVERIFY(log.contains(line("RequestsHash", kLoaded)));
    // 0x03000001 is 3 * 16777216 + 1 = 50331649, the decimal form expected in the log. With a
    // time-out of 1 it goes on the second pass, after about 30 ms.
    table.addRequest(0x03000001);
    QTRY_VERIFY_WITH_TIMEOUT(!table.contains(0x03000001), 5000);
    QVERIFY(log.contains(line("FWUpdater", "Old Packet Removed from requests hash: 50331649")));
}

void TestCollections::insertingAndTakingThreads()
{
    // Aging runs every 5 ms alongside both threads, yet must remove nothing, or the counts would
    // fall short: 1000000 passes of 5 ms are 5000 s, far beyond the 90 s the test waits.
    writeConf({"TIMEOUT_QUANTUM_MS = 5", "SPONTANEOUS_PACKET_LIST_TIMEOUT_TQ = 1000000",
               "ZB_TRANSMIT_STATUS_HASH_TIMEOUT_TQ = 1000000"});
    ReceivedSpontaneousPacketList list;
    TransmitStatusHash hash;
    const int n = 3000;
    std::atomic<int> taken{0}, takenAnswers{0};
    std::atomic<bool> done{false};

    QThread* inserter = QThread::create([&] {
        for (int i = 0; i < n; ++i) {
            auto* p = new XBeePacket;
            p->replyKey = uint(i);
            list.appendPacket(p);
            auto* a = new XBeePacket;
            // The id wraps at 256, so 3000 answers share 256 keys, 11 or 12 to a key, and a key
            // can hold several frames at once.
            a->replyKey = transmitStatusReplyKey(quint8(i));
            hash.insertResponse(a);
        }
        // Set after the last insert: once the taker sees it, the emptiness checks that follow in
        // its loop condition cover all the frames.
        done = true;
    });
    QThread* taker = QThread::create([&] {
        uint expected = 0;
        bool inOrder = true;
        // Ends on its own if the inserter never finishes: the counts then fail.
        const QDeadlineTimer deadline(60000);
        while ((!done || !list.isEmpty() || !hash.isEmpty()) && !deadline.hasExpired()) {
            if (XBeePacket* p = list.takePacketAt(0)) {
                inOrder = inOrder && p->replyKey == expected++;
                delete p;
                ++taken;
            }
            for (int id = 0; id < 256; ++id) {
                if (hash.contains(transmitStatusReplyKey(quint8(id)))) {
                    // contains and takeResponse are two separate calls, and an aging pass may come
                    // between them, so the result is still checked for null.
                    if (XBeePacket* a = hash.takeResponse(transmitStatusReplyKey(quint8(id)))) {
                        delete a;
                        ++takenAnswers;
                    }
                }
            }
            (void)hash.allocateFrameId();
        }
        // A wrong order is reported through the count: -1 can never equal n, so the comparison
        // after the threads have ended fails.
        if (!inOrder)
            taken = -1;
    });
    // Silence the per-insert debug line of the answer collection during the run.
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    inserter->start();
    taker->start();
    // Keep the GUI thread's timers (aging) running alongside.
    QTRY_VERIFY_WITH_TIMEOUT(inserter->isFinished() && taker->isFinished(), 90000);
    qInstallMessageHandler(previous);
    delete inserter;
    delete taker;
    QCOMPARE(taken.load(), n);
    QCOMPARE(takenAnswers.load(), n);
    QVERIFY(list.isEmpty());
    QVERIFY(hash.isEmpty());
}

// Provides a QCoreApplication, whose event loop the collections' timers need, without any GUI.
QTEST_GUILESS_MAIN(TestCollections)
#include "tst_collections.moc"
