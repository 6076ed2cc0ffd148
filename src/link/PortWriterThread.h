#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <mutex>

class PortManager;
class XBeePacket;
class TransparentAtCommandPacket;

// Writes the queued frames to the port, oldest first: whole API frames
// (escaped when escaped API mode is on) with reply pacing, or, with the
// module in the AT command mode, "+++", one "AT" line per command and the
// exit line before plain data, filing each command's answer as a reply.
class PortWriterThread : public QThread
{
    Q_OBJECT
public:
    explicit PortWriterThread(PortManager* manager);

    QByteArray escapeFrame(const quint8* data, int length) const;
    void enterCommandMode();
    void sendCommandModeAtCommand();
    void sendCommandModeData();

    PortManager* manager;
    XBeePacket* currentPacket = nullptr;
    QMutex runMutex;
    std::atomic<bool> iCanRun{false};

signals:
    void startCommandMode();
    void stopCommandMode();
    void nodeDiscovery(bool discover);

public slots:
    void setICanRun(bool canRun);

protected:
    void run() override;

private:
    void runLoop();
    int writeBytes(const char* data, int count);
    // Sleeps ms milliseconds or until the run flag is cleared.
    void pause(int ms);
    // While a command-mode discovery runs, waits (bounded by its timer) until it ends.
    void waitForDiscoveryEnd();
    void sendApiFrame();
    // commandMode, unless the module's command-mode time-out has run out since
    // the last "+++" or command line (then commandMode is cleared here).
    bool stillInCommandMode();
    void fileCommandModeReply(TransparentAtCommandPacket* line, QByteArray answer);

    // Milliseconds of guard time still to keep before "+++": counted from the
    // moment the last written byte has left the line.
    int silenceLeftMs(int guardMs) const;

    // Reply pacing: a frame that waits for its answer holds the next frame
    // back until the answer came or the pacing time ran out. The wait is
    // taken when a next frame is queued, not right after the write: with
    // nothing more to send, an answer need not wake the writer.
    void finishReplyPacing();

    QElapsedTimer sinceLastWrite;
    qint64 lastWriteLineMs = 0; // line time of the last write
    bool replyPending = false;
    quint64 pendingReplyMark = 0;
    qint64 replyDeadlineMs = 0; // PortManager::steadyMs() at the end of the pacing time
};
