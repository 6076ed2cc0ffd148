#include "link/PortReaderThread.h"

#include "core/log/MessageLogger.h"
#include "link/GenericPort.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/XBeeFrames.h"

#include "core/util/Trace.h"

#include <QMutexLocker>
#include <cstring>

namespace
{

const QString readerSender = QStringLiteral("PortReaderThread");

// Width in hexadecimal digits of each line of a command-mode discovery record
// (0: not padded). Modules print these numbers without their leading zeros.
const int discoveryLineWidth[10] = {4, 8, 8, 0, 4, 2, 2, 4, 4, 0};

// Longest text line kept: answers and discovery lines are far shorter; a
// stream of transparent data without a carriage return is cut here instead of
// growing without end.
const int maxLineLength = 4096;

} // namespace

PortReaderThread::PortReaderThread(PortManager* manager) : manager(manager)
{
    // The manager's setNDdiscover is called directly (the record state must
    // change before the next line is read); the signal stays for observers.
}

void PortReaderThread::setICanRun(bool canRun)
{
    QMutexLocker locker(&runMutex);
    iCanRun = canRun;
}

void PortReaderThread::run()
{
    while (iCanRun) {
        switch (readFrame()) {
        case PORT_ERROR:
            qCDebug(lcLink)
                << "Reading on serial port returned PORT_ERROR (negative number of bytes "
                   "read)";
            manager->handlePortError();
            setICanRun(false);
            break;
        case PACKET_ERROR:
            globalLogger.messageLogger(
                readerSender,
                QStringLiteral("Reading on serial port returned PACKET_ERROR (reading of a byte on "
                               "serial port returned neither PORT_ERROR, 0 or 1)"),
                MessageLogger::ErrorMessage);
            break;
        case BAD_CRC:
            globalLogger.messageLogger(
                readerSender,
                QStringLiteral(
                    "Reading on serial port returned BAD_CRC (Corrupted Packet Received)"),
                MessageLogger::ErrorMessage);
            break;
        default:
            break;
        }
    }
}

// Inlined: it runs once for every byte that arrives.
Q_ALWAYS_INLINE int PortReaderThread::nextByte(quint8& byte)
{
    if (assembler.takeReplayed(byte))
        return 1;
    char c = 0;
    const int n = manager->port ? manager->port->readData(&c, 1) : -1;
    if (n < 0)
        return PORT_ERROR;
    if (n == 0)
        return 0;
    if (n > 1)
        return PACKET_ERROR;
    byte = quint8(c);
    return 1;
}

int PortReaderThread::rejectFrame()
{
    qCDebug(lcWire).noquote() << "rejected" << assembler.wireBytes().toHex(' ');
    return BAD_CRC;
}

int PortReaderThread::readFrameRest()
{
    for (;;) {
        quint8 byte = 0;
        const int r = nextByte(byte);
        if (r < 0)
            return r;
        if (!iCanRun) {
            assembler.abandon();
            return 0;
        }
        if (r == 0) {
            if (assembler.escaped())
                continue; // a pause inside a frame: wait for the rest
            // Without escaping a start delimiter inside a frame is data, so a
            // frame cut short would swallow the frames that follow it: after
            // a silence it is given up and its bytes looked at again.
            globalLogger.messageLogger(
                readerSender,
                QStringLiteral("Incomplete frame dropped: its bytes stopped for longer than "
                               "the read time-out"),
                MessageLogger::ErrorMessage);
            qCDebug(lcWire).noquote() << "dropped" << assembler.wireBytes().toHex(' ');
            assembler.giveBack();
            return NO_DATA;
        }
        switch (assembler.push(byte)) {
        case FrameAssembler::Complete:
            return 1;
        case FrameAssembler::Rejected:
            return rejectFrame();
        default:
            break;
        }
    }
}

int PortReaderThread::readFrame()
{
    frameLength = 0;

    quint8 byte = 0;
    const int r = nextByte(byte);
    if (r < 0)
        return r;
    if (r == 0)
        return NO_DATA;
    // In the AT command mode there are no frames: 0x7E is a character like any other.
    if (manager->atMode || byte != XBeePacket::StartDelimiter)
        return handleByteOutsideFrame(byte);

    assembler.setEscaped(manager->apiEscapeEnabled);
    assembler.push(byte);
    const int result = readFrameRest();
    if (result != 1)
        return result;
    frameLength = assembler.length();
    frameType = assembler.type();
    frameChecksum = assembler.checksum();
    qCDebug(lcWire).noquote() << "received" << assembler.wireBytes().toHex(' ');
    if (frameLength == 0 || !isReceivedFrameType(frameType)) {
        qCDebug(lcLink) << "Other Packet Received";
        return 0;
    }
    if (!receivedFrameLengthAcceptable(frameType, frameLength)) {
        assembler.giveBack();
        return rejectFrame();
    }
    dispatchFrame();
    return 0;
}

