#pragma once

#include "core/log/MessageLogger.h"

#include <QByteArray>
#include <QString>
#include <QThread>

class FWUpdater;
class GenericXBeeNode;

// Updates the firmware of a remote ZigBee node over the air, through an
// updater node (the target's parent, or the first hop of the route to it):
// qualifies both with loop-back frames, points the updater at the target,
// reboots the target into its bootloader and sends the file in acknowledged
// blocks of 64 bytes. It sends only through the port manager and waits on its
// controller's update mutex and condition.
class RemoteNodeFirmwareUpdater : public QThread
{
    Q_OBJECT
public:
    explicit RemoteNodeFirmwareUpdater(FWUpdater* controller);

signals:
    void firmwareProgress(int value);
    void maxFile(int maximum);
    void logLine(QString logLine, bool onProgressBarAlso = true,
                 MessageLogger::LogType logType = MessageLogger::DiagnosticMessage);

protected:
    void run() override;

private:
    FWUpdater* controller;
};
