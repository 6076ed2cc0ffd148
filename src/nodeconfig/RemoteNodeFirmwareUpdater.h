#pragma once

#include "core/log/MessageLogger.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <functional>

class FWUpdater;
class GenericXBeeNode;

// Updates the firmware of a remote ZigBee node over the air, through an
// updater node (the target's parent, or the first hop of the route to it):
// qualifies both with loop-back frames, points the updater at the target,
// reboots the target into its bootloader and sends the file in acknowledged
// blocks of 64 bytes. It sends only through the port manager and waits on its
// controller's update mutex and condition. Whatever it changed (the local
// module's AR, the updater's DH and DL) it sets back at every end.
class RemoteNodeFirmwareUpdater : public QThread
{
    Q_OBJECT
public:
    explicit RemoteNodeFirmwareUpdater(FWUpdater* controller);

    // Payload of one over-the-air data block: 0x01, the block number, the piece.
    static QByteArray blockPayload(quint8 blockNumber, const QByteArray& piece);

    // Microseconds from each block queued to its ACK seen here, of the last
    // run (read after the thread ended): what a benchmark reports.
    QVector<qint64> blockWaitsUs;

    // Run by the thread right before it waits for the user's answer to the
    // low-power question. A seam for tests: holding the thread there until
    // the answer is stored shows whether an early answer still ends the wait.
    std::function<void()> beforeWaitingForTheUser;

signals:
    void firmwareProgress(int value);
    void maxFile(int maximum);
    void logLine(QString logLine, bool onProgressBarAlso = true,
                 MessageLogger::LogType logType = MessageLogger::DiagnosticMessage);
    // At a failed end: the lines that explain it, one per line, with the
    // closing line last (for the progress dialog).
    void failureExplained(QString text);

protected:
    void run() override;

private:
    struct Answer {
        bool arrived = false;
        quint8 status = 0;
        QByteArray value;
        bool good() const { return arrived && status == 0; }
    };

    bool runSteps();
    bool chooseUpdater();
    bool findRouteToRouter();
    bool qualifyNode(GenericXBeeNode* node);
    bool checkBootloaderPower();
    bool pointUpdaterAtTarget();
    bool rebootTarget();
    bool sendFile();
    bool sendBlock(const QByteArray& payload);
    bool restoreAR();
    bool restoreUpdater();
    void sendEot();

    // Sends an AT command (node null: the local module) with its key entered
    // first, and waits for its answer at most `ms`.
    Answer askAt(GenericXBeeNode* node, const QString& command, const QByteArray& parameter,
                 bool applyNow, int ms);
    // With the update mutex held: runs `send`, then waits until `done` holds
    // (checked under the mutex), the time-out passes or a stop is requested.
    bool sendAndWait(const std::function<void()>& send, const std::function<bool()>& done, int ms);
    void sendToBootloader(const QByteArray& payload);
    bool readValue(GenericXBeeNode* node, const QString& command, const QString& asking,
                   const QString& nodeName, QByteArray* value);
    bool timedOut();
    // The closing line of a failed run: what to do next.
    QString whatNext(const QStringList& why);

    FWUpdater* controller;
    GenericXBeeNode* target = nullptr;
    GenericXBeeNode* updater = nullptr;
    // The lines shown in this run, and where the step in progress began
    // (after the last "...done"): what a failure shows again at the end.
    QStringList shownLines;
    int stepStart = 0;
    bool arChanged = false;
    bool updaterChanged = false;
    QByteArray originalAR, originalDH, originalDL;
};
