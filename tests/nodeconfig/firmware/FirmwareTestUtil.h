#pragma once

// Shared set-up of the firmware update tests: the default configuration, a
// firmware file of every byte value, and a rig of the real port manager and
// one FWUpdater against the simulated module on a pseudo-terminal.

#include "SimulatedModule.h"
#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"
#include "link/PortWriterThread.h"
#include "link/port/QueuedSpy.h"
#include "link/probe/ProbeTestUtil.h"
#include "nodeconfig/FWUpdater.h"
#include "nodeconfig/LocalNodeFirmwareUpdater.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace fwtest
{

using probetest::useDefaultConfiguration;

// `size` bytes counting 0, 1, ... 255, 0, ...: every byte value, so that a
// port that is not raw (a lost 0x11, a 0x0D made 0x0A) shows in the image.
inline QByteArray everyByteValue(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

// What the bootloader stores of `file`: 128-byte pieces, the last padded with 0x00.
inline QByteArray padded(const QByteArray& file)
{
    return file + QByteArray((128 - file.size() % 128) % 128, '\0');
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The port texts as the port dialog would give them.
inline void choosePort(FWUpdater& updater, const QString& path,
                       const QString& speed = QStringLiteral("115200"))
{
    updater.portPath = path;
    updater.speed = speed;
    updater.flowControl = QStringLiteral("None");
    updater.dataBits = QStringLiteral("8");
    updater.parity = QStringLiteral("None");
    updater.stopBits = QStringLiteral("1");
}

// The real port manager and one controller; the module on a pseudo-terminal.
struct LocalRig {
    explicit LocalRig(const qvsim::SimConfig& cfg)
        : sim(cfg), updater(&pm, nullptr, nullptr),
          updated(&updater, &FWUpdater::localNodeFirmwareUpdated)
    {
        // Recorded in the update thread itself, under a mutex, and read after
        // the thread was waited for.
        LocalNodeFirmwareUpdater* thread = updater.localThread();
        QObject::connect(
            thread, &LocalNodeFirmwareUpdater::logLine, &sink,
            [this](QString text, bool shown, MessageLogger::LogType) {
                QMutexLocker locker(&recordMutex);
                if (shown)
                    recordedLines << text;
            },
            Qt::DirectConnection);
        QObject::connect(
            thread, &LocalNodeFirmwareUpdater::firmwareProgress, &sink,
            [this](int value) {
                QMutexLocker locker(&recordMutex);
                recordedProgress << value;
            },
            Qt::DirectConnection);
        QObject::connect(
            thread, &LocalNodeFirmwareUpdater::maxFile, &sink,
            [this](int value) {
                QMutexLocker locker(&recordMutex);
                recordedMaximum = value;
            },
            Qt::DirectConnection);
    }
    ~LocalRig()
    {
        updater.localThread()->wait();
        pm.stopThreads();
    }

    void choosePort(const QString& path, const QString& speed = QStringLiteral("115200"))
    {
        fwtest::choosePort(updater, path, speed);
    }
    bool useFile(const QByteArray& bytes)
    {
        updater.firmwareFileName = files.filePath(QStringLiteral("image.ebl"));
        return writeFile(updater.firmwareFileName, bytes);
    }
    // Opens the link on the module as the port page leaves it (regular upload).
    bool openLink(bool escaped)
    {
        if (pm.port->openPort(sim.slavePath()) != 0)
            return false;
        pm.configurePort(updater.speed, updater.flowControl, updater.dataBits, updater.parity,
                         updater.stopBits);
        pm.setAPIEscapeEnabled(escaped);
        pm.startThreads();
        return true;
    }
    // Runs the procedure to its end (the event loop runs the matcher meanwhile).
    bool run(bool recovery, int timeoutMs = 60000)
    {
        clearRecords();
        if (!updater.startLocalUpdate(recovery))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (updater.updateRunning() && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        return !updater.updateRunning();
    }
    void clearRecords()
    {
        QMutexLocker locker(&recordMutex);
        recordedLines.clear();
        recordedProgress.clear();
    }
    // What the last run showed on the dialog (waits for its thread).
    QStringList shown()
    {
        updater.localThread()->wait();
        QMutexLocker locker(&recordMutex);
        return recordedLines;
    }
    QList<int> progressValues()
    {
        updater.localThread()->wait();
        QMutexLocker locker(&recordMutex);
        return recordedProgress;
    }
    int maximum()
    {
        updater.localThread()->wait();
        QMutexLocker locker(&recordMutex);
        return recordedMaximum;
    }
    bool linkThreadsStopped() const
    {
        return !pm.readerThread->isRunning() && !pm.writerThread->isRunning();
    }

    qvsim::SimulatedModule sim;
    PortManager pm{0, true};
    FWUpdater updater;
    QueuedSpy updated;
    QObject sink;
    QMutex recordMutex;
    QStringList recordedLines;
    QList<int> recordedProgress;
    int recordedMaximum = -1;
    QTemporaryDir files;
};

} // namespace fwtest
