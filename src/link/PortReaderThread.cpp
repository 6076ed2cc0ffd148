#include "link/PortReaderThread.h"

#include "core/log/MessageLogger.h"
#include "link/GenericPort.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/XBeeFrames.h"

#include <QDebug>
#include <QMutexLocker>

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
            qDebug() << "Reading on serial port returned PORT_ERROR (negative number of bytes "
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

int PortReaderThread::nextByte(quint8& byte)
{
    if (!pending.isEmpty()) {
        byte = quint8(pending.at(0));
        pending.remove(0, 1);
        return 1;
    }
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
    // Look at what followed the start delimiter again: the next start
    // delimiter among those bytes may begin a good frame.
    pending.prepend(wireBytes.mid(1));
    wireBytes.clear();
    return BAD_CRC;
}

// Reads frame positions [from, to). 1: read; 0: stopped; otherwise an outcome.
int PortReaderThread::readFrameBytes(int from, int to)
{
    const bool escaped = manager->apiEscapeEnabled;
    bool escapePending = false;
    int position = from;
    while (position < to) {
        quint8 byte = 0;
        const int r = nextByte(byte);
        if (r < 0)
            return r;
        if (!iCanRun)
            return 0;
        if (r == 0)
            continue; // a pause inside a frame: wait for the rest
        wireBytes.append(char(byte));
        if (escaped) {
            if (byte == XBeePacket::StartDelimiter)
                return rejectFrame(); // a new frame begins inside this one
            if (escapePending) {
                escapePending = false;
                frameBuffer[position++] = byte ^ 0x20;
            } else if (byte == EscapeByte) {
                escapePending = true;
            } else {
                frameBuffer[position++] = byte;
            }
        } else {
            frameBuffer[position++] = byte;
        }
    }
    return 1;
}

int PortReaderThread::readFrame()
{
    frameSum = 0;
    frameLength = 0;
    frameBuffer[0] = 0x81;

    quint8 byte = 0;
    const int r = nextByte(byte);
    if (r < 0)
        return r;
    if (r == 0)
        return NO_DATA;
    if (byte != XBeePacket::StartDelimiter)
        return handleByteOutsideFrame(byte);

    frameBuffer[0] = byte;
    wireBytes = QByteArray(1, char(byte));
    int result = readFrameBytes(1, 4);
    if (result != 1)
        return result;
    frameLength = quint16(frameBuffer[1] << 8 | frameBuffer[2]);
    frameType = frameBuffer[3];
    if (int(frameLength) + 4 > int(sizeof frameBuffer))
        return rejectFrame();
    result = readFrameBytes(4, int(frameLength) + 4);
    if (result != 1)
        return result;

    for (int i = 3; i < int(frameLength) + 3; ++i)
        frameSum = quint8(frameSum + frameBuffer[i]);
    frameChecksum = frameBuffer[frameLength + 3];
    if (quint8(frameChecksum + frameSum) != 0xFF)
        return rejectFrame();
    if (frameLength == 0 || !isReceivedFrameType(frameType)) {
        qDebug() << "Other Packet Received";
        return 0;
    }
    if (!receivedFrameLengthAcceptable(frameType, frameLength))
        return rejectFrame();
    dispatchFrame();
    wireBytes.clear();
    return 0;
}

