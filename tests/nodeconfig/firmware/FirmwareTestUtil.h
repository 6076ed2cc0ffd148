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
#include "nodeconfig/RemoteNodeFirmwareUpdater.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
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

// A change to the firmware file, given its name, made while an update runs.
using FileChange = std::function<void(const QString&)>;

// What may become of a firmware file (of more than 1000 bytes) once its
// update has started, by name.
inline QList<QPair<const char*, FileChange>> fileChanges()
{
    return {
        {"removed", [](const QString& name) { QFile::remove(name); }},
        {"cut to 1000 bytes", [](const QString& name) { QFile(name).resize(1000); }},
        {"emptied", [](const QString& name) { QFile(name).resize(0); }},
        {"grown",
         [](const QString& name) {
             QFile f(name);
             if (f.open(QIODevice::Append))
                 f.write(QByteArray(5000, 'x'));
         }},
        {"replaced by another image",
         [](const QString& name) { writeFile(name, QByteArray(20000, 'r')); }},
    };
}

// Runs the event loop until `done` holds, at most `ms`. Unlike QTRY_*, which
// wait twice as long again after a time-out to report how long it would
// have taken, a hung update fails here after `ms`.
inline bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

inline QByteArray notEndedWithin(int ms)
{
    return QStringLiteral("the update did not end within %1 ms").arg(ms).toLatin1();
}

// How long a test waits for an update thread to end once its procedure is
// over (or told to stop): an idle run needs milliseconds, a loaded machine
// under a sanitizer a few seconds.
const int threadEndMs = 30000;

// Waits at most threadEndMs for both update threads of `updater` to end. A
// thread still running then is told to stop, as when the program closes, and
// waited for once more (bounded), so that what the test tears down next is
// not in use; the result is false all the same.
// Tells the update threads of `updater` to stop, as when the program closes
// (their waits are woken, they end at their next step).
inline void requestStop(FWUpdater& updater)
{
    updater.localThread()->requestStop();
    QMutexLocker locker(&updater.updateMutex);
    updater.stopRequested = true;
    updater.updateCondition.wakeAll();
}

inline bool threadsEnded(FWUpdater& updater)
{
    QDeadlineTimer deadline(threadEndMs);
    if (updater.localThread()->wait(deadline) && updater.remoteThread()->wait(deadline))
        return true;
    requestStop(updater);
    deadline.setRemainingTime(threadEndMs);
    updater.localThread()->wait(deadline);
    updater.remoteThread()->wait(deadline);
    return false;
}

inline const char* threadStillRuns()
{
    return "an update thread was still running 30 s after its end was due";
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
        if (!threadsEnded(updater))
            QTest::qFail(threadStillRuns(), __FILE__, __LINE__);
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
        if (waitUntil([this]() { return !updater.updateRunning(); }, timeoutMs))
            return true;
        qWarning("%s", notEndedWithin(timeoutMs).constData());
        return false;
    }
    void clearRecords()
    {
        QMutexLocker locker(&recordMutex);
        recordedLines.clear();
        recordedProgress.clear();
    }
    // What the last run showed on the dialog (waits for its thread, bounded:
    // a thread that does not end fails the test).
    QStringList shown()
    {
        ended();
        QMutexLocker locker(&recordMutex);
        return recordedLines;
    }
    QList<int> progressValues()
    {
        ended();
        QMutexLocker locker(&recordMutex);
        return recordedProgress;
    }
    int maximum()
    {
        ended();
        QMutexLocker locker(&recordMutex);
        return recordedMaximum;
    }
    void ended()
    {
        if (!threadsEnded(updater))
            QTest::qFail(threadStillRuns(), __FILE__, __LINE__);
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

Q_DECLARE_METATYPE(fwtest::FileChange)
