// The local firmware upload against the simulated bootloader on a
// pseudo-terminal: the regular upload and the recovery, every failure of the
// bootloader dialogue, and the refusal of a second update.
#include "FirmwareTestUtil.h"
#include "app/portpage/MessageBoxAnswerer.h"
#include "core/testutil/CoreTestUtil.h"
#include "core/testutil/ShardedMain.h"

#include <QProgressDialog>
#include <QtTest>
#include <atomic>

using SimFault = std::function<void(qvsim::SimulatedModule&)>;
Q_DECLARE_METATYPE(SimFault)
using RequestMatch = std::function<bool(const qvsim::SimRequest&)>;
Q_DECLARE_METATYPE(RequestMatch)

using namespace qvsim;
using namespace fwtest;

namespace
{

const QString success = QStringLiteral("Firmware update successfully completed.");
// The way back that a failure names, once the module may have left its
// firmware ({port}: the port's path).
const QString recoveryWay =
    QStringLiteral("load a firmware into it with File > \"Firmware Recovery...\" at 115200 baud.");
const QString inItsBootloader =
    QStringLiteral("The module on {port} now waits in its bootloader: ") + recoveryWay;
const QString mayRunItsFirmware = QStringLiteral("The module on {port} may still run its "
                                                 "firmware, or wait in its bootloader: if Open "
                                                 "Port finds no module there, ") +
                                  recoveryWay;

SimConfig inBootloader()
{
    SimConfig cfg;
    cfg.startInBootloader = true;
    return cfg;
}

QList<int> blockNumbersSent(const SimulatedModule& sim)
{
    QList<int> numbers;
    for (const SimRequest& r : sim.requests()) {
        if (r.kind == SimRequest::XModemBlock)
            numbers << r.blockNumber;
    }
    return numbers;
}

// The block numbers 1 to n.
QList<int> firstBlocks(int n)
{
    QList<int> numbers;
    for (int b = 1; b <= n; ++b)
        numbers << b;
    return numbers;
}

} // namespace

class TestLocalUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { useDefaultConfiguration(); }
    void recovery();
    void regularUpload();
    void failures_data();
    void failures();
    void refusedBlockFails_data();
    void refusedBlockFails();
    void answersToWhatIsNoBlockFailNothing_data();
    void answersToWhatIsNoBlockFailNothing();
    void secondUploadAfterARefusedOne();
    void recoveryOnAPortThatDoesNotOpen();
    void recoveryAtAnotherSpeedThanTheBootloaders();
    void recoveryRepeatedAgainstAnAtOnceBootloader();
    void secondUpdateRefused();
    void unusableFileRefused_data();
    void unusableFileRefused();
    void fileChangedAfterTheStart_data();
    void fileChangedAfterTheStart();
    void controllerDestroyedWhileItsUpdateRuns();
    // Last: the shards (every second function) stay as long as each other.
    void portHangsUp_data();
    void portHangsUp();
};

// A recovery at 38400 of a file of every byte value: the image is the file
// with its padding, the bootloader is told "B" and hears the program at 115200.
void TestLocalUpdate::recovery()
{
    LocalRig rig(inBootloader());
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    const QByteArray file = everyByteValue(1000);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath(), QStringLiteral("38400"));

    QVERIFY(rig.run(true));

    QCOMPARE(rig.sim.receivedImage(), padded(file));
    QCOMPARE(blockNumbersSent(rig.sim), QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(rig.sim.bootloaderFaults().speedAfterB, 115200);
    QCOMPARE(rig.shown(), QStringList({"Starting Update Procedure", "Checking bootloader presence",
                                       "Bootloader invoked", "Uploading firmware...", success}));
    // The last piece counts what is left of the file: the bar ends full.
    QCOMPARE(rig.progressValues(),
             QList<int>({0, 30, 40, 128, 256, 384, 512, 640, 768, 896, 1000}));
    QCOMPARE(rig.maximum(), 1000);
    QCOMPARE(rig.updated.count(), 1);
    QVERIFY(rig.linkThreadsStopped());
    QVERIFY(!rig.pm.port->isOpen());
    QVERIFY(!rig.pm.imUpdatingFirmware);
    QVERIFY(!FWUpdater::anyUpdateRunning());
    // The dialog stays open on the last line, with a full bar, until "OK".
    QProgressDialog* dialog = rig.updater.progress();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->labelText(), success);
    QCOMPARE(dialog->maximum(), 1000);
    QCOMPARE(dialog->value(), 1000);
}