void PortReaderThread::dispatchFrame()
{
    switch (frameType) {
    case FrameType::AtResponse:
    case FrameType::TransmitStatus:
    case FrameType::ExplicitRxIndicator:
    case FrameType::RemoteAtResponse:
    case FrameType::OtaFirmwareUpdateStatus:
        manager->reportAnswer();
        break;
    default:
        break;
    }

    currentPacket = createReceivedPacket(frameLength, frameType, frameChecksum, assembler.frame());
    if (!currentPacket) {
        globalLogger.messageLogger(
            readerSender,
            QStringLiteral("Reading on serial port returned BAD_CRC (Corrupted Packet Received)"),
            MessageLogger::ErrorMessage);
        return;
    }
    XBeePacket* packet = currentPacket;
    currentPacket = nullptr;
    // The type picks the one class the frame can be, which qobject_cast then
    // confirms: one cast per frame instead of a cast for each class tried.
    switch (packet->frameType) {
    case FrameType::AtResponse:
        if (auto* at = qobject_cast<AtResponsePacket*>(packet)) {
            qCDebug(lcLink) << "Received AT Command Response";
            return manager->fileAnswer(at);
        }
        break;
    case FrameType::RemoteAtResponse:
        if (auto* remote = qobject_cast<RemoteCommandResponsePacket*>(packet)) {
            qCDebug(lcLink) << "Received Remote Command Response";
            return manager->fileAnswer(remote);
        }
        break;
    case FrameType::TransmitStatus:
        if (auto* status = qobject_cast<TransmitStatus*>(packet)) {
            qCDebug(lcLink).noquote()
                << "Received Zigbee Transmit Status: " + status->statusSummary();
            return manager->fileAnswer(status);
        }
        break;
    case FrameType::ModemStatus:
        if (auto* modem = qobject_cast<ModemStatusPacket*>(packet)) {
            globalLogger.messageLogger(
                readerSender,
                QStringLiteral("Modem Status Packet Received: %1").arg(modem->modemStatusText()),
                MessageLogger::DiagnosticMessage);
            return fileSpontaneous(modem);
        }
        break;
    case FrameType::ReceivePacket:
    case FrameType::ExplicitRxIndicator:
        if (auto* rx = qobject_cast<GenericRxPacket*>(packet))
            return fileReceivedData(rx);
        break;
    case FrameType::IoDataSample:
        if (auto* io = qobject_cast<ZigBeeIoDataSampleRxIndicatorPacket*>(packet)) {
            qCDebug(lcLink) << "Received Zigbee IO Data Sample Rx Indicator Packet";
            return fileFromRemoteNode(io, io->sourceAddress64);
        }
        break;
    case FrameType::NodeIdentification:
        if (auto* nid = qobject_cast<NodeIdentificationIndicator*>(packet)) {
            qCDebug(lcLink) << "Received Node Identification Indicator";
            return manager->announceNodeIdentification(nid);
        }
        break;
    case FrameType::OtaFirmwareUpdateStatus:
        if (qobject_cast<OTAFirmwareUpdateStatus*>(packet)) {
            qCDebug(lcLink) << "Received Over-the-Air Firmware Update Status";
            return fileSpontaneous(packet);
        }
        break;
    case FrameType::RouteRecord:
        if (qobject_cast<RouteRecordIndicator*>(packet)) {
            qCDebug(lcLink) << "Received Route Record Indicator";
            return fileSpontaneous(packet);
        }
        break;
    default:
        break;
    }
    qCDebug(lcLink) << "Other Packet Received";
    delete packet;
}

void PortReaderThread::fileReceivedData(GenericRxPacket* rx)
{
    if (lcLink().isDebugEnabled()) {
        const QString text = QString::fromLatin1(rx->payload.toHex());
        if (qobject_cast<ExplicitRxIndicatorPacket*>(rx))
            qCDebug(lcLink).noquote() << "Received Explicit Rx Indicator Packet: " + text;
        else
            qCDebug(lcLink).noquote() << "Received Zigbee Receive Packet: " + text;
    }
    fileFromRemoteNode(rx, rx->sourceAddress64);
}

void PortReaderThread::fileFromRemoteNode(XBeePacket* frame, const quint8* address64)
{
    // The address is copied before the frame is filed: once filed, the frame
    // belongs to whoever takes it, who may delete it at once.
    quint8 source[8];
    std::memcpy(source, address64, sizeof source);
    fileSpontaneous(frame);
    manager->announceRemoteNodeAlive(source);
}

