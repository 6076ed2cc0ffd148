/*
 * Builds the main window around one shared serial link and switches the program between its idle
 * state and a chosen local node. The constructor makes the managers first, hands their pointers to
 * the tab pages, then lays out the window and connects the signals. Choosing a listed device
 * resets the window, reopens the port with that device's settings, starts the link threads and
 * enables tabs and menu entries. A port error, an emptied device list or a failed reopening leads
 * back through reset(). Closing asks the user, stops running work and saves the window layout
 * before the destructor deletes pages and managers.
 */
#include "MainWindow.h"

#include "measure/RSSITestWidget.h"

#include "CurrentConnectionStatusWidget.h"
#include "CurrentDateTimeWidget.h"
#include "MainPageWidget.h"
#include "TerminalWidget.h"
#include "ZelAboutWindow.h"
#include "ZelCheckForUpdates.h"
#include "core/config/Globals.h"
#include "core/log/MessageLogger.h"
#include "link/GenericPort.h"
#include "link/LocalDeviceInitializer.h"
#include "link/PortManager.h"
#include "network/GenericXBeeNode.h"
#include "network/MnemonicStringManager.h"
#include "network/NetworkManager.h"
#include "nodeconfig/FWUpdater.h"
#include "nodeconfig/NodeSettingsWidget.h"
#include "shell/AppResources.h"
#include "shell/ApplicationManager.h"
#include "shell/ZelVirtualMainWidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

static const QString sender = QStringLiteral("MainWindow");

static void logLine(const QString& text, MessageLogger::LogType level)
{
    globalLogger.messageLogger(sender, text, level);
}

// The order matters in three places: each manager is built from pointers to those before it,
// setupUserInterface() puts already built widgets into tabs and menus, and the connections after
// it need the actions that createMenus() has made.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    initializeApplicationResources();
    logLine(QStringLiteral("Opening program"), MessageLogger::DiagnosticMessage);

    portManager = new PortManager(0, true);
    networkManager = new NetworkManager(portManager);
    applicationManager = new ApplicationManager(portManager, networkManager);
    mnemonicStringManager = new MnemonicStringManager(
        mnemonicFileName, homeDataDirectory.absolutePath(), mnemonicParameterName, 1, this);
    firmwareUpdater = new FWUpdater(portManager, networkManager, applicationManager);

    mainPageWidget = new MainPageWidget(portManager, networkManager, this);
    mainPageWidget->setAutoScanEnabled(false);
    rssiTestWidget = new RSSITestWidget(portManager, networkManager, applicationManager,
                                        mnemonicStringManager, this);
    nodeSettingsWidget = new NodeSettingsWidget(portManager, networkManager, mnemonicStringManager,
                                                applicationManager, this);
    terminalWidget = new TerminalWidget(portManager, this);
    // It has no parent here; the status bar becomes its owner when setupUserInterface() adds it.
    connectionStatusWidget = new CurrentConnectionStatusWidget(nullptr);
    aboutWindow = new ZelAboutWindow(this);
    legalWindow = new ZelAboutWindow(this);
    updateChecker = new ZelCheckForUpdates(this);
    // Armed before portError is connected further down, so that the first error already gets its
    // dialog.
    portErrorDialogArmed = true;

    // Must come after all pages, windows and managers exist, because the menus connect to them,
    // and before wireFirmwareRecovery(), which uses the recovery action made here.
    setupUserInterface();

    // Connected before the status widget's slot on purpose: Qt calls slots in the order of
    // connection, and setMasterNode() clears the status widget through reset(). In the other order
    // the new node would be shown and wiped at once.
    connect(mainPageWidget, &MainPageWidget::masterNodeChanged, this, &MainWindow::setMasterNode);
    connect(mainPageWidget, &MainPageWidget::masterNodeChanged, connectionStatusWidget,
            &CurrentConnectionStatusWidget::setCurrentLocalNode);
    connectFirmwareUpdateSignals();
    // What a tab says to the user goes where the user looks.
    for (ZelVirtualMainWidget* tab : std::initializer_list<ZelVirtualMainWidget*>{
             nodeSettingsWidget, terminalWidget, rssiTestWidget})
        connect(tab, &ZelVirtualMainWidget::statusMessage, statusBar(),
                [this](const QString& text) { statusBar()->showMessage(text); });
    connect(mainPageWidget, &MainPageWidget::devicesListReset, this, &MainWindow::reset);
    connect(networkManager, &NetworkManager::numberOfRemoteNodesChanged, this,
            &MainWindow::enableRSSItab);
    connect(networkManager, &NetworkManager::numberOfRemoteNodesChanged, connectionStatusWidget,
            &CurrentConnectionStatusWidget::setNumberOfRemoteNodes);
    connect(portManager, &PortManager::portError, this, &MainWindow::handlePortError);
    // The link test tab, held back during an AT-mode discovery, follows the
    // number of remote nodes again once the discovery ends (after the tab's
    // own slot, which is connected first).
    connect(portManager, &PortManager::inNetworkDiscoveryInAtMode, this, [this](bool discovering) {
        // Only the end of a discovery matters here. The number of nodes may have changed while
        // enableRSSItab() was refusing to enable the tab, so the current count is applied again.
        if (!discovering)
            enableRSSItab(networkManager->numberOfRemoteNodes());
    });
    wireFirmwareRecovery();

    // False is also the answer on the very first start, when nothing has been saved yet; the
    // window then opens maximised.
    if (restoreWindowSettings())
        logLine(QStringLiteral("State correctly restored"), MessageLogger::DiagnosticMessage);
    else
        logLine(QStringLiteral("Unable to restore state, launching app with default settings"),
                MessageLogger::DiagnosticMessage);

    const QString site = QStringLiteral("www.") + organizationDomain;
    const QString support = QStringLiteral("support@") + organizationDomain;
    QString about = applicationName + QLatin1Char('\n');
    about += QStringLiteral("build %1%2 %3<br>").arg(versionMajorMinor, versionPatch, buildDate);
    // A single arg() call fills both places of %1, the link target and the visible text.
    about += QStringLiteral("<a href=\"http://%1\">%1</a><br>").arg(site.toHtmlEscaped());
    about += QStringLiteral("Technical support: <a href=\"mailto:%1\">%1</a>")
                 .arg(support.toHtmlEscaped());
    aboutWindow->setMessage(about);

    // The text is read from the resources built into the program. If that fails, only a log entry
    // is made and the start goes on.
    QFile legal(QStringLiteral(":/legal/legal-notices"));
    if (legal.open(QIODevice::ReadOnly))
        legalWindow->setMessage(QString::fromUtf8(legal.readAll()));
    else
        logLine(QStringLiteral("Unable to load legal notices file"), MessageLogger::ErrorMessage);

    updateChecker->startPeriodicCheckForUpdates();
}