// The regular upload asks the running firmware ("%P") over the open API link
// (escaped), with a rebooting module that says stray bytes, a frame start among them.
void TestLocalUpdate::regularUpload()
{
    SimConfig cfg;
    cfg.escaped = true;
    LocalRig rig(cfg);
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    rig.sim.changeBootloaderFaults([](SimBootloaderFaults& f) {
        f.rebootNoise = QByteArray::fromHex("7e000a9011ff") + "\r\nreset\r\n";
    });
    const QByteArray file = everyByteValue(300);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath());
    QVERIFY(rig.openLink(true));

    QVERIFY(rig.run(false));

    QVERIFY(rig.sim.waitForCommand("%P", 0));
    QCOMPARE(rig.sim.receivedImage(), padded(file));
    QCOMPARE(
        rig.shown(),
        QStringList(
            {"Starting Update Procedure", "Rebooting the node in bootloader mode",
             "Rebooting target node, wait 5 seconds...", "Rebooting target node, wait 4 seconds...",
             "Rebooting target node, wait 3 seconds...", "Rebooting target node, wait 2 seconds...",
             "Rebooting target node, wait 1 seconds...", "..done", "Checking bootloader presence",
             "Bootloader invoked", "Uploading firmware...", success}));
    QCOMPARE(rig.progressValues(), QList<int>({0, 10, 20, 30, 40, 128, 256, 300}));
    QCOMPARE(rig.updater.progress()->value(), 300);
    QCOMPARE(rig.updater.progress()->maximum(), 300);
    QCOMPARE(rig.updated.count(), 1);
    QCOMPARE(rig.sim.bootloaderFaults().speedAfterB, 115200);
    QVERIFY(rig.linkThreadsStopped());
    QVERIFY(!rig.pm.port->isOpen());
    QVERIFY(!rig.pm.imUpdatingFirmware);
}

void TestLocalUpdate::failures_data()
{
    QTest::addColumn<bool>("regular"); // FW Upload through the firmware; else a recovery
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QString>("lastLine");
    // What the dialog shows at the end: the last line, and where the module
    // is left with the way back ({port}: the port's path).
    QTest::addColumn<QString>("lasting");
    using F = std::function<void(SimulatedModule&)>;
    auto faults = [](std::function<void(SimBootloaderFaults&)> change) {
        return F([change](SimulatedModule& sim) { sim.changeBootloaderFaults(change); });
    };
    auto leftInBootloader = [](const QString& line) { return line + '\n' + inItsBootloader; };
    const QString cannotInvoke = "Cannot invoke bootloader. Please try again";
    const QString noStart = "Cannot start FW upload. Please try again";
    const QString noAck = "Ack not received, cannot complete FW upload. Please try again";
    const QString failed = "Firmware update failed. Please try again";
    // Their own texts say what to do.
    const QString noPrompt = "Cannot invoke bootloader. Please unplug the node and plug it again";
    const QString noRun = "Cannot restart the node. Please unplug the node and plug it again";

    QTest::newRow("prompt only at the fourth probe")
        << false << faults([](SimBootloaderFaults& f) { f.promptFromAttempt = 4; }) << 200
        << success << success;
    QTest::newRow("prompt never")
        << false << faults([](SimBootloaderFaults& f) { f.promptFromAttempt = 0; }) << 200
        << cannotInvoke
        << cannotInvoke + "\nNo bootloader answered on {port} at 115200 baud. A module that "
                          "runs its firmware is updated with FW Upload on the Node Settings tab.";
    QTest::newRow("no C and NAK") << false << F([](SimulatedModule& sim) {
        sim.setUploadStartSequence(QByteArray());
    }) << 200 << noStart << leftInBootloader(noStart);
    QTest::newRow("NAK of block 2")
        << false << F([](SimulatedModule& sim) { sim.refuseBlocks({2}); }) << 400 << noAck
        << leftInBootloader(noAck);
    QTest::newRow("ACK of block 2 dropped")
        << false << faults([](SimBootloaderFaults& f) { f.dropAckOf = {2}; }) << 400 << noAck
        << leftInBootloader(noAck);
    QTest::newRow("C before the ACK of block 1")
        << false << faults([](SimBootloaderFaults& f) { f.cBeforeAckOf = {1}; }) << 400 << success
        << success;
    QTest::newRow("no Serial upload complete")
        << false << faults([](SimBootloaderFaults& f) { f.uploadCompleteSilent = true; }) << 200
        << failed << leftInBootloader(failed);
    QTest::newRow("no prompt after the upload")
        << false << faults([](SimBootloaderFaults& f) { f.noPromptAfterUpload = true; }) << 200
        << noPrompt << noPrompt;
    QTest::newRow("no 2") << false << faults([](SimBootloaderFaults& f) { f.noRunAnswer = true; })
                          << 200 << noRun << noRun;
    // After "%P" the module has left the node list, wherever it is now.
    QTest::newRow("FW Upload, no prompt after %P")
        << true << faults([](SimBootloaderFaults& f) { f.promptFromAttempt = 0; }) << 200
        << cannotInvoke << cannotInvoke + '\n' + mayRunItsFirmware;
    QTest::newRow("FW Upload, silent from block 3 of 5 on")
        << true << faults([](SimBootloaderFaults& f) {
               f.dropAckOf = {3, 4, 5};
           })
        << 600 << noAck << leftInBootloader(noAck);
}

