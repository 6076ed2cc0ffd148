// The link test without a radio: its counts, the sender thread's numbering
// and stop, the "DB" answers it accepts, and how the tab reacts to firmware
// updates, resets, the AT command mode and discoveries.
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "link/TransparentPackets.h"
#include "link/XBeeFrames.h"
#include "measure/LinkTestCounters.h"
#include "measure/RSSIGraphWidget.h"
#include "measure/RSSITestWidget.h"
#include "measure/RSSITestWidgetSenderThread.h"
#include "measure/testutil/MeasureTestUtil.h"
#include "network/GenericXBeeNode.h"
#include "network/MnemonicStringManager.h"
#include "network/NetworkManager.h"
#include "network/model/AnnouncedNode.h"
#include "shell/ApplicationManager.h"
#include "widgets/ZelLinkReliabilityWidget.h"
#include "widgets/ZelRSSIWidget.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using measuretest::makeNode;

namespace
{

// The tab over managers with no port open.
struct TabFixture {
    QTemporaryDir dir;
    PortManager pm{0, true};
    NetworkManager nm{&pm};
    ApplicationManager am{&pm, &nm};
    MnemonicStringManager mnemonics{QStringLiteral("mnemonics.txt"), dir.path(),
                                    QStringLiteral("Location"), 1, nullptr};
    std::unique_ptr<RSSITestWidget> tab;
    std::unique_ptr<GenericXBeeNode> node = makeNode(0x0013A20040A1B2C3ull);
    std::unique_ptr<GenericXBeeNode> other = makeNode(0x0013A20040A1B2C4ull);

    TabFixture()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("s"));
        tab = std::make_unique<RSSITestWidget>(&pm, &nm, &am, &mnemonics, nullptr);
        tab->show();
    }
    ~TabFixture() { tab->stopThreads(); }
    QPushButton* play() { return tab->graph()->playButton; }
    QPushButton* stop() { return tab->graph()->stopButton; }
    bool running() { return tab->senderThread()->isRunning(); }
    void select() { tab->nodeSelected(node.get()); }
    void pressPlay() { QTest::mouseClick(play(), Qt::LeftButton); }
};

// The sender thread alone, at a 10 s interval, over a port manager with no
// port open (frames are only queued).
struct SenderFixture {
    PortManager pm{0, true};
    RequestsHash requests{2, QStringLiteral("RSSITestWidgetSenderThread")};
    LinkTestCounters counters;
    std::unique_ptr<GenericXBeeNode> node = makeNode(0x0013A20040A1B2C3ull);
    RSSITestWidgetSenderThread sender{&pm, &requests, &counters};
    SenderFixture()
    {
        sender.setSpeed(10000);
        sender.setCurrentNode(node.get());
    }
};

// An answer to "DB" as the module sends it: an API frame 0x88 (local) or
// 0x97 (remote, from address64), or the command-mode reply line.
XBeePacket* dbAnswer(const QString& form, const QByteArray& hexValue, quint64 address64)
{
    const quint8 id = 0x21;
    if (form == QLatin1String("command mode"))
        return new TransparentAtCommandReply(QStringLiteral("DB"), id, 0, hexValue);
    QByteArray data(1, char(id));
    const bool remote = form == QLatin1String("remote");
    if (remote) {
        for (int i = 0; i < 8; ++i)
            data.append(char(address64 >> (56 - 8 * i)));
        data.append("\x12\x34", 2);
    }
    data.append("DB");
    data.append('\0'); // status OK
    data.append(QByteArray::fromHex(hexValue));
    const quint8 type = remote ? 0x97 : 0x88;
    QByteArray frame = QByteArray::fromHex("7e0000") + char(type) + data + char(0);
    frame[2] = char(frame.size() - 4);
    return createReceivedPacket(quint16(frame.size() - 4), type, 0,
                                reinterpret_cast<const quint8*>(frame.constData()));
}

} // namespace

class TestLinkTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void payload();
    void countsAndEchoes();
    void shownCountsLapTogether();
    void gaugeRatioGoesOnAcrossALap();
    void awaitedNumbersAreBounded();
    void senderNumbersAndRegistersBeforeQueueing();
    void stopReturnsAtOnce();
    void dbAnswers_data();
    void dbAnswers();
    void firmwareUpdatePause_data();
    void firmwareUpdatePause();
    void playNeedsANode();
    void atModeKeepsTheApiInterval();
    void discoveryKeepsTheTabDisabled();
};

void TestLinkTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("kestrovane"));
    QCoreApplication::setApplicationName(QStringLiteral("linktest-test"));
}

void TestLinkTest::payload()
{
    QCOMPARE(RSSITestWidgetSenderThread::payloadFor(0), QByteArray("Kestrovane Test Message;0;"));
    QCOMPARE(RSSITestWidgetSenderThread::payloadFor(4294967295u),
             QByteArray("Kestrovane Test Message;4294967295;"));
}

void TestLinkTest::countsAndEchoes()
{
    LinkTestCounters c;
    int shown = -1;
    QCOMPARE(c.queuePacket(&shown), 0u);
    QCOMPARE(shown, 1);
    QCOMPARE(c.queuePacket(&shown), 1u);
    QVERIFY(c.echoReceived(1, &shown));
    QCOMPARE(shown, 1);
    QVERIFY(!c.echoReceived(1, &shown)); // twice: counted once
    QVERIFY(!c.echoReceived(7, &shown)); // never sent
    c.reset();
    QVERIFY(!c.echoReceived(0, &shown)); // sent before the counts were cleared
    QCOMPARE(c.queuePacket(&shown), 2u); // numbering goes on
    QCOMPARE(shown, 1);
    QCOMPARE(c.receivedTotal(), 0u);
}

void TestLinkTest::shownCountsLapTogether()
{
    LinkTestCounters c;
    int sent = 0, received = 0;
    for (quint32 n = 0; n < 9999; ++n) {
        c.queuePacket(&sent);
        if (n % 2 == 0)
            QVERIFY(c.echoReceived(n, &received));
    }
    QCOMPARE(sent, 9999);
    QCOMPARE(received, 5000);
    QCOMPARE(c.queuePacket(&sent), 9999u);
    QCOMPARE(sent, 1); // a new lap for both
    QVERIFY(c.echoReceived(9999, &received));
    QCOMPARE(received, 1);
    QCOMPARE(c.sentTotal(), 10000u);
    QCOMPARE(c.receivedTotal(), 5001u);
    QCOMPARE(c.reliabilityPercent(), 50);
}

void TestLinkTest::gaugeRatioGoesOnAcrossALap()
{
    TabFixture f;
    // The sender thread's side of the counts, played by hand: each packet is
    // counted as queued and announced, every second one echoed.
    auto& counters = const_cast<LinkTestCounters&>(f.tab->counters());
    auto* sender = f.tab->senderThread();
    auto* gauge = f.tab->reliabilityGauge();
    auto* bar = gauge->findChild<QProgressBar*>();
    QSignalSpy shownSent(gauge, &ZelLinkReliabilityWidget::sentChanged);
    QSignalSpy shownReceived(gauge, &ZelLinkReliabilityWidget::receivedChanged);
    auto queue = [&] {
        const quint32 n = counters.queuePacket(nullptr);
        emit sender->packetQueued(0);
        return n;
    };
    for (int i = 0; i < 9999; ++i) {
        const quint32 n = queue();
        if (n % 2 == 0)
            emit f.am.ackRSSIreceived(n);
    }
    QCOMPARE(shownSent.last().at(0).toInt(), 9999);
    QCOMPARE(bar->value(), 50);
    // A new lap of the shown counts: 3 sent and 2 echoed in it would read as
    // 100 %, but the bar stays over all packets.
    const quint32 a = queue();
    const quint32 b = queue();
    emit f.am.ackRSSIreceived(a);
    emit f.am.ackRSSIreceived(b);
    queue();
    QCOMPARE(shownSent.last().at(0).toInt(), 3);
    QCOMPARE(shownReceived.last().at(0).toInt(), 2);
    QCOMPARE(counters.sentTotal(), 10002u);
    QCOMPARE(counters.receivedTotal(), 5002u);
    QCOMPARE(bar->value(), 50);
}

void TestLinkTest::awaitedNumbersAreBounded()
{
    LinkTestCounters c(50);
    c.queuePacket(nullptr);
    QTest::qWait(120);
    c.queuePacket(nullptr);
    QCOMPARE(c.awaitingEcho(), 1);
    QVERIFY(!c.echoReceived(0, nullptr)); // too late: dropped
    QVERIFY(c.echoReceived(1, nullptr));
}

