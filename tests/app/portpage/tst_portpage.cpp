// The port page against the real port manager and the simulated module on a
// pseudo-terminal: questions and their flags, the notices of the open road,
// a port that cannot be opened, the device list and the choice of a device,
// and the send queue that a newly opened port starts with.
#include "MessageBoxAnswerer.h"
#include "SimulatedModule.h"

#include "app/CurrentConnectionStatusWidget.h"
#include "app/MainPageWidget.h"
#include "core/config/Globals.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/GenericPort.h"
#include "link/LocalDeviceInitializer.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"
#include "link/PortWriterThread.h"
#include "link/SerialPort.h"
#include "shell/PortParameterWidget.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <cstring>

using namespace qvsim;
using Button = QMessageBox::StandardButton;

namespace
{
const QString Ask = "This will stop any ongoing operation. Are you sure?";
const QString HardwareNotice =
    "You chose hardware flow control. Make sure that CTS and RTS signals are enabled on Xbee "
    "device. Otherwise, you won't be able to communicate with it.";
const QString NoFlowNotice = "You chose to disable flow control. Consider enabling software flow "
                             "control to avoid Xbee device congestion.";
const QString ParityNotice =
    "You modified serial parity from default value. Make sure that the same parity is set on "
    "Xbee device. Otherwise, you won't be able to communicate with it.";

// A port page whose port list holds one link to the simulated module.
struct Fixture {
    Fixture()
    {
        SimConfig cfg;
        cfg.escaped = false;
        sim = std::make_unique<SimulatedModule>(cfg);
        portPath = ports.filePath("ttyUSB0");
        ok = sim->isValid() && sim->createSymlink(portPath);
        static_cast<SerialPort*>(pm.port)->setPortSearch({ports.path()}, {"ttyUSB*"});
        page = std::make_unique<MainPageWidget>(&pm, nullptr, nullptr);
        page->resize(900, 600);
        page->show(); // the first show fills the port list
        ok = ok && page->parameters()->currentPort() == portPath;
    }
    ~Fixture()
    {
        page.reset();
        pm.stopThreads();
        pm.port->closePort();
    }
    bool threadsRunning() const
    {
        return pm.readerThread->isRunning() || pm.writerThread->isRunning();
    }
    void listDevice(const QByteArray& address64, const QByteArray& VR = "21a7",
                    const QString& speed = "115200")
    {
        emit pm.deviceFound(portPath, speed, "Software", "7", "Odd", "2", address64, "NODE", VR,
                            "194b", false);
    }
    void click(int row)
    {
        QListWidget* list = page->devices();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(row)).center());
    }

    QTemporaryDir ports;
    QString portPath;
    PortManager pm{0, true};
    std::unique_ptr<SimulatedModule> sim;
    std::unique_ptr<MainPageWidget> page;
    MessageBoxAnswerer boxes;
    bool ok = false;
};
} // namespace

class TestPortPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void openRoadNotices_data();
    void openRoadNotices();
    void answersAndFlags();
    void portThatCannotBeOpened();
    void deviceListAndChoice();
    void listEmptiedWhileAsking();
    void newPortStartsWithEmptyQueue();
    void reopenWhileProbing();
    void announcementOfAnEarlierOpening();
    void noModuleAnswered_data();
    void noModuleAnswered();
    void moduleInItsBootloader_data();
    void moduleInItsBootloader();

private:
    QTemporaryDir emptyConf;
};

void TestPortPage::initTestCase()
{
    portManagerConfigurationDirectory = emptyConf.path();
    packetCollectionsConfigurationDirectory = emptyConf.path();
}

void TestPortPage::openRoadNotices_data()
{
    QTest::addColumn<QString>("flowControl");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QStringList>("notices");
    QTest::newRow("software, no parity") << "Software"
                                         << "None" << QStringList();
    QTest::newRow("hardware, even") << "Hardware"
                                    << "Even" << QStringList{HardwareNotice, ParityNotice};
    QTest::newRow("none, no parity") << "None"
                                     << "None" << QStringList{NoFlowNotice};
    QTest::newRow("software, mark") << "Software"
                                    << "Mark" << QStringList{ParityNotice};
}