// Each fault of the bootloader ends the update with its own line, no
// success signal, the update flag cleared, the link threads stopped and the
// port closed. What stays on the dialog says where the module is left and
// how to reach it again; the message log has the same lines.
void TestLocalUpdate::failures()
{
    QFETCH(bool, regular);
    QFETCH(SimFault, fault);
    QFETCH(int, fileSize);
    QFETCH(QString, lastLine);
    QFETCH(QString, lasting);
    LocalRig rig(regular ? SimConfig() : inBootloader());
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    fault(rig.sim);
    const QByteArray file = everyByteValue(fileSize);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath());
    if (regular)
        QVERIFY(rig.openLink(false));
    coretest::LogCapture log;

    QVERIFY(rig.run(!regular));

    QCOMPARE(rig.shown().last(), lastLine);
    lasting.replace("{port}", rig.sim.slavePath());
    QCOMPARE(rig.updater.progress()->labelText(), lasting);
    for (const QString& line : lasting.split('\n'))
        QVERIFY2(log.messages().filter(line).size() == 1, qPrintable(line));
    const bool succeeded = lastLine == success;
    QCOMPARE(rig.updated.count(), succeeded ? 1 : 0);
    if (succeeded)
        QCOMPARE(rig.sim.receivedImage(), padded(file));
    QVERIFY(!rig.pm.imUpdatingFirmware);
    QVERIFY(rig.linkThreadsStopped());
    QVERIFY(!rig.pm.port->isOpen());
}

