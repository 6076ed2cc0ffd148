#include "link/SerialPort.h"

#include "core/log/MessageLogger.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

const QString sender = QStringLiteral("SerialPort");

void logLine(const QString& text, MessageLogger::LogType level)
{
    globalLogger.messageLogger(sender, text, level);
}

// Raw mode: no line editing, echo, signals, character translation or
// software flow control; a read returns as soon as one byte is there.
void makeRaw(termios& tio)
{
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                     IXANY | IUCLC | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

// Closes a port descriptor. The exclusive mode is left first: a pseudo-terminal
// keeps it after the close while its other side is open, and would then refuse
// every later opening by an unprivileged user (EBUSY).
int releaseDescriptor(int descriptor)
{
    ::ioctl(descriptor, TIOCNXCL);
    return ::close(descriptor);
}

// A read or write error in words: a terminal whose device went away (a USB
// adapter pulled out, the other side of a pseudo-terminal closed) reads the
// end of the file or fails with EIO.
QString ioErrorText(int error)
{
    if (error == 0 || error == EIO)
        return QStringLiteral("the device hung up or went away");
    return QString::fromLocal8Bit(::strerror(error));
}

QString pollErrorText(short revents)
{
    if (revents & POLLHUP)
        return ioErrorText(0);
    if (revents & POLLNVAL)
        return QStringLiteral("the port is not open");
    return QStringLiteral("the device reported an error");
}

int remainingMs(const QDeadlineTimer& deadline)
{
    const qint64 ms = deadline.remainingTime();
    return ms < 0 ? 0 : int(ms);
}

} // namespace

SerialPort::SerialPort(int readTimeoutMs, int writeTimeoutMs)
    : readTimeoutMs(readTimeoutMs < 0 ? 0 : readTimeoutMs),
      writeTimeoutMs(writeTimeoutMs < 0 ? 0 : writeTimeoutMs)
{
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    searchDirectories << QStringLiteral("/dev");
    searchPatterns << QStringLiteral("ttyUSB*") << QStringLiteral("ttyACM*")
                   << QStringLiteral("ttyS*");
}

SerialPort::~SerialPort()
{
    if (isOpen()) {
        flushPort();
        closePort();
    }
    if (wakeFd >= 0)
        ::close(wakeFd);
}

bool SerialPort::isOpen() const
{
    std::shared_lock<std::shared_mutex> locker(descriptorLock);
    return fd >= 0;
}

void SerialPort::setPortSearch(const QStringList& directories, const QStringList& namePatterns)
{
    searchDirectories = directories;
    searchPatterns = namePatterns;
}

void SerialPort::drainWake()
{
    quint64 value;
    while (wakeFd >= 0 && ::read(wakeFd, &value, sizeof value) > 0) {
    }
}