void TestPortPage::openRoadNotices()
{
    QFETCH(QString, flowControl);
    QFETCH(QString, parity);
    QFETCH(QStringList, notices);
    Fixture f;
    QVERIFY(f.ok);
    f.page->parameters()->setCurrentFlowControl(flowControl);
    f.page->parameters()->setCurrentParity(parity);
    f.page->parameters()->setAPImodeOnly(true);
    QSignalSpy resets(f.page.get(), &MainPageWidget::devicesListReset);
    f.boxes.script({Button::Yes});
    coretest::LogCapture log;
    f.page->openPortButton()->click();
    // No port was open before: nothing to close, so no failed close either.
    QVERIFY(!log.contains("SerialPort - Error Closing Serial Port"));
    QVERIFY(log.contains("SerialPort - Serial Port: " + f.portPath + " successfully opened"));

    QCOMPARE(f.boxes.seen.size(), 1 + notices.size());
    QCOMPARE(f.boxes.seen.at(0).text, QString("Port Opening Requested"));
    QCOMPARE(f.boxes.seen.at(0).informativeText, Ask);
    for (int i = 0; i < notices.size(); ++i) {
        QCOMPARE(f.boxes.seen.at(i + 1).text, QString("Manual Port Opening Requested"));
        QCOMPARE(f.boxes.seen.at(i + 1).informativeText, notices.at(i));
    }
    QCOMPARE(resets.size(), 1);
    QVERIFY(f.pm.readerThread->isRunning());
    QVERIFY(f.pm.writerThread->isRunning());
    f.pm.sendAtCommand("VR", QByteArray(), true);
    QVERIFY(f.sim->waitForCommand("VR", 5000));
    QCOMPARE(f.pm.port->flowControl, flowControl);
    QCOMPARE(f.pm.port->parity, parity);
    QCOMPARE(f.pm.port->speed, QString("9600"));
}

void TestPortPage::answersAndFlags()
{
    Fixture f;
    QVERIFY(f.ok);
    f.page->parameters()->setCurrentFlowControl("Software");
    f.page->parameters()->setAPImodeOnly(true);
    f.listDevice("0013a20040000001");
    QSignalSpy resets(f.page.get(), &MainPageWidget::devicesListReset);

    // No (and closing the box) changes nothing.
    f.boxes.script({Button::No});
    f.page->openPortButton()->click();
    QCOMPARE(resets.size(), 0);
    QCOMPARE(f.page->devices()->count(), 1);
    QVERIFY(!f.threadsRunning());

    // Yes to All on the open question also covers the close question.
    f.boxes.clear();
    f.boxes.script({Button::YesToAll});
    f.page->openPortButton()->click();
    QVERIFY(!f.page->asksOnPortOpenClose());
    QVERIFY(f.page->asksOnDeviceChange());
    QVERIFY(f.page->asksOnScan());
    QCOMPARE(f.page->devices()->count(), 0);
    QVERIFY(f.threadsRunning());
    f.page->closePortButton()->click();
    f.page->openPortButton()->click();
    QCOMPARE(f.boxes.seen.size(), 1);
    QCOMPARE(resets.size(), 3);

    // The device-change question has its own flag.
    f.listDevice("0013a20040000001");
    QSignalSpy chosen(f.page.get(), &MainPageWidget::masterNodeChanged);
    f.boxes.script({Button::YesToAll});
    f.click(0);
    QCOMPARE(f.boxes.seen.size(), 2);
    QCOMPARE(f.boxes.seen.at(1).text, QString("Device Changing Requested"));
    QCOMPARE(chosen.size(), 1);
    f.click(0); // asked no more, chosen again
    QCOMPARE(f.boxes.seen.size(), 2);
    QCOMPARE(chosen.size(), 2);

    // The scan question too; the scan button is what the main window disables.
    f.page->setAutoScanEnabled(false);
    QVERIFY(!f.page->autoScanButton()->isEnabled());
    QVERIFY(f.page->asksOnScan());
    f.page->closePortButton()->click();
    QVERIFY(!f.threadsRunning());
}

