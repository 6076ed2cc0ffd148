// File > "Firmware Recovery..." through the real dialogs of the main window
// (confirmation, port dialog, file dialog), driven through the active modal
// widget, against the simulated bootloader; then an update that runs while
// the user presses Open Port and closes the window.
#include "FirmwareTestUtil.h"
#include "app/mainroad/RoadFixture.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "nodeconfig/FWUpdatePortParametersDialog.h"

#include <QAction>
#include <QFileDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

using namespace qvsim;

namespace
{

// Handles the port and file dialogs when they become the active modal
// widget; the message boxes are left to MessageBoxAnswerer.
class DialogDriver : public QObject
{
public:
    DialogDriver(QString port, QString file) : port(std::move(port)), file(std::move(file))
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, &DialogDriver::look);
        timer.start();
    }
    bool uploadWasEnabled = false;
    QString portDialogTitle;
    QString fileFilter;

private:
    void look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == handled || !modal->isVisible())
            return;
        if (auto* dialog = qobject_cast<FWUpdatePortParametersDialog*>(modal)) {
            handled = modal;
            portDialogTitle = dialog->windowTitle();
            dialog->parameters()->setCurrentPort(port);
            uploadWasEnabled = dialog->upload()->isEnabled();
            QTest::mouseClick(dialog->upload(), Qt::LeftButton);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            handled = modal;
            fileFilter = dialog->nameFilters().join(";;");
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept();
        }
    }
    QString port, file;
    QTimer timer;
    QPointer<QWidget> handled;
};

SimConfig inBootloader()
{
    SimConfig cfg;
    cfg.startInBootloader = true;
    return cfg;
}

// Starts a recovery through the menu and its dialogs, of a file of `size`
// bytes whose block `lostAck` the bootloader never acknowledges; true once
// the update runs.
bool startRecoveryLosingAck(Road& road, const QString& file, int size, int lostAck)
{
    road.sim->changeBootloaderFaults(
        [lostAck](SimBootloaderFaults& f) { f.dropAckOf = {lostAck}; });
    if (!fwtest::writeFile(file, fwtest::everyByteValue(size)))
        return false;
    DialogDriver driver(road.portPath, file);
    road.boxes.script({QMessageBox::Yes});
    road.window->recoveryAction()->trigger();
    return FWUpdater::anyUpdateRunning();
}

const QString runningRefusal =
    QStringLiteral("A firmware update is running. Please wait for it to end.");

} // namespace

class TestRecoveryDialogs : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
private slots:
    void initTestCase() { QVERIFY(startFromConfiguration(QV_TEST_CONF_DIR, home.path())); }
    void progressDialogStaysHidden();
    void recoveryThroughTheMenu();
    void hangUpDuringTheUpload();
    void closingDuringAnUpdate();
};

// Qt 5 would show the progress dialog by itself shortly after it is built.
void TestRecoveryDialogs::progressDialogStaysHidden()
{
    Road road(inBootloader(), 0);
    QTest::qWait(4500); // Qt starts its force-show timer with 4 s
    QVERIFY(!road.window->recoveryUpdater()->progress()->isVisible());
}

void TestRecoveryDialogs::recoveryThroughTheMenu()
{
    Road road(inBootloader(), 0);
    QVERIFY(road.ok);
    coretest::LogCapture log;
    const QByteArray image = fwtest::everyByteValue(700);
    const QString file = home.filePath("recovery.ebl");
    QVERIFY(fwtest::writeFile(file, image));
    DialogDriver driver(road.portPath, file);
    road.boxes.script({QMessageBox::Yes});
    QSignalSpy pageReset(road.page, &MainPageWidget::devicesListReset);

    road.window->recoveryAction()->trigger();
    QVERIFY2(fwtest::waitUntil([]() { return !FWUpdater::anyUpdateRunning(); }, 60000),
             fwtest::notEndedWithin(60000).constData());

    QCOMPARE(road.boxes.texts(), QStringList({"Firmware Recovery Requested"}));
    QCOMPARE(driver.portDialogTitle, QStringLiteral("Firmware Recovery"));
    QVERIFY(driver.uploadWasEnabled);
    QCOMPARE(driver.fileFilter, QStringLiteral("Firmware Files (*.ebl);;All Files (*)"));
    QCOMPARE(road.sim->receivedImage(), fwtest::padded(image));
    QCOMPARE(road.window->recoveryUpdater()->progress()->labelText(),
             QStringLiteral("Firmware update successfully completed."));
    // The window is back in its initial state, with the port closed, and says so.
    QVERIFY(pageReset.count() >= 1);
    QVERIFY(!road.window->linkManager()->port->isOpen());
    QCOMPARE(road.window->tabs()->currentIndex(), int(MainWindow::PortSetupTab));
    QVERIFY(!road.tabEnabled(MainWindow::NodeSettingsTab));
    QVERIFY(road.window->statusBar()->currentMessage().contains("Open the port again"));
    // A good end logs no error (the port was closed once, not twice).
    for (const QString& line : log.messages())
        QVERIFY2(!line.contains(QLatin1String("Error Closing Serial Port")), qPrintable(line));
}

