#pragma once

#include "core/log/MessageLogger.h"
#include "link/PortManager.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <functional>

class FWUpdater;

// Writes a firmware file into the module on the serial port: brings the
// module into its serial bootloader (through the running firmware, or as a
// recovery straight on a chosen port), uploads the file with XModem-CRC,
// restarts the new firmware and closes the port. The thread writes the port
// itself and reads nothing: the port manager's bootloader line matcher (GUI
// thread) wakes the named events it waits on.
class LocalNodeFirmwareUpdater : public QThread
{
    Q_OBJECT
public:
    explicit LocalNodeFirmwareUpdater(FWUpdater* controller);

    // One 133-byte XModem block of `piece` (at most 128 bytes, padded with
    // 0x00): counts `blockNumber` up by one (8 bits) and numbers the block with it.
    static QByteArray buildXModemBlock(const QByteArray& piece, quint8& blockNumber);

    // The program closes: the run ends at its next step (its waits are woken).
    void requestStop();

    bool recoveryMode = false;
    quint8 blockNumber = 0;
    // Microseconds from each block written to its ACK seen here, of the last
    // run (read after the thread ended): what a benchmark reports.
    QVector<qint64> blockWaitsUs;
    // Run by the thread between writing the bytes that provoke an answer and
    // waiting for it. A seam for tests: a delay there makes the answer come
    // before the wait every time, so a wake-up that could be lost is lost.
    std::function<void()> betweenWriteAndWait;

signals:
    void firmwareProgress(int value);
    void maxFile(int maximum);
    void logLine(QString logLine, bool onProgressBarAlso = true,
                 MessageLogger::LogType logType = MessageLogger::DiagnosticMessage);
    // At a failed end that leaves the module elsewhere than it was: the
    // failure, then where the module is and the way back (for the progress dialog).
    void failureExplained(QString text);

public slots:
    void startRegularUpload(QThread::Priority priority = InheritPriority);
    void startRecovery(QThread::Priority priority = InheritPriority);

protected:
    void run() override;

private:
    bool enterBootloader();
    bool probeBootloader();
    bool startUpload();
    void letStartAnswersPass();
    bool uploadImage(const QByteArray& image, const PortManager::BootloaderMark& mark);
    enum class UploadEnd { Complete, Refused, NotConfirmed };
    UploadEnd finishUpload(const PortManager::BootloaderMark& mark);
    void closePortIfOpen();
    static QString stoppedText();
    bool waitForBootloaderEvent(const QString& name, const QByteArray& bytes, int timeoutMs);
    // Ends the run with `text`, followed by `whereLeft` where it is not
    // empty; a port that failed meanwhile is the cause shown instead of `text`.
    bool fail(const QString& text, const QString& whereLeft);
    bool fail(const QString& text) { return fail(text, whereModuleIsLeft()); }
    QString whereModuleIsLeft() const;
    void succeed();
    void logOnly(const QString& text);
    void wakeWaits();
    bool pause(int ms);
    // The program closes, or the port failed: every wait ends.
    bool stopping() const { return stopFlag.load() || portFailed.load(); }

    FWUpdater* controller;
    std::atomic<bool> stopFlag{false};
    // The port manager closed the port after a failed read or write.
    std::atomic<bool> portFailed{false};
    // How far the run brought the module, for what a failure says of it.
    enum class Stage { AsItWas, AskedToReboot, InBootloader, Uploaded };
    Stage stage = Stage::AsItWas;
};