void TestPortPage::portThatCannotBeOpened()
{
    Fixture f;
    QVERIFY(f.ok);
    f.page->parameters()->setCurrentFlowControl("Software");
    // The port is listed, then goes away before it is opened.
    QVERIFY(QFile::remove(f.portPath));
    f.boxes.script({Button::Yes});
    f.page->openPortButton()->click();
    // The notice says why, below the usual line.
    QCOMPARE(f.boxes.informativeTexts().last(),
             QString("Unable to open port %1\n%2").arg(f.portPath, ::strerror(ENOENT)));
    QVERIFY(!f.threadsRunning());

    // Close Port still asks, empties the list and closes.
    f.listDevice("0013a20040000001");
    f.boxes.clear();
    f.boxes.script({Button::Yes});
    f.page->closePortButton()->click();
    QCOMPARE(f.boxes.texts(), QStringList{"Port Closing Requested"});
    QCOMPARE(f.page->devices()->count(), 0);
    QVERIFY(!f.threadsRunning());

    // Without any port to choose, opening says so and does nothing more.
    f.page->parameters()->updatePortsInCombo();
    QVERIFY(!f.page->openPortButton()->isEnabled());
    f.boxes.clear();
    f.boxes.script({Button::Yes});
    QMetaObject::invokeMethod(f.page.get(), "openPortButtonPressed");
    QCOMPARE(f.boxes.informativeTexts().last(), QString("Please select a port if available"));
    QVERIFY(!f.threadsRunning());
}

void TestPortPage::deviceListAndChoice()
{
    Fixture f;
    QVERIFY(f.ok);
    // A firmware the catalogue does not know, and an address with markup in it.
    f.listDevice("0013a200<b>4000</b>", "ffff", "57600");
    f.listDevice(QByteArray("0013a20040000002\0junk", 21));
    QListWidget* list = f.page->devices();
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(),
             QString(" - Port: %1 - 64 bit address: 0013a200<b>4000</b>").arg(f.portPath));
    QVERIFY(list->item(1)->text().endsWith("64 bit address: 0013a20040000002"));
    auto* item = static_cast<DeviceWidgetItem*>(list->item(1));
    QCOMPARE(item->address64, QByteArray("0013a20040000002\0junk", 21));
    QCOMPARE(item->NI, QByteArray("NODE"));
    QCOMPARE(f.page->deviceInfo()->toPlainText(), QString());

    QSignalSpy chosen(f.page.get(), &MainPageWidget::masterNodeChanged);
    // The panel follows the device once masterNodeChanged has been handled.
    QString speedWhileChanging;
    connect(f.page.get(), &MainPageWidget::masterNodeChanged, this,
            [&] { speedWhileChanging = f.page->parameters()->currentBaudRate(); });
    f.boxes.script({Button::Yes});
    f.click(0);
    QCOMPARE(speedWhileChanging, QString("9600"));
    QCOMPARE(f.boxes.texts(), QStringList{"Device Changing Requested"});
    QCOMPARE(chosen.size(), 1);
    const QList<QVariant> args = chosen.at(0);
    QCOMPARE(args.at(0).toString(), f.portPath);
    QCOMPARE(args.at(1).toString(), QString("57600"));
    QCOMPARE(args.at(6).toByteArray(), QByteArray("0013a200<b>4000</b>"));
    QCOMPARE(args.at(7).toByteArray(), QByteArray("NODE"));
    QCOMPARE(args.at(10).toBool(), false);
    // The panel follows the chosen device.
    PortParameterWidget* panel = f.page->parameters();
    QCOMPARE(panel->currentBaudRate(), QString("57600"));
    QCOMPARE(panel->currentFlowControl(), QString("Software"));
    QCOMPARE(panel->currentDataBits(), QString("7"));
    QCOMPARE(panel->currentParity(), QString("Odd"));
    QCOMPARE(panel->currentStopBits(), QString("2"));
    // The module's texts are shown as text, never as markup.
    const QString info = f.page->deviceInfo()->toPlainText();
    QVERIFY2(info.contains("64-bit address: 0013a200<b>4000</b>"), qPrintable(info));
    QVERIFY(info.contains("(Version: ffff)"));
    QVERIFY(info.contains("Port Path: " + f.portPath));
    QVERIFY(info.contains("Interface parameters: 7-Odd-2"));
    QVERIFY(!info.contains("NODE"));
    // Even in a low window the box shows its lines whole, without a scroll bar.
    f.page->resize(900, 420);
    QTRY_VERIFY2_WITH_TIMEOUT(
        f.page->deviceInfo()->verticalScrollBar()->maximum() == 0,
        qPrintable(QStringLiteral("the module box kept a scroll bar up to %1")
                       .arg(f.page->deviceInfo()->verticalScrollBar()->maximum())),
        10000);
    // The status bar shows the same module text as text.
    CurrentConnectionStatusWidget status;
    connect(f.page.get(), &MainPageWidget::masterNodeChanged, &status,
            &CurrentConnectionStatusWidget::setCurrentLocalNode);
    f.boxes.script({Button::Yes});
    f.click(0);
    QCOMPARE(status.localLabel()->text(), "Local node: " + list->item(0)->text());
    QCOMPARE(status.localLabel()->textFormat(), Qt::PlainText);

    // The chosen device again: asked again, chosen again (or not, on No).
    QCOMPARE(chosen.size(), 2);
    f.boxes.script({Button::No});
    f.click(0);
    QCOMPARE(chosen.size(), 2);
    f.boxes.script({Button::Yes});
    f.click(1);
    QCOMPARE(chosen.size(), 3);
    QVERIFY(f.page->deviceInfo()->toPlainText().contains("64-bit address: 0013a20040000002"));

    f.page->reset();
    QCOMPARE(list->count(), 0);
    QCOMPARE(f.page->deviceInfo()->toPlainText(), QString());
}