// The pages are deleted by hand because Qt would delete the window's children only after this
// body, when the managers they were given are already gone. The updater and the managers then go
// in reverse order of creation, so that none outlives the port manager it was built on. A deleted
// child leaves its parent's list, so Qt does not delete it a second time.
MainWindow::~MainWindow()
{
    delete terminalWidget;
    delete mnemonicStringManager;
    delete mainPageWidget;
    delete rssiTestWidget;
    delete nodeSettingsWidget;
    delete firmwareUpdater;
    delete applicationManager;
    delete networkManager;
    delete portManager;
}

// The node settings tab relays its firmware updater: the port page lets go
// of the local module around its update; a remote node is hidden from the
// tabs while it is updated over the air and removed from the list after.
void MainWindow::connectFirmwareUpdateSignals()
{
    connect(nodeSettingsWidget, &NodeSettingsWidget::aboutToUpdateLocalNodeFirmware, mainPageWidget,
            &MainPageWidget::reset);
    connect(nodeSettingsWidget, &NodeSettingsWidget::localNodeFirmwareUpdated, mainPageWidget,
            &MainPageWidget::closePortAndStopThreads);
    connect(nodeSettingsWidget, &NodeSettingsWidget::aboutToUpdateRemoteNodeFirmware,
            networkManager, &NetworkManager::hideRemoteNode);
    connect(nodeSettingsWidget, &NodeSettingsWidget::aboutToUpdateRemoteNodeFirmware, this,
            &MainWindow::suspendAbortOnRemoteFWUpdate);
    // Connected before removeRemoteNode, so the tabs are told to resume with this node before the
    // node list is asked to drop it.
    connect(nodeSettingsWidget, &NodeSettingsWidget::remoteNodeFirmwareUpdated, this,
            &MainWindow::resumeAfterRemoteFWUpdate);
    connect(nodeSettingsWidget, &NodeSettingsWidget::remoteNodeFirmwareUpdated, networkManager,
            &NetworkManager::removeRemoteNode);
}