void SerialPort::wakeReader()
{
    if (wakeFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
}

int SerialPort::openPort(const QString& name)
{
    std::unique_lock<std::shared_mutex> locker(descriptorLock);
    if (fd >= 0) {
        releaseDescriptor(fd);
        fd = -1;
    }
    drainWake();
    discardReadAhead();
    const QByteArray path = QFile::encodeName(name);
    int d = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int error = errno;
    if (d >= 0 && (!::isatty(d) || ::ioctl(d, TIOCEXCL) != 0)) {
        error = errno;
        ::close(d);
        d = -1;
    }
    if (d < 0) {
        openError = openFailureReason(error, name);
        logLine(QStringLiteral("Error Opening Serial Port: ") + name + QStringLiteral(" (") +
                    openError + QLatin1Char(')'),
                MessageLogger::ErrorMessage);
        return -1;
    }
    openError.clear();
    {
        std::lock_guard<std::mutex> errorLocker(ioErrorMutex);
        lastIoError.clear();
    }
    // Until the port is configured it reads raw bytes, one read at a time:
    // a terminal left non-canonical with VMIN 0 by another program would make
    // every empty read look like the end of the device, and a cooked one would
    // echo the module's bytes back to it.
    termios tio;
    if (::tcgetattr(d, &tio) == 0) {
        makeRaw(tio);
        ::tcsetattr(d, TCSANOW, &tio);
    }
    fd = d;
    closing = false;
    outputStuck = false;
    portName = name;
    logLine(QStringLiteral("Serial Port: ") + name + QStringLiteral(" successfully opened"),
            MessageLogger::DiagnosticMessage);
    return 0;
}

QString SerialPort::openFailureHint(int error, const QString& groupName, bool userInGroup)
{
    const QString reason = QString::fromLocal8Bit(::strerror(error));
    if ((error == EACCES || error == EPERM) && !groupName.isEmpty() && !userInGroup)
        return reason + QStringLiteral(": the user is not in the group \"%1\" that owns the "
                                       "device (sudo usermod -aG %1 $USER, then log in again)")
                            .arg(groupName);
    if (error == EBUSY)
        return reason + QStringLiteral(": another program holds the port");
    return reason;
}

QString SerialPort::openFailureReason(int error, const QString& path)
{
    QString groupName;
    bool userInGroup = true;
    struct stat info;
    if ((error == EACCES || error == EPERM) &&
        ::stat(QFile::encodeName(path).constData(), &info) == 0) {
        userInGroup = userHasGroup(info.st_gid);
        if (const group* g = ::getgrgid(info.st_gid))
            groupName = QString::fromLocal8Bit(g->gr_name);
    }
    return openFailureHint(error, groupName, userInGroup);
}

bool SerialPort::userHasGroup(unsigned gid)
{
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    groups.resize(static_cast<size_t>(qMax(::getgroups(count, groups.data()), 0)));
    return std::find(groups.begin(), groups.end(), gid_t(gid)) != groups.end();
}

unsigned SerialPort::speedConstant(const QString& speed)
{
    static const struct {
        const char* text;
        unsigned constant;
    } speeds[] = {{"1200", B1200},   {"2400", B2400},   {"4800", B4800},   {"9600", B9600},
                  {"19200", B19200}, {"38400", B38400}, {"57600", B57600}, {"115200", B115200}};
    for (const auto& s : speeds) {
        if (speed == QLatin1String(s.text))
            return s.constant;
    }
    return B57600;
}

void SerialPort::programAttributes(termios& tio, const QString& speed, const QString& flowControl,
                                   const QString& dataBits, const QString& parity,
                                   const QString& stopBits)
{
    makeRaw(tio);

    const speed_t rate = speedConstant(speed);
    ::cfsetispeed(&tio, rate);
    ::cfsetospeed(&tio, rate);

    bool ok = false;
    const int bits = dataBits.toInt(&ok, 10);
    if (ok && bits >= 5 && bits <= 8) {
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        tio.c_cflag = (tio.c_cflag & ~CSIZE) | sizes[bits - 5];
    }

    if (parity == QLatin1String("None")) {
        tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    } else if (parity == QLatin1String("Odd")) {
        tio.c_cflag = (tio.c_cflag & ~CMSPAR) | PARENB | PARODD;
    } else if (parity == QLatin1String("Even")) {
        tio.c_cflag = (tio.c_cflag & ~(CMSPAR | PARODD)) | PARENB;
    } else if (parity == QLatin1String("Mark")) {
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
    }
    if (tio.c_cflag & PARENB)
        tio.c_iflag |= INPCK;
    else
        tio.c_iflag &= ~INPCK;

    if (stopBits == QLatin1String("1"))
        tio.c_cflag &= ~CSTOPB;
    else if (stopBits == QLatin1String("1.5") || stopBits == QLatin1String("2"))
        tio.c_cflag |= CSTOPB;

    if (flowControl == QLatin1String("Hardware"))
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
}

bool SerialPort::dataBitsSupported(const QString& dataBits)
{
    bool ok = false;
    const int bits = dataBits.toInt(&ok, 10);
    return ok && bits >= 5 && bits <= 8;
}

int SerialPort::setPortParameters(const QString& speed, const QString& flowControl,
                                  const QString& dataBits, const QString& parity,
                                  const QString& stopBits)
{
    // A character size the line cannot carry would leave the port at its old
    // size while the caller believes it changed.
    if (!dataBitsSupported(dataBits)) {
        logLine(QStringLiteral("Unsupported data bits: %1").arg(dataBits),
                MessageLogger::ErrorMessage);
        return 0;
    }
    this->speed = speed;
    this->flowControl = flowControl;
    this->dataBits = dataBits;
    this->parity = parity;
    this->stopBits = stopBits;

    std::lock_guard<std::mutex> writeLocker(writeMutex);
    std::shared_lock<std::shared_mutex> locker(descriptorLock);
    if (fd < 0)
        return 0;
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return 0;
    // Bytes written just before (a bootloader's last command before it changes
    // speed) still sit in the driver and the adapter: they leave at the old
    // settings first. Without CTS flow control the line always drains, so the
    // change may wait for the adapter too; with it, only for a bounded time.
    const bool drained = drainOutput(writeTimeoutMs);
    const int when = drained && !(tio.c_cflag & CRTSCTS) ? TCSADRAIN : TCSANOW;
    programAttributes(tio, speed, flowControl, dataBits, parity, stopBits);
    return ::tcsetattr(fd, when, &tio) == 0 ? 1 : 0;
}

int SerialPort::pendingOutputBytes(int descriptor) const
{
    int pending = 0;
    if (::ioctl(descriptor, TIOCOUTQ, &pending) != 0)
        return 0;
    return pending;
}

bool SerialPort::drainOutput(int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        if (pendingOutputBytes(fd) <= 0) {
            outputStuck = false;
            return true;
        }
        if (deadline.hasExpired()) {
            outputStuck = true;
            return false;
        }
        ::usleep(2000);
    }
}

