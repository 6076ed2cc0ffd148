// The port parameter panel, its combo boxes and the port path dialog.
#include "app/PortPathSettingsDialog.h"
#include "core/config/Globals.h"
#include "core/testutil/BoundedWait.h"
#include "link/PortManager.h"
#include "link/SerialPort.h"
#include "shell/PortParameterWidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Exercises the port panel, its combo boxes and the path dialog through Qt Test, which runs each
// test slot in turn after initTestCase has redirected the configuration. Tests that need a panel
// build a PortManager first and hand the panel a pointer to it, so the manager has to be declared
// earlier and destroyed later. Ports are faked by links to /dev/null in temporary directories,
// which a search pattern then finds. Global defaults and stored settings are shared by the whole
// process, so the tests that change them put them back.
class TestPortPanel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void comboSelectsByExactText();
    void defaultsSelectedAtConstruction();
    void portListFromSearchDirectory();
    void portComboShowsWholePath();
    void forceApiAnnouncesChangesOnly();
    void pathDialogStoresText();

private:
    // A member rather than a local: the globals keep only its path, and the directory is deleted
    // when this object is destroyed.
    QTemporaryDir emptyConf;
};

void TestPortPanel::initTestCase()
{
    // Set before the first PortManager is built, so the tests look in an empty directory instead
    // of the user's configuration.
    portManagerConfigurationDirectory = emptyConf.path();
    packetCollectionsConfigurationDirectory = emptyConf.path();
    QStandardPaths::setTestModeEnabled(true);
    // A default-constructed QSettings finds its storage by these two names, so they must be set
    // before pathDialogStoresText uses one.
    QCoreApplication::setOrganizationName(QStringLiteral("kestrovane-test"));
    QCoreApplication::setApplicationName(QStringLiteral("port panel test"));
}

void TestPortPanel::comboSelectsByExactText()
{
    SerialParameterComboBox box(nullptr);
    box.addItems({"9600", "19200", "Odd", "odd"});
    // Starting from index 1 makes a wrong fall back to the first item visible as a change to 0.
    box.setCurrentIndex(1);
    box.setCurrentText("115200"); // not listed: unchanged
    QCOMPARE(box.currentIndex(), 1);
    box.setCurrentText("960"); // no prefix match
    QCOMPARE(box.currentIndex(), 1);
    // "Odd" stands before "odd", so a search that ignored case would stop at index 2 instead of 3.
    box.setCurrentText("odd"); // case-sensitive
    QCOMPARE(box.currentIndex(), 3);
    box.setCurrentText("Odd");
    QCOMPARE(box.currentIndex(), 2);
    QVERIFY(!box.isEditable());
}

void TestPortPanel::defaultsSelectedAtConstruction()
{
    PortManager pm(0, true);
    {
        // The inner scope destroys this panel before the globals are changed below; the manager
        // outlives both panels.
        PortParameterWidget panel(&pm, nullptr);
        QCOMPARE(panel.currentPort(), QString());
        QCOMPARE(panel.currentBaudRate(), QString("9600"));
        QCOMPARE(panel.currentFlowControl(), QString("Hardware"));
        QCOMPARE(panel.currentDataBits(), QString("8"));
        QCOMPARE(panel.currentParity(), QString("None"));
        QCOMPARE(panel.currentStopBits(), QString("1"));
        QVERIFY(!panel.apiModeOnly());
        QVERIFY(!panel.apiEscaped());
        QCOMPARE(panel.flowControlCombo()->count(), 3);
        // Checking by index fixes the order of the items, not just their presence.
        QCOMPARE(panel.stopBitsCombo()->itemText(1), QString("1.5"));
    }
    // A default that is not among the items leaves the first item selected;
    // the panel takes the values the globals have when it is built.
    const QString savedSpeed = defaultBaudRate, savedParity = defaultParity;
    defaultBaudRate = "250000";
    defaultParity = "Even";
    PortParameterWidget panel(&pm, nullptr);
    // Restored before the comparisons: a failing QCOMPARE leaves the function at once and would
    // otherwise hand the changed defaults to later tests.
    defaultBaudRate = savedSpeed;
    defaultParity = savedParity;
    // 250000 is not listed, so index 0, "1200", stays selected rather than the usual 9600; "Even"
    // is listed and gets selected.
    QCOMPARE(panel.currentBaudRate(), QString("1200"));
    QCOMPARE(panel.currentParity(), QString("Even"));
}

