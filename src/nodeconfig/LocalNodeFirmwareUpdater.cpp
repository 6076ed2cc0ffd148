#include "LocalNodeFirmwareUpdater.h"

#include "FWUpdater.h"
#include "core/util/ByteHash.h"
#include "core/util/Trace.h"
#include "link/GenericPort.h"
#include "link/LocalDeviceInitializer.h"
#include "link/PortManager.h"

#include <QElapsedTimer>
#include <QProgressDialog>

namespace
{

const QString threadSender = QStringLiteral("LocalNodeFirmwareUpdater");
const int xmodemDataSize = 128;
const char xmodemSoh = 0x01;
const char xmodemEot = 0x04;

// The bootloader names of the port manager's firmware-update events.
const QString promptEvent = QStringLiteral("BL >");
const QString uploadReadyEvent = QStringLiteral("C");
const QString ackEvent = QStringLiteral("ACK");
const QString uploadCompleteEvent = QStringLiteral("Upload Complete");
const QString restartEvent = QStringLiteral("2");

// The bootloader's answers to the start come at once after its prompt; the
// first block waits for this much silence from it, and never longer than
// the bound after.
const int startAnswersQuietMs = 100;
const int startAnswersMaxMs = 1000;

} // namespace

LocalNodeFirmwareUpdater::LocalNodeFirmwareUpdater(FWUpdater* controller) : controller(controller)
{
    // Emitted in the link thread that met the error, once it closed the
    // port: the run's waits end now, not at their time-outs, and the run
    // says why.
    connect(
        controller->portManager, &PortManager::portError, this,
        [this]() {
            portFailed = true;
            wakeWaits();
        },
        Qt::DirectConnection);
}

QByteArray LocalNodeFirmwareUpdater::buildXModemBlock(const QByteArray& piece, quint8& blockNumber)
{
    ++blockNumber;
    QByteArray block;
    block.reserve(3 + xmodemDataSize + 2);
    block.append(xmodemSoh);
    block.append(char(blockNumber));
    block.append(char(0xFF - blockNumber));
    // Padded with 0x00, not the usual 0x1A: the bootloader expects zeros.
    QByteArray data = piece.left(xmodemDataSize);
    data.append(QByteArray(xmodemDataSize - data.size(), '\0'));
    quint16 crc = 0;
    for (char byte : qAsConst(data))
        crc = crc16Update(crc, quint8(byte));
    block.append(data);
    block.append(char(crc >> 8));
    block.append(char(crc & 0xFF));
    return block;
}

void LocalNodeFirmwareUpdater::startRegularUpload(QThread::Priority priority)
{
    recoveryMode = false;
    stopFlag = false;
    portFailed = false;
    start(priority);
}

void LocalNodeFirmwareUpdater::startRecovery(QThread::Priority priority)
{
    recoveryMode = true;
    stopFlag = false;
    portFailed = false;
    start(priority);
}

void LocalNodeFirmwareUpdater::requestStop()
{
    stopFlag = true;
    wakeWaits();
}

void LocalNodeFirmwareUpdater::wakeWaits()
{
    // A wait that already runs ends now; one that begins later sees the flag
    // under its event's mutex and does not begin.
    for (LinkEvent* event : qAsConst(controller->portManager->firmwareUpdateEvents))
        event->wake();
}

void LocalNodeFirmwareUpdater::logOnly(const QString& text)
{
    globalLogger.messageLogger(threadSender, text, MessageLogger::DiagnosticMessage);
}

bool LocalNodeFirmwareUpdater::pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!stopping() && timer.elapsed() < ms)
        msleep(quint32(qMin<qint64>(20, ms - timer.elapsed())));
    return !stopping();
}

