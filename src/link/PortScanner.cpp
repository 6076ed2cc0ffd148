// The port manager's own thread: the port scanner.
#include "core/log/MessageLogger.h"
#include "link/GenericPort.h"
#include "link/LocalDeviceInitializer.h"
#include "link/PortManager.h"

#include <QDeadlineTimer>
#include <mutex>

void PortManager::portScanner()
{
    if (!isRunning() && !shuttingDown)
        start(QThread::InheritPriority);
}

void PortManager::waitForProbe()
{
    // The probe's own waits are bounded: "+++" (the writer's turn, the guard
    // time and the answer), CT and NT, then five queries.
    const qint64 bound = 3 * qint64(atGuardTimeMs) + qint64(qMax(flowControlWaitMs, 0)) +
                         qint64(qMax(portWriterSleepMs, 0)) + 10 * qint64(atWaitMs) + 1000;
    if (!localDeviceInitializer->wait(QDeadlineTimer(bound))) {
        localDeviceInitializer->stop();
        localDeviceInitializer->wait();
    }
}

void PortManager::run()
{
    {
        std::lock_guard<std::mutex> locker(scanFlagMutex);
        scanAllowed = true;
    }
    const QStringList ports = port ? port->availablePorts() : QStringList();
    const QStringList speeds = availableSpeeds;
    const int steps = ports.size() * speeds.size();
    if (steps == 0) {
        emit maxPortScanningSteps(100);
        emit testingProgress(100);
        emit scanFinished(true);
        return;
    }
    emit maxPortScanningSteps(steps);
    emit testingProgress(0);
    emit scanFinished(false);
    // The link's threads stop before the port they read and write is closed.
    stopThreads();
    closePortIfOpen();

    for (int p = 0; p < ports.size() && !shuttingDown; ++p) {
        if (port->openPort(ports.at(p)) != 0)
            continue;
        globalLogger.messageLogger(QStringLiteral("PostScanner"),
                                   QStringLiteral("Port available: %1").arg(ports.at(p)),
                                   MessageLogger::ErrorMessage);
        startThreads();
        probeFound = false;
        for (int s = 0; s < speeds.size() && !probeFound; ++s) {
            {
                std::lock_guard<std::mutex> locker(scanFlagMutex);
                if (!scanAllowed || shuttingDown)
                    break;
            }
            emit testingProgress(s + p * speeds.size());
            globalLogger.messageLogger(QStringLiteral("PortFinder"),
                                       QStringLiteral("Testing speed %1").arg(speeds.at(s)),
                                       MessageLogger::DiagnosticMessage);
            configurePort(speeds.at(s), QStringLiteral("Software"), QStringLiteral("8"),
                          QStringLiteral("None"), QStringLiteral("1"));
            // A writer still waiting for the answer to a frame sent at the
            // previous speed goes on at once.
            replyArrived.wake();
            const quint64 marked = scanCondition.mark();
            startLocalDeviceInitializer();
            const QDeadlineTimer deadline{qint64(localDeviceWaitMs)};
            while (
                !shuttingDown && !deadline.hasExpired() &&
                !scanCondition.waitFrom(marked, int(qMin<qint64>(deadline.remainingTime(), 50)))) {
            }
            // The probe uses the port and its settings: it ends before the
            // scanner moves on to another speed or port.
            waitForProbe();
        }
        stopThreads();
        port->closePort();
    }
    emit testingProgress(steps);
    emit scanFinished(true);
}