void TestPortPanel::portListFromSearchDirectory()
{
    QTemporaryDir ports;
    // Only character devices count as ports; /dev/null is one.
    for (const char* name : {"ttyUSB1", "ttyUSB0", "other"})
        QVERIFY(QFile::link("/dev/null", ports.filePath(name)));
    // The name matches ttyUSB* but the entry is a regular file, so it must not be counted as a
    // port.
    QFile plain(ports.filePath("ttyUSB2"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    PortManager pm(0, true);
    // The cast is unchecked and relies on the manager's port being a SerialPort. The search has to
    // be set before the list is filled.
    static_cast<SerialPort*>(pm.port)->setPortSearch({ports.path()}, {"ttyUSB*"});
    PortParameterWidget panel(&pm, nullptr);
    // Attached after construction, so the spy records only the refills triggered below.
    QSignalSpy counts(&panel, &PortParameterWidget::portCountChanged);

    // "Scan" refills on press, not on release.
    QTest::mousePress(panel.rescanButton(), Qt::LeftButton);
    QCOMPARE(counts.size(), 1);
    // Of four entries, "other" fails the name pattern and ttyUSB2 is no device, which leaves
    // ttyUSB0 and ttyUSB1.
    QCOMPARE(counts.at(0).at(0).toInt(), 2);
    QTest::mouseRelease(panel.rescanButton(), Qt::LeftButton);
    QCOMPARE(counts.size(), 1);
    QCOMPARE(panel.portCombo()->count(), 2);
    // ttyUSB0 is current although ttyUSB1 was linked first, so the list does not follow the order
    // of creation.
    QCOMPARE(panel.currentPort(), ports.filePath("ttyUSB0"));
    panel.setCurrentPort(ports.filePath("ttyUSB1"));
    QCOMPARE(panel.currentPort(), ports.filePath("ttyUSB1"));

    // A port gone from the system stays listed until the next refill.
    QVERIFY(QFile::remove(ports.filePath("ttyUSB0")));
    // Removing a link deletes the link itself and leaves /dev/null alone.
    QVERIFY(QFile::remove(ports.filePath("ttyUSB1")));
    QCOMPARE(panel.portCombo()->count(), 2);
    panel.updatePortsInCombo();
    QCOMPARE(counts.size(), 2);
    // The regular file ttyUSB2 is still there, so a count of 0 shows again that it is skipped; the
    // port selected earlier is dropped with its item.
    QCOMPARE(counts.at(1).at(0).toInt(), 0);
    QCOMPARE(panel.currentPort(), QString());
}

// The list is filled after the panel is on screen (the page's show, "Scan");
// the combo box then widens to show the whole path, as long as on Linux.
void TestPortPanel::portComboShowsWholePath()
{
    QTemporaryDir ports;
    QVERIFY(QFile::link("/dev/null", ports.filePath("ttyUSB0")));
    PortManager pm(0, true);
    static_cast<SerialPort*>(pm.port)->setPortSearch({ports.path()}, {"ttyUSB*"});
    QWidget page;
    auto* row = new QHBoxLayout(&page);
    // The page owns the panel. As the page is declared after the manager, it is destroyed first
    // and takes the panel with it while the manager still exists.
    PortParameterWidget* panel = new PortParameterWidget(&pm, &page);
    row->addWidget(panel);
    // The stretch takes up the spare width, so the box cannot pass merely because the page is 900
    // pixels wide.
    row->addStretch(1);
    page.resize(900, 200);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    panel->updatePortsInCombo();
    const QString path = ports.filePath("ttyUSB0");
    QCOMPARE(panel->currentPort(), path);
    QComboBox* combo = panel->portCombo();
    // Measured in the box's own font, because the length of the temporary path and the font differ
    // between machines.
    const int textWidth = combo->fontMetrics().horizontalAdvance(path);
    // The new size arrives through later layout events, so the width is polled rather than read
    // once. It must exceed the text, since the frame and arrow take space too.
    QV_TRY_VERIFY(combo->width() > textWidth,
                  QStringLiteral("the port box did not widen to its path (%1 <= %2 px)")
                      .arg(combo->width())
                      .arg(textWidth),
                  10000);
    // also in a window as narrow as its layout allows
    page.resize(page.minimumSizeHint().width(), 200);
    // The window system may apply a resize late. Without this wait the next check could pass on
    // the old, wide layout.
    QV_TRY_COMPARE(page.width(), page.minimumSizeHint().width(),
                   "the window did not narrow to its minimum", 10000);
    QV_TRY_VERIFY(
        combo->width() > textWidth,
        QStringLiteral("in a narrow window the port box did not show its path (%1 <= %2 px)")
            .arg(combo->width())
            .arg(textWidth),
        10000);

    // With no port found the box keeps the width of a usual name: the columns
    // beside it do not jump.
    QTemporaryDir none;
    // A second manager with its own search directory, so the first panel's port cannot show up
    // here.
    PortManager empty(0, true);
    static_cast<SerialPort*>(empty.port)->setPortSearch({none.path()}, {"ttyUSB*"});
    QWidget emptyPage;
    auto* emptyRow = new QHBoxLayout(&emptyPage);
    PortParameterWidget* emptyPanel = new PortParameterWidget(&empty, &emptyPage);
    emptyRow->addWidget(emptyPanel);
    emptyRow->addStretch(1);
    emptyPage.resize(900, 200);
    emptyPage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&emptyPage));
    emptyPanel->updatePortsInCombo();
    QComboBox* emptyCombo = emptyPanel->portCombo();
    QCOMPARE(emptyCombo->count(), 0);
    // With no items there is no content to give the box its width, so a typical device name serves
    // as the measure.
    const int usualWidth = emptyCombo->fontMetrics().horizontalAdvance("/dev/ttyUSB0");
    QV_TRY_VERIFY(
        emptyCombo->width() > usualWidth,
        QStringLiteral("the empty port box did not keep a usual name's width (%1 <= %2 px)")
            .arg(emptyCombo->width())
            .arg(usualWidth),
        10000);
}