// A tab keeps the minimum size its layout needs (the command tree alone asks
// for 600 x 400); on a small screen such as 1366 x 768 the window may be
// smaller than that, and the tab then scrolls instead of being squeezed.
static QScrollArea* scrollable(QWidget* page)
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // Lets the page grow with the area. Below the page's minimum size the area stops shrinking it
    // and shows scroll bars.
    area->setWidgetResizable(true);
    area->setWidget(page);
    // The tab widget's pane stays the background, as without the area.
    area->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which switches the page's automatic background filling on.
    page->setAutoFillBackground(false);
    return area;
}

// Undoes the wrapping of scrollable(). A page added without a scroll area is returned as it is,
// and an index outside the tabs gives null, since both widget() and the cast pass null through.
QWidget* MainWindow::tabPage(int index) const
{
    QWidget* page = tabWidget->widget(index);
    if (auto* area = qobject_cast<QScrollArea*>(page))
        return area->widget();
    return page;
}

void MainWindow::setupUserInterface()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/logo-birdonly")));
    setWindowTitle(applicationName);

    createMenus();

    tabWidget = new QTabWidget(this);
    setCentralWidget(tabWidget);
    // The order of these addTab() calls must match the enum Tab, whose values are used directly as
    // tab indexes. A tab inserted here without a matching enum entry would make setTabEnabled()
    // act on the wrong page.
    tabWidget->addTab(scrollable(mainPageWidget), QStringLiteral("  Port Setup  "));
    tabWidget->addTab(scrollable(nodeSettingsWidget), QStringLiteral("  Node Settings  "));
    tabWidget->addTab(scrollable(terminalWidget), QStringLiteral("  Terminal  "));
    tabWidget->addTab(scrollable(rssiTestWidget), QStringLiteral("  RSSI Test  "));
    tabWidget->addTab(new QWidget, QStringLiteral("   A/D IO Lines Test   "));
    tabWidget->addTab(new QWidget, QStringLiteral("    Command Sequence    "));
    tabWidget->addTab(new QWidget, QStringLiteral("  Data Logger  "));
    // Leaves only Port Setup, index 0, enabled. setMasterNode() later opens Node Settings and, for
    // a module in AT mode, Terminal; enableRSSItab() opens the RSSI test.
    for (int i = NodeSettingsTab; i <= DataLoggerTab; ++i)
        tabWidget->setTabEnabled(i, false);

    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    // Stretch 1 gives this widget the free width. As a normal status bar item it is covered while
    // a message is shown, whereas the permanent widgets added below stay visible.
    bar->addWidget(connectionStatusWidget, 1);
    auto* logo = new QLabel;
    logo->setPixmap(QIcon(QStringLiteral(":/zelStylesheet/logo-white")).pixmap(15, 15));
    bar->addPermanentWidget(logo);
    bar->addPermanentWidget(new CurrentDateTimeWidget(QString(), this));
}

// Actions whose state or connections are handled elsewhere are kept in members; the others stay
// local and belong to their menu. It runs before the tab widget exists, so nothing here may touch
// tabWidget.
void MainWindow::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    firmwareRecoveryAction = file->addAction(QStringLiteral("Firmware Recovery..."));
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    exit->setShortcut(QKeySequence::Quit);
    // Goes through close() and therefore through closeEvent(), so leaving by the menu asks the
    // same questions as the window's close button.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* network = menuBar()->addMenu(QStringLiteral("Network"));
    networkDiscoveryAction = network->addAction(QStringLiteral("Network Discovery"));
    networkDiscoveryAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    // Discovery and reset stay disabled until setMasterNode() has opened the port and started the
    // threads; reset() disables them again.
    networkDiscoveryAction->setEnabled(false);
    connect(networkDiscoveryAction, &QAction::triggered, networkManager,
            [this]() { networkManager->networkDiscovery(); });
    networkResetAction = network->addAction(QStringLiteral("Network Reset"));
    networkResetAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    networkResetAction->setEnabled(false);
    // The lambda calls resetNetwork() without an argument, unlike reset(), which passes true.
    // Connected directly, the slot could receive the checked flag of triggered() as that argument.
    connect(networkResetAction, &QAction::triggered, networkManager,
            [this]() { networkManager->resetNetwork(); });

    QMenu* settings = menuBar()->addMenu(QStringLiteral("Settings"));
    mnemonicSettingsAction =
        settings->addAction(QStringLiteral("%1 File Settings...").arg(mnemonicParameterName));
    connect(mnemonicSettingsAction, &QAction::triggered, mnemonicStringManager,
            &MnemonicStringManager::openMnemonicFileSaveSettings);
    // This action is a member of the RSSI test page and is only shown in this menu, which does not
    // take ownership of it. The page must therefore exist before the menus are built.
    settings->addAction(linkTestTab()->loggerSettingsAction);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    fullScreenAction = help->addAction(QStringLiteral("Show Full Screen"));
    fullScreenAction->setShortcut(QKeySequence(Qt::Key_F11));
    // Qt flips the check mark before it emits triggered(), so toggleFullScreenAction() reads the
    // state the user has just asked for.
    fullScreenAction->setCheckable(true);
    fullScreenAction->setChecked(false);
    connect(fullScreenAction, &QAction::triggered, this, &MainWindow::toggleFullScreenAction);
    QAction* about = help->addAction(QStringLiteral("About..."));
    connect(about, &QAction::triggered, aboutWindow, &QWidget::show);
    QAction* legal = help->addAction(QStringLiteral("Legal notices..."));
    connect(legal, &QAction::triggered, legalWindow, &QWidget::show);
    QAction* check = help->addAction(QStringLiteral("Check for updates"));
    connect(check, &QAction::triggered, updateChecker, &ZelCheckForUpdates::checkForUpdatesVerbose);
}

