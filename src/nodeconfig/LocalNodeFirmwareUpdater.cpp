#include "LocalNodeFirmwareUpdater.h"

#include "FWUpdater.h"
#include "core/util/ByteHash.h"
#include "core/util/Trace.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

} // namespace

LocalNodeFirmwareUpdater::LocalNodeFirmwareUpdater(FWUpdater* controller) : controller(controller)
{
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
    start(priority);
}

void LocalNodeFirmwareUpdater::startRecovery(QThread::Priority priority)
{
    recoveryMode = true;
    stopFlag = false;
    start(priority);
}

void LocalNodeFirmwareUpdater::requestStop()
{
    stopFlag = true;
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
                                                      int timeoutMs, bool* refused)
{
    PortManager* portManager = controller->portManager;
    // Locked before the write: an answer that comes at once is not lost.
    portManager->lockNamedMutex(name);
    bool woken = false;
    if (!stopping()) {
        portManager->port->writeData(bytes.constData(), bytes.size());
        if (betweenWriteAndWait)
            betweenWriteAndWait();
        woken = portManager->waitNamedCondition(name, ulong(timeoutMs), refused);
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

bool LocalNodeFirmwareUpdater::fail(const QString& text, QFile* file)
{
    emit logLine(text);
    controller->portManager->stopThreads();
    closePortIfOpen();
    controller->portManager->setImUpdatingFirmware(false);
    if (file && file->isOpen())
        file->close();
    return false;
}

bool LocalNodeFirmwareUpdater::enterBootloader()
{
    PortManager* portManager = controller->portManager;
    if (recoveryMode) {
        portManager->stopThreads();
        closePortIfOpen();
        if (portManager->port->openPort(controller->portPath) != 0)
            return fail(QStringLiteral("Unable to open port %1").arg(controller->portPath),
                        nullptr);
        portManager->configurePort(controller->speed, controller->flowControl, controller->dataBits,
                                   controller->parity, controller->stopBits);
        portManager->startThreads();
        return pause(1000) || fail(stoppedText(), nullptr);
    }
    emit logLine(QStringLiteral("Rebooting the node in bootloader mode"));
    portManager->sendAtCommand(QStringLiteral("%P"), QByteArray(), true);
    emit firmwareProgress(10);
    for (int seconds = 5; seconds > 0; --seconds) {
        emit logLine(QStringLiteral("Rebooting target node, wait %1 seconds...").arg(seconds));
        if (!pause(1000))
            return fail(stoppedText(), nullptr);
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

bool LocalNodeFirmwareUpdater::uploadFile(QFile& file)
{
    // The bar's maximum is the file's size: the last piece, padded to a whole
    // block, counts only what is left of the file, so the bar ends full.
    const qint64 size = file.size();
    QElapsedTimer clock;
    clock.start();
    int blocks = 0;
    blockWaitsUs.clear();
    QByteArray piece = file.read(xmodemDataSize);
    while (!piece.isEmpty()) {
        const QByteArray block = buildXModemBlock(piece, blockNumber);
        const qint64 sentAt = clock.nsecsElapsed();
        // A NAK ends the wait at once and fails the block: an ACK after it
        // (late, repeated or noise) is not the bootloader taking the block.
        bool refused = false;
        const bool acknowledged =
            waitForBootloaderEvent(ackEvent, block, 5000, &refused) && !refused;
        blockWaitsUs.append((clock.nsecsElapsed() - sentAt) / 1000);
        qCDebug(lcNodeConfig) << "block" << blockNumber << "acknowledged" << acknowledged << "after"
                              << blockWaitsUs.last() << "us";
        if (refused)
            logOnly(QStringLiteral("NAK received for block %1").arg(blocks + 1));
        emit firmwareProgress(int(qMin<qint64>(qint64(xmodemDataSize) * ++blocks, size)));
        piece = file.read(xmodemDataSize);
        // No resend: a NAK or a lost ACK ends the upload; the user starts again.
        if (!acknowledged)
            return false;
    }
    return true;
}

bool LocalNodeFirmwareUpdater::finishUpload()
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
    return woken && !stopping();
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
    const QString fileName = controller->firmwareFileName;
    emit maxFile(int(QFileInfo(fileName).size()));
    emit firmwareProgress(0);
    if (!enterBootloader())
        return;
    if (!probeBootloader()) {
        fail(stopping() ? stoppedText()
                        : QStringLiteral("Cannot invoke bootloader. Please try again"),
             nullptr);
        return;
    }
    if (!startUpload()) {
        fail(QStringLiteral("Cannot start FW upload. Please try again"), nullptr);
        return;
    }
    logOnly(QStringLiteral("Initialization received. Starting fw upload."));
    blockNumber = 0;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // It was read before the start, so it changed since (removed, replaced):
        // the module is left in its bootloader, which only a recovery reaches.
        fail(QStringLiteral("Unable to load firmware file %1 (%2). The module now waits in its "
                            "bootloader: load a firmware into it with File > \"Firmware "
                            "Recovery...\".")
                 .arg(fileName, file.errorString()),
             nullptr);
        return;
    }
    logOnly(QStringLiteral("File %1 correctly opened").arg(fileName));
    emit logLine(QStringLiteral("Uploading firmware..."));
    if (!uploadFile(file)) {
        fail(QStringLiteral("Ack not received, cannot complete FW upload. Please try again"),
             &file);
        return;
    }
    file.close();
    if (!finishUpload()) {
        fail(QStringLiteral("Firmware update failed. Please try again"), nullptr);
        return;
    }
    logOnly(QStringLiteral("'Upload Complete' sequence received"));
    logOnly(QStringLiteral("Invoking bootloader after fw update"));
    if (!waitForBootloaderEvent(promptEvent, QByteArrayLiteral("\r"), 1000)) {
        fail(QStringLiteral("Cannot invoke bootloader. Please unplug the node and plug it again"),
             nullptr);
        return;
    }
    logOnly(QStringLiteral("Bootloader invoked"));
    logOnly(QStringLiteral("Starting XBee Firmware"));
    if (!waitForBootloaderEvent(restartEvent, QByteArrayLiteral("2\r"), 2000)) {
        fail(QStringLiteral("Cannot restart the node. Please unplug the node and plug it again"),
             nullptr);
        return;
    }
    succeed();
}
