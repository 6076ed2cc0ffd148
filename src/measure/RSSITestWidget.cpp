/*
 * Runs a link test against the node picked in the tree and shows signal strength and packet
 * counts. The sender thread works with the request table and link counters it shares with this
 * tab. An answer announced by PortManager passes interpretRSSI, which keeps only keys from that
 * table, then showRSSI, which decodes it and emits signals for the gauges, curves and data file.
 * Sent packets and echoes go through the counters to the reliability gauge instead. A node must be
 * selected before play, and the thread is stopped before the shared tables are cleared or
 * destroyed.
 */
#include "RSSITestWidget.h"

#include "CustomPeriodSelectDialog.h"
#include "LoggerManager.h"
#include "RSSIGraphWidget.h"
#include "RSSITestWidgetSenderThread.h"
#include "core/config/Globals.h"
#include "core/log/MessageLogger.h"
#include "core/util/Trace.h"
#include "link/AtCommandPackets.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "link/TxRxPackets.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/NodeTreeWidget.h"
#include "shell/ApplicationManager.h"
#include "widgets/ZelLinkReliabilityWidget.h"
#include "widgets/ZelRSSIWidget.h"
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QAction>
#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{
const QString tabSender = QStringLiteral("RSSITestWidget");
} // namespace

RSSITestWidget::RSSITestWidget(PortManager* portManager, NetworkManager* networkManager,
                               ApplicationManager* applicationManager,
                               MnemonicStringManager* mnemonics, QWidget* parent)
    : ZelVirtualMainWidget(parent), portManager(portManager), networkManager(networkManager),
      applicationManager(applicationManager), mnemonics(mnemonics)
{
    requests = std::make_unique<RequestsHash>(2, QStringLiteral("RSSITestWidgetSenderThread"));
    logger = std::make_unique<LoggerManager>(
        rssiLoggerFileName, rssiLoggerDirectory, qint64(rssiLoggerFileSize),
        QStringLiteral("RSSI Logger"), QStringLiteral("RSSI File Logger Settings"), true, 1, this);
    // The thread gets plain pointers to the request table and the counters, so the table is
    // created first and both must outlive its run.
    sender = new RSSITestWidgetSenderThread(portManager, requests.get(), &linkCounters, this);
    // The order matters: building the form calls setSpeed, which needs the sender, and
    // connectSignals needs the reliability gauge made by the form.
    setupUserInterface();
    loggerSettingsAction = new QAction(tr("RSSI File Logger Settings") + "...", this);
    loggerSettingsAction->setEnabled(false);
    connectSignals();
}

// The thread stops before the tables it fills go away.
RSSITestWidget::~RSSITestWidget()
{
    // The sender is a child object, deleted by the base class only after this class's members are
    // gone, so waiting for that deletion would be too late.
    sender->stop();
}

void RSSITestWidget::log(const QString& text) const
{
    globalLogger.messageLogger(tabSender, text, MessageLogger::DiagnosticMessage);
}

void RSSITestWidget::connectSignals()
{
    // This connection lasts as long as the tab, whether or not a test runs; interpretRSSI sorts
    // out foreign answers by key.
    connect(portManager, &PortManager::responseReceived, this, &RSSITestWidget::interpretRSSI);
    connect(this, &RSSITestWidget::localRSSIChanged, this, &RSSITestWidget::updateLocalRSSI);
    connect(this, &RSSITestWidget::remoteRSSIChanged, this, &RSSITestWidget::updateRemoteRSSI);
    connect(portManager, &PortManager::packetSent, this,
            &RSSITestWidget::updateTransmittedPacketCounter);
    connect(sender, &RSSITestWidgetSenderThread::packetQueued, this,
            &RSSITestWidget::showSentCount);
    // Without an application manager no echoes are counted here, but the signal strength test
    // still works.
    if (applicationManager)
        connect(applicationManager, &ApplicationManager::ackRSSIreceived, this,
                &RSSITestWidget::updateReceivedPacketCounter);
    connect(this, &RSSITestWidget::sentPacketsNumberChanged, linkReliabilityWidget,
            &ZelLinkReliabilityWidget::setSentNumber);
    connect(this, &RSSITestWidget::receivedPacketsNumberChanged, linkReliabilityWidget,
            &ZelLinkReliabilityWidget::setReceivedNumber);
    connect(portManager, &PortManager::inATmode, this, &RSSITestWidget::setupForAtMode);
    connect(portManager, &PortManager::inNetworkDiscoveryInAtMode, this, &RSSITestWidget::manageND);
    connect(networkManager, &NetworkManager::newNodeFound, logger.get(), &LoggerManager::addNode);
    connect(networkManager, &NetworkManager::networkReset, this, &RSSITestWidget::reset);
    connect(linkReliabilityWidget, &ZelLinkReliabilityWidget::statsCleared, this,
            &RSSITestWidget::resetCounters);
}