// Cuts a byte field at its first zero byte and reads the rest as Latin-1, one character per byte.
// The bytes 'A', 'B', 0, 'C' give "AB"; a field without a zero is taken whole, and one that starts
// with a zero gives an empty string.
static QString textUpToZero(const QByteArray& bytes)
{
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

// Makes a listed module the local node. The old state is torn down first (window, probe, threads,
// port), then the network is set up with the new module's identity, and only then is the port
// opened, configured and given its threads. Any failure to open must leave by the early return,
// with everything enabled on the way switched off again.
void MainWindow::setMasterNode(QString portPath, QString speed, QString flowControl,
                               QString dataBits, QString parity, QString stopBits,
                               QByteArray address64, QByteArray NI, QByteArray VR, QByteArray HV,
                               bool isAT)
{
    logLine(QStringLiteral("Master Node Changed"), MessageLogger::DiagnosticMessage);
    reset();

    // The probe that listed the module may still be asking it: it ends before
    // the port under it is closed and reopened.
    portManager->stopProbeAndThreads();
    // The port may still be open from the probe or from an earlier node. It is closed even if the
    // path is the same, so that the opening below starts afresh.
    if (portManager->port->isOpen()) {
        portManager->port->flushPort();
        portManager->port->closePort();
    }
    portManager->setATmode(isAT);
    networkManager->initializeNetwork(textUpToZero(NI), address64, VR, HV, isAT);

    tabWidget->setTabEnabled(NodeSettingsTab, true);
    // The terminal is offered only for a module in AT mode.
    tabWidget->setTabEnabled(TerminalTab, isAT);

    // Zero means that the port was opened; any other value is treated as a failure.
    if (portManager->port->openPort(portPath) != 0) {
        // Without the port nothing below can work: say so and stay in the
        // initial state instead of starting threads on a closed port.
        logLine(QStringLiteral("Unable to reopen port %1").arg(portPath),
                MessageLogger::ErrorMessage);
        // Takes back the tabs enabled and the network initialised just above.
        reset();
        // The status bar hears of the node after this slot: clear it and
        // tell the user once the announcement is through.
        QTimer::singleShot(0, this, [this, portPath]() {
            // This runs from the event loop after setMasterNode() has returned, so portPath is
            // captured by value; a reference to the parameter would dangle by then.
            connectionStatusWidget->clear();
            QMessageBox box;
            setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                            QStringLiteral(":/zelStylesheet/error-icon"),
                            QStringLiteral("Port Error"));
            box.setInformativeText(QStringLiteral("Unable to open port %1.").arg(portPath));
            box.setStandardButtons(QMessageBox::Ok);
            box.exec();
        });
        return;
    }
    // The settings are applied to the open port before the threads start, so that no thread works
    // on the link with other parameters.
    portManager->configurePort(speed, flowControl, dataBits, parity, stopBits);
    portManager->port->flushPort();
    portManager->startThreads();

    // Reached only with an open port and started threads, which both actions depend on.
    networkDiscoveryAction->setEnabled(true);
    networkResetAction->setEnabled(true);
}

