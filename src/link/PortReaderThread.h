#pragma once

#include "link/FrameAssembler.h"

#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <mutex>

class PortManager;
class XBeePacket;
class GenericRxPacket;

// Reads the port byte by byte: assembles, checks and dispatches API frames,
// hands on every byte outside a frame and gathers those bytes into the
// command-mode answer lines (or node discovery records).
class PortReaderThread : public QThread
{
    Q_OBJECT
public:
    enum ReadOutcome {
        PORT_ERROR = -1,
        PACKET_ERROR = -2,
        BAD_CRC = -3,
        NON_API_DATA = -4,
        NO_DATA = -5,
    };

    explicit PortReaderThread(PortManager* manager);

    // Reads and handles one frame, one byte outside a frame or one line.
    int readFrame();

    PortManager* manager;
    QMutex runMutex;
    std::atomic<bool> iCanRun{false};
    QByteArray currentLine;
    QByteArray currentByte;
    quint16 frameLength = 0;
    quint8 frameChecksum = 0;
    quint8 frameType = 0;
    XBeePacket* currentPacket = nullptr;

signals:
    void nodeDiscovery(bool discover);

public slots:
    void setICanRun(bool canRun);

protected:
    void run() override;

private:
    // One byte from the port (or from bytes given back after a rejected
    // frame): 1 a byte, 0 nothing within the read time-out, PORT_ERROR,
    // PACKET_ERROR.
    int nextByte(quint8& byte);
    // Reads the rest of a frame whose start delimiter the assembler took.
    int readFrameRest();
    int rejectFrame();
    void dispatchFrame();
    // Data from a remote node (0x90, 0x91): filed, and the node announced alive.
    void fileReceivedData(GenericRxPacket* rx);
    // Files a frame from a remote node and announces the node alive.
    void fileFromRemoteNode(XBeePacket* frame, const quint8* address64);
    void fileSpontaneous(XBeePacket* frame);
    int handleByteOutsideFrame(quint8 byte);
    void handleLine();
    void handleDiscoveryLine(QByteArray line, std::unique_lock<std::mutex>& lock);
    // A line that no command waits for: logged while the module is in
    // command mode, and dropped.
    void dropLine(const QByteArray& line);

    FrameAssembler assembler;
};