void TestPortPage::listEmptiedWhileAsking()
{
    Fixture f;
    QVERIFY(f.ok);
    f.listDevice("0013a20040000001");
    f.listDevice("0013a20040000002");
    QSignalSpy chosen(f.page.get(), &MainPageWidget::masterNodeChanged);
    // While the question is open a port error empties the list (and the probe
    // of a new port lists another module).
    f.boxes.whileNextBoxOpen([&] {
        f.page->reset();
        f.listDevice("0013a20040000003");
    });
    f.boxes.script({Button::Yes});
    f.click(1);
    QCOMPARE(f.boxes.texts(), QStringList{"Device Changing Requested"});
    QCOMPARE(chosen.size(), 0);
    QCOMPARE(f.page->deviceInfo()->toPlainText(), QString());
    QCOMPARE(f.page->devices()->count(), 1);
    QCOMPARE(f.page->parameters()->currentBaudRate(), QString("9600"));

    // The list as it is now still works.
    f.boxes.script({Button::Yes});
    f.click(0);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.at(0).at(6).toByteArray(), QByteArray("0013a20040000003"));
    QVERIFY(f.page->deviceInfo()->toPlainText().contains("0013a20040000003"));
}

void TestPortPage::newPortStartsWithEmptyQueue()
{
    Fixture f;
    QVERIFY(f.ok);
    f.page->parameters()->setCurrentFlowControl("Software");
    f.page->parameters()->setAPImodeOnly(true);
    // Queued while no link runs: meant for no port.
    f.pm.sendAtCommand("D5", QByteArray(1, '\x04'), true);
    f.boxes.script({Button::Yes});
    f.page->openPortButton()->click();
    QVERIFY(f.threadsRunning());
    f.pm.sendAtCommand("D6", QByteArray(), true);
    // The writer sends in order: had D5 been kept, it would have gone first.
    QVERIFY(f.sim->waitForCommand("D6", 5000));
    for (const SimRequest& r : f.sim->requests())
        QVERIFY(r.command != "D5");
}

