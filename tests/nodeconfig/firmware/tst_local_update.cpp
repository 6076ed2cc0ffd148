// The local firmware upload against the simulated bootloader on a
// pseudo-terminal: the regular upload and the recovery, every failure of the
// bootloader dialogue, and the refusal of a second update.
#include "FirmwareTestUtil.h"
#include "app/portpage/MessageBoxAnswerer.h"
#include "core/testutil/CoreTestUtil.h"

#include <QProgressDialog>
#include <QtTest>

using SimFault = std::function<void(qvsim::SimulatedModule&)>;
Q_DECLARE_METATYPE(SimFault)

using namespace qvsim;
using namespace fwtest;

namespace
{

const QString success = QStringLiteral("Firmware update successfully completed.");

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
    void recoveryOnAPortThatDoesNotOpen();
    void recoveryRepeatedAgainstAnAtOnceBootloader();
    void secondUpdateRefused();
    void unusableFileRefused_data();
    void unusableFileRefused();
    void fileRemovedAfterTheStart();
    void controllerDestroyedWhileItsUpdateRuns();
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
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QString>("lastLine");
    using F = std::function<void(SimulatedModule&)>;
    auto faults = [](std::function<void(SimBootloaderFaults&)> change) {
        return F([change](SimulatedModule& sim) { sim.changeBootloaderFaults(change); });
    };

    QTest::newRow("prompt only at the fourth probe")
        << faults([](SimBootloaderFaults& f) { f.promptFromAttempt = 4; }) << 200 << success;
    QTest::newRow("prompt never") << faults([](SimBootloaderFaults& f) { f.promptFromAttempt = 0; })
                                  << 200 << "Cannot invoke bootloader. Please try again";
    QTest::newRow("no C and NAK") << F([](SimulatedModule& sim) {
        sim.setUploadStartSequence(QByteArray());
    }) << 200 << "Cannot start FW upload. Please try again";
    QTest::newRow("NAK of block 2")
        << F([](SimulatedModule& sim) { sim.refuseBlocks({2}); }) << 400
        << "Ack not received, cannot complete FW upload. Please try again";
    QTest::newRow("ACK of block 2 dropped")
        << faults([](SimBootloaderFaults& f) { f.dropAckOf = {2}; }) << 400
        << "Ack not received, cannot complete FW upload. Please try again";
    QTest::newRow("C before the ACK of block 1")
        << faults([](SimBootloaderFaults& f) { f.cBeforeAckOf = {1}; }) << 400 << success;
    QTest::newRow("no Serial upload complete")
        << faults([](SimBootloaderFaults& f) { f.uploadCompleteSilent = true; }) << 200
        << "Firmware update failed. Please try again";
    QTest::newRow("no prompt after the upload")
        << faults([](SimBootloaderFaults& f) { f.noPromptAfterUpload = true; }) << 200
        << "Cannot invoke bootloader. Please unplug the node and plug it again";
    QTest::newRow("no 2") << faults([](SimBootloaderFaults& f) { f.noRunAnswer = true; }) << 200
                          << "Cannot restart the node. Please unplug the node and plug it again";
}

// Each fault of the bootloader ends the recovery with its own line, no
// success signal, the update flag cleared, the link threads stopped and the
// port closed.
void TestLocalUpdate::failures()
{
    QFETCH(SimFault, fault);
    QFETCH(int, fileSize);
    QFETCH(QString, lastLine);
    LocalRig rig(inBootloader());
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    fault(rig.sim);
    const QByteArray file = everyByteValue(fileSize);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath());

    QVERIFY(rig.run(true));

    QCOMPARE(rig.shown().last(), lastLine);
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
    QTest::addColumn<QList<int>>("refused"); // block indexes the bootloader NAKs
    QTest::addColumn<int>("ackDelayMs");     // the stray ACK after each NAK
    QTest::addColumn<QList<int>>("sent");
    const QList<int> all{1, 2, 3, 4};
    QTest::newRow("last block NAK, stray ACK at once") << QList<int>{4} << 0 << all;
    QTest::newRow("last block NAK, stray ACK 300 ms later") << QList<int>{4} << 300 << all;
    QTest::newRow("NAK and ACK on every block") << all << 0 << QList<int>{1};
}