void TestLinkTest::senderNumbersAndRegistersBeforeQueueing()
{
    SenderFixture f;
    auto& [pm, requests, counters, node, sender] = f;
    // The shown count reaches the GUI thread queued, as it does in the tab.
    QList<int> shown;
    QObject receiver;
    connect(
        &sender, &RSSITestWidgetSenderThread::packetQueued, &receiver,
        [&](int count) { shown << count; }, Qt::QueuedConnection);
    // Each frame, the moment it enters the send queue (in the sender
    // thread), must find its reply key known already: an answer can come
    // as soon as the writer has sent it.
    // The fixture's members by name: C++17 lets no lambda capture a structured
    // binding (clang refuses it).
    QList<bool> keyKnownWhenQueued;
    connect(
        &pm, &PortManager::sentPacketListSizeChanged, &receiver,
        [&](int size) {
            XBeePacket* newest = f.pm.sentPacketList->peekPacketAt(size - 1);
            keyKnownWhenQueued << (newest && f.requests.contains(f.pm.replyKeyOf(newest)));
        },
        Qt::DirectConnection);
    sender.setICanRun(true);
    sender.start();
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
    sender.stop();
    // One explicit addressing frame and two "DB" requests: three keys.
    QCOMPARE(keyKnownWhenQueued, QList<bool>({true, true, true}));
    QCOMPARE(requests.size(), 3);
    QCOMPARE(counters.nextNumber(), 1u);
    QCOMPARE(shown.at(0), 1);
}

void TestLinkTest::stopReturnsAtOnce()
{
    SenderFixture f;
    auto& [pm, requests, counters, node, sender] = f;
    for (quint32 round = 1; round <= 5; ++round) {
        sender.setICanRun(true);
        sender.start();
        QTRY_COMPARE_WITH_TIMEOUT(counters.nextNumber(), round, 5000);
        QTest::qWait(20); // the thread now waits for its next cycle
        QElapsedTimer timer;
        timer.start();
        sender.stop();
        QVERIFY2(timer.elapsed() < 100, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(sender.isFinished());
    }
    QCOMPARE(counters.nextNumber(), 5u); // numbering went on across the plays
}

void TestLinkTest::dbAnswers_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QByteArray>("value"); // hexadecimal, as the module sends it
    QTest::addColumn<int>("rssi");         // 0: nothing shown, plotted or logged
    for (const char* form : {"local", "command mode", "remote"}) {
        auto row = [&](const char* name, const QByteArray& value, int rssi) {
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(form, name)))
                << QString::fromLatin1(form) << value << rssi;
        };
        row("one byte", "28", -40);
        row("padded to two bytes", "0028", -40);
        row("largest byte", "ff", -255);
        row("two bytes", "0100", 0);
        row("four bytes, all ones", "ffffffff", 0);
        row("four bytes, sign bit", "80000000", 0);
        row("empty", "", 0);
    }
}

void TestLinkTest::dbAnswers()
{
    QFETCH(QString, form);
    QFETCH(QByteArray, value);
    QFETCH(int, rssi);
    TabFixture f;
    f.pm.setATmode(true); // a discovery record lists its node at once
    GenericXBeeNode* remote = announceRemoteNode(&f.nm, 0x0013A20040A1B2C5ull, 0x1234, "R");
    f.pm.setATmode(false);
    QVERIFY(remote);
    f.tab->nodeSelected(remote);
    const bool isRemote = form == QLatin1String("remote");
    QSignalSpy shown(f.tab.get(), isRemote ? &RSSITestWidget::remoteRSSIChanged
                                           : &RSSITestWidget::localRSSIChanged);
    QSignalSpy logged(f.tab.get(), &RSSITestWidget::RSSIChanged);

    XBeePacket* answer = dbAnswer(form, value, 0x0013A20040A1B2C5ull);
    QVERIFY(answer);
    const uint key = answer->replyKey;
    f.tab->pendingRequests()->addRequest(key);
    if (isRemote)
        f.pm.remoteAtResponseHash->insertResponse(answer);
    else
        f.pm.atResponseHash->insertResponse(answer);
    emit f.pm.responseReceived(isRemote ? 0x97 : 0x88, key);

    QVERIFY(!f.pm.isResponseStored(isRemote ? 0x97 : 0x88, key)); // taken, whatever it held
    if (rssi == 0) {
        QCOMPARE(shown.size(), 0);
        QCOMPARE(logged.size(), 0);
        return;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toInt(), rssi);
    if (isRemote) { // the node's data log gets it too (no local node is listed here)
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.at(0).at(1).toInt(), rssi);
    }
}