void RSSITestWidget::setupUserInterface()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 11, 0, 10);
    // Adds the label to the layout at once, so the place of the call decides where the title
    // appears.
    auto title = [&](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("groupTitle"));
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(label);
        return label;
    };
    title(tr("Remote Module Selection"));
    auto* treeBox = new QVBoxLayout;
    treeBox->setSpacing(0);
    treeBox->setContentsMargins(27, 9, 27, 9);
    nodeTreeWidget = new NodeTreeWidget(networkManager, mnemonics, false, true, this);
    nodeTreeWidget->setObjectName(QStringLiteral("modulesList"));
    connect(nodeTreeWidget, &NodeTreeWidget::nodeClicked, this, &RSSITestWidget::nodeSelected);
    treeBox->addWidget(nodeTreeWidget);
    layout->addLayout(treeBox);
    title(tr("RSSI"))->setMinimumHeight(38);

    auto* body = new QVBoxLayout;
    body->setSpacing(10);
    body->setContentsMargins(27, 9, 27, 0);
    auto* gauges = new QHBoxLayout;
    gauges->setSpacing(10);
    gauges->setContentsMargins(0, 0, 0, 0);
    auto gauge = [&](const QString& name) {
        auto* g = new ZelRSSIWidget(this);
        g->setTitle(name);
        g->setMinimum(-110);
        g->setMaximum(-20);
        g->setUnit(QStringLiteral("dBm"));
        g->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        gauges->addWidget(g);
        return g;
    };
    localRSSIWidget = gauge(tr("Local"));
    remoteRSSIWidget = gauge(tr("Remote"));
    linkReliabilityWidget = new ZelLinkReliabilityWidget(this);
    linkReliabilityWidget->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    linkReliabilityWidget->setSentTitle(tr("TX Packets"));
    linkReliabilityWidget->setReceivedTitle(tr("RX Packets"));
    gauges->addWidget(linkReliabilityWidget);
    body->addLayout(gauges);

    auto* graphRow = new QHBoxLayout;
    graphRow->setSpacing(10);
    graphRow->setContentsMargins(0, 0, 0, 0);
    graphWidget = new RSSIGraphWidget(this);
    graphWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    graphRow->addWidget(graphWidget);
    body->addLayout(graphRow);
    layout->addLayout(body);
    // Shortcuts to objects that belong to the graph widget.
    plot = graphWidget->plot;
    localCurve = graphWidget->localCurve;
    remoteCurve = graphWidget->remoteCurve;

    connect(graphWidget->playButton, &QPushButton::clicked, this, &RSSITestWidget::playPressed);
    connect(graphWidget->stopButton, &QPushButton::clicked, this, &RSSITestWidget::stopPressed);
    periodGroup = new QButtonGroup(this);
    // The ids match the button order in RSSIGraphWidget and the window table in setInterval: 1 is
    // the last minute, 60 the last hour, 24 the last day, 7 the last week and 0 the custom view.
    const int ids[5] = {1, 60, 24, 7, 0};
    for (int i = 0; i < 5; ++i)
        periodGroup->addButton(graphWidget->periodButtons[i], ids[i]);
    // idClicked follows clicks, not setChecked, so the preselected first button needs the explicit
    // setInterval(1) below. It also comes when the checked button is clicked again, which lets the
    // custom dialog be reopened.
    connect(periodGroup, &QButtonGroup::idClicked, this, &RSSITestWidget::setInterval);
    // The spin box got its value before the connection existed, so the starting interval is passed
    // on by hand.
    setSpeed(graphWidget->speedSpinBox->value());
    connect(graphWidget->speedSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &RSSITestWidget::setSpeed);
    setInterval(1);
}

void RSSITestWidget::showEvent(QShowEvent* event)
{
    log(QStringLiteral("Widget Shown"));
    loggerSettingsAction->setEnabled(true);
    // Show events can come more than once without a hide between them; the unique connection keeps
    // one click from opening the dialog twice.
    connect(loggerSettingsAction, &QAction::triggered, this,
            &RSSITestWidget::openFileLoggerSettingsDialogActionSelected, Qt::UniqueConnection);
    QWidget::showEvent(event);
}