void TestPortPage::reopenWhileProbing()
{
    Fixture f;
    QVERIFY(f.ok);
    f.page->parameters()->setCurrentFlowControl("Software");
    f.page->parameters()->setAPImodeOnly(true);
    // The module does not answer the first probe...
    f.sim->setMute(true);
    f.boxes.script({Button::YesToAll});
    f.page->openPortButton()->click();
    QVERIFY(f.sim->waitForCommand("VR", 5000));
    QVERIFY(f.pm.localDeviceInitializer->isRunning());
    // ...and answers once the port is opened again: the new opening has a probe of its own.
    f.sim->setMute(false);
    const int from = f.sim->requestCount();
    f.page->openPortButton()->click();
    QVERIFY(f.sim->waitForCommand("VR", 5000, nullptr, from));
    QTRY_COMPARE_WITH_TIMEOUT(f.page->devices()->count(), 1, 10000);
    QCOMPARE(static_cast<DeviceWidgetItem*>(f.page->devices()->item(0))->NI,
             f.sim->config().local.ni);

    // Closing ends a probe at work too.
    f.sim->setMute(true);
    f.page->openPortButton()->click();
    QTRY_VERIFY2_WITH_TIMEOUT(f.pm.localDeviceInitializer->isRunning(),
                              "the opening did not start the probe", 20000);
    f.page->closePortButton()->click();
    QVERIFY(!f.pm.localDeviceInitializer->isRunning());
    QVERIFY(!f.threadsRunning());
}

// The user opens the port again while the probe of the earlier opening is at
// work; that probe finds the module while a notice of the new opening is
// open. The list shows what the new opening found, once.
void TestPortPage::announcementOfAnEarlierOpening()
{
    Fixture f;
    QVERIFY(f.ok);
    f.page->parameters()->setCurrentFlowControl("Hardware");
    f.page->parameters()->setAPImodeOnly(true);
    f.sim->setAnswerDelayMs(300); // the probe takes a while
    f.boxes.script({Button::YesToAll, Button::Ok});
    f.page->openPortButton()->click();
    QTRY_VERIFY2_WITH_TIMEOUT(f.pm.localDeviceInitializer->isRunning(),
                              "the opening did not start the probe", 20000);

    f.boxes.script({Button::Ok});
    f.boxes.whileNextBoxOpen([&] {
        QTRY_VERIFY_WITH_TIMEOUT(f.pm.localDeviceInitializer->isFinished(), 10000);
        QCoreApplication::sendPostedEvents(); // its announcement, while the notice is open
    });
    f.page->openPortButton()->click();
    QCOMPARE(f.boxes.texts().last(), QString("Manual Port Opening Requested"));
    QTRY_COMPARE_WITH_TIMEOUT(f.page->devices()->count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f.pm.localDeviceInitializer->isFinished(), 10000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.page->devices()->count(), 1);
}

void TestPortPage::noModuleAnswered_data()
{
    QTest::addColumn<bool>("apiOnly");
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<bool>("closeWhileProbing");
    QTest::addColumn<QString>("line"); // first line of the info box; empty: nothing said
    QTest::newRow("API") << true << false << false << false << "at 9600 baud, API";
    QTest::newRow("AT, then API escaped")
        << false << true << false << false << "at 9600 baud, AT command mode and API escaped";
    QTest::newRow("a module answers") << true << false << true << false << "";
    QTest::newRow("closed while probing") << true << false << false << true << "";
}

