#pragma once

#include "link/GenericPort.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

struct termios;

// Serial port on a POSIX terminal device: raw mode, exclusive open, reads
// bounded by poll(), writes bounded by the write time-out. The descriptor is
// guarded: a close waits until a read or write in another thread has left it,
// and wakes a reader that waits in poll() at once.
class SerialPort : public GenericPort
{
public:
    SerialPort(int readTimeoutMs, int writeTimeoutMs);
    ~SerialPort() override;

    int openPort(const QString& name) override;
    QStringList availablePorts() override;
    int setPortParameters(const QString& speed, const QString& flowControl, const QString& dataBits,
                          const QString& parity, const QString& stopBits) override;
    int closePort() override;
    int flushPort() override;
    int setRts(bool on) override;
    int readData(char* buffer, int count) override;
    int writeData(const char* data, int count) override;
    void wakeReader() override;
    bool lastWrite(qint64& steadyMs, int& count) const override;
    QString ioError() const override;

    bool isOpen() const override;
    // Where availablePorts() looks: directories (the last path component may
    // hold wildcards) and name patterns ("ttyUSB*").
    void setPortSearch(const QStringList& directories, const QStringList& namePatterns);

    // Why an opening failed, for the log: the system's text for `error` and,
    // where it applies, the usual cause on Linux (not in the group that owns the
    // device, another program holds it).
    static QString openFailureReason(int error, const QString& path);
    static QString openFailureHint(int error, const QString& groupName, bool userInGroup);
    static bool userHasGroup(unsigned gid);

    // True for the character sizes a port can be set to: "5" to "8".
    static bool dataBitsSupported(const QString& dataBits);
    // Speed constant for a speed text; an unknown text gives 57600.
    static unsigned speedConstant(const QString& speed);
    // Sets raw mode and the five settings in a terminal's attributes; a text
    // it does not know leaves that setting as it was (the speed: 57600).
    static void programAttributes(struct termios& attributes, const QString& speed,
                                  const QString& flowControl, const QString& dataBits,
                                  const QString& parity, const QString& stopBits);

    const int readTimeoutMs;
    const int writeTimeoutMs;

protected:
    // Bytes written but not yet sent by the device (TIOCOUTQ); the descriptor
    // is held. A test puts a line whose CTS stays low in its place.
    virtual int pendingOutputBytes(int descriptor) const;

private:
    void drainWake();
    // Before a close: waits (bounded) for the output to leave, discards it when
    // it cannot. Exclusive descriptor lock held, port open.
    void discardStuckOutput();
    // Writes with the write and descriptor locks held and the port open.
    int writeOpen(const char* data, int count);
    // Waits up to ms for the output queue to empty (descriptor held); true when empty.
    bool drainOutput(int ms);

    // Discards what was read ahead: the reader sees it before it serves a byte.
    void discardReadAhead() { discardGeneration.fetch_add(1, std::memory_order_acq_rel); }
    int fillReadAhead();
    // Notes why a read or write failed, for ioError(), and gives -1.
    int failed(const QString& why);

    mutable std::shared_mutex descriptorLock; // held exclusively only to open and close
    int fd = -1;
    int wakeFd = -1; // eventfd that wakes a reader in poll()
    std::atomic<bool> closing{false};
    // The last drain ran out of time: output is held back (CTS low).
    std::atomic<bool> outputStuck{false};
    std::mutex writeMutex;
    mutable std::mutex lastWriteMutex;
    qint64 lastWriteSteadyMs = -1;
    int lastWriteCount = 0;
    mutable std::mutex ioErrorMutex;
    QString lastIoError;
    // Read-ahead: bytes taken from the driver in one read, served one call at a
    // time without a system call. Touched only by the reading thread; others
    // discard it through discardGeneration.
    static constexpr int ReadAheadSize = 4096;
    char readAhead[ReadAheadSize];
    int readAheadBegin = 0;
    int readAheadEnd = 0;
    quint64 readAheadGeneration = 0;
    std::atomic<quint64> discardGeneration{0};
    QStringList searchDirectories;
    QStringList searchPatterns;
};