void RSSITestWidget::hideEvent(QHideEvent* event)
{
    log(QStringLiteral("Widget Hidden"));
    loggerSettingsAction->setEnabled(false);
    disconnect(loggerSettingsAction, &QAction::triggered, this,
               &RSSITestWidget::openFileLoggerSettingsDialogActionSelected);
    QWidget::hideEvent(event);
}

// Clicks are ignored while the tab is hidden. The gauges start afresh for the new node, but the
// curves keep their history; resetDisplays is what clears those.
void RSSITestWidget::nodeSelected(GenericXBeeNode* node)
{
    if (!isVisible() || !node)
        return;
    graphWidget->playButton->setEnabled(true);
    currentNode = node;
    sender->setCurrentNode(node);
    localRSSIWidget->reset();
    remoteRSSIWidget->reset();
    linkReliabilityWidget->reset();
}

void RSSITestWidget::stopThreads()
{
    sender->stop();
}

void RSSITestWidget::resetDisplays()
{
    graphWidget->playButton->setEnabled(false);
    graphWidget->stopButton->setEnabled(false);
    localRSSIWidget->reset();
    remoteRSSIWidget->reset();
    linkReliabilityWidget->reset();
    localCurve->clear(false);
    remoteCurve->clear(false);
}

// A reset forgets the node everywhere (the thread included) and any pause
// for a firmware update: a test never starts again by itself on a node of a
// network that is gone.
void RSSITestWidget::reset()
{
    log(QStringLiteral("Resetting..."));
    currentNode = nullptr;
    suspendedByFirmwareUpdate = false;
    sender->stop();
    sender->setCurrentNode(nullptr);
    resetDisplays();
    logger->clear();
    // Done after the thread has stopped. An answer that arrives later finds no key here, so
    // interpretRSSI drops it.
    requests->clear();
}

void RSSITestWidget::openFileLoggerSettingsDialogActionSelected()
{
    // Signal and slot are passed as text, so renaming RSSIChanged or logRSSI, or changing their
    // parameters, still compiles and must be followed here and in playPressed by hand.
    logger->openFileLoggerSettings(this, SIGNAL(RSSIChanged(GenericXBeeNode*, int)), this,
                                   SLOT(logRSSI(GenericXBeeNode*, int)), false);
}

// An update of the tested node ends the test and forgets the node. An update of another node only
// pauses a running test: with A under test and B being updated, the flag is set and
// resumeAfterRemoteFWUpdate(B) starts A again.
void RSSITestWidget::suspendAbortOnRemoteFWUpdate(GenericXBeeNode* node)
{
    if (!node)
        return;
    if (node == currentNode) {
        reset();
        return;
    }
    if (sender->isRunning()) {
        suspendedByFirmwareUpdate = true;
        stopPressed();
    }
}

void RSSITestWidget::resumeAfterRemoteFWUpdate(GenericXBeeNode* node)
{
    // Without the flag nothing is resumed, so a test that was not running when the update began
    // stays stopped.
    if (!node || node == currentNode || !suspendedByFirmwareUpdate)
        return;
    suspendedByFirmwareUpdate = false;
    playPressed();
}

void RSSITestWidget::playPressed()
{
    log(QStringLiteral("Play pressed"));
    // The logger goes first so that the data file is settled before readings arrive.
    logger->openFileLoggerSettings(this, SIGNAL(RSSIChanged(GenericXBeeNode*, int)), this,
                                   SLOT(logRSSI(GenericXBeeNode*, int)), true);
    // The logger may have asked about an existing file; a reset that came
    // meanwhile has taken the node away.
    if (!currentNode) {
        graphWidget->playButton->setEnabled(false);
        return;
    }
    if (portManager->atMode && applicationManager)
        applicationManager->clearSerialBuffer();
    // The permission to run is given before the start, so the thread finds it in place from its
    // first step.
    sender->setICanRun(true);
    sender->start();
    graphWidget->playButton->setEnabled(false);
    graphWidget->stopButton->setEnabled(true);
}

void RSSITestWidget::stopPressed()
{
    log(QStringLiteral("Stop pressed"));
    sender->stop();
    // Play needs a node, so stopping without one leaves both buttons disabled.
    graphWidget->playButton->setEnabled(currentNode != nullptr);
    graphWidget->stopButton->setEnabled(false);
}

// Keeps the thread's interval and the gauge's blink time equal. It also runs when setupForAtMode
// moves the spin box value.
void RSSITestWidget::setSpeed(int speed_ms)
{
    log(QStringLiteral("Speed Value Changed to %1 ms").arg(speed_ms));
    sender->setSpeed(speed_ms);
    linkReliabilityWidget->setDoubleBlinkTime(speed_ms);
}

