#include "FWUpdater.h"

#include "FWUpdatePortParametersDialog.h"
#include "LocalNodeFirmwareUpdater.h"
#include "RemoteNodeFirmwareUpdater.h"
#include "app/AppResources.h"
#include "app/ApplicationManager.h"
#include "app/PortParameterWidget.h"
#include "core/config/Globals.h"
#include "core/util/Trace.h"
#include "link/AtCommandPackets.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "link/TxRxPackets.h"
#include "network/GenericXBeeNode.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"

#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>

namespace
{

const QString controllerSender = QStringLiteral("FWUpdater");
const QString updateSender = QStringLiteral("FWUpdateWidget::updateFirmware");
const QString localSender = QStringLiteral("FWUpdateWidget::updateFirmwareOnLocalNode");
const QString remoteSender = QStringLiteral("FWUpdateWidget::updateFirmwareOnRemoteNode");
const QString recoverySender = QStringLiteral("FWUpdateWidget::recoverFirmware");
const QString stopWarning = QStringLiteral("This will stop any ongoing operation. Are you sure?");

// The controller whose procedure runs; one in the whole program.
FWUpdater* activeUpdater = nullptr;
QList<FWUpdater*> allUpdaters;

void logAs(const QString& sender, const QString& text, MessageLogger::LogType level)
{
    globalLogger.messageLogger(sender, text, level);
}

void rejected(const QString& sender, const QString& text = QStringLiteral("Update Rejected"))
{
    logAs(sender, text, MessageLogger::DiagnosticMessage);
}

} // namespace

FWUpdater::FWUpdater(PortManager* portManager, NetworkManager* networkManager,
                     ApplicationManager* applicationManager, QObject* parent)
    : QObject(parent), portManager(portManager), networkManager(networkManager),
      applicationManager(applicationManager)
{
    // The threads' lines cross to this thread queued, with their level.
    qRegisterMetaType<MessageLogger::LogType>("MessageLogger::LogType");
    localUpdater = new LocalNodeFirmwareUpdater(this);
    remoteUpdater = new RemoteNodeFirmwareUpdater(this);
    fwRequests = new RequestsHash(2, controllerSender);
    waitingForNextHop = false;

    progressDialog = new QProgressDialog;
    progressDialog->setMinimum(0);
    progressDialog->setWindowTitle(applicationName);
    progressDialog->setWindowModality(Qt::ApplicationModal);
    progressDialog->setMinimumDuration(0);
    progressDialog->setCancelButton(new QPushButton(QStringLiteral("OK")));
    progressDialog->setAutoClose(false);
    // Qt 5 starts a force-show timer in the constructor: without the reset the
    // dialog would pop up by itself a few seconds after the program starts.
    progressDialog->reset();

    connect(localUpdater, &LocalNodeFirmwareUpdater::firmwareProgress, progressDialog,
            &QProgressDialog::setValue);
    connect(localUpdater, &LocalNodeFirmwareUpdater::maxFile, progressDialog,
            &QProgressDialog::setMaximum);
    connect(remoteUpdater, &RemoteNodeFirmwareUpdater::firmwareProgress, progressDialog,
            &QProgressDialog::setValue);
    connect(remoteUpdater, &RemoteNodeFirmwareUpdater::maxFile, progressDialog,
            &QProgressDialog::setMaximum);
    connect(localUpdater, &LocalNodeFirmwareUpdater::logLine, this, &FWUpdater::log);
    connect(remoteUpdater, &RemoteNodeFirmwareUpdater::logLine, this, &FWUpdater::log);
    connect(localUpdater, &QThread::finished, this, &FWUpdater::updateEnded);
    connect(remoteUpdater, &QThread::finished, this, &FWUpdater::updateEnded);
    connect(portManager, &PortManager::responseReceived, this, &FWUpdater::interpretRemoteReply);
    connect(portManager, &PortManager::responseReceived, this, &FWUpdater::interpretLocalReply);
    if (applicationManager) {
        connect(applicationManager, &ApplicationManager::fwUpdateLoopbackReceived, this,
                &FWUpdater::handleLoopBackPackets);
        connect(applicationManager, &ApplicationManager::fwUpdateSuccessfulQueryReplyReceived,
                this, &FWUpdater::handleSuccessfulXModemReply);
        connect(applicationManager, &ApplicationManager::fwUpdateAckReceived, this,
                &FWUpdater::handleAck);
        connect(applicationManager, &ApplicationManager::fwUpdateRouterNextHopFound, this,
                &FWUpdater::handleRouterNextHopFound);
    }
    allUpdaters.append(this);
}