bool LocalNodeFirmwareUpdater::waitForBootloaderEvent(const QString& name, const QByteArray& bytes,
                                                      int timeoutMs)
{
    PortManager* portManager = controller->portManager;
    // Locked before the write: an answer that comes at once is not lost.
    portManager->lockNamedMutex(name);
    bool woken = false;
    if (!stopping()) {
        portManager->port->writeData(bytes.constData(), bytes.size());
        if (betweenWriteAndWait)
            betweenWriteAndWait();
        woken = portManager->waitNamedCondition(name, ulong(timeoutMs));
    }
    portManager->unlockNamedMutex(name);
    return woken && !stopping();
}

void LocalNodeFirmwareUpdater::closePortIfOpen()
{
    GenericPort* port = controller->portManager->port;
    // Closing a closed port would log "Error Closing Serial Port" after a
    // recovery whose port never opened.
    if (port->isOpen())
        port->closePort();
}

// The way back for a module that waits in its bootloader: only the recovery
// reaches it there, at the bootloader's speed.
QString LocalNodeFirmwareUpdater::whereModuleIsLeft() const
{
    const QString recovery = QStringLiteral(
        "load a firmware into it with File > \"Firmware Recovery...\" at 115200 baud.");
    switch (stage) {
    case Stage::AskedToReboot:
        return QStringLiteral("The module on %1 may still run its firmware, or wait in its "
                              "bootloader: if Open Port finds no module there, %2")
            .arg(controller->portPath, recovery);
    case Stage::InBootloader:
        return QStringLiteral("The module on %1 now waits in its bootloader: %2")
            .arg(controller->portPath, recovery);
    case Stage::AsItWas:
    case Stage::Uploaded: // the failures from there on say what to do
        break;
    }
    return QString();
}

bool LocalNodeFirmwareUpdater::fail(const QString& text, const QString& whereLeft)
{
    // A port that failed is the cause, whatever wait it ended or let run out.
    const QString cause = portFailed ? controller->portManager->portErrorText() +
                                           QStringLiteral(" Firmware update stopped.")
                                     : text;
    emit logLine(cause);
    if (!whereLeft.isEmpty()) {
        emit logLine(whereLeft, false);
        emit failureExplained(cause + QLatin1Char('\n') + whereLeft);
    }
    controller->portManager->stopThreads();
    closePortIfOpen();
    controller->portManager->setImUpdatingFirmware(false);
    return false;
}

bool LocalNodeFirmwareUpdater::enterBootloader()
{
    PortManager* portManager = controller->portManager;
    if (recoveryMode) {
        portManager->stopThreads();
        closePortIfOpen();
        if (portManager->port->openPort(controller->portPath) != 0)
            return fail(QStringLiteral("Unable to open port %1").arg(controller->portPath));
        portManager->configurePort(controller->speed, controller->flowControl, controller->dataBits,
                                   controller->parity, controller->stopBits);
        portManager->startThreads();
        return pause(1000) || fail(stoppedText());
    }
    emit logLine(QStringLiteral("Rebooting the node in bootloader mode"));
    stage = Stage::AskedToReboot;
    portManager->sendAtCommand(QStringLiteral("%P"), QByteArray(), true);
    emit firmwareProgress(10);
    for (int seconds = 5; seconds > 0; --seconds) {
        emit logLine(QStringLiteral("Rebooting target node, wait %1 seconds...").arg(seconds));
        if (!pause(1000))
            return fail(stoppedText());
    }
    emit logLine(QStringLiteral("..done"));
    emit firmwareProgress(20);
    portManager->configurePort(controller->speed, controller->flowControl, controller->dataBits,
                               controller->parity, controller->stopBits);
    return true;
}

bool LocalNodeFirmwareUpdater::probeBootloader()
{
    emit logLine(QStringLiteral("Checking bootloader presence"));
    const QByteArray returns(30, '\r');
    for (int attempt = 0; attempt < 10 && !stopping(); ++attempt) {
        if (waitForBootloaderEvent(promptEvent, returns, 100))
            return true;
        pause(100);
    }
    return false;
}