void TestLocalUpdate::refusedBlockFails_data()
{
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<int>("blocks");   // the file's size in blocks
    QTest::addColumn<int>("lastSent"); // the last block sent (none sent twice)
    // Whether the EOT went before the refusal showed (-1: either; a repeat
    // 1 ms after an ACK may come before the next block's wait begins).
    QTest::addColumn<int>("endTried");
    const char ACK = 0x06, NAK = 0x15;
    const QByteArray prompt = QByteArray("C") + NAK;
    // The bootloader refuses the blocks from `from` on, answering `nak` and
    // then `after` (a stray ACK) `afterMs` later.
    auto refusing = [](int from, int blocks, QByteArray nak, QByteArray after, int afterMs) {
        return SimFault([=](SimulatedModule& sim) {
            QSet<int> refused;
            for (int b = from; b <= blocks; ++b)
                refused << b;
            sim.refuseBlocks(refused);
            sim.changeBootloaderFaults([=](SimBootloaderFaults& f) {
                f.blockNak = nak;
                f.afterNak = after;
                f.afterNakDelayMs = afterMs;
            });
        });
    };
    // A bootloader that writes each block to flash before it answers
    // (`flashMs`), and repeats every ACK `repeatMs` later: the repeat of one
    // block's ACK comes while the next block waits, before that block's own
    // answer, and the last block's NAK after the EOT was sent.
    auto repeating = [](int flashMs, int repeatMs, int blocks) {
        return SimFault([=](SimulatedModule& sim) {
            sim.refuseBlocks({blocks});
            sim.changeBootloaderFaults([=](SimBootloaderFaults& f) {
                f.blockWriteMs = flashMs;
                f.repeatAckAfterMs = repeatMs;
            });
        });
    };
    const QByteArray ack(1, ACK), nak(1, NAK);
    QTest::newRow("last block NAK, stray ACK at once")
        << refusing(4, 4, nak, ack, 0) << 4 << 4 << 0;
    QTest::newRow("last block NAK, stray ACK 300 ms later")
        << refusing(4, 4, nak, ack, 300) << 4 << 4 << 0;
    QTest::newRow("NAK and ACK on every block") << refusing(1, 4, nak, ack, 0) << 4 << 1 << 0;
    QTest::newRow("last block NAK, every ACK said again 20 ms later")
        << repeating(50, 20, 6) << 6 << 6 << -1;
    QTest::newRow("last block NAK, every ACK said again 1 ms later")
        << repeating(50, 1, 6) << 6 << 6 << -1;
    // The same with time to spare on a loaded machine: the NAK surely comes
    // between the last block's wait and "Serial upload complete".
    QTest::newRow("last block NAK after the EOT, every ACK said again 100 ms later")
        << repeating(300, 100, 6) << 6 << 6 << 1;
    QTest::newRow("last block C and NAK, stray ACK")
        << refusing(4, 4, prompt, ack, 0) << 4 << 4 << 0;
    QTest::newRow("C and NAK, stray ACK from block 100 on")
        << refusing(100, 110, prompt, ack, 0) << 110 << 100 << 0;
    QTest::newRow("the start prompt again before the ACK of block 3")
        << SimFault([prompt](SimulatedModule& sim) {
               sim.changeBootloaderFaults(
                   [prompt](SimBootloaderFaults& f) { f.saidBeforeAckOf.insert(3, prompt); });
           })
        << 4 << 3 << 0;
}

// A block the bootloader refused fails the upload, however late its NAK
// comes and whatever is on its line before it: no block is sent again, none
// after it, nothing reports success, and the bar does not count the block.
void TestLocalUpdate::refusedBlockFails()
{
    QFETCH(SimFault, fault);
    QFETCH(int, blocks);
    QFETCH(int, lastSent);
    QFETCH(int, endTried);
    LocalRig rig(inBootloader());
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    fault(rig.sim);
    const QByteArray file = everyByteValue(blocks * 128 - 1);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath());

    QVERIFY(rig.run(true));

    QCOMPARE(rig.shown().last(),
             QStringLiteral("Ack not received, cannot complete FW upload. Please try again"));
    QCOMPARE(blockNumbersSent(rig.sim), firstBlocks(lastSent));
    QCOMPARE(rig.updated.count(), 0);
    if (endTried >= 0)
        QCOMPARE(rig.sim.uploadsCompleted(), endTried);
    QVERIFY(rig.sim.receivedImage().size() < padded(file).size());
    QVERIFY2(rig.progressValues().last() < file.size(),
             qPrintable(QStringLiteral("the bar stands at %1 of %2")
                            .arg(rig.progressValues().last())
                            .arg(file.size())));
    QVERIFY(rig.updater.progress()->value() < rig.updater.progress()->maximum());
    QVERIFY(!rig.pm.imUpdatingFirmware);
    QVERIFY(!rig.pm.port->isOpen());
}

void TestLocalUpdate::portHangsUp_data()
{
    QTest::addColumn<bool>("regular"); // FW Upload through the firmware; else a recovery
    // The hang-up comes once the module received this.
    QTest::addColumn<RequestMatch>("at");
    QTest::addColumn<QString>("whereLeft"); // {port}: the port's path
    QTest::newRow("FW Upload, while the module reboots")
        << true << RequestMatch([](const SimRequest& r) { return r.command == "%P"; })
        << mayRunItsFirmware;
    QTest::newRow("recovery, while block 2 waits for its ACK")
        << false << RequestMatch([](const SimRequest& r) {
               return r.kind == SimRequest::XModemBlock && r.blockNumber == 2;
           })
        << inItsBootloader;
}