// Returns window, pages and node list to the state before a local node was chosen. It neither
// closes the port nor stops the link threads; callers that need this do it themselves, as
// setMasterNode() does right after calling it.
void MainWindow::reset()
{
    // Moves to the one tab that stays enabled before the others are disabled. Qt would otherwise
    // pick another tab by itself when the current one is disabled.
    tabWidget->setCurrentIndex(PortSetupTab);
    networkDiscoveryAction->setEnabled(false);
    networkResetAction->setEnabled(false);
    connectionStatusWidget->clear();
    tabWidget->setTabEnabled(NodeSettingsTab, false);
    tabWidget->setTabEnabled(RSSITestTab, false);
    tabWidget->setTabEnabled(TerminalTab, false);
    rssiTestWidget->reset();
    nodeSettingsWidget->reset();
    terminalWidget->reset();
    networkManager->resetNetwork(true);
}

// Passes the node to the two pages that take part in a remote update; resumeAfterRemoteFWUpdate()
// tells the same two when it is over.
void MainWindow::suspendAbortOnRemoteFWUpdate(GenericXBeeNode* node)
{
    nodeSettingsWidget->suspendAbortOnRemoteFWUpdate(node);
    rssiTestWidget->suspendAbortOnRemoteFWUpdate(node);
}

void MainWindow::resumeAfterRemoteFWUpdate(GenericXBeeNode* node)
{
    nodeSettingsWidget->resumeAfterRemoteFWUpdate(node);
    rssiTestWidget->resumeAfterRemoteFWUpdate(node);
}

// Follows the number of remote nodes. With 3 nodes the tab is enabled, unless the page says it is
// not enablable, in which case it stays as it was. With 0 nodes it is disabled in either case,
// because the refusal is checked only for counts of 1 or more.
void MainWindow::enableRSSItab(int numberOfRemoteNodes)
{
    // A discovery in the AT command mode keeps the tab disabled until it ends.
    if (numberOfRemoteNodes >= 1 && !rssiTestWidget->isEnablable())
        return;
    if (numberOfRemoteNodes >= 1) {
        tabWidget->setTabEnabled(RSSITestTab, true);
        return;
    }
    // Someone looking at the RSSI test is moved to Node Settings before the tab is disabled. Any
    // other current tab stays, so a count of 0 arriving during reset() does not pull the user away
    // from Port Setup.
    if (tabWidget->currentIndex() == RSSITestTab)
        tabWidget->setCurrentIndex(NodeSettingsTab);
    tabWidget->setTabEnabled(RSSITestTab, false);
}

void MainWindow::portScanStatus(bool finished)
{
    if (finished)
        statusBar()->showMessage(QStringLiteral("Port scanning finished"), 1000);
    else
        statusBar()->showMessage(QStringLiteral("Port scanning started"));
}

void MainWindow::toggleFullScreenAction()
{
    if (fullScreenAction->isChecked()) {
        // Must be read before showFullScreen(), which clears the maximised state. Leaving full
        // screen uses it to choose between a maximised and a normal window.
        wasMaximized = isMaximized();
        showFullScreen();
        fullScreenAction->setText(QStringLiteral("Exit Full Screen"));
    } else {
        if (wasMaximized)
            showMaximized();
        else
            showNormal();
        fullScreenAction->setText(QStringLiteral("Show Full Screen"));
    }
}