FWUpdater::~FWUpdater()
{
    // A running thread is never destroyed: it is told to stop and waited for.
    waitForThreads();
    allUpdaters.removeAll(this);
    if (activeUpdater == this)
        activeUpdater = nullptr;
    delete progressDialog;
    delete fwRequests;
    delete remoteUpdater;
    delete localUpdater;
}

bool FWUpdater::anyUpdateRunning()
{
    return activeUpdater != nullptr;
}

void FWUpdater::stopAllUpdatesAndWait()
{
    for (FWUpdater* updater : qAsConst(allUpdaters))
        updater->waitForThreads();
}

bool FWUpdater::refuseWhileUpdating(const QString& sender)
{
    if (!anyUpdateRunning())
        return false;
    const QString text = QStringLiteral("A firmware update is running. Please wait for it to end.");
    logAs(sender, text, MessageLogger::ErrorMessage);
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/error-icon"), text);
    box.exec();
    return true;
}

void FWUpdater::requestStop()
{
    localUpdater->requestStop();
    QMutexLocker locker(&updateMutex);
    stopRequested = true;
    updateCondition.wakeAll();
}

void FWUpdater::waitForThreads()
{
    if (localUpdater->isRunning() || remoteUpdater->isRunning())
        requestStop();
    localUpdater->wait();
    remoteUpdater->wait();
}

void FWUpdater::updateEnded()
{
    if (localUpdater->isRunning() || remoteUpdater->isRunning())
        return;
    running = false;
    if (activeUpdater == this)
        activeUpdater = nullptr;
}

void FWUpdater::log(QString logLine, bool onProgressBarAlso, MessageLogger::LogType logType)
{
    logAs(controllerSender, logLine, logType);
    if (onProgressBarAlso)
        progressDialog->setLabelText(logLine);
}