// The module goes away during the update (a cable pulled out): the update
// ends naming the port and its error, not a bootloader that did not answer,
// and says where the module may be left; the message log has the port's
// error once.
void TestLocalUpdate::portHangsUp()
{
    QFETCH(bool, regular);
    QFETCH(RequestMatch, at);
    QFETCH(QString, whereLeft);
    LocalRig rig(regular ? SimConfig() : inBootloader());
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    // Without the hang-up, block 2 would wait out its 5 s for an ACK.
    rig.sim.changeBootloaderFaults([](SimBootloaderFaults& f) { f.dropAckOf = {2}; });
    QVERIFY(rig.useFile(everyByteValue(600)));
    rig.choosePort(rig.sim.slavePath());
    if (regular)
        QVERIFY(rig.openLink(false));
    coretest::LogCapture log;
    QVERIFY(rig.updater.startLocalUpdate(!regular));
    // (the event loop runs meanwhile: it runs the bootloader line matcher)
    QVERIFY2(waitUntil([&rig, at]() { return rig.sim.waitForRequest(at, 0); }, 20000),
             "the module did not receive what the hang-up waits for within 20 s");

    rig.sim.hangUp();

    QVERIFY2(waitUntil([&rig]() { return !rig.updater.updateRunning(); }, 20000),
             notEndedWithin(20000).constData());
    const QString port = rig.sim.slavePath();
    const QString error = "Error on port " + port + ": the device hung up or went away.";
    QCOMPARE(rig.shown().last(), error + " Firmware update stopped.");
    QCOMPARE(rig.updater.progress()->labelText(),
             error + " Firmware update stopped.\n" + whereLeft.replace("{port}", port));
    QCOMPARE(log.messages().filter(error + " The port was closed.").size(), 1);
    QCOMPARE(log.messages().filter("Ack not received").size(), 0);
    QCOMPARE(rig.updated.count(), 0);
    QVERIFY(!rig.pm.imUpdatingFirmware);
    QVERIFY(rig.linkThreadsStopped());
}

void TestLocalUpdate::answersToWhatIsNoBlockFailNothing_data()
{
    QTest::addColumn<SimFault>("fault");
    using F = SimBootloaderFaults;
    auto faults = [](std::function<void(F&)> change) {
        return SimFault([change](SimulatedModule& sim) { sim.changeBootloaderFaults(change); });
    };
    const QByteArray prompt = QByteArray("C") + char(0x15);
    QTest::newRow("NAK to the carriage return before the first block")
        << faults([](F& f) { f.nakBeforeFirstBlockAfterMs = 10; });
    QTest::newRow("NAK to the EOT") << faults([](F& f) { f.eotAnswer = QByteArray(1, 0x15); });
    QTest::newRow("the start prompt again before the ACK of block 1")
        << faults([prompt](F& f) { f.saidBeforeAckOf.insert(1, prompt); });
    // The repeats pile up on one line before the ACK of block 1.
    QTest::newRow("the start prompt said again every 20 ms")
        << faults([](F& f) { f.startPromptEveryMs = 20; });
    QTest::newRow("the start prompt said again every 50 ms")
        << faults([](F& f) { f.startPromptEveryMs = 50; });
    QTest::newRow("every ACK said again 20 ms later, no block refused") << faults([](F& f) {
        f.blockWriteMs = 50;
        f.repeatAckAfterMs = 20;
    });
}

// What the bootloader says to bytes that are not blocks (the carriage return
// after "1", the end of the file) and its start prompt before the first block
// is in refuse no block: the upload succeeds with the whole image.
void TestLocalUpdate::answersToWhatIsNoBlockFailNothing()
{
    QFETCH(SimFault, fault);
    LocalRig rig(inBootloader());
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    fault(rig.sim);
    // Long enough for an answer to the start that came late to fall among the blocks.
    const int blocks = 40;
    const QByteArray file = everyByteValue(blocks * 128 - 20);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath());

    QVERIFY(rig.run(true));

    QCOMPARE(rig.shown().last(), success);
    QCOMPARE(rig.sim.receivedImage(), padded(file));
    QCOMPARE(blockNumbersSent(rig.sim), firstBlocks(blocks));
    QCOMPARE(rig.updated.count(), 1);
    QCOMPARE(rig.updater.progress()->value(), file.size());
}