void RSSITestWidget::logRSSI(GenericXBeeNode* node, int currentRSSI)
{
    if (node)
        logger->logData(node, node->toString(), QStringLiteral("RSSI: %1").arg(currentRSSI));
}

void RSSITestWidget::updateLocalRSSI(int rssi)
{
    localRSSIWidget->setValue(rssi);
    localCurve->writeData(qreal(rssi));
}

void RSSITestWidget::updateRemoteRSSI(int rssi)
{
    remoteRSSIWidget->setValue(rssi);
    remoteCurve->writeData(qreal(rssi));
}

// The x axis counts milliseconds from the plot's start time. Ten minutes after the start f is
// 600000, so the last hour spans -3000000 to 600000; a negative left end just lies before the
// start.
void RSSITestWidget::setInterval(int radioButtonID)
{
    if (radioButtonID == 0) {
        setCustomInterval();
        return;
    }
    struct Window {
        int id;
        qreal span;
        quint8 major, minor;
    };
    // Seven major ticks bound six steps: 10 seconds for the minute, 10 minutes for the hour, 4
    // hours for the day. The week has eight, one step per day.
    static const Window windows[] = {
        {1, 60000.0, 7, 1}, {60, 3600000.0, 7, 1}, {24, 86400000.0, 7, 3}, {7, 604800000.0, 8, 1}};
    // An id missing from the table falls back to the last minute.
    Window w = windows[0];
    for (const Window& candidate : windows)
        if (candidate.id == radioButtonID)
            w = candidate;
    const qreal f = qreal(QDateTime::currentMSecsSinceEpoch() - plot->startTime());
    plot->setXScaleRange(f - w.span, f, true);
    plot->setXMajTickNum(w.major, true);
    plot->setXMinTickNum(w.minor, true);
    // Lifts the hold that a custom period puts on the sliding window.
    plot->setSlidingWindowTemporarilyDisabled(false);
}

void RSSITestWidget::setCustomInterval()
{
    CustomPeriodSelectDialog dialog(this);
    const QDateTime now = QDateTime::currentDateTime();
    dialog.setStopDateTime(now);
    // The dialog opens on the last minute; when it is cancelled the plot keeps its present range.
    dialog.setStartDateTime(now.addSecs(-60));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const qreal start = qreal(dialog.startDateTime().toMSecsSinceEpoch() - plot->startTime());
    const qreal stop = qreal(dialog.stopDateTime().toMSecsSinceEpoch() - plot->startTime());
    plot->setXScaleRange(start, stop, true);
    plot->setXMajTickNum(5, true);
    plot->setXMinTickNum(3, true);
    // A chosen period has to stand still while new readings arrive, until setInterval picks a
    // sliding window again.
    plot->setSlidingWindowTemporarilyDisabled(true);
}

// The AT command mode allows 3000 ms at least; the interval chosen before is
// put back when the mode is left, so the probe's pass through the command
// mode while a port opens leaves the interval as it was.
void RSSITestWidget::setupForAtMode(bool atMode)
{
    QSpinBox* spin = graphWidget->speedSpinBox;
    remoteRSSIWidget->setVisible(!atMode);
    // Saved only on entering the mode: a repeated announcement would otherwise overwrite the
    // chosen interval with the raised one.
    if (atMode && !inAtMode)
        apiModeSpeed = spin->value();
    // Raising the minimum pushes 1000 up to 3000, and valueChanged carries that to setSpeed. On
    // leaving, the minimum must drop before the value is restored, or 1000 would be held at 3000.
    spin->setMinimum(atMode ? 3000 : 300);
    if (!atMode && inAtMode && apiModeSpeed >= 300)
        spin->setValue(apiModeSpeed);
    // Updated last, because both checks above compare the new mode with the previous one.
    inAtMode = atMode;
    graphWidget->setupForAtMode(atMode);
}

// While a discovery runs in the AT command mode the module cannot take test
// traffic: the tab stays disabled until the discovery ends, even when nodes
// are listed meanwhile (the main window asks isEnablable()).
void RSSITestWidget::manageND(bool ND)
{
    setEnablable(!ND);
    setEnabled(!ND);
    // The end of a discovery does not restart the test; play has to be pressed again.
    if (!ND)
        return;
    sender->stop();
    graphWidget->playButton->setEnabled(currentNode != nullptr);
    graphWidget->stopButton->setEnabled(false);
}

