#include "FWUpdater.h"

#include "FWUpdatePortParametersDialog.h"
#include "LocalNodeFirmwareUpdater.h"
#include "RemoteNodeFirmwareUpdater.h"
#include "core/config/Globals.h"
#include "core/util/Trace.h"
#include "link/AtCommandPackets.h"
#include "link/FrameTypes.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "link/TxRxPackets.h"
#include "network/GenericXBeeNode.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"
#include "shell/AppResources.h"
#include "shell/ApplicationManager.h"
#include "shell/PortParameterWidget.h"

#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A refusal the user must see: logged as an error and shown in a box.
void refuse(const QString& sender, const QString& text)
{
    logAs(sender, text, MessageLogger::ErrorMessage);
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/error-icon"), text);
    box.exec();
}

// No XBee module's flash holds more than 1 MiB: a longer file is no
// firmware image for any of them (and its size would not fit the bar).
const qint64 firmwareImageCap = 1024 * 1024;

// Reads the whole file, at most one byte more than the cap; the error number
// of a failed read, 0 when it read.
int readFileBounded(int fd, QByteArray* bytes)
{
    char buffer[65536];
    while (bytes->size() <= firmwareImageCap) {
        const qint64 wanted = qMin<qint64>(sizeof buffer, firmwareImageCap + 1 - bytes->size());
        const ssize_t got = ::read(fd, buffer, size_t(wanted));
        if (got > 0)
            bytes->append(buffer, int(got));
        else if (got == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// A node as a failure names it to the user: its name and 64-bit address.
QString nameAndAddress(const GenericXBeeNode* node)
{
    if (!node)
        return QString();
    if (node->NI.isEmpty())
        return node->address64Text();
    return QStringLiteral("%1 (%2)").arg(node->NI, node->address64Text());
}

} // namespace

// The file is read whole before any module is told anything, and what the
// update sends is those bytes: once "%P" has put the module into its
// bootloader, a file that cannot be read, or that changed meanwhile (cut,
// emptied, replaced), would leave it there with part of an image. It is read
// without blocking, should a FIFO have been chosen: a missing file, a
// directory or one without read permission is refused with the system's
// reason. An empty file would "succeed" at once: the bootloader takes an EOT
// right after its "C" and restarts the old firmware.
bool FWUpdater::takeFirmwareImage(const QString& sender)
{
    firmwareImage.clear();
    const int fd =
        ::open(QFile::encodeName(firmwareFileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    QByteArray bytes;
    qint64 size = -1; // known for a regular file only
    if (fd >= 0) {
        struct stat status;
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
            size = qint64(status.st_size);
        if (size <= firmwareImageCap)
            error = readFileBounded(fd, &bytes);
        ::close(fd);
    }
    const QString tooLong = QStringLiteral("The firmware file %1 is %2 bytes long: no module "
                                           "takes more than %3 bytes. Nothing was sent to the "
                                           "node.");
    if (error != 0) {
        refuse(sender, QStringLiteral("The firmware file %1 cannot be read (%2). Nothing was sent "
                                      "to the node.")
                           .arg(firmwareFileName, qt_error_string(error)));
    } else if (size > firmwareImageCap || bytes.size() > firmwareImageCap) {
        const QString length = size > firmwareImageCap
                                   ? QString::number(size)
                                   : QStringLiteral("more than %1").arg(firmwareImageCap);
        refuse(sender, tooLong.arg(firmwareFileName, length).arg(firmwareImageCap));
    } else if (bytes.isEmpty()) {
        refuse(sender,
               QStringLiteral("The firmware file %1 is empty. Nothing was sent to the node.")
                   .arg(firmwareFileName));
    } else {
        firmwareImage = bytes;
        return true;
    }
    return false;
}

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
    // A finished procedure leaves the bar full beside its last line; with the
    // automatic reset the bar would empty itself at its maximum.
    progressDialog->setAutoReset(false);
    // Qt 5 starts a force-show timer in the constructor: without the reset the
    // dialog would pop up by itself a few seconds after the program starts.
    progressDialog->reset();

    // "OK" pressed while a procedure runs hides the dialog for the rest of
    // that procedure (each run resets it). Qt would show a cancelled dialog
    // again at its next value, application-modal over whatever the user
    // opened meanwhile: a box that then cannot be reached until the end.
    auto showProgress = [this](int value) {
        if (!progressDialog->wasCanceled())
            progressDialog->setValue(value);
    };
    connect(localUpdater, &LocalNodeFirmwareUpdater::firmwareProgress, progressDialog,
            showProgress);
    connect(localUpdater, &LocalNodeFirmwareUpdater::maxFile, progressDialog,
            &QProgressDialog::setMaximum);
    connect(remoteUpdater, &RemoteNodeFirmwareUpdater::firmwareProgress, progressDialog,
            showProgress);
    connect(remoteUpdater, &RemoteNodeFirmwareUpdater::maxFile, progressDialog,
            &QProgressDialog::setMaximum);
    // The lines cross to this thread as a call that carries copies of its
    // values, made before the call is posted (a queued enum argument would be
    // built by Qt after the post, unseen by the thread checker).
    auto forward = [this](QString text, bool shown, MessageLogger::LogType level) {
        QMetaObject::invokeMethod(
            this, [this, text, shown, level]() { log(text, shown, level); }, Qt::QueuedConnection);
    };
    connect(localUpdater, &LocalNodeFirmwareUpdater::logLine, this, forward, Qt::DirectConnection);
    connect(remoteUpdater, &RemoteNodeFirmwareUpdater::logLine, this, forward,
            Qt::DirectConnection);
    // A failed run's last word on the box: the lines that explain its end.
    auto explain = [this](QString text) {
        QMetaObject::invokeMethod(
            progressDialog, [this, text]() { progressDialog->setLabelText(text); },
            Qt::QueuedConnection);
    };
    connect(localUpdater, &LocalNodeFirmwareUpdater::failureExplained, this, explain,
            Qt::DirectConnection);
    connect(remoteUpdater, &RemoteNodeFirmwareUpdater::failureExplained, this, explain,
            Qt::DirectConnection);
    connect(localUpdater, &QThread::finished, this, &FWUpdater::updateEnded);
    connect(remoteUpdater, &QThread::finished, this, &FWUpdater::updateEnded);
    connect(portManager, &PortManager::responseReceived, this, &FWUpdater::interpretRemoteReply);
    connect(portManager, &PortManager::responseReceived, this, &FWUpdater::interpretLocalReply);
    if (applicationManager) {
        connect(applicationManager, &ApplicationManager::fwUpdateLoopbackReceivedFrom, this,
                &FWUpdater::handleLoopBackFrom);
        // Each bootloader reply is logged with the node that sent it and
        // the node it names; whether it ends a wait depends on both.
        connect(applicationManager, &ApplicationManager::fwUpdateBootloaderReplyReceived, this,
                &FWUpdater::handleBootloaderReply);
        connect(applicationManager, &ApplicationManager::fwUpdateRouteRecordReceived, this,
                &FWUpdater::handleRouteRecord);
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
    refuse(sender, QStringLiteral("A firmware update is running. Please wait for it to end."));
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
    const QString sender = recovery ? recoverySender : localSender;
    if (refuseWhileUpdating(sender) || !takeFirmwareImage(sender))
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
    if (refuseWhileUpdating(remoteSender) || !takeFirmwareImage(remoteSender))
        return false;
    running = true;
    activeUpdater = this;
    // "OK" on an earlier box cancelled the dialog, and a cancelled dialog
    // never shows itself again: this run would fail without a box.
    progressDialog->reset();
    // Frames from the target during the update must not make the node list
    // ask it for its NI; the thread restores the connection at its end.
    disconnect(portManager, &PortManager::remoteNodeAlive, networkManager,
               &NetworkManager::managePortManagerRemoteNodeAlive);
    emit aboutToUpdateRemoteNodeFirmware(targetNode);
    {
        // The thread looks up no node itself: what it needs of the node list
        // is resolved here, in the node list's thread.
        QMutexLocker locker(&updateMutex);
        stopRequested = false;
        sourceNode = networkManager ? networkManager->localNode() : nullptr;
        auto* zigbee = qobject_cast<GenericXBeeZigBeeNode*>(targetNode);
        targetRole = zigbee ? zigbee->zigbeeRole : -1;
        targetParent = nullptr;
        targetParentAddress.clear();
        if (targetRole == 2 && networkManager) {
            const QByteArray parent(reinterpret_cast<const char*>(targetNode->parentAddress16), 2);
            targetParent = networkManager->nodeByAddress16(parent);
            targetParentAddress = parent.toHex();
        }
        updaterName = nameAndAddress(targetParent);
    }
    remoteUpdater->start();
    return true;
}

static QString textUpToNul(const QByteArray& bytes)
{
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

// The "#P" verdict: what follows the first three hexadecimal digits is one
// of the good output power levels. An answer without a value (an error
// status) tells nothing: it is a failed read, never a good verdict.
static bool powerIsGood(const QByteArray& parameterText)
{
    if (parameterText.isEmpty())
        return false;
    const QString rest = QString::fromLatin1(parameterText.mid(3));
    return QStringLiteral("2367ABEF").contains(rest, Qt::CaseInsensitive);
}

void FWUpdater::storeAnswer(uint key, const QString& command, quint8 status,
                            const QByteArray& value, const QString& logText)
{
    log(logText, false);
    bool askPower = false;
    {
        QMutexLocker locker(&updateMutex);
        answers.insert(key, Answer{status, value});
        if (!value.isEmpty()) {
            if (command == QLatin1String("AR"))
                savedAR = value;
            else if (command == QLatin1String("DH"))
                savedDH = value;
            else if (command == QLatin1String("DL"))
                savedDL = value;
        }
        if (command == QLatin1String("#P")) {
            // A failed read ends the run: there is nothing to ask the user.
            const bool read = status == 0 && !value.isEmpty();
            bootloaderPowerGood = read && powerIsGood(value.toHex());
            powerVerdictArrived = true;
            askPower = read && !bootloaderPowerGood;
        }
        updateCondition.wakeAll();
    }
    fwRequests->removeRequest(key);
    if (askPower)
        askLowPower();
}

// Shown with the update mutex released: echoes and answers that come while
// the box is open are handled meanwhile.
void FWUpdater::askLowPower()
{
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/question-icon"),
                    QStringLiteral("Low Bootloader Output Power"));
    box.setInformativeText(QStringLiteral(
        "Your unit may have been manufactured before Febraury 2008. Acks from bootloader may not "
        "be received. It is advisable to update the firmware using a cable. Do you want to "
        "continue anyway?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    const int answer = box.exec();
    QMutexLocker locker(&updateMutex);
    lowPowerAnswer = answer;
    lowPowerAnswered = true;
    updateCondition.wakeAll();
}

void FWUpdater::interpretRemoteReply(quint8 frame_type, uint key)
{
    if (frame_type != FrameType::RemoteAtResponse || !fwRequests->hasRequest(key) ||
        !portManager->isResponseStored(FrameType::RemoteAtResponse, key))
        return;
    quint64 asked = 0;
    {
        QMutexLocker locker(&updateMutex);
        asked = askedNodes.value(key);
    }
    RemoteCommandResponsePacket* answer = portManager->takeRemoteAtResponse(key);
    if (!answer)
        return;
    // An answer counts only from the node that was asked.
    if (GenericXBeeNode::nodeKeyOf(answer->sourceAddress64) != asked) {
        log(QStringLiteral("Remote response from another node ignored. Command: %1")
                .arg(answer->command),
            false);
        delete answer;
        return;
    }
    storeAnswer(
        key, answer->command, answer->status, answer->parameter,
        QStringLiteral("Received remote response. Command: %1 Status: %2 Command Data: %3")
            .arg(answer->command, answer->statusText, textUpToNul(answer->parameterText())));
    delete answer;
}

void FWUpdater::interpretLocalReply(quint8 frame_type, uint key)
{
    if (!fwRequests->hasRequest(key) || !portManager->isResponseStored(frame_type, key))
        return;
    if (frame_type == FrameType::AtResponse) {
        AtResponsePacket* answer = portManager->takeAtResponse(key);
        if (!answer)
            return;
        storeAnswer(
            key, answer->command, answer->status, answer->parameter,
            QStringLiteral("Received local response. Command: %1 Status: %2 Command Data: %3")
                .arg(answer->command, answer->statusText, textUpToNul(answer->parameterText())));
        delete answer;
    } else if (frame_type == FrameType::TransmitStatus) {
        delete portManager->takeTransmitStatus(key);
        fwRequests->removeRequest(key);
    }
}

void FWUpdater::handleLoopBackFrom(GenericXBeeNode* sender, quint8 sequenceNumber)
{
    {
        QMutexLocker locker(&updateMutex);
        // Echoes of another node (the link test's, another update's) do not qualify this one.
        if (!sender || sender != qualifiedNode)
            return;
    }
    handleLoopBackPackets(sequenceNumber);
}

void FWUpdater::handleLoopBackPackets(quint8 sequenceNumber)
{
    log(QStringLiteral("Received loopback no. %1").arg(sequenceNumber), false);
    QMutexLocker locker(&updateMutex);
    if (++loopbackCount > 8) {
        log(QStringLiteral("Threshold reached"), false);
        loopbackCount = 0;
        loopbackThresholdReached = true;
        updateCondition.wakeAll();
    } else {
        log(QStringLiteral("Threshold not reached"), false);
    }
}

// A bootloader reply ends a wait only when the updater sends it and it names
// the target (a 0x91's payload, a 0xA0's target address): any node can send
// a frame that names the target, and believing it would end a block that the
// target never took. An ACK ends only the wait for its own block.
QString FWUpdater::whyIgnored(const BootloaderReply& reply) const
{
    if (!reply.sender)
        return QStringLiteral("sender not listed");
    if (reply.sender != updaterNode)
        return QStringLiteral("not from the updater");
    if (!reply.namedNode || reply.namedNode != targetNode)
        return QStringLiteral("not about the target");
    if (reply.messageType == BootloaderReply::BlockTaken && reply.blockNumber != expectedBlock)
        return QStringLiteral("not the expected block");
    return QString();
}

// A node as the log names it: a node that is not listed by its address alone.
static QString nodeName(GenericXBeeNode* node, const QByteArray& address64)
{
    if (node)
        return node->toString();
    return QStringLiteral("64-bit address: %1").arg(QString::fromLatin1(address64.toHex()));
}

// Both controllers hear every bootloader reply: only the one whose
// over-the-air update runs logs it, once, whoever sent it. The line names the
// frame's own sender (by its address when it is not listed), the node the
// reply speaks of when that is another one, and why the reply ended no wait:
// a reply that a third node forged in the target's name must show as the
// third node's in the log a user sends in.
void FWUpdater::logBootloaderReply(const QString& what, const BootloaderReply& reply,
                                   const QString& ignoredBecause)
{
    if (!remoteUpdater->isRunning())
        return;
    QString text =
        QStringLiteral("%1 from node %2").arg(what, nodeName(reply.sender, reply.senderAddress64));
    if (!reply.namedAddress64.isEmpty() && reply.namedAddress64 != reply.senderAddress64)
        text += QStringLiteral(" for node %1").arg(nodeName(reply.namedNode, reply.namedAddress64));
    if (!ignoredBecause.isEmpty())
        text += QStringLiteral(" (ignored: %1)").arg(ignoredBecause);
    log(text, false);
}

// A NAK ends no wait: a refused block is sent again when its wait runs out.
void FWUpdater::handleBootloaderReply(BootloaderReply reply)
{
    QString what;
    switch (reply.messageType) {
    case BootloaderReply::QueryAnswered:
        what = QStringLiteral("Received successful reply to XModem Query");
        break;
    case BootloaderReply::BlockTaken:
        what = QStringLiteral("Received ACK to block %1").arg(reply.blockNumber);
        break;
    case BootloaderReply::BlockRefused:
        what = QStringLiteral("Received NAK to block %1").arg(reply.blockNumber);
        break;
    default:
        return;
    }
    QString ignoredBecause;
    {
        QMutexLocker locker(&updateMutex);
        ignoredBecause = whyIgnored(reply);
        if (ignoredBecause.isEmpty() && reply.messageType != BootloaderReply::BlockRefused) {
            if (reply.messageType == BootloaderReply::QueryAnswered)
                queryReplied = true;
            else
                blockAcknowledged = true;
            updateCondition.wakeAll();
        }
    }
    logBootloaderReply(what, reply, ignoredBecause);
}

// A first hop that no listed node has cannot be the updater, and the local
// module in its place would reboot a target it cannot reach: the thread is
// told, and ends.
void FWUpdater::handleRouteRecord(GenericXBeeZigBeeNode* target, GenericXBeeZigBeeNode* nextHopNode,
                                  QByteArray firstHop)
{
    {
        QMutexLocker locker(&updateMutex);
        if (!waitingForNextHop || !target || target != targetNode)
            return;
        unlistedHop = nextHopNode ? QByteArray() : firstHop;
    }
    handleRouterNextHopFound(target, nextHopNode);
}

void FWUpdater::handleRouterNextHopFound(GenericXBeeZigBeeNode* target,
                                         GenericXBeeZigBeeNode* nextHopNode)
{
    QMutexLocker locker(&updateMutex);
    // Only the route record of the target, and only while one is awaited.
    if (!waitingForNextHop || !target || target != targetNode)
        return;
    waitingForNextHop = false;
    updaterNode = nextHopNode ? static_cast<GenericXBeeNode*>(nextHopNode) : sourceNode;
    updaterName = nameAndAddress(updaterNode);
    nextHopFound = true;
    updateCondition.wakeAll();
}