bool LocalNodeFirmwareUpdater::startUpload()
{
    emit logLine(QStringLiteral("Bootloader invoked"));
    emit firmwareProgress(30);
    controller->portManager->port->writeData("V", 1);
    emit firmwareProgress(40);
    logOnly(QStringLiteral("Initiating fw update (send '1')"));
    logOnly(QStringLiteral("Waiting for initialization confirmation"));
    return waitForBootloaderEvent(uploadReadyEvent, QByteArrayLiteral("1\r"), 1000);
}

void LocalNodeFirmwareUpdater::letStartAnswersPass()
{
    // The bootloader may still be answering the start: "1" and its carriage
    // return can draw the prompt again or a NAK. Those refuse no block, so
    // the first block goes once no ACK or NAK has come for a while: what the
    // bootloader says from then on is about the blocks.
    PortManager* portManager = controller->portManager;
    QElapsedTimer clock;
    clock.start();
    portManager->lockNamedMutex(ackEvent);
    while (!stopping() && clock.elapsed() < startAnswersMaxMs &&
           portManager->waitNamedCondition(ackEvent, startAnswersQuietMs)) {
    }
    portManager->unlockNamedMutex(ackEvent);
}

bool LocalNodeFirmwareUpdater::uploadImage(const QByteArray& image,
                                           const PortManager::BootloaderMark& mark)
{
    PortManager* portManager = controller->portManager;
    QElapsedTimer clock;
    clock.start();
    blockWaitsUs.clear();
    for (int at = 0; at < image.size(); at += xmodemDataSize) {
        const QByteArray block = buildXModemBlock(image.mid(at, xmodemDataSize), blockNumber);
        const qint64 sentAt = clock.nsecsElapsed();
        const bool woken = waitForBootloaderEvent(ackEvent, block, 5000);
        // A NAK since the upload began fails it, an ACK after it or not: a
        // late, repeated or stray ACK is not the bootloader taking the block,
        // and the NAK may be the one of the block before, come after its ACK.
        const bool refused = portManager->bootloaderRefusedSince(mark, false);
        blockWaitsUs.append((clock.nsecsElapsed() - sentAt) / 1000);
        qCDebug(lcNodeConfig) << "block" << blockNumber << "acknowledged" << (woken && !refused)
                              << "after" << blockWaitsUs.last() << "us";
        if (refused)
            logOnly(QStringLiteral("NAK received while block %1 was sent")
                        .arg(at / xmodemDataSize + 1));
        // No resend: a NAK or a lost ACK ends the upload; the user starts again.
        if (!woken || refused)
            return false;
        // The bar counts what the bootloader took. The last block counts
        // once "Serial upload complete" showed that no late NAK refused it.
        const int taken = at + xmodemDataSize;
        if (taken < image.size())
            emit firmwareProgress(taken);
    }
    return true;
}

LocalNodeFirmwareUpdater::UploadEnd
LocalNodeFirmwareUpdater::finishUpload(const PortManager::BootloaderMark& mark)
{
    PortManager* portManager = controller->portManager;
    portManager->lockNamedMutex(uploadCompleteEvent);
    bool woken = false;
    if (!stopping()) {
        portManager->port->writeData(&xmodemEot, 1);
        portManager->port->writeData("B", 1);
        // The bootloader reports at 115200 whatever speed the upload used.
        portManager->configurePort(QStringLiteral("115200"), QStringLiteral("Software"),
                                   QStringLiteral("8"), QStringLiteral("None"),
                                   QStringLiteral("1"));
        logOnly(QStringLiteral("Waiting for 'Upload Complete' sequence"));
        woken = portManager->waitNamedCondition(uploadCompleteEvent, 5000);
    }
    portManager->unlockNamedMutex(uploadCompleteEvent);
    if (!woken || stopping())
        return UploadEnd::NotConfirmed;
    // A repeated ACK may have ended the last block's wait before its own
    // answer: a NAK that comes after the wait, up to "Serial upload
    // complete", still fails the upload.
    if (portManager->bootloaderRefusedSince(mark, true)) {
        logOnly(QStringLiteral("NAK received for a block before 'Upload Complete'"));
        return UploadEnd::Refused;
    }
    return UploadEnd::Complete;
}