void SerialPort::discardStuckOutput()
{
    // The kernel's close waits until the output has left (up to 30 s on a
    // serial driver), which with CTS held low is never: what could not leave
    // within the bound is dropped so that the close returns at once. A drain
    // that just failed (flushPort before the close) is not waited for again.
    if (!outputStuck && drainOutput(writeTimeoutMs))
        return;
    ::tcflush(fd, TCOFLUSH);
    outputStuck = false;
    logLine(QStringLiteral("Output that could not leave the port discarded before closing"),
            MessageLogger::DiagnosticMessage);
}

int SerialPort::closePort()
{
    closing = true;
    wakeReader();
    std::unique_lock<std::shared_mutex> locker(descriptorLock);
    drainWake();
    discardReadAhead();
    closing = false;
    if (fd >= 0)
        discardStuckOutput();
    if (fd < 0 || releaseDescriptor(fd) != 0) {
        fd = -1;
        logLine(QStringLiteral("Error Closing Serial Port"), MessageLogger::ErrorMessage);
        return -1;
    }
    fd = -1;
    logLine(QStringLiteral("Serial Port Successfully Closed"), MessageLogger::DiagnosticMessage);
    return 0;
}

int SerialPort::flushPort()
{
    std::lock_guard<std::mutex> writeLocker(writeMutex);
    std::shared_lock<std::shared_mutex> locker(descriptorLock);
    if (fd < 0)
        return 0;
    // Let what was written leave the device, for at most the write time-out.
    drainOutput(writeTimeoutMs);
    const bool flushed = ::tcflush(fd, TCIFLUSH) == 0;
    discardReadAhead();
    return flushed ? 1 : 0;
}

int SerialPort::setRts(bool on)
{
    std::shared_lock<std::shared_mutex> locker(descriptorLock);
    if (fd < 0)
        return 0;
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0)
        return 0;
    lines |= TIOCM_DTR;
    if (on)
        lines |= TIOCM_RTS;
    else
        lines &= ~TIOCM_RTS;
    return ::ioctl(fd, TIOCMSET, &lines) == 0 ? 1 : 0;
}

int SerialPort::readData(char* buffer, int count)
{
    if (count <= 0)
        return 0;
    // The reader asks for one byte at a time: that path stays short.
    if (count == 1 && readAheadBegin < readAheadEnd &&
        readAheadGeneration == discardGeneration.load(std::memory_order_acquire)) {
        *buffer = readAhead[readAheadBegin++];
        return 1;
    }
    if (readAheadBegin == readAheadEnd ||
        readAheadGeneration != discardGeneration.load(std::memory_order_acquire)) {
        const int filled = fillReadAhead();
        if (filled <= 0)
            return filled;
    }
    const int n = qMin(count, readAheadEnd - readAheadBegin);
    std::memcpy(buffer, readAhead + readAheadBegin, size_t(n));
    readAheadBegin += n;
    return n;
}