void RSSITestWidget::resetCounters()
{
    linkCounters.reset();
}

// Test packets are counted when the sender queues them (see showSentCount);
// the announcement of the written frame only keeps the key known.
void RSSITestWidget::updateTransmittedPacketCounter(quint8 frame_type, uint key)
{
    if (frame_type != FrameType::TransmitRequest && frame_type != FrameType::ExplicitAddressing)
        return;
    qCDebug(lcMeasure) << "test packet written" << requests->contains(key);
}

// The shown counts start a new lap together after 9999; the gauge's bar
// goes on over the totals, so a lap does not restart the ratio.
void RSSITestWidget::showSentCount()
{
    int shown = 0;
    // The totals reach the gauge from here only, so an echo counts in them at the next queued
    // packet.
    quint64 sentTotal = 0, receivedTotal = 0;
    linkCounters.shownSentAndTotals(&shown, &sentTotal, &receivedTotal);
    emit sentPacketsNumberChanged(shown);
    linkReliabilityWidget->setTotals(sentTotal, receivedTotal);
}

void RSSITestWidget::updateReceivedPacketCounter(uint packetNumber)
{
    int shown = 0;
    // The shown count moves only for a packet number that the counters accept.
    if (linkCounters.echoReceived(packetNumber, &shown))
        emit receivedPacketsNumberChanged(shown);
}

void RSSITestWidget::interpretRSSI(quint8 frame_type, uint key)
{
    if (frame_type != FrameType::AtResponse && frame_type != FrameType::TransmitStatus &&
        frame_type != FrameType::RemoteAtResponse)
        return;
    // Other parts of the program share PortManager's answers, so one with an unknown key is left
    // where it is stored.
    if (!requests->contains(key) || !portManager->isResponseStored(frame_type, key))
        return;
    showRSSI(frame_type, key);
    // The key goes even if the value was refused, since showRSSI has already taken the packet.
    requests->removeRequest(key);
}

// "DB" is one byte, which some modules pad to two. A wider value, or a padded
// one that does not fit a byte, is no signal strength (0x0100 would read as
// -256 dBm, 0xFFFFFFFF as +1 dBm): it is logged and neither shown, plotted
// nor written to a data file.
bool RSSITestWidget::rssiOfAnswer(const GenericAtCommandPacket& answer, int* rssi) const
{
    if (answer.command != QLatin1String("DB"))
        return false;
    const QByteArray& value = answer.parameter;
    // Refused before value.back() is read, which an empty array does not allow. The result is
    // written only when true is returned.
    if (value.isEmpty())
        return false;
    // The single byte 0x28 and the padded 0x00 0x28 both pass and give -40 dBm; 0x01 0x28 is
    // refused for its first byte.
    if (value.size() > 2 || (value.size() == 2 && value.at(0) != 0)) {
        log(QStringLiteral("DB answer %1 is wider than one byte: ignored")
                .arg(QString::fromLatin1(value.toHex())));
        return false;
    }
    *rssi = -int(quint8(value.back()));
    return true;
}

// The packets taken here belong to this method, and the smart pointers free them on the early
// returns too. The last branch relies on interpretRSSI letting through just three frame types.
void RSSITestWidget::showRSSI(quint8 frameType, uint key)
{
    int rssi = 0;
    if (frameType == FrameType::TransmitStatus) {
        // A transmit status carries no signal strength; it is taken only so that it does not stay
        // stored.
        delete portManager->takeTransmitStatus(key);
    } else if (frameType == FrameType::AtResponse) {
        std::unique_ptr<AtResponsePacket> answer(portManager->takeAtResponse(key));
        if (!answer || !rssiOfAnswer(*answer, &rssi))
            return;
        emit localRSSIChanged(rssi);
        // The gauge and curve are updated even when the local node is not known; only the data
        // file needs a node to write under.
        if (GenericXBeeNode* local = networkManager->localNode())
            emit RSSIChanged(local, rssi);
    } else {
        std::unique_ptr<RemoteCommandResponsePacket> answer(portManager->takeRemoteAtResponse(key));
        if (!answer || !rssiOfAnswer(*answer, &rssi))
            return;
        GenericXBeeNode* node = networkManager->nodeByAddress64(answer->sourceAddress64);
        // A late answer from a node selected earlier is not drawn as the current one's, yet it is
        // still logged under its own node. An address missing from the network does neither.
        if (node && node == currentNode)
            emit remoteRSSIChanged(rssi);
        if (node)
            emit RSSIChanged(node, rssi);
    }
}