void TestPortPanel::forceApiAnnouncesChangesOnly()
{
    PortManager pm(0, true);
    PortParameterWidget panel(&pm, nullptr);
    QSignalSpy api(&panel, &PortParameterWidget::apiModeCheckBoxToggled);
    QSignalSpy escape(&panel, &PortParameterWidget::apiEscapedCheckBoxToggled);
    panel.setAPImodeOnly(true);
    // Repeating the same value must stay silent: two calls, one signal.
    panel.setAPImodeOnly(true);
    QCOMPARE(api.size(), 1);
    QCOMPARE(api.at(0).at(0).toBool(), true);
    // A click takes the user's route; the box starts unchecked, so one click checks it and emits
    // once.
    panel.escapeCheckBox()->click();
    QCOMPARE(escape.size(), 1);
    QVERIFY(panel.apiEscaped());

    // isVisible() is true only when the parents are shown as well, so without this the hidden
    // checks would pass for nothing.
    panel.show();
    panel.setAPImodeHidden(true);
    QVERIFY(!panel.forceApiCheckBox()->isVisible());
    QVERIFY(!panel.escapeCheckBox()->isVisible());
    // Hiding the boxes must leave their states alone, otherwise the modes would change without the
    // user seeing it.
    QVERIFY(panel.apiModeOnly());
    QVERIFY(panel.apiEscaped());
    panel.setAPImodeHidden(false);
    QVERIFY(panel.escapeCheckBox()->isVisible());
    // Both counts are still 1, so neither hiding nor showing toggled a box.
    QCOMPARE(api.size(), 1);
    QCOMPARE(escape.size(), 1);

    panel.setRescanPortsButtonEnabled(false);
    panel.setPortComboEnabled(false);
    QVERIFY(!panel.rescanButton()->isEnabled());
    QVERIFY(!panel.portCombo()->isEnabled());
}

void TestPortPanel::pathDialogStoresText()
{
    // Clears what an interrupted earlier run may have left; the first load below expects nothing
    // stored.
    QSettings().remove("Port Path Definition");
    PortPathSettingsDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString("Port path settings"));
    QCOMPARE(dialog.size(), QSize(335, 302));
    QCOMPARE(dialog.findChild<QLabel*>("infoLabel")->text(),
             QString("Insert port path prefixes separeted by semicolons\nYou can use the "
                     "wildcards * (any string) and ? (any character)"));

    // Nothing stored: false, the edit keeps its text.
    dialog.setPathText("/dev/ttyUSB*");
    QVERIFY(!dialog.loadPathText());
    QCOMPARE(dialog.pathText(), QString("/dev/ttyUSB*"));

    // An empty text is stored and then read as absent.
    dialog.setPathText(QString());
    QVERIFY(dialog.savePathText());
    dialog.setPathText("kept");
    // Loading reports false and leaves "kept" in place, just as when the key does not exist.
    QVERIFY(!dialog.loadPathText());
    QCOMPARE(dialog.pathText(), QString("kept"));

    // Line breaks survive as part of the one string.
    dialog.setPathText("/dev/ttyUSB*;\n/dev/ttyACM?");
    QVERIFY(dialog.savePathText());
    // Reads the key directly, which pins the group and key names as well as the text.
    QCOMPARE(QSettings().value("Port Path Definition/pathString").toString(),
             QString("/dev/ttyUSB*;\n/dev/ttyACM?"));
    // A fresh dialog has not been given this text, so it can only come from the settings.
    PortPathSettingsDialog other;
    QVERIFY(other.loadPathText());
    QCOMPARE(other.pathText(), QString("/dev/ttyUSB*;\n/dev/ttyACM?"));
    QSettings().remove("Port Path Definition");
}

// Supplies main() with an application object. The class is defined in a .cpp file, so its moc
// output has to be included after it.
QTEST_MAIN(TestPortPanel)
#include "tst_portpanel.moc"