// The NAKs of one upload are not held against the next one on the same link.
void TestLocalUpdate::secondUploadAfterARefusedOne()
{
    LocalRig rig(inBootloader());
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    const QByteArray file = everyByteValue(3 * 128);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath());
    rig.sim.refuseBlocks({2});
    QVERIFY(rig.run(true));
    QCOMPARE(rig.shown().last(),
             QStringLiteral("Ack not received, cannot complete FW upload. Please try again"));

    rig.sim.refuseBlocks({});
    rig.sim.enterBootloader(); // back at the menu, as after a power cycle
    QVERIFY(rig.run(true));

    QCOMPARE(rig.shown().last(), success);
    QCOMPARE(rig.sim.receivedImage(), padded(file));
    QCOMPARE(rig.updated.count(), 1);
}

// A recovery whose port does not open says so and ends there: the link
// threads are not started on a closed port and no bootloader is probed.
void TestLocalUpdate::recoveryOnAPortThatDoesNotOpen()
{
    LocalRig rig(inBootloader());
    QVERIFY(rig.useFile(everyByteValue(200)));
    const QString missing = rig.files.filePath(QStringLiteral("ttyUSB9"));
    rig.choosePort(missing);

    QVERIFY(rig.run(true));

    QCOMPARE(rig.shown(), QStringList({"Starting Update Procedure",
                                       QStringLiteral("Unable to open port %1").arg(missing)}));
    QCOMPARE(rig.updated.count(), 0);
    QVERIFY(rig.linkThreadsStopped());
    QVERIFY(!rig.pm.imUpdatingFirmware);
}

// A recovery at a speed the bootloader does not talk: the failure says at
// which speed nothing answered and at which one a bootloader does.
void TestLocalUpdate::recoveryAtAnotherSpeedThanTheBootloaders()
{
    SimConfig cfg = inBootloader();
    cfg.bootloaderBaudRate = 115200;
    LocalRig rig(cfg);
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    QVERIFY(rig.useFile(everyByteValue(200)));
    rig.choosePort(rig.sim.slavePath(), QStringLiteral("9600"));

    QVERIFY(rig.run(true));

    const QString cannotInvoke = QStringLiteral("Cannot invoke bootloader. Please try again");
    QCOMPARE(rig.shown().last(), cannotInvoke);
    QCOMPARE(rig.updater.progress()->labelText(),
             cannotInvoke + "\nNo bootloader answered on " + rig.sim.slavePath() +
                 " at 9600 baud (a bootloader answers only at 115200 baud). A module that runs "
                 "its firmware is updated with FW Upload on the Node Settings tab.");
    QCOMPARE(rig.updated.count(), 0);
    QVERIFY(rig.sim.inBootloader());
}

// An answer that comes before the wait begins is not lost: thirty recoveries
// against a bootloader that answers at once all succeed. The thread pauses
// after each write, so every answer is there before its wait begins.
void TestLocalUpdate::recoveryRepeatedAgainstAnAtOnceBootloader()
{
    LocalRig rig(inBootloader());
    QVERIFY(rig.useFile(everyByteValue(130)));
    rig.choosePort(rig.sim.slavePath());
    rig.updater.localThread()->betweenWriteAndWait = []() { QThread::msleep(30); };
    for (int round = 0; round < 30; ++round) {
        rig.clearRecords();
        rig.sim.enterBootloader(); // the last round's "2" started the firmware
        QVERIFY(rig.run(true));
        QVERIFY2(rig.shown().last() == success,
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(rig.shown().last())));
    }
    QCOMPARE(rig.updated.count(), 30);
    QCOMPARE(rig.sim.uploadsCompleted(), 30);
}

