/*
 * Lets the user scan for modules, open or close a port by hand and pick the module to work with.
 * The port manager does the link work; its deviceFound signal fills the list, and a click on an
 * entry stores it as the chosen device, announces it with masterNodeChanged and copies its
 * settings into the panel. Scanning, opening and closing first ask, then announce devicesListReset
 * and empty the list. The questions and notices run event loops of their own, so state can change
 * under a waiting method: listGeneration and acceptingDevices exist to catch that.
 */
#include "MainPageWidget.h"

#include "core/config/Globals.h"
#include "core/log/MessageLogger.h"
#include "link/GenericPort.h"
#include "link/LocalDeviceInitializer.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "network/atCommandList.h"
#include "nodeconfig/FWUpdater.h"
#include "shell/AppResources.h"
#include "shell/PortParameterWidget.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

static const QString pageSender = QStringLiteral("MainPageWidget");

// The bytes as Latin-1 text up to the first zero byte.
static QString latin1UpToZero(const QByteArray& bytes)
{
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

static void logDiagnostic(const QString& text)
{
    globalLogger.messageLogger(pageSender, text, MessageLogger::DiagnosticMessage);
}

// The base class is built before the members, so the shown text is made from the parameters and
// not from the fields. The item keeps the whole port configuration, which lets a click restore the
// settings without asking the module again.
DeviceWidgetItem::DeviceWidgetItem(QString portPath_, QString speed_, QString flowControl_,
                                   QString dataBits_, QString parity_, QString stopBits_,
                                   QByteArray address64_, QByteArray NI_, QByteArray VR_,
                                   QByteArray HV_, bool isAT_)
    : QListWidgetItem(displayText(portPath_, address64_, VR_)), portPath(portPath_), speed(speed_),
      flowControl(flowControl_), dataBits(dataBits_), parity(parity_), stopBits(stopBits_),
      address64(address64_), NI(NI_), VR(VR_), HV(HV_), isAT(isAT_)
{
}

QString DeviceWidgetItem::displayText(const QString& portPath, const QByteArray& address64,
                                      const QByteArray& VR)
{
    return atCommandList::functionSetNameFor(VR) + QStringLiteral(" - ") +
           QStringLiteral("Port: %1").arg(portPath) + QStringLiteral(" - ") +
           QStringLiteral("64 bit address: %1").arg(latin1UpToZero(address64));
}

MainPageWidget::MainPageWidget(PortManager* pm, NetworkManager*, QWidget* parent)
    : QWidget(parent), portManager(pm)
{
    connect(portManager, &PortManager::deviceFound, this, &MainPageWidget::addDeviceToList);
    // Posted by our own call at the probe's end rather than through the
    // finished signal that Qt queues itself, which orders nothing that the
    // probe wrote before it for ThreadSanitizer.
    connect(
        portManager->localDeviceInitializer, &QThread::finished, this,
        [this] {
            // The lambda runs directly in the thread that emits finished(), so it must not touch
            // widgets; the queued call brings probeEnded() into the page's own thread.
            QMetaObject::invokeMethod(this, &MainPageWidget::probeEnded, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    setupUserInterface();
    // Each flag stays true until the user answers "Yes to All" to its question; from then on ask()
    // agrees at once for as long as this page lives.
    askOnDeviceChange = true;
    askOnScan = true;
    askOnPortOpenClose = true;
}

// A section title with its decoration taking the rest of the row.
static QHBoxLayout* sectionTitleRow(QLabel* title, QWidget* parent)
{
    title->setObjectName(QStringLiteral("sectionTitle"));
    auto* row = new QHBoxLayout;
    row->setSpacing(15);
    auto* decoration = new QWidget(parent);
    decoration->setObjectName(QStringLiteral("sectionTitleDecoration"));
    row->addWidget(title);
    // The stretch factor 1 gives the decoration the width that the title leaves free.
    row->addWidget(decoration, 1);
    return row;
}

void MainPageWidget::setupUserInterface()
{
    pageLayout = new QVBoxLayout(this);
    pageLayout->setSpacing(0);
    pageLayout->setContentsMargins(0, 11, 0, 0);
    auto* groupTitle = new QLabel(QStringLiteral("Port Configuration"), this);
    groupTitle->setObjectName(QStringLiteral("groupTitle"));
    pageLayout->addWidget(groupTitle);

    contentLayout = new QVBoxLayout;
    contentLayout->setSpacing(0);
    contentLayout->setContentsMargins(27, 0, 27, 24);
    pageLayout->addLayout(contentLayout, 1);

    // (a) detected devices and the current device, with the logo beside them
    auto* devicesGrid = new QGridLayout;
    detectedDevicesTitle = new QLabel(QStringLiteral("Detected Devices"), this);
    devicesGrid->addLayout(sectionTitleRow(detectedDevicesTitle, this), 0, 0);
    deviceList = new QListWidget(this);
    deviceList->setMinimumHeight(80);
    deviceList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    devicesGrid->addWidget(deviceList, 1, 0);
    currentDeviceTitle = new QLabel(QStringLiteral("Current Device"), this);
    devicesGrid->addLayout(sectionTitleRow(currentDeviceTitle, this), 2, 0);
    deviceInfoBox = new QTextEdit(this);
    deviceInfoBox->setReadOnly(true);
    deviceInfoBox->setMinimumHeight(deviceInfoMinimumHeight);
    deviceInfoBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    devicesGrid->addWidget(deviceInfoBox, 3, 0);
    // Comes before the logo is loaded, which is read from a resource path.
    initializeApplicationResources();
    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(QStringLiteral(":/icons/logo-glare")));
    logo->setAlignment(Qt::AlignCenter);
    // The logo takes column 1 across rows 0 to 3, beside both titles, the device list and the info
    // box.
    devicesGrid->addWidget(logo, 0, 1, 4, 1, Qt::AlignCenter);
    contentLayout->addLayout(devicesGrid, 1);

    // (b) port settings title
    portSettingsTitle = new QLabel(QStringLiteral("Port Settings"), this);
    contentLayout->addLayout(sectionTitleRow(portSettingsTitle, this));

    // (c) the panel, a vertical line and the buttons
    auto* settingsRow = new QHBoxLayout;
    settingsRow->setSpacing(25);
    portParameterWidget = new PortParameterWidget(portManager, this);
    settingsRow->addWidget(portParameterWidget);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("verticalLine"));
    line->setFrameShape(QFrame::VLine);
    settingsRow->addWidget(line);
    auto* buttonGrid = new QGridLayout;
    buttonGrid->setSpacing(8);
    scanButton = new QPushButton(QStringLiteral("Automatically Scan Ports"), this);
    openButton = new QPushButton(QStringLiteral("Open Port"), this);
    closeButton = new QPushButton(QStringLiteral("Close Port"), this);
    for (QPushButton* button : {scanButton, openButton, closeButton})
        button->setObjectName(QStringLiteral("bigButton"));
    // Both port buttons start disabled; enableButtonsOnPortList() switches them on when the panel
    // reports at least one port.
    openButton->setEnabled(false);
    closeButton->setEnabled(false);
    buttonGrid->addWidget(scanButton, 0, 0, 1, 2);
    buttonGrid->addWidget(openButton, 1, 0);
    buttonGrid->addWidget(closeButton, 1, 1);
    settingsRow->addLayout(buttonGrid);
    settingsRow->addStretch(1);
    contentLayout->addLayout(settingsRow);

    // The port manager follows the panel's two boxes from now on.
    portManager->setAtFirmwareDisabled(portParameterWidget->apiModeOnly());
    portManager->setAPIEscapeEnabled(portParameterWidget->apiEscaped());

    scanProgress = new QProgressDialog(this);
    scanProgress->setWindowTitle(applicationName);
    scanProgress->setMinimum(0);
    scanProgress->setWindowModality(Qt::WindowModal);
    scanProgress->setMinimumDuration(0);
    // A QProgressDialog can show itself after its minimum duration even if nobody asked for it;
    // reset() stops that, so no progress box appears before a scan is started.
    scanProgress->reset();

    connect(deviceList, &QListWidget::itemClicked, this, &MainPageWidget::currentDeviceChanged);
    connect(portParameterWidget, &PortParameterWidget::portCountChanged, this,
            &MainPageWidget::enableButtonsOnPortList);
    // These two connections carry later changes of the boxes only, which is why their present
    // state was handed over above.
    connect(portParameterWidget, &PortParameterWidget::apiModeCheckBoxToggled, portManager,
            &PortManager::setAtFirmwareDisabled);
    connect(portParameterWidget, &PortParameterWidget::apiEscapedCheckBoxToggled, portManager,
            &PortManager::setAPIEscapeEnabled);
    connect(scanButton, &QPushButton::clicked, this, &MainPageWidget::scanPressed);
    connect(openButton, &QPushButton::clicked, this, &MainPageWidget::openPortButtonPressed);
    connect(closeButton, &QPushButton::clicked, this, &MainPageWidget::closePortButtonPressed);
    connect(portManager, &PortManager::testingProgress, scanProgress, &QProgressDialog::setValue);
    connect(portManager, &PortManager::maxPortScanningSteps, scanProgress,
            &QProgressDialog::setMaximum);
    connect(scanProgress, &QProgressDialog::canceled, portManager, &PortManager::stopScan);

    // Both ends are this object, so the slot runs inside the emit: chosenDevice and deviceChosen
    // must be set before masterNodeChanged is emitted.
    connect(this, &MainPageWidget::masterNodeChanged, this,
            &MainPageWidget::updateCurrentDeviceInfo);
}

// Returns true when the action may go on. The flag is taken by reference so that "Yes to All" can
// switch the question off for the caller. Opening and closing pass the same flag, so that answer
// to one silences the other too. While the box is open its event loop delivers signals and posted
// calls, so callers must not rely on list items or other state read before the call.
bool MainPageWidget::ask(bool& askFlag, const QString& text)
{
    if (!askFlag)
        return true;
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/question-icon"), text);
    box.setInformativeText(QStringLiteral("This will stop any ongoing operation. Are you sure?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    const int answer = box.exec();
    if (answer == QMessageBox::YesToAll) {
        askFlag = false;
        return true;
    }
    // "No" and a box closed without a choice both count as a refusal.
    return answer == QMessageBox::Yes;
}

// Blocks the caller until the user closes the box, but other events still run meanwhile, as in
// ask().
void MainPageWidget::notice(const QString& text)
{
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/error-icon"),
                    QStringLiteral("Manual Port Opening Requested"));
    box.setStandardButtons(QMessageBox::Ok);
    box.setInformativeText(text);
    box.exec();
}

// Besides emptying the widgets this cancels what still refers to the old list. The new generation
// number makes a device choice that is waiting for its answer give up, the emptied texts keep
// probeEnded() silent, and deviceChosen stops updateCurrentDeviceInfo() from showing the old
// chosenDevice, which is itself left as it was. openPortButtonPressed() must therefore set its
// texts after this call.
void MainPageWidget::clearDevices()
{
    ++listGeneration;
    noModuleText.clear();
    bootloaderText.clear();
    deviceChosen = false;
    deviceList->clear();
    deviceInfoBox->clear();
    deviceInfoBox->setMinimumHeight(deviceInfoMinimumHeight);
}

void MainPageWidget::stopLinkThreads()
{
    portManager->stopProbeAndThreads();
}

void MainPageWidget::setAutoScanEnabled(bool enabled)
{
    scanButton->setEnabled(enabled);
}

void MainPageWidget::closePortAndStopThreads()
{
    // The threads are stopped before the port is flushed and closed, since they work on that port.
    stopLinkThreads();
    // After a firmware update the updater has closed the port already.
    if (!portManager->port->isOpen())
        return;
    portManager->port->flushPort();
    portManager->port->closePort();
}

// Clears the page and tells the listeners, but leaves the port, the link threads and
// acceptingDevices alone.
void MainPageWidget::reset()
{
    logDiagnostic(QStringLiteral("Resetting..."));
    emit devicesListReset();
    clearDevices();
}

void MainPageWidget::addDeviceToList(QString portPath, QString speed, QString flowControl,
                                     QString dataBits, QString parity, QString stopBits,
                                     QByteArray address64, QByteArray NI, QByteArray VR,
                                     QByteArray HV, bool isAT)
{
    // False from the start of an Open Port until its own probe is about to run, and after Close
    // Port. An announcement that was still queued from an earlier probe is dropped here.
    if (!acceptingDevices)
        return;
    // The list widget takes ownership of the item and deletes it in clear().
    deviceList->addItem(new DeviceWidgetItem(portPath, speed, flowControl, dataBits, parity,
                                             stopBits, address64, NI, VR, HV, isAT));
}

void MainPageWidget::currentDeviceChanged(QListWidgetItem* currentItem)
{
    // The cast gives null for a null pointer as well as for an item of another type, so one test
    // covers both.
    auto* item = dynamic_cast<DeviceWidgetItem*>(currentItem);
    if (!item)
        return;
    // The question runs an event loop in which the list may be emptied (a port
    // error, a reset): take the values now and drop the choice if that happened.
    DeviceChoice choice;
    choice.portPath = item->portPath;
    choice.speed = item->speed;
    choice.flowControl = item->flowControl;
    choice.dataBits = item->dataBits;
    choice.parity = item->parity;
    choice.stopBits = item->stopBits;
    choice.address64 = item->address64;
    choice.NI = item->NI;
    choice.VR = item->VR;
    choice.HV = item->HV;
    choice.isAT = item->isAT;
    // If the number was 3 at the click and a port error empties the list during the question,
    // clearDevices() makes it 4 and the choice is dropped below. The item pointer may dangle by
    // then, so it is set to null and only the copy is used.
    const quint64 generation = listGeneration;
    item = nullptr;

    if (!ask(askOnDeviceChange, QStringLiteral("Device Changing Requested")))
        return;
    if (generation != listGeneration) {
        logDiagnostic(QStringLiteral("Device list emptied while asking: device choice dropped"));
        return;
    }

    // Stored before the signal, because updateCurrentDeviceInfo() reads these two fields while it
    // is being emitted.
    chosenDevice = choice;
    deviceChosen = true;
    emit masterNodeChanged(choice.portPath, choice.speed, choice.flowControl, choice.dataBits,
                           choice.parity, choice.stopBits, choice.address64, choice.NI, choice.VR,
                           choice.HV, choice.isAT);

    // openPortButtonPressed() takes its settings from the panel, so after this a press of Open
    // Port uses the chosen device's port and settings.
    portParameterWidget->setCurrentPort(choice.portPath);
    portParameterWidget->setCurrentBaudRate(choice.speed);
    portParameterWidget->setCurrentFlowControl(choice.flowControl);
    portParameterWidget->setCurrentDataBits(choice.dataBits);
    portParameterWidget->setCurrentParity(choice.parity);
    portParameterWidget->setCurrentStopBits(choice.stopBits);
}

void MainPageWidget::updateCurrentDeviceInfo()
{
    if (!deviceChosen)
        return;
    const DeviceChoice& d = chosenDevice;
    // Everything that comes from the module or the system is escaped.
    auto esc = [](const QString& text) { return text.toHtmlEscaped(); };
    QString html;
    html += QStringLiteral("<style type=\"text/css\">table {border:0px;}td{border-left:1px solid "
                           "red;}</style>");
    html += QStringLiteral("<table border=\"0\"><tr><th align=\"left\">Device Info</th><th "
                           "align=\"left\">Port Info</th></tr>");
    // The two values go through one arg() call, which replaces both places in a single pass. With
    // chained calls a "%2" inside text from the module would be taken for a placeholder, as
    // escaping for HTML leaves percent signs alone.
    html += QStringLiteral("<tr><td>Firmware: <i>%1</i> (Version: <i>%2</i>) <br>")
                .arg(esc(atCommandList::functionSetNameFor(d.VR)), esc(latin1UpToZero(d.VR)));
    html += QStringLiteral("Hardware: <i>%1</i> (Version: <i>%2</i>) <br>")
                .arg(esc(atCommandList::productNameFor(d.HV)), esc(latin1UpToZero(d.HV)));
    html += QStringLiteral("64-bit address: <i>%1</i></td>").arg(esc(latin1UpToZero(d.address64)));
    html += QStringLiteral("<td>Port Path: <i>%1</i> <br>").arg(esc(d.portPath));
    html += QStringLiteral("Speed: <i>%1</i> <br>").arg(esc(d.speed));
    html += QStringLiteral("Flow Control: <i>%1</i> <br>").arg(esc(d.flowControl));
    // Data bits "8", parity "None" and stop bits "1" show as 8-None-1.
    html += QStringLiteral("Interface parameters: <i>%1-%2-%3</i> <br></td></tr></table>")
                .arg(esc(d.dataBits), esc(d.parity), esc(d.stopBits));
    deviceInfoBox->setHtml(html);
    fitDeviceInfoBox();
}

void MainPageWidget::fitDeviceInfoBox()
{
    // The box asks for the height of its lines, so that the page gives it that
    // much (the device list above takes what is left) instead of a scroll bar.
    QTextDocument* document = deviceInfoBox->document();
    // The width has to be set first, because the document's height depends on where its lines
    // wrap.
    document->setTextWidth(deviceInfoBox->viewport()->width());
    const int frame = 2 * deviceInfoBox->frameWidth();
    // A document 96.2 pixels high with a frame 1 pixel wide asks for 97 + 2 = 99 pixels, unless
    // the fixed minimum is larger. Rounding down could leave the last line short of room and bring
    // the scroll bar back.
    deviceInfoBox->setMinimumHeight(
        qMax(deviceInfoMinimumHeight, int(std::ceil(document->size().height())) + frame));
}

void MainPageWidget::scanPressed()
{
    logDiagnostic(QStringLiteral("Scan pressed"));
    if (!ask(askOnScan, QStringLiteral("Port Scanning Requested")))
        return;
    emit devicesListReset();
    clearDevices();
    // An earlier Close Port or a failed opening may have left this false, and then the scan's
    // finds would be dropped. The texts for probeEnded() stay empty after clearDevices(), so a
    // scan reports no missing module in the info box.
    acceptingDevices = true;
    scanProgress->setLabelText(QStringLiteral("Port scan in progress..."));
    scanProgress->reset();
    portManager->start();
}

void MainPageWidget::openPortButtonPressed()
{
    logDiagnostic(QStringLiteral("Open Port pressed"));
    // Tested before the question, so nothing is cleared or stopped while a firmware update runs.
    if (FWUpdater::refuseWhileUpdating(QStringLiteral("MainPageWidget")))
        return;
    if (!ask(askOnPortOpenClose, QStringLiteral("Port Opening Requested")))
        return;
    emit devicesListReset();
    clearDevices();
    // The notices below run event loops in which a probe of the earlier
    // opening may still announce its module.
    acceptingDevices = false;

    const QString portName = portParameterWidget->currentPort();
    // This return and the one after a failed opening leave acceptingDevices false; the next scan
    // or successful opening sets it again.
    if (portName.isEmpty()) {
        notice(QStringLiteral("Please select a port if available"));
        return;
    }
    const QString flowControl = portParameterWidget->currentFlowControl();
    // This notice and the two below only inform: the opening goes on once the box is closed.
    if (flowControl == QLatin1String("Hardware"))
        notice(QStringLiteral("You chose hardware flow control. Make sure that CTS and RTS "
                              "signals are enabled on Xbee device. Otherwise, you won't be able "
                              "to communicate with it."));
    if (flowControl == QLatin1String("None"))
        notice(QStringLiteral("You chose to disable flow control. Consider enabling software "
                              "flow control to avoid Xbee device congestion."));
    if (portParameterWidget->currentParity() != QLatin1String("None"))
        notice(QStringLiteral("You modified serial parity from default value. Make sure that the "
                              "same parity is set on Xbee device. Otherwise, you won't be able to "
                              "communicate with it."));

    // The old link is taken down before the new port is tried. If openPort() then returns -1, the
    // old port stays closed and the user gets the reason from openError, where there is one.
    stopLinkThreads();
    portManager->closePortIfOpen();
    if (portManager->port->openPort(portName) == -1) {
        QString text = QStringLiteral("Unable to open port %1").arg(portName);
        if (!portManager->port->openError.isEmpty())
            text += QLatin1Char('\n') + portManager->port->openError;
        notice(text);
        return;
    }
    portManager->configurePort(
        portParameterWidget->currentBaudRate(), flowControl, portParameterWidget->currentDataBits(),
        portParameterWidget->currentParity(), portParameterWidget->currentStopBits());
    // Drops what the port had buffered before the threads start to read and write on it.
    portManager->port->flushPort();
    // Frames queued while the link was stopped were meant for another port
    // (or none): the new port starts with an empty send queue.
    qDeleteAll(portManager->sentPacketList->takeAllPackets());
    // What the stopped probe announced is handled (and dropped) now; from here
    // on the modules come from the probe of this opening.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Must come after the posted calls are delivered: those were handled while the flag was still
    // false, so no module of the stopped probe gets into the new list.
    acceptingDevices = true;
    const bool apiOnly = portParameterWidget->apiModeOnly();
    const QString api =
        portParameterWidget->apiEscaped() ? QStringLiteral("API escaped") : QStringLiteral("API");
    const QString speed = portParameterWidget->currentBaudRate();
    // Set only now, because a probeEnded() posted by the stopped probe ran in the delivery above
    // and would have used the texts up. For port P at 9600 baud with both boxes unticked the first
    // line reads "No module answered on P at 9600 baud, AT command mode and API"; with both ticked
    // it ends in "API escaped" and the hint about "Force API" is added.
    noModuleText =
        QStringLiteral("No module answered on %1 at %2 baud, %3\n")
            .arg(portName, speed, apiOnly ? api : QStringLiteral("AT command mode and ") + api) +
        QStringLiteral("Check that \"Baud Rate\" matches the module's BD and \"Escape\" its AP "
                       "(2: escaped)%1")
            .arg(apiOnly ? QStringLiteral("; for AT firmware, untick \"Force API\".")
                         : QStringLiteral("."));
    // At the bootloader's own speed the probe has looked for it already.
    if (speed != QLatin1String(serialBootloaderSpeed))
        noModuleText += QStringLiteral("\nA module that a failed firmware update left in its "
                                       "bootloader answers only at %1 baud: open the port at "
                                       "that speed to see it, recover it with File > "
                                       "\"Firmware Recovery...\".")
                            .arg(QLatin1String(serialBootloaderSpeed));
    // Prepared along with the other text while port name and speed are at hand; probeEnded() picks
    // one of the two when the result is known.
    bootloaderText =
        QStringLiteral("The module on %1 waits in its bootloader: load its firmware with File > "
                       "\"Firmware Recovery...\".\n"
                       "It answered at %2 baud with the bootloader's prompt; no firmware runs on "
                       "it to answer anything else.")
            .arg(portName, speed);
    // Both texts are in place before the probe starts, so its end finds them however soon it
    // comes.
    portManager->startThreads();
    portManager->startLocalDeviceInitializer();
}

// Only the probe of an Open Port that listed nothing speaks: a scan's probes
// and a probe ended by Close Port or by another opening leave the box alone.
void MainPageWidget::probeEnded()
{
    // The text is copied and both members are emptied before the tests, so one opening reports at
    // most once.
    const QString text = portManager->probeSawBootloader ? bootloaderText : noModuleText;
    noModuleText.clear();
    bootloaderText.clear();
    // An empty text means that no opening is waiting for a result, for example after a scan or
    // after Close Port. A list that holds a device means the probe succeeded.
    if (text.isEmpty() || !acceptingDevices || deviceList->count() > 0)
        return;
    deviceInfoBox->setPlainText(text);
    // The box shows all lines, while the log gets just the first one, up to the line break.
    globalLogger.messageLogger(pageSender, text.section(QLatin1Char('\n'), 0, 0),
                               MessageLogger::ErrorMessage);
}

void MainPageWidget::closePortButtonPressed()
{
    logDiagnostic(QStringLiteral("Close Port pressed"));
    if (FWUpdater::refuseWhileUpdating(QStringLiteral("MainPageWidget")))
        return;
    if (!ask(askOnPortOpenClose, QStringLiteral("Port Closing Requested")))
        return;
    emit devicesListReset();
    // Empties the texts too, so the probe that is stopped below ends without a "No module
    // answered" message.
    clearDevices();
    acceptingDevices = false;
    stopLinkThreads();
    portManager->port->flushPort();
    portManager->port->closePort();
}

// Both buttons depend on whether ports exist, not on whether one is open.
void MainPageWidget::enableButtonsOnPortList(int numberOfAvailablePorts)
{
    openButton->setEnabled(numberOfAvailablePorts > 0);
    closeButton->setEnabled(numberOfAvailablePorts > 0);
}

void MainPageWidget::showEvent(QShowEvent* event)
{
    logDiagnostic(QStringLiteral("Widget Shown"));
    // The port list is read again only when the flag is set; clearing it keeps later switches back
    // to this page from repeating that.
    if (refreshPortsOnShow) {
        portParameterWidget->updatePortsInCombo();
        refreshPortsOnShow = false;
    }
    QWidget::showEvent(event);
}

void MainPageWidget::hideEvent(QHideEvent* event)
{
    logDiagnostic(QStringLiteral("Widget Hidden"));
    QWidget::hideEvent(event);
}