// Once the probe of an Open Port ends with no module, the page says which
// port, speed and mode it tried and which settings to check.
void TestPortPage::noModuleAnswered()
{
    QFETCH(bool, apiOnly);
    QFETCH(bool, escaped);
    QFETCH(bool, answers);
    QFETCH(bool, closeWhileProbing);
    QFETCH(QString, line);
    Fixture f;
    QVERIFY(f.ok);
    f.sim->setMute(!answers);
    f.page->parameters()->setAPImodeOnly(apiOnly);
    f.page->parameters()->escapeCheckBox()->setChecked(escaped);
    f.boxes.script({Button::YesToAll, Button::Ok});
    coretest::LogCapture log;
    f.page->openPortButton()->click();
    QVERIFY(f.sim->waitForCommand("VR", 20000));
    QTextEdit* box = f.page->deviceInfo();
    if (closeWhileProbing) {
        // The muted module keeps the probe waiting for its answer: Close Port
        // ends the probe, and the probe's end is no news for the user, whom
        // nothing was promised (the box and the list are cleared, nothing
        // logged), even once its end is handled.
        QVERIFY2(f.pm.localDeviceInitializer->isRunning(), "the probe ended before Close Port");
        f.page->closePortButton()->click();
        QVERIFY2(f.pm.localDeviceInitializer->isFinished(), "Close Port left the probe running");
        QCoreApplication::sendPostedEvents(f.page.get(), QEvent::MetaCall);
        QCOMPARE(f.page->devices()->count(), 0);
        QCOMPARE(box->toPlainText(), QString());
        for (const QString& message : log.messages())
            QVERIFY2(!message.contains("No module answered"), qPrintable(message));
        return;
    }
    if (!line.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(box->toPlainText().section('\n', 0, 0),
                                  "No module answered on " + f.portPath + " " + line, 30000);
        QVERIFY(box->toPlainText().contains("\"Baud Rate\""));
        QVERIFY(log.contains("MainPageWidget - No module answered on " + f.portPath + " " + line));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(f.pm.localDeviceInitializer->isFinished(), 30000);
    // Its end is announced through the event loop, posted before it finished.
    QCoreApplication::sendPostedEvents(f.page.get(), QEvent::MetaCall);
    QCOMPARE(f.page->devices()->count(), answers ? 1 : 0);
    QVERIFY(box->toPlainText().isEmpty());
}

void TestPortPage::moduleInItsBootloader_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QStringList>("text"); // the info box's lines
    const QString recovery = "File > \"Firmware Recovery...\"";
    QTest::newRow("the bootloader's speed")
        << "115200"
        << QStringList{"The module on {port} waits in its bootloader: load its firmware with " +
                           recovery + ".",
                       "It answered at 115200 baud with the bootloader's prompt; no firmware "
                       "runs on it to answer anything else."};
    QTest::newRow("another speed")
        << "9600"
        << QStringList{"No module answered on {port} at 9600 baud, AT command mode and API",
                       "Check that \"Baud Rate\" matches the module's BD and \"Escape\" its AP "
                       "(2: escaped).",
                       "A module that a failed firmware update left in its bootloader answers "
                       "only at 115200 baud: open the port at that speed to see it, recover it "
                       "with " +
                           recovery + "."};
}

// A module left in its bootloader by a failed update, met again at Open Port:
// at the bootloader's speed the page says so and names the recovery; at
// another one nothing readable comes back, and the page says where such a
// module answers. The box's first line goes to the message log.
void TestPortPage::moduleInItsBootloader()
{
    QFETCH(QString, speed);
    QFETCH(QStringList, text);
    Fixture f;
    QVERIFY(f.ok);
    f.sim->setBootloaderBaudRate(115200);
    f.sim->enterBootloader();
    f.page->parameters()->setCurrentBaudRate(speed);
    QCOMPARE(f.page->parameters()->currentBaudRate(), speed);
    f.boxes.script({Button::YesToAll, Button::Ok});
    coretest::LogCapture log;
    text.replaceInStrings("{port}", f.portPath);

    f.page->openPortButton()->click();

    QTRY_COMPARE_WITH_TIMEOUT(f.page->deviceInfo()->toPlainText(), text.join('\n'), 30000);
    QCOMPARE(f.page->devices()->count(), 0);
    QVERIFY2(log.contains("MainPageWidget - " + text.first()),
             qPrintable(log.messages().join('\n')));
    QVERIFY(f.sim->inBootloader());
}

QTEST_MAIN(TestPortPage)
#include "tst_portpage.moc"