// The module goes away while a block waits for its ACK: the window shows its
// "Port Error" box, and what stays on the progress dialog is the port's
// error and where the module is left, not a bootloader that did not answer.
void TestRecoveryDialogs::hangUpDuringTheUpload()
{
    Road road(inBootloader(), 0);
    QVERIFY(road.ok);
    coretest::LogCapture log;
    QVERIFY(startRecoveryLosingAck(road, home.filePath("hang-up.ebl"), 600, 2));
    QVERIFY2(fwtest::waitUntil(
                 [&road]() {
                     return road.sim->waitForRequest(
                         [](const SimRequest& r) {
                             return r.kind == SimRequest::XModemBlock && r.blockNumber == 2;
                         },
                         0);
                 },
                 20000),
             "block 2 was not sent within 20 s");

    road.sim->hangUp();

    QVERIFY2(fwtest::waitUntil([]() { return !FWUpdater::anyUpdateRunning(); }, 20000),
             fwtest::notEndedWithin(20000).constData());
    QV_TRY_COMPARE(road.boxes.texts(), QStringList({"Firmware Recovery Requested", "Port Error"}),
                   "the hang-up showed no \"Port Error\" box", 20000);
    const QString error = "Error on port " + road.portPath + ": the device hung up or went away.";
    QCOMPARE(road.window->recoveryUpdater()->progress()->labelText(),
             error + " Firmware update stopped.\nThe module on " + road.portPath +
                 " now waits in its bootloader: load a firmware into it with File > "
                 "\"Firmware Recovery...\" at 115200 baud.");
    QCOMPARE(log.messages().filter(error + " The port was closed.").size(), 1);
    QCOMPARE(log.messages().filter("Ack not received").size(), 0);
}

// While a recovery runs, Open Port, Close Port and a second recovery are refused with a
// message; closing the window asks, then stops the update and waits for it.
void TestRecoveryDialogs::closingDuringAnUpdate()
{
    Road road(inBootloader(), 0);
    QVERIFY(road.ok);
    // Left alone, the update would wait 5 s for the lost ACK of the first block.
    QVERIFY(startRecoveryLosingAck(road, home.filePath("slow.ebl"), 300, 1));
    road.boxes.clear();
    // The user pressed "OK" on the progress dialog: it hides, the update goes on.
    QProgressDialog* progress = road.window->recoveryUpdater()->progress();
    QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), 20000);
    progress->cancel();

    QTest::mouseClick(road.page->openPortButton(), Qt::LeftButton);
    // Close Port may be disabled meanwhile; its slot refuses all the same.
    QVERIFY(QMetaObject::invokeMethod(road.page, "closePortButtonPressed"));
    road.window->recoveryAction()->trigger();
    QCOMPARE(road.boxes.texts(), QStringList({runningRefusal, runningRefusal, runningRefusal}));
    QVERIFY(FWUpdater::anyUpdateRunning());

    // No to the update question keeps the window and the update.
    road.boxes.clear();
    road.boxes.script({QMessageBox::Yes, QMessageBox::No});
    QVERIFY(!road.window->close());
    QCOMPARE(road.boxes.texts(),
             QStringList({"Do you really want to quit?", "A firmware update is running."}));
    QVERIFY(road.window->recoveryUpdater()->localThread()->isRunning());

    // (the event loop must run meanwhile: it runs the bootloader line matcher)
    QTRY_VERIFY_WITH_TIMEOUT(
        road.sim->waitForRequest(
            [](const SimRequest& r) { return r.kind == SimRequest::XModemBlock; }, 0),
        10000);
    road.boxes.script({QMessageBox::Yes, QMessageBox::Yes});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(road.window->close());
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!road.window->recoveryUpdater()->localThread()->isRunning());
    QVERIFY(!road.window->linkManager()->imUpdatingFirmware);
}

QTEST_MAIN(TestRecoveryDialogs)
#include "tst_recovery_dialogs.moc"