// A block the bootloader refused fails the upload, whatever comes after the
// NAK: no block is sent again, none after it, and nothing reports success.
void TestLocalUpdate::refusedBlockFails()
{
    QFETCH(QList<int>, refused);
    QFETCH(int, ackDelayMs);
    QFETCH(QList<int>, sent);
    LocalRig rig(inBootloader());
    QVERIFY2(rig.sim.isValid(), qPrintable(rig.sim.errorString()));
    rig.sim.refuseBlocks(QSet<int>(refused.begin(), refused.end()));
    rig.sim.changeBootloaderFaults([ackDelayMs](SimBootloaderFaults& f) {
        f.afterNak = QByteArray(1, '\x06');
        f.afterNakDelayMs = ackDelayMs;
    });
    const QByteArray file = everyByteValue(4 * 128);
    QVERIFY(rig.useFile(file));
    rig.choosePort(rig.sim.slavePath());

    QVERIFY(rig.run(true));

    QCOMPARE(rig.shown().last(),
             QStringLiteral("Ack not received, cannot complete FW upload. Please try again"));
    QCOMPARE(blockNumbersSent(rig.sim), sent);
    QCOMPARE(rig.updated.count(), 0);
    QCOMPARE(rig.sim.uploadsCompleted(), 0);
    QVERIFY(!rig.pm.imUpdatingFirmware);
    QVERIFY(!rig.pm.port->isOpen());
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
    QTest::addColumn<QString>("kind"); // "empty", "directory" or "missing"
    QTest::addColumn<QString>("text"); // %1: the file's name
    const QString empty = "The firmware file %1 is empty. Nothing was sent to the node.";
    const QString unreadable = "The firmware file %1 cannot be read (%2). Nothing was sent to "
                               "the node.";
    for (bool recovery : {false, true}) {
        const char* entry = recovery ? "Firmware Recovery..." : "FW Upload on the local node";
        QTest::addRow("%s, empty file", entry) << recovery << "empty" << empty;
        QTest::addRow("%s, a directory", entry)
            << recovery << "directory" << unreadable.arg("%1", "Is a directory");
        QTest::addRow("%s, no such file", entry)
            << recovery << "missing" << unreadable.arg("%1", "No such file or directory");
    }
}

// A file that gives nothing to send is refused with a box and an error line
// before any module hears anything: no "%P" on the open link, no bootloader
// probe, the port left as it was. (A directory in the file's place fails
// as a file without read permission would, also for root.)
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

// A file removed after it was read at the start fails once the bootloader
// waits for it: the text says where the module is left and what reaches it.
void TestLocalUpdate::fileRemovedAfterTheStart()
{
    LocalRig rig(inBootloader());
    QVERIFY(rig.useFile(everyByteValue(200)));
    rig.choosePort(rig.sim.slavePath());
    const QString fileName = rig.updater.firmwareFileName;
    // At the first bootloader probe, well before the file is opened.
    rig.updater.localThread()->betweenWriteAndWait = [fileName]() { QFile::remove(fileName); };

    QVERIFY(rig.run(true));

    QCOMPARE(rig.shown().last(),
             QStringLiteral("Unable to load firmware file %1 (No such file or directory). The "
                            "module now waits in its bootloader: load a firmware into it with "
                            "File > \"Firmware Recovery...\".")
                 .arg(fileName));
    QVERIFY(rig.sim.inBootloader());
    QCOMPARE(rig.updated.count(), 0);
    QVERIFY(!rig.pm.imUpdatingFirmware);
    QVERIFY(!rig.pm.port->isOpen());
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

QTEST_MAIN(TestLocalUpdate)
#include "tst_local_update.moc"