// One read takes whatever the driver holds; when it holds nothing, one poll
// waits up to the read time-out (or until a close wakes it) and one read
// takes what came. Bytes from before a hang-up are served before the error.
int SerialPort::fillReadAhead()
{
    readAheadBegin = readAheadEnd = 0;
    std::shared_lock<std::shared_mutex> locker(descriptorLock);
    // A closed port keeps the reason of the failure that closed it.
    if (fd < 0 || closing)
        return -1;
    readAheadGeneration = discardGeneration.load(std::memory_order_acquire);
    QDeadlineTimer deadline(readTimeoutMs);
    for (;;) {
        const ssize_t n = ::read(fd, readAhead, sizeof readAhead);
        if (n > 0) {
            readAheadEnd = int(n);
            return int(n);
        }
        if (n == 0)
            return failed(ioErrorText(0)); // end of file: the device went away
        if (errno != EAGAIN && errno != EINTR)
            return failed(ioErrorText(errno));
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, wakeFd >= 0 ? 2 : 1, remainingMs(deadline));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return failed(ioErrorText(errno));
        }
        if (r == 0)
            return 0;
        if (fds[0].revents & POLLIN)
            continue;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return failed(pollErrorText(fds[0].revents));
        if (fds[1].revents & POLLIN) {
            drainWake();
            return closing ? -1 : 0;
        }
        if (deadline.hasExpired())
            return 0;
    }
}

int SerialPort::writeData(const char* data, int count)
{
    std::lock_guard<std::mutex> writeLocker(writeMutex);
    std::shared_lock<std::shared_mutex> locker(descriptorLock);
    if (fd < 0)
        return -1;
    if (count <= 0)
        return 0;
    const int written = writeOpen(data, count);
    if (written > 0) {
        std::lock_guard<std::mutex> stampLocker(lastWriteMutex);
        lastWriteSteadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        lastWriteCount = written;
    }
    return written;
}

int SerialPort::failed(const QString& why)
{
    std::lock_guard<std::mutex> errorLocker(ioErrorMutex);
    lastIoError = why;
    return -1;
}

QString SerialPort::ioError() const
{
    std::lock_guard<std::mutex> errorLocker(ioErrorMutex);
    return lastIoError;
}

bool SerialPort::lastWrite(qint64& steadyMs, int& count) const
{
    std::lock_guard<std::mutex> stampLocker(lastWriteMutex);
    if (lastWriteSteadyMs < 0)
        return false;
    steadyMs = lastWriteSteadyMs;
    count = lastWriteCount;
    return true;
}

int SerialPort::writeOpen(const char* data, int count)
{
    QDeadlineTimer deadline(writeTimeoutMs);
    int written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, data + written, size_t(count - written));
        if (n > 0) {
            written += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            const int error = failed(ioErrorText(errno));
            return written > 0 ? written : error;
        }
        if (deadline.hasExpired())
            break;
        pollfd pfd = {fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, remainingMs(deadline));
        if (r == 0)
            break;
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            const int error = failed(pollErrorText(pfd.revents));
            return written > 0 ? written : error;
        }
    }
    return written;
}

QStringList SerialPort::availablePorts()
{
    QStringList directories;
    for (const QString& entry : searchDirectories) {
        if (entry.isEmpty())
            continue;
        const QFileInfo info(entry);
        const QString last = info.fileName();
        if (last.contains(QLatin1Char('*')) || last.contains(QLatin1Char('?')) ||
            last.contains(QLatin1Char('['))) {
            QDir parent(info.path());
            const QStringList matches =
                parent.entryList(QStringList(last), QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& m : matches)
                directories << parent.filePath(m);
        } else {
            directories << entry;
        }
    }

    QStringList patterns;
    for (const QString& p : searchPatterns) {
        if (!p.isEmpty())
            patterns << p;
    }
    QStringList ports;
    if (patterns.isEmpty())
        return ports;
    for (const QString& directory : directories) {
        QDir dir(directory);
        if (!dir.exists()) {
            logLine(QStringLiteral("Cannot read port directory ") + directory,
                    MessageLogger::ErrorMessage);
            continue;
        }
        const QStringList names = dir.entryList(patterns, QDir::System | QDir::Files, QDir::Name);
        for (const QString& name : names) {
            if (name.startsWith(QLatin1String("ttyS"))) {
                // A ttyS entry with no UART behind it (type 0, unknown) is no port.
                QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
                if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0")
                    continue;
            }
            struct stat info;
            const QByteArray path = QFile::encodeName(dir.filePath(name));
            if (::stat(path.constData(), &info) != 0 || !S_ISCHR(info.st_mode))
                continue; // not a character device
            ports << dir.filePath(name);
        }
    }
    ports.sort();
    ports.removeDuplicates();
    return ports;
}
