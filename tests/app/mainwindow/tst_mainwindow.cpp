// The main window: construction, switching the local node on a serial port,
// port errors, the close question and the saved window settings.
#include "app/CurrentConnectionStatusWidget.h"
#include "app/MainPageWidget.h"
#include "app/MainWindow.h"
#include "app/ZelAboutWindow.h"
#include "app/portpage/MessageBoxAnswerer.h"
#include "core/config/Globals.h"
#include "core/log/MessageLogger.h"
#include "core/testutil/BoundedWait.h"
#include "link/GenericPort.h"
#include "link/LocalDeviceInitializer.h"
#include "link/PortManager.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"
#include "network/model/AnnouncedNode.h"
#include "shell/AppResources.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{

// A pseudo-terminal whose slave side the program opens as its serial port.
struct PseudoTerminal {
    // The value -1 stands for no open descriptor, so close() can be called by a test and again by
    // the destructor without closing a number twice.
    int master = -1;
    QString slavePath;
    PseudoTerminal()
    {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process. The slave must be granted and unlocked before the program can open it by path.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        // ptsname() returns a pointer into static storage that the next call may overwrite, so the
        // path is copied into a QString at once.
        slavePath = QString::fromLatin1(ptsname(master));
    }
    ~PseudoTerminal() { close(); }
    // Closing the master hangs up the slave, which the program sees as a failing port.
    // portErrorShowsOneBox calls this halfway through its run, and the destructor then finds -1
    // and does nothing.
    void close()
    {
        // The scope operator picks the system call, since the member function of the same name
        // hides it here.
        if (master >= 0)
            ::close(master);
        master = -1;
    }
};

// Lists a menu's entries in order, with "-" for a separator, so one comparison checks texts, order
// and grouping.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

} // namespace

// The slots run in declaration order and share the global configuration and QSettings. A window
// saved by one slot is therefore seen by the next ones, and the slots that depend on a first start
// clear the settings themselves.
class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir home;

    // The port page announces the chosen module; the window switches to it.
    static bool invokeSetMasterNode(MainWindow& w, const QString& port, bool isAT)
    {
        // The name is given with its length of 10 (5 letters, the null, 4 letters) so that the
        // bytes after the null reach the window. setMasterNode() then expects the name to end at
        // the null. The version text changes together with the mode flag.
        emit w.portPage()->masterNodeChanged(port, "9600", "None", "8", "None", "1",
                                             "0013a20040a1b2c3", QByteArray("LOCAL\0junk", 10),
                                             isAT ? "22a7" : "23a7", "1941", isAT);
        // The result is a constant that lets callers wrap the call in QVERIFY. Whether the switch
        // worked shows in the window's state, which they check afterwards.
        return true;
    }

    // The state expected after construction, after the port page's reset and after a port error. A
    // failing check returns from this helper but not from the calling slot, which goes on although
    // the test is already marked as failed.
    static void verifyInitialState(MainWindow& w)
    {
        QTabWidget* tabs = w.tabs();
        // QCOMPARE needs the same type on both sides, hence the cast of the enum value to int.
        QCOMPARE(tabs->currentIndex(), int(MainWindow::PortSetupTab));
        QVERIFY(tabs->isTabEnabled(MainWindow::PortSetupTab));
        // Relies on the tab values being consecutive from NodeSettingsTab to DataLoggerTab. A
        // failure prints the text of the tab that was enabled.
        for (int i = MainWindow::NodeSettingsTab; i <= MainWindow::DataLoggerTab; ++i)
            QVERIFY2(!tabs->isTabEnabled(i), qPrintable(tabs->tabText(i)));
        QVERIFY(!w.discoveryAction()->isEnabled());
        QVERIFY(!w.resetAction()->isEnabled());
        QVERIFY(w.statusWidget()->localLabel()->text().isEmpty());
        // nodes() counts the local node too, so an empty list means that no module is chosen at
        // all.
        QVERIFY(w.nodeList()->nodes().isEmpty());
    }