void PortReaderThread::fileSpontaneous(XBeePacket* frame)
{
    const quint8 type = frame->frameType;
    manager->receivedSpontaneousPacketList->appendPacket(frame);
    manager->announceSpontaneousCount();
    emit manager->spontaneousReceived(type);
}

int PortReaderThread::handleByteOutsideFrame(quint8 byte)
{
    currentByte = QByteArray(1, char(byte));
    emit manager->byteOnSerialPort(currentByte);
    manager->keepProbeByte(char(byte));
    // The line keeps bytes of its own: sharing the buffer of the byte just
    // emitted would tie it to the queued copy that the GUI thread lets go of.
    currentLine = QByteArray(1, char(byte));
    if (manager->imUpdatingFirmware) {
        emit manager->charNotInApi(currentByte.toHex());
        return NON_API_DATA;
    }
    while (currentByte.at(0) != '\r') {
        quint8 next = 0;
        const int r = nextByte(next);
        if (r < 0)
            return r;
        if (r == 0)
            return NO_DATA; // the unfinished line is dropped
        if (!iCanRun)
            return 0;
        if (next == XBeePacket::StartDelimiter && !manager->atMode) {
            // In API mode a start delimiter ends stray bytes: a frame follows.
            assembler.unread(next);
            return NON_API_DATA;
        }
        currentByte = QByteArray(1, char(next));
        emit manager->byteOnSerialPort(currentByte);
        manager->keepProbeByte(char(next));
        if (currentLine.size() >= maxLineLength && next != '\r') {
            // No answer is this long: drop it; the next byte starts a new line.
            currentLine.clear();
            return NON_API_DATA;
        }
        currentLine.append(char(next));
    }
    handleLine();
    return NON_API_DATA;
}

void PortReaderThread::handleLine()
{
    manager->reportAnswer();
    QByteArray line = currentLine;
    LinkEvent& event = manager->commandAnswerArrived;
    std::unique_lock<std::mutex> locker(event.mutex);

    if (manager->ndDiscovering) {
        handleDiscoveryLine(line, locker);
        return;
    }
    line.chop(1); // the carriage return
    // Only the command that waits gets a line: a late answer, or a second
    // line after the answer, would otherwise be taken for the next command's.
    if (!manager->isAwaitedAnswer(line)) {
        locker.unlock();
        dropLine(line);
        return;
    }
    if (manager->overwriteAnswer) {
        manager->setCommandModeAnswerLocked(line);
        manager->awaitedAnswer = PortManager::AwaitedAnswer::None;
        event.wakeLocked();
        return;
    }
    // Gathering the lines of one answer ("IS").
    if (line.isEmpty() || line.contains("ERROR")) {
        if (line.contains("ERROR"))
            manager->setCommandModeAnswerLocked(manager->errorReply);
        manager->overwriteAnswer = true;
        manager->awaitedAnswer = PortManager::AwaitedAnswer::None;
        event.wakeLocked();
        return;
    }
    manager->commandModeAnswer.append(line);
}

void PortReaderThread::dropLine(const QByteArray& line)
{
    if (!manager->commandMode) {
        // Transparent data from the far end: the terminal shows it.
        qCDebug(lcLink) << "Line outside an answer:" << line;
        return;
    }
    globalLogger.messageLogger(
        readerSender,
        QStringLiteral("Line dropped, no command waits for it: %1").arg(QString::fromLatin1(line)),
        MessageLogger::DiagnosticMessage);
}

// Called with the command-answer mutex held; releases it before it signals.
void PortReaderThread::handleDiscoveryLine(QByteArray line, std::unique_lock<std::mutex>& mutex)
{
    const int count = manager->ndLineCount;
    if (count == 0 && line == "\r") {
        manager->setCommandModeAnswerLocked(QByteArray());
        manager->ndLineCount = 0;
        mutex.unlock();
        globalLogger.messageLogger(readerSender, QStringLiteral("ND finished"),
                                   MessageLogger::DiagnosticMessage);
        emit nodeDiscovery(false);
        manager->setNDdiscover(false);
        return;
    }
    line.chop(1);
    if (count == 3) {
        line.append('\0');
        manager->commandModeAnswer.append(line.toHex());
    } else {
        const int width = count < 10 ? discoveryLineWidth[count] : 0;
        if (width > 0 && line.size() < width)
            line = line.rightJustified(width, '0');
        manager->commandModeAnswer.append(line);
    }
    TransparentAtCommandReply* reply = nullptr;
    if (count + 1 >= 10) {
        reply =
            new TransparentAtCommandReply(QStringLiteral("ND"), 0, 0, manager->commandModeAnswer);
        manager->setCommandModeAnswerLocked(QByteArray());
        manager->ndLineCount = 0;
    } else {
        manager->ndLineCount = count + 1;
    }
    if (reply) {
        mutex.unlock();
        manager->fileAnswer(reply);
    }
}