bool FWUpdater::confirm(const QString& text, const QString& informativeText)
{
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/question-icon"), text);
    box.setInformativeText(informativeText);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString FWUpdater::chooseFirmwareFile()
{
    QFileDialog dialog(nullptr, QStringLiteral("Load Firmware"), atCommandList::firmwareDirName,
                       // "*.*" would hide the names without a dot on Linux.
                       QStringLiteral("Firmware Files (*.ebl);;All Files (*)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void FWUpdater::updateFirmware(GenericXBeeNode* node)
{
    if (!node || refuseWhileUpdating(updateSender))
        return;
    targetNode = node;
    logAs(updateSender, QStringLiteral("Updating Firmware on node %1").arg(node->toString()),
          MessageLogger::ErrorMessage);
    if (node->ImLocal) {
        logAs(updateSender, QStringLiteral("Local Node"), MessageLogger::DiagnosticMessage);
        updateFirmwareOnLocalNode();
    } else {
        logAs(updateSender, QStringLiteral("Remote Node"), MessageLogger::DiagnosticMessage);
        updateFirmwareOnRemoteNode();
    }
}

// Copies the six texts the user chose for the bootloader dialogue.
static void takePortTexts(FWUpdater* updater, const PortParameterWidget* panel)
{
    updater->portPath = panel->currentPort();
    updater->speed = panel->currentBaudRate();
    updater->flowControl = panel->currentFlowControl();
    updater->dataBits = panel->currentDataBits();
    updater->parity = panel->currentParity();
    updater->stopBits = panel->currentStopBits();
}

void FWUpdater::updateFirmwareOnLocalNode()
{
    if (!confirm(QStringLiteral("Firmware Update on Local Node Requested"), stopWarning))
        return rejected(localSender);
    FWUpdatePortParametersDialog dialog(portManager);
    dialog.presetPort(portManager->port->portName);
    dialog.setPortSelectionEnabled(false);
    dialog.setWindowTitle(QStringLiteral("Firmware Upload"));
    if (dialog.exec() != QDialog::Accepted)
        return rejected(localSender);
    firmwareFileName = chooseFirmwareFile();
    if (firmwareFileName.isNull())
        return rejected(localSender);
    takePortTexts(this, dialog.parameters());
    startLocalUpdate(false);
}

void FWUpdater::recoverFirmware()
{
    if (refuseWhileUpdating(recoverySender))
        return;
    logAs(recoverySender, QStringLiteral("Starting firmware recovery procedure"),
          MessageLogger::DiagnosticMessage);
    if (!confirm(QStringLiteral("Firmware Recovery Requested"), stopWarning))
        return rejected(recoverySender);
    FWUpdatePortParametersDialog dialog(portManager);
    dialog.parameters()->updatePortsInCombo();
    dialog.setWindowTitle(QStringLiteral("Firmware Recovery"));
    if (dialog.exec() != QDialog::Accepted)
        return rejected(recoverySender, QStringLiteral("Recovery Rejected"));
    firmwareFileName = chooseFirmwareFile();
    if (firmwareFileName.isNull())
        return rejected(recoverySender);
    takePortTexts(this, dialog.parameters());
    startLocalUpdate(true);
}

bool FWUpdater::startLocalUpdate(bool recovery)
{
    // The dialogs above ran event loops: another update may have begun meanwhile.
    if (refuseWhileUpdating(recovery ? recoverySender : localSender))
        return false;
    running = true;
    activeUpdater = this;
    emit aboutToUpdateLocalNodeFirmware();
    if (recovery)
        localUpdater->startRecovery();
    else
        localUpdater->startRegularUpload();
    return true;
}

void FWUpdater::updateFirmwareOnRemoteNode()
{
    if (!confirm(QStringLiteral("Firmware Update on Remote Node Requested"),
                 QStringLiteral("This will abort any ongoing operation involving the Target "
                                "Node and temporarily suspend any other. Are you sure?")))
        return rejected(remoteSender);
    firmwareFileName = chooseFirmwareFile();
    if (firmwareFileName.isNull())
        return rejected(remoteSender);
    startRemoteUpdate();
}

bool FWUpdater::startRemoteUpdate()
{
    if (refuseWhileUpdating(remoteSender))
        return false;
    running = true;
    activeUpdater = this;
    // Frames from the target during the update must not make the node list
    // ask it for its NI; the thread restores the connection at its end.
    disconnect(portManager, &PortManager::remoteNodeAlive, networkManager,
               &NetworkManager::managePortManagerRemoteNodeAlive);
    emit aboutToUpdateRemoteNodeFirmware(targetNode);
    {
        QMutexLocker locker(&updateMutex);
        stopRequested = false;
    }
    remoteUpdater->start();
    return true;
}

void FWUpdater::interpretRemoteReply(quint8 frame_type, uint key)
{
    Q_UNUSED(frame_type);
    Q_UNUSED(key);
}

void FWUpdater::interpretLocalReply(quint8 frame_type, uint key)
{
    Q_UNUSED(frame_type);
    Q_UNUSED(key);
}

void FWUpdater::handleLoopBackPackets(quint8 sequenceNumber)
{
    Q_UNUSED(sequenceNumber);
}

void FWUpdater::handleSuccessfulXModemReply(GenericXBeeZigBeeNode* fromNode)
{
    Q_UNUSED(fromNode);
}

void FWUpdater::handleAck(GenericXBeeZigBeeNode* fromNode, quint8 blockNumber)
{
    Q_UNUSED(fromNode);
    Q_UNUSED(blockNumber);
}

void FWUpdater::handleRouterNextHopFound(GenericXBeeZigBeeNode* target,
                                         GenericXBeeZigBeeNode* nextHopNode)
{
    Q_UNUSED(target);
    Q_UNUSED(nextHopNode);
}