// Brings the program back to its initial state after a read or write error and tells the user
// once. The clean-up comes before the dialog, so the window is already idle while the message is
// on the screen.
void MainWindow::handlePortError()
{
    if (!portErrorDialogArmed)
        return;
    // box.exec() below runs its own event loop, in which further portError signals can arrive.
    // With the flag down they return at once instead of stacking up dialogs, and the flag goes up
    // again when the user has closed this one.
    portErrorDialogArmed = false;
    reset();
    mainPageWidget->reset();
    tabWidget->setCurrentIndex(PortSetupTab);

    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/error-icon"), QStringLiteral("Port Error"));
    box.setInformativeText(QStringLiteral("An error occured while reading/writing on serial/usb "
                                          "port.\nAny ongoing activity will be aborted and the "
                                          "port will be closed."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    portErrorDialogArmed = true;
}

// Both questions come before anything is stopped, so a cancelled closing leaves a scan or a probe
// running as before. Once confirmed, the order is: firmware update, port scan, device probe,
// saving the layout, threads of the link test.
void MainWindow::closeEvent(QCloseEvent* event)
{
    logLine(QStringLiteral("Closing required"), MessageLogger::DiagnosticMessage);
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/question-icon"),
                    QStringLiteral("Do you really want to quit?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Only an explicit Yes goes on; dismissing the box in another way keeps the window open, as No
    // does.
    if (box.exec() != QMessageBox::Yes) {
        logLine(QStringLiteral("Closing cancelled"), MessageLogger::DiagnosticMessage);
        event->ignore();
        return;
    }
    if (!stopFirmwareUpdateBeforeClosing()) {
        event->ignore();
        return;
    }
    logLine(QStringLiteral("Closing confirmed. Closing now"), MessageLogger::DiagnosticMessage);
    // The probe of a just opened port and a port scan end before anything
    // they use goes away (both see the stop within their next wait slice).
    portManager->stopScan();
    portManager->wait();
    portManager->localDeviceInitializer->stop();
    portManager->localDeviceInitializer->wait();
    // A failed save is only logged and does not hold up the closing.
    if (saveWindowSettings())
        logLine(QStringLiteral("State correctly saved"), MessageLogger::DiagnosticMessage);
    else
        logLine(QStringLiteral("Unable to save state"), MessageLogger::DiagnosticMessage);
    linkTestTab()->stopThreads();
    event->accept();
}

// Stores the layout under the group that restoreWindowSettings() reads. The default QSettings
// constructor takes its location from the organisation and application names, so these must be set
// before and be the same in both methods.
bool MainWindow::saveWindowSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    // The version number 0 must equal the one given to restoreState(), which refuses a state saved
    // under another number.
    settings.setValue(QStringLiteral("windowState"), saveState(0));
    settings.setValue(QStringLiteral("firstTime"), false);
    settings.endGroup();
    // Writes the values out now, so that the status asked for next covers the actual writing.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Returns true when a layout had been saved before and has been handed to Qt, and false on a first
// start.
bool MainWindow::restoreWindowSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    // A missing key counts as a first start. Only saveWindowSettings() writes false here, so the
    // geometry and state read below were stored in the same run of that method.
    const bool firstTime = settings.value(QStringLiteral("firstTime"), true).toBool();
    if (firstTime) {
        settings.endGroup();
        // shown maximised once main shows the window
        setWindowState(windowState() | Qt::WindowMaximized);
        return false;
    }
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
    settings.endGroup();
    return true;
}

// ---- firmware recovery (File menu) and updates running at closing ----------

void MainWindow::wireFirmwareRecovery()
{
    connect(firmwareRecoveryAction, &QAction::triggered, firmwareUpdater,
            &FWUpdater::recoverFirmware);
    // As for the node settings tab's updates: the update owns the port while it
    // runs, and after a good one the port is closed and the window back in its
    // initial state, ready for the user to open the port again.
    connect(firmwareUpdater, &FWUpdater::aboutToUpdateLocalNodeFirmware, mainPageWidget,
            &MainPageWidget::reset);
    // Connected before the lambda below, so the port page closes the port first and the message
    // asking the user to open it again appears afterwards.
    connect(firmwareUpdater, &FWUpdater::localNodeFirmwareUpdated, mainPageWidget,
            &MainPageWidget::closePortAndStopThreads);
    connect(firmwareUpdater, &FWUpdater::localNodeFirmwareUpdated, this, [this]() {
        const QString text =
            QStringLiteral("Firmware updated. Open the port again on the Port Setup page.");
        logLine(text, MessageLogger::DiagnosticMessage);
        statusBar()->showMessage(text);
    });
}

bool MainWindow::stopFirmwareUpdateBeforeClosing()
{
    // The query and the stop further down are static calls, so they do not depend on this window's
    // own firmwareUpdater. Without a running update the closing goes on with no second question.
    if (!FWUpdater::anyUpdateRunning())
        return true;
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/question-icon"),
                    QStringLiteral("A firmware update is running."));
    box.setInformativeText(QStringLiteral("Stopping it may leave the module without a working "
                                          "firmware. Stop it and quit anyway?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default here, unlike in the question about quitting, so pressing Enter twice does
    // not interrupt an update.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        logLine(QStringLiteral("Closing cancelled"), MessageLogger::DiagnosticMessage);
        return false;
    }
    logLine(QStringLiteral("Stopping the running firmware update"),
            MessageLogger::DiagnosticMessage);
    // Blocks until the updates have ended; only then may closeEvent() go on to stop the scan and
    // the probe.
    FWUpdater::stopAllUpdatesAndWait();
    return true;
}

// The member has the type of the common base class, but the constructor stores an RSSITestWidget
// in it and nothing replaces it later, so the unchecked cast holds. A different page class stored
// there would break every caller of this method.
RSSITestWidget* MainWindow::linkTestTab() const
{
    return static_cast<RSSITestWidget*>(rssiTestWidget);
}