void LocalNodeFirmwareUpdater::succeed()
{
    PortManager* portManager = controller->portManager;
    logOnly(QStringLiteral("Firmware restarted"));
    portManager->stopThreads();
    portManager->port->flushPort();
    closePortIfOpen();
    emit controller->localNodeFirmwareUpdated();
    emit logLine(tr("Firmware update successfully completed."));
    portManager->setImUpdatingFirmware(false);
}

QString LocalNodeFirmwareUpdater::stoppedText()
{
    return QStringLiteral("Firmware update stopped: the program is closing");
}

void LocalNodeFirmwareUpdater::run()
{
    controller->portManager->setImUpdatingFirmware(true);
    QMetaObject::invokeMethod(controller->progress(), "reset", Qt::QueuedConnection);
    emit logLine(QStringLiteral("Starting Update Procedure"));
    // Read when the update started: the file may have changed since.
    const QByteArray image = controller->firmwareImage;
    emit maxFile(image.size());
    emit firmwareProgress(0);
    stage = Stage::AsItWas;
    if (!enterBootloader())
        return;
    if (!probeBootloader()) {
        // A recovery asked the module nothing: no bootloader listens there.
        const QString otherSpeed = controller->speed == QLatin1String(serialBootloaderSpeed)
                                       ? QString()
                                       : QStringLiteral(" (a bootloader answers only at %1 baud)")
                                             .arg(QLatin1String(serialBootloaderSpeed));
        const QString noBootloader =
            QStringLiteral("No bootloader answered on %1 at %2 baud%3. A module that runs its "
                           "firmware is updated with FW Upload on the Node Settings tab.")
                .arg(controller->portPath, controller->speed, otherSpeed);
        fail(stopFlag ? stoppedText()
                      : QStringLiteral("Cannot invoke bootloader. Please try again"),
             recoveryMode && !stopping() ? noBootloader : whereModuleIsLeft());
        return;
    }
    stage = Stage::InBootloader;
    if (!startUpload()) {
        fail(QStringLiteral("Cannot start FW upload. Please try again"));
        return;
    }
    logOnly(QStringLiteral("Initialization received. Starting fw upload."));
    blockNumber = 0;
    logOnly(QStringLiteral("File %1 correctly opened").arg(controller->firmwareFileName));
    emit logLine(QStringLiteral("Uploading firmware..."));
    letStartAnswersPass();
    const PortManager::BootloaderMark mark = controller->portManager->markBootloaderUpload();
    const QString refusedText =
        QStringLiteral("Ack not received, cannot complete FW upload. Please try again");
    if (!uploadImage(image, mark)) {
        fail(refusedText);
        return;
    }
    switch (finishUpload(mark)) {
    case UploadEnd::NotConfirmed:
        fail(QStringLiteral("Firmware update failed. Please try again"));
        return;
    case UploadEnd::Refused:
        fail(refusedText);
        return;
    case UploadEnd::Complete:
        break;
    }
    stage = Stage::Uploaded;
    emit firmwareProgress(image.size());
    logOnly(QStringLiteral("'Upload Complete' sequence received"));
    logOnly(QStringLiteral("Invoking bootloader after fw update"));
    if (!waitForBootloaderEvent(promptEvent, QByteArrayLiteral("\r"), 1000)) {
        fail(QStringLiteral("Cannot invoke bootloader. Please unplug the node and plug it again"));
        return;
    }
    logOnly(QStringLiteral("Bootloader invoked"));
    logOnly(QStringLiteral("Starting XBee Firmware"));
    if (!waitForBootloaderEvent(restartEvent, QByteArrayLiteral("2\r"), 2000)) {
        fail(QStringLiteral("Cannot restart the node. Please unplug the node and plug it again"));
        return;
    }
    succeed();
}