// While one update runs, a second one (of any controller) is refused with a
// message: it would take over the running one's port and target.
void TestLocalUpdate::secondUpdateRefused()
{
    LocalRig rig(inBootloader());
    QVERIFY(rig.useFile(everyByteValue(200)));
    rig.choosePort(rig.sim.slavePath());
    FWUpdater other(&rig.pm, nullptr, nullptr);
    other.portPath = QStringLiteral("/dev/null");
    QSignalSpy otherAnnounced(&other, &FWUpdater::aboutToUpdateLocalNodeFirmware);
    MessageBoxAnswerer boxes;

    QVERIFY(rig.updater.startLocalUpdate(true));
    QVERIFY(FWUpdater::anyUpdateRunning());
    // The user pressed "OK" on the progress dialog: it hides, the update goes on.
    QTRY_VERIFY_WITH_TIMEOUT(rig.updater.progress()->isVisible(), 20000);
    rig.updater.progress()->cancel();
    QVERIFY(!other.startLocalUpdate(true));
    // While the second refusal is open the update moves its bar (the first
    // block is on its way): the box stays the window the user can reach.
    bool boxOnTop = false;
    boxes.whileNextBoxOpen([&rig, &boxOnTop]() {
        QWidget* box = QApplication::activeModalWidget();
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.sim.waitForRequest(
                [](const SimRequest& r) { return r.kind == SimRequest::XModemBlock; }, 0),
            20000);
        QTest::qWait(50); // the values the thread sent before the block arrive
        boxOnTop = QApplication::activeModalWidget() == box;
    });
    QVERIFY(!rig.updater.startLocalUpdate(true));
    QCOMPARE(boxes.texts(),
             QStringList({"A firmware update is running. Please wait for it to end.",
                          "A firmware update is running. Please wait for it to end."}));
    QVERIFY2(boxOnTop, "the progress dialog came back over the box");
    QCOMPARE(otherAnnounced.count(), 0);
    QVERIFY2(waitUntil([&rig]() { return !rig.updater.updateRunning(); }, 60000),
             notEndedWithin(60000).constData());
    QCOMPARE(rig.shown().last(), success);
    QVERIFY(!rig.updater.progress()->isVisible());
    QVERIFY(!FWUpdater::anyUpdateRunning());
}

void TestLocalUpdate::unusableFileRefused_data()
{
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<QString>("kind"); // "empty", "directory", "missing" or a size in bytes
    QTest::addColumn<QString>("text"); // %1: the file's name
    const QString empty = "The firmware file %1 is empty. Nothing was sent to the node.";
    const QString unreadable = "The firmware file %1 cannot be read (%2). Nothing was sent to "
                               "the node.";
    const QString tooLong = "The firmware file %1 is %2 bytes long: no module takes more than "
                            "1048576 bytes. Nothing was sent to the node.";
    for (bool recovery : {false, true}) {
        const char* entry = recovery ? "Firmware Recovery..." : "FW Upload on the local node";
        QTest::addRow("%s, empty file", entry) << recovery << "empty" << empty;
        QTest::addRow("%s, a directory", entry)
            << recovery << "directory" << unreadable.arg("%1", "Is a directory");
        QTest::addRow("%s, no such file", entry)
            << recovery << "missing" << unreadable.arg("%1", "No such file or directory");
        QTest::addRow("%s, one byte more than a module takes", entry)
            << recovery << "1048577" << tooLong.arg("%1", "1048577");
        QTest::addRow("%s, 2 GiB and one byte", entry)
            << recovery << "2147483649" << tooLong.arg("%1", "2147483649");
    }
}