private slots:
    // The order matters: the directories are set and passed on before anything is loaded from
    // them. If one of the checks here fails, Qt Test skips the test slots.
    void initTestCase()
    {
        configurationDirectory = QStringLiteral(QV_TEST_CONF_DIR);
        firmwareDirectory = configurationDirectory + QStringLiteral("/xbee_firmware");
        propagateConfigurationDirectory();
        QVERIFY(loadGlobalParameters());
        QVERIFY(atCommandList::initializeCommandLists());
        homeDataDirectory = QDir(home.path());
        // Starts without saved window settings; main() has already pointed them at a temporary
        // directory.
        QSettings().clear();
    }

    void construction()
    {
        MainWindow w;
        QCOMPARE(w.windowTitle(), applicationName);
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        QStringList tabTexts;
        for (int i = 0; i < w.tabs()->count(); ++i)
            tabTexts << w.tabs()->tabText(i);
        // The blanks around the words are part of the tab texts and are compared exactly.
        QCOMPARE(tabTexts, QStringList({"  Port Setup  ", "  Node Settings  ", "  Terminal  ",
                                        "  RSSI Test  ", "   A/D IO Lines Test   ",
                                        "    Command Sequence    ", "  Data Logger  "}));
        QCOMPARE(w.tabPage(0), static_cast<QWidget*>(w.portPage()));
        verifyInitialState(w);

        QStringList menus;
        for (QAction* a : w.menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"File", "Network", "Settings", "Help"}));
        const QList<QAction*> top = w.menuBar()->actions();
        QCOMPARE(actionTexts(top[0]->menu()), QStringList({"Firmware Recovery...", "-", "Exit"}));
        // The index counts the separator: 0 is the recovery entry, 1 the separator and 2 Exit.
        QCOMPARE(top[0]->menu()->actions().at(2)->shortcut(), QKeySequence(QKeySequence::Quit));
        QCOMPARE(actionTexts(top[1]->menu()), QStringList({"Network Discovery", "Network Reset"}));
        QCOMPARE(w.discoveryAction()->shortcut(), QKeySequence("Ctrl+N"));
        QCOMPARE(w.resetAction()->shortcut(), QKeySequence("Ctrl+R"));
        QCOMPARE(actionTexts(top[2]->menu()),
                 QStringList({"Location File Settings...", "RSSI File Logger Settings..."}));
        // The link test tab enables its entry only while it is shown.
        QVERIFY(!top[2]->menu()->actions().at(1)->isEnabled());
        QCOMPARE(
            actionTexts(top[3]->menu()),
            QStringList({"Show Full Screen", "About...", "Legal notices...", "Check for updates"}));
        QVERIFY(w.screenAction()->isCheckable());
        QCOMPARE(w.screenAction()->shortcut(), QKeySequence(Qt::Key_F11));

        // status bar: node display, logo, clock
        QVERIFY(w.statusBar()->findChild<CurrentConnectionStatusWidget*>());
        QVERIFY(!w.statusBar()->isSizeGripEnabled());
        // legal text loaded
        QVERIFY(w.legal()->findChild<QWidget*>());

        // the automatic scan is not offered
        for (QPushButton* b : w.portPage()->findChildren<QPushButton*>())
            if (b->text() == QLatin1String("Automatically Scan Ports"))
                QVERIFY(!b->isEnabled());
    }

    void noProgressDialogPopsUp()
    {
        MainWindow w;
        w.show();
        // A QProgressDialog that is created and left alone shows itself after its default minimum
        // duration of 4000 ms. Waiting 4500 ms goes past that moment, so a forgotten dialog would
        // be visible by now.
        QTest::qWait(4500);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(top))
                QVERIFY2(!top->isVisible(), qPrintable(top->windowTitle()));
    }

    void setMasterNode_data()
    {
        QTest::addColumn<bool>("isAT");
        QTest::newRow("API") << false;
        QTest::newRow("AT") << true;
    }
    void setMasterNode()
    {
        QFETCH(bool, isAT);
        PseudoTerminal pty;
        MainWindow w;
        QVERIFY(invokeSetMasterNode(w, pty.slavePath, isAT));
        QVERIFY(w.tabs()->isTabEnabled(MainWindow::NodeSettingsTab));
        // The terminal tab follows the mode: enabled for the AT row, disabled for the API row.
        QCOMPARE(w.tabs()->isTabEnabled(MainWindow::TerminalTab), isAT);
        QVERIFY(!w.tabs()->isTabEnabled(MainWindow::RSSITestTab));
        QVERIFY(w.discoveryAction()->isEnabled());
        QVERIFY(w.resetAction()->isEnabled());
        QCOMPARE(w.linkManager()->atMode.load(), isAT);
        GenericXBeeNode* local = w.nodeList()->localNode();
        QVERIFY(local);
        // The null and the bytes after it in the announced name are gone.
        QCOMPARE(local->NI, QStringLiteral("LOCAL"));
        QCOMPARE(local->address64Text(), QStringLiteral("0013a20040a1b2c3"));

        // the link-test tab follows the number of remote nodes
        QMetaObject::invokeMethod(&w, "enableRSSItab", Q_ARG(int, 2));
        QVERIFY(w.tabs()->isTabEnabled(MainWindow::RSSITestTab));
        // The tab is brought to the front before the count drops to 0, so that the window has to
        // move away from the tab it disables.
        w.tabs()->setCurrentIndex(MainWindow::RSSITestTab);
        QMetaObject::invokeMethod(&w, "enableRSSItab", Q_ARG(int, 0));
        QCOMPARE(w.tabs()->currentIndex(), int(MainWindow::NodeSettingsTab));
        QVERIFY(!w.tabs()->isTabEnabled(MainWindow::RSSITestTab));

        // choosing again resets first: the network is rebuilt with one node
        QVERIFY(invokeSetMasterNode(w, pty.slavePath, isAT));
        // The count is 1 and not 2: the local node of the first choice was removed, not kept
        // beside the new one.
        QCOMPARE(w.nodeList()->nodes().size(), 1);

        // the port page's reset returns the window to its initial state
        QMetaObject::invokeMethod(w.portPage(), "reset");
        verifyInitialState(w);
    }

    // During a discovery in the AT command mode the link test tab holds
    // itself back: nodes listed meanwhile do not enable it; the end of the
    // discovery does.
    void linkTestTabWaitsForTheDiscoveryInAtMode()
    {
        PseudoTerminal pty;
        MainWindow w;
        QVERIFY(invokeSetMasterNode(w, pty.slavePath, true));
        emit w.linkManager()->inNetworkDiscoveryInAtMode(true);
        // The address differs from the local one in its last digit (4 instead of 3), so the node
        // is listed as a remote one.
        QVERIFY(announceRemoteNode(w.nodeList(), 0x0013A20040A1B2C4ull, 0x1234, "R"));
        // Shows that the node really is in the list, so the disabled tab below is due to the
        // running discovery and not to a missing node.
        QCOMPARE(w.nodeList()->numberOfRemoteNodes(), 1);
        QVERIFY(!w.tabs()->isTabEnabled(MainWindow::RSSITestTab));
        emit w.linkManager()->inNetworkDiscoveryInAtMode(false);
        QVERIFY(w.tabs()->isTabEnabled(MainWindow::RSSITestTab));
    }

    // With the program's own look, the window fits a 1366 x 768 screen less
    // a title bar and a panel; a tab that needs more room scrolls instead of
    // being squeezed below what its layout needs.
    void fitsASmallScreen()
    {
        // The style's name is kept so that the end of the slot can restore it; style and style
        // sheet belong to the application and would carry over to later slots.
        const QString style = QApplication::style()->objectName();
        QVERIFY(loadStylesheetFile(
            QStringLiteral("%1/%2").arg(configurationDirectory, stylesheetFileName)));
        QVERIFY(loadStylesheetFile(
            QStringLiteral("%1/%2.qss").arg(configurationDirectory, versionStylesheetBaseName)));
        registerResourceFonts();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
        qApp->setStyleSheet(stylesheetText);
        {
            // The inner scope destroys the window before the style sheet and the style are put
            // back.
            MainWindow w;
            w.showNormal();
            // Title bar and panel are taken as 30 pixels each, which leaves 768 - 60 = 708 pixels
            // of height.
            const QSize screen(1366, 768 - 2 * 30);
            // The larger of the layout's hint and the explicitly set minimum counts, separately
            // for width and height.
            const QSize minimum = w.minimumSizeHint().expandedTo(w.minimumSize());
            QVERIFY2(
                minimum.width() <= screen.width() && minimum.height() <= screen.height(),
                qPrintable(QStringLiteral("%1 x %2").arg(minimum.width()).arg(minimum.height())));
            w.resize(screen);
            for (int i = MainWindow::PortSetupTab; i <= MainWindow::RSSITestTab; ++i) {
                // No module is chosen here, so the tabs are enabled by hand to make their pages
                // selectable.
                w.tabs()->setTabEnabled(i, true);
                w.tabs()->setCurrentIndex(i);
                // Lets the pending layout and resize events run, since the page's size is measured
                // right after.
                QApplication::processEvents();
                QWidget* page = w.tabPage(i);
                QVERIFY(page->isVisible());
                QVERIFY2(page->width() >= page->minimumSizeHint().width() &&
                             page->height() >= page->minimumSizeHint().height(),
                         qPrintable(w.tabs()->tabText(i)));
            }
        }
        qApp->setStyleSheet(QString());
        stylesheetText.clear();
        QApplication::setStyle(QStyleFactory::create(style));
    }

    void statusBarFollowsThePortPage()
    {
        PseudoTerminal pty;
        MainWindow w;
        emit w.portPage()->masterNodeChanged(pty.slavePath, "9600", "None", "8", "None", "1",
                                             "0013a20040a1b2c3", "LOCAL", "23a7", "1941", false);
        // the switch clears the status bar first, then the status bar shows the node
        QVERIFY(w.statusWidget()->localLabel()->text().startsWith("Local node: "));
        QVERIFY(w.statusWidget()->localLabel()->text().endsWith(
            "Port: " + pty.slavePath + " - 64 bit address: 0013a20040a1b2c3"));
    }

    void reopenFailure()
    {
        // Must exist before the port fails, because it finds boxes by polling. With no script it
        // answers with Ok.
        MessageBoxAnswerer answerer;
        MainWindow w;
        QVERIFY(invokeSetMasterNode(w, home.filePath("no-such-port"), false));
        QV_TRY_COMPARE(answerer.texts(), QStringList{"Port Error"},
                       "the failed opening did not show its box", 10000);
        // The answerer records a box before it clicks the button, so the recorded text does not
        // yet mean that the box is gone.
        QV_TRY_VERIFY(!QApplication::activeModalWidget(), "the answered box did not close", 10000);
        verifyInitialState(w);
    }

    void portErrorShowsOneBox()
    {
        PseudoTerminal pty;
        MainWindow w;
        QVERIFY(invokeSetMasterNode(w, pty.slavePath, false));
        QVERIFY(w.discoveryAction()->isEnabled());

        // the box stays open while further errors arrive
        QStringList texts;
        int extraErrors = 0;
        // Declared after the variables its lambda captures by reference, so the timer is destroyed
        // before them.
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->property("seen").toBool())
                return;
            // Marks the box before the errors are emitted, so that later ticks of the 10 ms timer
            // skip it. A second box would lack the mark and be added to texts.
            box->setProperty("seen", true);
            texts << box->text();
            emit w.linkManager()->portError();
            emit w.linkManager()->portError();
            extraErrors += 2;
            // The 100 ms delay gives a wrongly opened second box time to appear and be recorded.
            // With the box as context object, the click is dropped if the box is destroyed first.
            QTimer::singleShot(100, box, [box]() { box->button(QMessageBox::Ok)->click(); });
        });
        poll.start(10);
        pty.close(); // the module goes away: the reader fails
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 10000);
        QV_TRY_VERIFY(!QApplication::activeModalWidget(), "the answered box did not close", 10000);
        // Leaves room for about 20 more polls, in case another box comes up late.
        QTest::qWait(200);
        QCOMPARE(texts, QStringList{"Port Error"});
        // One box adds two errors; a second box would have made it 4.
        QCOMPARE(extraErrors, 2);
        verifyInitialState(w);

        // armed again afterwards
        emit w.linkManager()->portError();
        QV_TRY_COMPARE(texts.size(), 2, "a port error after the box did not show another", 10000);
    }

    void closeQuestionAndSettings()
    {
        QSettings().clear();
        MessageBoxAnswerer answerer;
        {
            MainWindow w;
            w.show();
            // Answering No must refuse the close, keep the window visible and save nothing.
            answerer.script({QMessageBox::No});
            QVERIFY(!w.close());
            QVERIFY(w.isVisible());
            QCOMPARE(answerer.texts(), QStringList{"Do you really want to quit?"});
            QVERIFY(!QSettings().contains("MainWindow/firstTime"));

            answerer.script({QMessageBox::Yes});
            // Leaves the maximised state of a first start, so that the geometry set next is that
            // of a normal window.
            w.showNormal();
            // larger than the node settings tab's minimum (its command tree alone takes 600 x 400)
            w.setGeometry(40, 50, 1100, 850);
            QVERIFY(w.close());
            QSettings settings;
            QCOMPARE(settings.value("MainWindow/firstTime").toBool(), false);
            QVERIFY(!settings.value("MainWindow/geometry").toByteArray().isEmpty());
            QVERIFY(settings.contains("MainWindow/windowState"));
        }
        // Built after the first window is gone, so its size can come only from the saved settings.
        MainWindow again;
        QVERIFY(!(again.windowState() & Qt::WindowMaximized));
        QCOMPARE(again.size(), QSize(1100, 850));
    }

    void closeWaitsForTheProbe()
    {
        PseudoTerminal pty; // nobody answers: the probe waits for its answers
        MessageBoxAnswerer answerer;
        answerer.script({QMessageBox::Yes});
        auto* w = new MainWindow;
        PortManager* link = w->linkManager();
        // openPort() returns 0 on success. The port is then configured and its threads started
        // before the probe, which needs them to talk to the module.
        QCOMPARE(link->port->openPort(pty.slavePath), 0);
        link->configurePort("9600", "None", "8", "None", "1");
        link->startThreads();
        link->startLocalDeviceInitializer();
        QVERIFY(link->localDeviceInitializer->isRunning());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(w->close());
        QVERIFY(!link->localDeviceInitializer->isRunning());
        // Closing has to cut the probe's wait short, not merely sit it out; the limit is 3000 ms.
        QVERIFY(timer.elapsed() < 3000);
        // Deleted last, because the checks after close() still reach the port manager through the
        // window's pointer.
        delete w;
    }

    void switchStopsTheProbe()
    {
        // The probe of the opening still asks the module (nobody answers) when
        // the user picks it: the switch ends the probe before it reopens the port.
        PseudoTerminal pty;
        MainWindow w;
        PortManager* link = w.linkManager();
        QCOMPARE(link->port->openPort(pty.slavePath), 0);
        link->configurePort("9600", "None", "8", "None", "1");
        link->startThreads();
        link->startLocalDeviceInitializer();
        QVERIFY(link->localDeviceInitializer->isRunning());
        QVERIFY(invokeSetMasterNode(w, pty.slavePath, false));
        QVERIFY(!link->localDeviceInitializer->isRunning());
        // The open port and the enabled action show that the switch went on after ending the
        // probe.
        QVERIFY(link->port->isOpen());
        QVERIFY(w.discoveryAction()->isEnabled());
    }

    void firstStartIsMaximised()
    {
        QSettings().clear();
        MainWindow w;
        QVERIFY(w.windowState() & Qt::WindowMaximized);
    }

    void fullScreenToggle()
    {
        MainWindow w;
        // Earlier settings or a first start could leave the window maximised; a normal window
        // makes the state expected after the second trigger definite.
        w.showNormal();
        w.screenAction()->trigger();
        QCOMPARE(w.screenAction()->text(), QStringLiteral("Exit Full Screen"));
        QVERIFY(w.windowState() & Qt::WindowFullScreen);
        w.screenAction()->trigger();
        QCOMPARE(w.screenAction()->text(), QStringLiteral("Show Full Screen"));
        QVERIFY(!(w.windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)));
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir config;
    // Set before the first use of QSettings, which on Linux reads this variable to find its
    // directory. This keeps the clear() calls away from the user's own settings. The directory is
    // declared before the application and so outlives it.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    // The default QSettings constructor builds its location from these two names, so they are set
    // before the tests run.
    QApplication::setOrganizationName(QStringLiteral("kestrovane-test"));
    QApplication::setApplicationName(QStringLiteral("main window test"));
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