void PortReaderThread::dispatchFrame()
{
    switch (frameType) {
    case 0x88:
    case 0x8B:
    case 0x91:
    case 0x97:
    case 0xA0:
        manager->reportAnswer();
        break;
    default:
        break;
    }

    currentPacket = createReceivedPacket(frameLength, frameType, frameChecksum, frameBuffer);
    if (!currentPacket) {
        globalLogger.messageLogger(
            readerSender,
            QStringLiteral("Reading on serial port returned BAD_CRC (Corrupted Packet Received)"),
            MessageLogger::ErrorMessage);
        return;
    }
    XBeePacket* packet = currentPacket;
    currentPacket = nullptr;

    auto fileSpontaneous = [this](XBeePacket* frame) {
        const quint8 type = frame->frameType;
        manager->receivedSpontaneousPacketList->appendPacket(frame);
        emit manager->receivedSpontaneousListSizeChanged(
            manager->receivedSpontaneousPacketList->size());
        emit manager->spontaneousReceived(type);
    };
    auto addressOf = [](const quint8* address) {
        return QByteArray(reinterpret_cast<const char*>(address), 8);
    };

    if (auto* at = qobject_cast<AtResponsePacket*>(packet)) {
        qDebug() << "Received AT Command Response";
        const uint key = at->replyKey;
        manager->atResponseHash->insertResponse(at);
        emit manager->atResponseHashListSizeChanged(manager->atResponseHash->size());
        emit manager->responseReceived(0x88, key);
    } else if (auto* remote = qobject_cast<RemoteCommandResponsePacket*>(packet)) {
        qDebug() << "Received Remote Command Response";
        const uint key = remote->replyKey;
        manager->remoteAtResponseHash->insertResponse(remote);
        emit manager->remoteAtResponseHashListSizeChanged(manager->remoteAtResponseHash->size());
        emit manager->responseReceived(0x97, key);
    } else if (auto* status = qobject_cast<TransmitStatus*>(packet)) {
        qDebug().noquote() << "Received Zigbee Transmit Status: " + status->statusSummary();
        const uint key = status->replyKey;
        manager->transmitStatusHash->insertResponse(status);
        emit manager->TransmitStatusHashListSizeChanged(manager->transmitStatusHash->size());
        emit manager->responseReceived(0x8B, key);
    } else if (auto* modem = qobject_cast<ModemStatusPacket*>(packet)) {
        globalLogger.messageLogger(
            readerSender,
            QStringLiteral("Modem Status Packet Received: %1").arg(modem->modemStatusText()),
            MessageLogger::DiagnosticMessage);
        fileSpontaneous(modem);
    } else if (auto* rx = qobject_cast<GenericRxPacket*>(packet)) {
        if (qobject_cast<ExplicitRxIndicatorPacket*>(rx))
            qDebug().noquote() << "Received Explicit Rx Indicator Packet: " +
                                      QString::fromLatin1(rx->payload.toHex());
        else
            qDebug().noquote() << "Received Zigbee Receive Packet: " +
                                      QString::fromLatin1(rx->payload.toHex());
        const QByteArray source = addressOf(rx->sourceAddress64);
        fileSpontaneous(rx);
        emit manager->remoteNodeAlive(source);
    } else if (auto* io = qobject_cast<ZigBeeIoDataSampleRxIndicatorPacket*>(packet)) {
        qDebug() << "Received Zigbee IO Data Sample Rx Indicator Packet";
        const QByteArray source = addressOf(io->sourceAddress64);
        fileSpontaneous(io);
        emit manager->remoteNodeAlive(source);
    } else if (auto* nid = qobject_cast<NodeIdentificationIndicator*>(packet)) {
        qDebug() << "Received Node Identification Indicator";
        manager->announceNodeIdentification(nid);
    } else if (qobject_cast<OTAFirmwareUpdateStatus*>(packet)) {
        qDebug() << "Received Over-the-Air Firmware Update Status";
        fileSpontaneous(packet);
    } else if (qobject_cast<RouteRecordIndicator*>(packet)) {
        qDebug() << "Received Route Record Indicator";
        fileSpontaneous(packet);
    } else {
        qDebug() << "Other Packet Received";
        delete packet;
    }
}

int PortReaderThread::handleByteOutsideFrame(quint8 byte)
{
    currentByte = QByteArray(1, char(byte));
    emit manager->byteOnSerialPort(currentByte);
    currentLine = currentByte;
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
            pending.prepend(char(next));
            return NON_API_DATA;
        }
        currentByte = QByteArray(1, char(next));
        emit manager->byteOnSerialPort(currentByte);
        if (currentLine.size() >= maxLineLength && next != '\r') {
            // No answer is this long: drop it; the next byte starts a new line.
            currentLine.clear();
            return NON_API_DATA;
        }
        currentLine.append(currentByte);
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
    if (manager->overwriteAnswer) {
        manager->commandModeAnswer = line;
        event.wakeLocked();
        return;
    }
    // Gathering the lines of one answer ("IS").
    if (line.isEmpty() || line.contains("ERROR")) {
        if (line.contains("ERROR"))
            manager->commandModeAnswer = manager->errorReply;
        manager->overwriteAnswer = true;
        event.wakeLocked();
        return;
    }
    manager->commandModeAnswer.append(line);
}

// Called with the command-answer mutex held; releases it before it signals.
void PortReaderThread::handleDiscoveryLine(QByteArray line, std::unique_lock<std::mutex>& mutex)
{
    const int count = manager->ndLineCount;
    if (count == 0 && line == "\r") {
        manager->commandModeAnswer.clear();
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
        manager->commandModeAnswer.clear();
        manager->ndLineCount = 0;
    } else {
        manager->ndLineCount = count + 1;
    }
    if (reply) {
        mutex.unlock();
        const uint key = reply->replyKey;
        manager->atResponseHash->insertResponse(reply);
        emit manager->atResponseHashListSizeChanged(manager->atResponseHash->size());
        emit manager->responseReceived(0x88, key);
    }
}