// A file that gives nothing to send, or more than any module takes, is
// refused with a box and an error line before any module hears anything: no
// "%P" on the open link, no bootloader probe, the port left as it was. (A
// directory in the file's place fails as a file without read permission
// would, also for root.)
void TestLocalUpdate::unusableFileRefused()
{
    QFETCH(bool, recovery);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    LocalRig rig(recovery ? inBootloader() : SimConfig());
    rig.updater.firmwareFileName = rig.files.filePath(QStringLiteral("image.ebl"));
    if (kind == QLatin1String("empty"))
        QVERIFY(rig.useFile(QByteArray()));
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir(rig.files.path()).mkdir(QStringLiteral("image.ebl")));
    else if (kind.toLongLong() > 0) // sparse: it costs no disk
        QVERIFY(rig.useFile(QByteArray()) &&
                QFile(rig.updater.firmwareFileName).resize(kind.toLongLong()));
    rig.choosePort(rig.sim.slavePath());
    if (!recovery)
        QVERIFY(rig.openLink(false));
    QSignalSpy announced(&rig.updater, &FWUpdater::aboutToUpdateLocalNodeFirmware);
    MessageBoxAnswerer boxes;
    coretest::LogCapture log;

    QVERIFY(!rig.updater.startLocalUpdate(recovery));

    text = text.arg(rig.updater.firmwareFileName);
    QCOMPARE(boxes.texts(), QStringList({text}));
    QCOMPARE(log.messages().filter(text).size(), 1);
    QCOMPARE(announced.count(), 0);
    QVERIFY(!rig.updater.localThread()->isRunning());
    QVERIFY(!FWUpdater::anyUpdateRunning());
    QTest::qWait(300);
    QCOMPARE(rig.sim.requestCount(), 0);
    QCOMPARE(rig.pm.port->isOpen(), !recovery);
    QVERIFY(!rig.pm.imUpdatingFirmware);
}

void TestLocalUpdate::fileChangedAfterTheStart_data()
{
    QTest::addColumn<FileChange>("change");
    QTest::addColumn<int>("atWait"); // the n-th bootloader wait of the run (1: the first probe)
    for (const auto& change : fileChanges()) {
        QTest::newRow(change.first) << change.second << 1;
        // During the upload, while a read buffer could still hold the file's first 16 KiB.
        if (qstrcmp(change.first, "cut to 1000 bytes") == 0)
            QTest::newRow("cut to 1000 bytes at block 10") << change.second << 12;
    }
}

// The bytes sent are the file as it was when the update started, whatever
// becomes of the file on disk after that.
void TestLocalUpdate::fileChangedAfterTheStart()
{
    QFETCH(FileChange, change);
    QFETCH(int, atWait);
    LocalRig rig(inBootloader());
    const QByteArray file = everyByteValue(150 * 128 - 7);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath());
    const QString fileName = rig.updater.firmwareFileName;
    // Counted in the update thread, read once it ended.
    std::atomic<int> waits{0};
    rig.updater.localThread()->betweenWriteAndWait = [&waits, atWait, change, fileName]() {
        if (++waits == atWait)
            change(fileName);
    };

    QVERIFY(rig.run(true));

    QCOMPARE(rig.shown().last(), success);
    QVERIFY2(waits.load() >= atWait, "the file was not changed during the upload");
    QVERIFY2(rig.sim.receivedImage() == padded(file),
             qPrintable(QStringLiteral("the module holds %1 bytes, not the %2 of the file")
                            .arg(rig.sim.receivedImage().size())
                            .arg(padded(file).size())));
    QCOMPARE(rig.maximum(), file.size());
    QCOMPARE(rig.updated.count(), 1);
}

// A controller destroyed while its thread runs (its owner closes) first
// stops the thread and waits for it: the thread never outlives what it uses.
void TestLocalUpdate::controllerDestroyedWhileItsUpdateRuns()
{
    LocalRig rig(inBootloader());
    rig.sim.changeBootloaderFaults([](SimBootloaderFaults& f) { f.promptFromAttempt = 0; });
    auto* other = new FWUpdater(&rig.pm, nullptr, nullptr);
    other->firmwareFileName = rig.files.filePath(QStringLiteral("image.ebl"));
    QVERIFY(writeFile(other->firmwareFileName, everyByteValue(200)));
    choosePort(*other, rig.sim.slavePath());
    QPointer<LocalNodeFirmwareUpdater> thread = other->localThread();
    QVERIFY(other->startLocalUpdate(true));
    // In the middle of the probes that the bootloader never answers.
    QVERIFY(rig.sim.waitForReceived(QByteArray(30, '\r'), 20000));
    QVERIFY(thread->isRunning());

    delete other;

    QVERIFY(thread.isNull());
    QVERIFY(!FWUpdater::anyUpdateRunning());
    QVERIFY(!rig.pm.imUpdatingFirmware);
    QVERIFY(rig.linkThreadsStopped());
}

QV_TEST_MAIN_SHARDED(TestLocalUpdate)
#include "tst_local_update.moc"