void TestLinkTest::firmwareUpdatePause_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("runningAfter");
    QTest::addColumn<bool>("nodeKept");
    // play, suspend/resume "other" or "same" node, reset.
    QTest::newRow("other node pauses and resumes")
        << "play suspend-other resume-other" << true << true;
    QTest::newRow("same node ends the test") << "play suspend-same resume-same" << false << false;
    QTest::newRow("no test running: nothing") << "suspend-other resume-other" << false << true;
    QTest::newRow("reset during pause clears it") << "play suspend-other reset" << false << false;
    QTest::newRow("reset during pause: no restart")
        << "play suspend-other reset resume-other" << false << false;
}

void TestLinkTest::firmwareUpdatePause()
{
    QFETCH(QString, steps);
    QFETCH(bool, runningAfter);
    QFETCH(bool, nodeKept);
    TabFixture f;
    f.select();
    for (const QString& step : steps.split(' ')) {
        if (step == "play")
            f.pressPlay();
        else if (step == "reset")
            f.tab->reset();
        else if (step.startsWith("suspend"))
            f.tab->suspendAbortOnRemoteFWUpdate(step.endsWith("same") ? f.node.get()
                                                                      : f.other.get());
        else
            f.tab->resumeAfterRemoteFWUpdate(step.endsWith("same") ? f.node.get() : f.other.get());
    }
    QCOMPARE(f.running(), runningAfter);
    QCOMPARE(f.tab->selectedNode() == f.node.get(), nodeKept);
    QCOMPARE(f.tab->senderThread()->node() == f.node.get(), nodeKept);
    QCOMPARE(f.stop()->isEnabled(), runningAfter);
    QVERIFY(!f.tab->isSuspendedByFirmwareUpdate());
}

void TestLinkTest::playNeedsANode()
{
    TabFixture f;
    QVERIFY(!f.play()->isEnabled());
    QVERIFY(!f.stop()->isEnabled());
    f.tab->hide();
    f.tab->nodeSelected(f.node.get()); // hidden: ignored
    QVERIFY(!f.play()->isEnabled());
    f.tab->show();
    f.select();
    QVERIFY(f.play()->isEnabled());
    f.pressPlay();
    QVERIFY(f.running());
    QVERIFY(!f.play()->isEnabled());
    QTest::mouseClick(f.stop(), Qt::LeftButton);
    QVERIFY(!f.running());
    QVERIFY(f.play()->isEnabled());
    f.tab->reset();
    QVERIFY(!f.play()->isEnabled());
    QMetaObject::invokeMethod(f.tab.get(), "playPressed"); // no node: nothing starts
    QVERIFY(!f.running());
    QVERIFY(!f.play()->isEnabled());
}

void TestLinkTest::atModeKeepsTheApiInterval()
{
    TabFixture f;
    QSpinBox* speed = f.tab->graph()->speedSpinBox;
    QCOMPARE(speed->value(), 1000);
    // The probe of a newly opened port passes through the command mode.
    emit f.pm.inATmode(true);
    QCOMPARE(speed->value(), 3000);
    QCOMPARE(speed->minimum(), 3000);
    QVERIFY(f.tab->remoteGauge()->isHidden());
    QCOMPARE(f.tab->senderThread()->speed(), 3000);
    emit f.pm.inATmode(false);
    QCOMPARE(speed->value(), 1000);
    QCOMPARE(speed->minimum(), 300);
    QVERIFY(!f.tab->remoteGauge()->isHidden());
    QCOMPARE(f.tab->senderThread()->speed(), 1000);
}

void TestLinkTest::discoveryKeepsTheTabDisabled()
{
    TabFixture f;
    // With no node chosen, the end of a discovery leaves Play disabled.
    emit f.pm.inNetworkDiscoveryInAtMode(true);
    QVERIFY(!f.play()->isEnabled());
    emit f.pm.inNetworkDiscoveryInAtMode(false);
    QVERIFY(!f.play()->isEnabled());
    f.select();
    f.pressPlay();
    emit f.pm.inNetworkDiscoveryInAtMode(true);
    QVERIFY(!f.tab->isEnabled());
    QVERIFY(!f.tab->isEnablable());
    QVERIFY(!f.running());
    emit f.pm.inNetworkDiscoveryInAtMode(false);
    QVERIFY(f.tab->isEnabled());
    QVERIFY(f.tab->isEnablable());
    QVERIFY(f.play()->isEnabled()); // stopped, the node still chosen
    QVERIFY(!f.stop()->isEnabled());
}

QTEST_MAIN(TestLinkTest)
#include "tst_linktest.moc"
