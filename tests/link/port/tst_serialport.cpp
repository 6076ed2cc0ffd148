// The Linux serial port against a raw pseudo-terminal: termios as the
// device sees it, reads with time-out and hang-up, writes, flush, close
// waking a reader, and the port list.
#include "core/config/Globals.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/SerialPort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

// The master side of a pseudo-terminal; the port opens the slave.
struct Pty {
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~Pty() { closeMaster(); }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    termios attributes() const
    {
        termios t{};
        ::tcgetattr(master, &t);
        return t;
    }
    void send(const QByteArray& bytes) const
    {
        QVERIFY(::write(master, bytes.constData(), size_t(bytes.size())) >= 0);
    }
    QByteArray receive(int expected, int timeoutMs = 2000) const
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < expected && t.elapsed() < timeoutMs) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[512];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, int(n));
            }
        }
        return got;
    }
    int master = -1;
    QString slave;
};

// A line whose CTS stays low: the device never sends what was written.
class HeldBackPort : public SerialPort
{
public:
    using SerialPort::SerialPort;

protected:
    int pendingOutputBytes(int) const override { return 1; }
};

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void termiosSettings_data();
    void termiosSettings();
    void unknownTextsKeepOrDefault();
    void readWithTimeoutAndData();
    void hangUpIsAnError();
    void wakeWaitingReader_data();
    void wakeWaitingReader();
    void writeReachesDevice();
    void speedChangeAfterWrite();
    void flushDiscardsUnreadInput();
    void readAhead();
    void openFailureAndDoubleClose();
    void rawFromOpeningOn();
    void closeLeavesNoExclusiveLock();
    void portListFromDirectories();
    void dataBitsOutsideFiveToEight();
    void closeDiscardsOutputThatCannotLeave();
    void openFailureSaysWhy_data();
    void openFailureSaysWhy();
};

void TestSerialPort::initTestCase()
{
    Pty pty;
    QVERIFY2(pty.master >= 0 && !pty.slave.isEmpty(), "no pseudo-terminal available");
}

void TestSerialPort::termiosSettings_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("bits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<bool>("rtscts");
    QTest::addColumn<uint>("csize");
    QTest::addColumn<uint>("parityFlags");
    QTest::addColumn<bool>("twoStop");

    QTest::newRow("9600 hardware 8N1") << "9600"
                                       << "Hardware"
                                       << "8"
                                       << "None"
                                       << "1" << uint(B9600) << true << uint(CS8) << 0u << false;
    QTest::newRow("115200 software 7E2")
        << "115200"
        << "Software"
        << "7"
        << "Even"
        << "2" << uint(B115200) << false << uint(CS7) << uint(PARENB) << true;
    QTest::newRow("1200 none 8O1.5")
        << "1200"
        << "None"
        << "8"
        << "Odd"
        << "1.5" << uint(B1200) << false << uint(CS8) << uint(PARENB | PARODD) << true;
    QTest::newRow("unknown speed gives 57600")
        << "230400"
        << "None"
        << "8"
        << "None"
        << "1" << uint(B57600) << false << uint(CS8) << 0u << false;
    QTest::newRow("empty speed gives 57600")
        << ""
        << "Hardware"
        << "8"
        << "None"
        << "1" << uint(B57600) << true << uint(CS8) << 0u << false;
    QTest::newRow("mark parity") << "38400"
                                 << "None"
                                 << "8"
                                 << "Mark"
                                 << "1" << uint(B38400) << false << uint(CS8)
                                 << uint(PARENB | PARODD | CMSPAR) << false;
}

void TestSerialPort::termiosSettings()
{
    QFETCH(QString, speed);
    QFETCH(QString, flow);
    QFETCH(QString, bits);
    QFETCH(QString, parity);
    QFETCH(QString, stop);
    QFETCH(uint, baud);
    QFETCH(bool, rtscts);
    QFETCH(uint, csize);
    QFETCH(uint, parityFlags);
    QFETCH(bool, twoStop);

    Pty pty;
    SerialPort port(100, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    // Start from a cooked terminal with software flow control on, so that the
    // port must switch all of it off.
    termios cooked = pty.attributes();
    cooked.c_iflag |= IXON | IXOFF | ICRNL;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST;
    ::tcsetattr(pty.master, TCSANOW, &cooked);

    QVERIFY(port.setPortParameters(speed, flow, bits, parity, stop) != 0);
    QCOMPARE(port.speed, speed);
    QCOMPARE(port.flowControl, flow);

    const termios t = pty.attributes();
    QCOMPARE(uint(cfgetospeed(&t)), baud);
    QCOMPARE(uint(cfgetispeed(&t)), baud);
    QCOMPARE(bool(t.c_cflag & CRTSCTS), rtscts);
    QCOMPARE(uint(t.c_iflag & (IXON | IXOFF | IXANY)), 0u);
    QCOMPARE(uint(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0u);
    QCOMPARE(uint(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)), 0u);
    QCOMPARE(uint(t.c_oflag & OPOST), 0u);
    QCOMPARE(uint(t.c_cflag & (CLOCAL | CREAD)), uint(CLOCAL | CREAD));
    QCOMPARE(bool(t.c_cflag & CSTOPB), twoStop);

    // A pseudo-terminal keeps 8 bits without parity whatever it is told: the
    // character size and parity are checked on the attributes the port programs.
    termios programmed = cooked;
    SerialPort::programAttributes(programmed, speed, flow, bits, parity, stop);
    QCOMPARE(uint(programmed.c_cflag & CSIZE), csize);
    QCOMPARE(uint(programmed.c_cflag & (PARENB | PARODD | CMSPAR)), parityFlags);
    QCOMPARE(bool(programmed.c_iflag & INPCK), parityFlags != 0);
}

void TestSerialPort::unknownTextsKeepOrDefault()
{
    termios t{};
    SerialPort::programAttributes(t, "9600", "None", "7", "Even", "2");
    // Upper-case "NONE", space parity, unknown data and stop bits leave what was set.
    SerialPort::programAttributes(t, "9600", "None", "x", "NONE", "3");
    QCOMPARE(uint(t.c_cflag & CSIZE), uint(CS7));
    QCOMPARE(uint(t.c_cflag & (PARENB | PARODD)), uint(PARENB));
    QVERIFY(t.c_cflag & CSTOPB);
    SerialPort::programAttributes(t, "9600", "None", "8", "Space", "1");
    QCOMPARE(uint(t.c_cflag & CSIZE), uint(CS8));
    QCOMPARE(uint(t.c_cflag & (PARENB | PARODD)), uint(PARENB));
    QVERIFY(!(t.c_cflag & CSTOPB));
    SerialPort::programAttributes(t, "9600", "None", "8", "None", "1");
    QCOMPARE(uint(t.c_cflag & PARENB), 0u);
}

void TestSerialPort::readWithTimeoutAndData()
{
    Pty pty;
    SerialPort port(150, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    port.setPortParameters("9600", "None", "8", "None", "1");
    char c = 0;
    QElapsedTimer t;
    t.start();
    QCOMPARE(port.readData(&c, 1), 0);
    QVERIFY(t.elapsed() >= 120);
    QVERIFY(t.elapsed() < 1000);

    // A byte that arrives while a read waits is returned by that read.
    coretest::BoundedThread sender(
        [&] {
            QThread::msleep(40);
            pty.send(QByteArray("\x7E\r", 2));
        },
        "the sender");
    QCOMPARE(port.readData(&c, 1), 1);
    QCOMPARE(quint8(c), quint8(0x7E));
    QVERIFY2(sender.join(), "the sender did not end");
    QCOMPARE(port.readData(&c, 1), 1);
    QCOMPARE(c, '\r'); // raw: no CR to LF translation
}

void TestSerialPort::hangUpIsAnError()
{
    Pty pty;
    SerialPort port(2000, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    port.setPortParameters("9600", "None", "8", "None", "1");
    coretest::BoundedThread closer(
        [&] {
            QThread::msleep(50);
            pty.closeMaster();
        },
        "the closer");
    char c = 0;
    QElapsedTimer t;
    t.start();
    QCOMPARE(port.readData(&c, 1), -1);
    QVERIFY(t.elapsed() < 1500);
    QVERIFY2(closer.join(), "the closer did not end");
    QCOMPARE(port.readData(&c, 1), -1); // and again, never "no data"
}

// A reader waiting for data is woken by closing the port (-1, closed) or by
// wakeReader (0, "no data", still open).
void TestSerialPort::wakeWaitingReader_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::addColumn<int>("expected");
    QTest::newRow("closePort") << true << -1;
    QTest::newRow("wakeReader") << false << 0;
}

void TestSerialPort::wakeWaitingReader()
{
    QFETCH(bool, byClosing);
    QFETCH(int, expected);
    Pty pty;
    SerialPort port(5000, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    int result = 99;
    QElapsedTimer t;
    t.start();
    coretest::BoundedThread reader(
        [&] {
            char c = 0;
            result = port.readData(&c, 1);
        },
        "the reader");
    QThread::msleep(50);
    if (byClosing)
        QCOMPARE(port.closePort(), 0);
    else
        port.wakeReader();
    // Longer than the read's own time-out: a reader that was never woken
    // fails below on the time, one stuck for good here.
    QVERIFY2(reader.join(20000), "the waiting reader did not return");
    QVERIFY2(t.elapsed() < 2000, "the waiting reader was not woken");
    QCOMPARE(result, expected);
    QCOMPARE(port.isOpen(), !byClosing);
}

void TestSerialPort::writeReachesDevice()
{
    Pty pty;
    SerialPort port(100, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    port.setPortParameters("115200", "None", "8", "None", "1");
    QByteArray data;
    for (int i = 0; i < 300; ++i)
        data.append(char(i));
    QCOMPARE(port.writeData(data.constData(), data.size()), data.size());
    QCOMPARE(pty.receive(data.size()), data); // no LF to CRLF: output is raw
}

void TestSerialPort::speedChangeAfterWrite()
{
    // A bootloader's last command is written, then the speed changes: the
    // change waits (bounded) for the bytes to leave. A pseudo-terminal hands
    // them over at once, so only the outcome and the bound are seen here.
    Pty pty;
    SerialPort port(100, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    QVERIFY(port.setPortParameters("9600", "None", "8", "None", "1") != 0);
    const QByteArray lastCommand("\x04"
                                 "B");
    QCOMPARE(port.writeData(lastCommand.constData(), 2), 2);
    QElapsedTimer t;
    t.start();
    QVERIFY(port.setPortParameters("115200", "None", "8", "None", "1") != 0);
    QVERIFY(t.elapsed() < 500);
    QCOMPARE(pty.receive(2), lastCommand);
    const termios now = pty.attributes();
    QCOMPARE(uint(cfgetospeed(&now)), uint(B115200));
}

void TestSerialPort::flushDiscardsUnreadInput()
{
    Pty pty;
    SerialPort port(100, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    port.setPortParameters("9600", "None", "8", "None", "1");
    pty.send("stale bytes");
    QThread::msleep(50);
    QVERIFY(port.flushPort() != 0);
    char c = 0;
    QCOMPARE(port.readData(&c, 1), 0);
    pty.send("A");
    QCOMPARE(port.readData(&c, 1), 1);
    QCOMPARE(c, 'A');
}

// Bytes sent in one burst are taken from the driver at once and come out one
// call at a time, in order; a flush discards what was read ahead, and so does
// a close; after a hang-up the bytes already read ahead come first, then the error.
void TestSerialPort::readAhead()
{
    Pty pty;
    SerialPort port(100, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    port.setPortParameters("9600", "None", "8", "None", "1");
    QByteArray burst;
    for (int i = 0; i < 3000; ++i)
        burst.append(char(i * 7 % 251));
    pty.send(burst);
    QByteArray got;
    char c = 0;
    while (got.size() < burst.size() && port.readData(&c, 1) == 1)
        got.append(c);
    QCOMPARE(got.toHex(), burst.toHex());

    pty.send("stale bytes");
    QThread::msleep(50);
    QCOMPARE(port.readData(&c, 1), 1); // the rest is now read ahead
    QCOMPARE(c, 's');
    QVERIFY(port.flushPort() != 0);
    QCOMPARE(port.readData(&c, 1), 0);
    pty.send("AB");
    QCOMPARE(port.readData(&c, 1), 1);
    QCOMPARE(c, 'A');

    // Closed and opened again: nothing of the old session.
    QCOMPARE(port.closePort(), 0);
    QCOMPARE(port.readData(&c, 1), -1);
    QCOMPARE(port.openPort(pty.slave), 0);
    port.setPortParameters("9600", "None", "8", "None", "1");
    QCOMPARE(port.readData(&c, 1), 0);

    pty.send("tail");
    QThread::msleep(50);
    QCOMPARE(port.readData(&c, 1), 1);
    QCOMPARE(c, 't');
    pty.closeMaster();
    for (char expected : QByteArray("ail")) {
        QCOMPARE(port.readData(&c, 1), 1);
        QCOMPARE(c, expected);
    }
    QCOMPARE(port.readData(&c, 1), -1);
}

void TestSerialPort::openFailureAndDoubleClose()
{
    SerialPort port(100, 100);
    QCOMPARE(port.openPort("/nonexistent/ttyUSB9"), -1);
    QVERIFY(!port.isOpen());
    char c = 0;
    QCOMPARE(port.readData(&c, 1), -1);
    QCOMPARE(port.writeData("x", 1), -1);
    QCOMPARE(port.closePort(), -1);

    QTemporaryDir dir;
    QFile plain(dir.filePath("notatty"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(port.openPort(plain.fileName()), -1); // not a terminal

    Pty pty;
    QCOMPARE(port.openPort(pty.slave), 0);
    QCOMPARE(port.portName, pty.slave);
    QCOMPARE(port.closePort(), 0);
    QCOMPARE(port.closePort(), -1);
    QCOMPARE(port.openPort(pty.slave), 0); // can be opened again
}

void TestSerialPort::rawFromOpeningOn()
{
    // Another program left the terminal non-canonical with VMIN 0 (as many do);
    // the scanner's reader reads before the port is configured.
    Pty pty;
    termios left = pty.attributes();
    left.c_lflag &= ~ICANON;
    left.c_lflag |= ECHO;
    left.c_cc[VMIN] = 0;
    left.c_cc[VTIME] = 0;
    QCOMPARE(::tcsetattr(pty.master, TCSANOW, &left), 0);

    SerialPort port(150, 1000);
    QCOMPARE(port.openPort(pty.slave), 0);
    char c = 0;
    QCOMPARE(port.readData(&c, 1), 0); // nothing yet, not the end of the device
    pty.send("AB\r");
    QCOMPARE(port.readData(&c, 1), 1);
    QCOMPARE(c, 'A');
    QCOMPARE(pty.receive(1, 200), QByteArray()); // nothing echoed back to the module
}

void TestSerialPort::closeLeavesNoExclusiveLock()
{
    // While open the port is exclusive; after the close a pseudo-terminal would
    // keep that mark and refuse the next opening by an unprivileged user.
    Pty pty;
    SerialPort port(100, 100);
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(port.openPort(pty.slave), 0);
        QCOMPARE(port.closePort(), 0);
        const int fd = ::open(QFile::encodeName(pty.slave).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        int exclusive = -1;
        QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        ::close(fd);
        QCOMPARE(exclusive, 0);
    }
    // Opening again while open (the old descriptor is let go) leaves no mark either.
    QCOMPARE(port.openPort(pty.slave), 0);
    QCOMPARE(port.openPort(pty.slave), 0);
    QCOMPARE(port.closePort(), 0);
    const int fd = ::open(QFile::encodeName(pty.slave).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    int exclusive = -1;
    QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    ::close(fd);
    QCOMPARE(exclusive, 0);
}

void TestSerialPort::portListFromDirectories()
{
    Pty a, b, c;
    QTemporaryDir one, two;
    QVERIFY(QFile::link(a.slave, one.filePath("ttyUSB1")));
    QVERIFY(QFile::link(b.slave, one.filePath("ttyUSB0")));
    QVERIFY(QFile::link(c.slave, two.filePath("ttyACM0")));
    QVERIFY(QFile::link(c.slave, two.filePath("ttyXYZ0")));
    QFile regular(one.filePath("ttyUSB-notes"));
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.close();

    SerialPort port(100, 100);
    port.setPortSearch({one.path(), two.path(), QString()}, {"ttyUSB*", "ttyACM*", QString()});
    const QStringList ports = port.availablePorts();
    QStringList expected{one.filePath("ttyUSB0"), one.filePath("ttyUSB1"), two.filePath("ttyACM0")};
    expected.sort();
    QCOMPARE(ports, expected);
    QCOMPARE(port.openPort(ports.first()), 0);

    // A wildcard in the last directory component.
    QTemporaryDir parent;
    QVERIFY(QDir(parent.path()).mkpath("portsA") && QDir(parent.path()).mkpath("portsB"));
    QVERIFY(QFile::link(a.slave, parent.filePath("portsA/ttyUSB3")));
    QVERIFY(QFile::link(b.slave, parent.filePath("portsB/ttyUSB2")));
    port.setPortSearch({parent.filePath("ports*")}, {"ttyUSB*"});
    QCOMPARE(port.availablePorts(),
             QStringList({parent.filePath("portsA/ttyUSB3"), parent.filePath("portsB/ttyUSB2")}));

    port.setPortSearch({"/nonexistent-dir"}, {"ttyUSB*"});
    QVERIFY(port.availablePorts().isEmpty());
}

void TestSerialPort::dataBitsOutsideFiveToEight()
{
    Pty pty;
    SerialPort port(100, 100);
    QCOMPARE(port.openPort(pty.slave), 0);
    QVERIFY(port.setPortParameters("9600", "None", "7", "None", "1") != 0);
    for (const char* bits : {"4", "9", "0", "x", ""}) {
        coretest::LogCapture log;
        QVERIFY2(port.setPortParameters("115200", "None", bits, "None", "1") == 0, bits);
        QVERIFY(log.contains(QStringLiteral("SerialPort - Unsupported data bits: %1").arg(bits)));
        QCOMPARE(port.dataBits, QString("7")); // nothing taken from the refused call
        const termios t = pty.attributes();
        QCOMPARE(uint(cfgetospeed(&t)), uint(B9600));
    }
}

void TestSerialPort::closeDiscardsOutputThatCannotLeave()
{
    // The module's side reads nothing; the port believes its output is held
    // back (CTS low). The close must neither wait for it nor let it go out later.
    Pty pty;
    HeldBackPort port(100, 300);
    QCOMPARE(port.openPort(pty.slave), 0);
    port.setPortParameters("115200", "Hardware", "8", "None", "1");
    const QByteArray block(20000, 'x');
    const int written = port.writeData(block.constData(), block.size());
    QVERIFY(written > 8192);
    coretest::LogCapture log;
    QElapsedTimer t;
    t.start();
    QCOMPARE(port.closePort(), 0);
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(log.contains("SerialPort - Output that could not leave the port discarded before "
                         "closing"));
    const QByteArray arrived = pty.receive(written, 500);
    QVERIFY2(arrived.size() < written,
             qPrintable(QStringLiteral("%1 of %2").arg(arrived.size()).arg(written)));

    // A flush that ran out of time first is not waited for a second time.
    QCOMPARE(port.openPort(pty.slave), 0);
    QCOMPARE(port.writeData("y", 1), 1);
    t.restart();
    port.flushPort();
    port.closePort();
    QVERIFY2(t.elapsed() < 550, qPrintable(QString::number(t.elapsed())));
}

void TestSerialPort::openFailureSaysWhy_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("inGroup");
    QTest::addColumn<QString>("hint");
    QTest::newRow("not in the group")
        << EACCES << "dialout" << false
        << ": the user is not in the group \"dialout\" that owns the device (sudo usermod -aG "
           "dialout $USER, then log in again)";
    QTest::newRow("in the group") << EACCES << "dialout" << true << "";
    QTest::newRow("busy") << EBUSY << "" << true << ": another program holds the port";
    QTest::newRow("missing") << ENOENT << "" << true << "";
}

void TestSerialPort::openFailureSaysWhy()
{
    QFETCH(int, error);
    QFETCH(QString, group);
    QFETCH(bool, inGroup);
    QFETCH(QString, hint);
    const QString reason = QString::fromLocal8Bit(::strerror(error));
    QCOMPARE(SerialPort::openFailureHint(error, group, inGroup), reason + hint);
    if (error != ENOENT)
        return;
    // On a real failure the line keeps its text and adds the reason.
    SerialPort port(100, 100);
    coretest::LogCapture log;
    QCOMPARE(port.openPort("/nonexistent/ttyUSB9"), -1);
    QCOMPARE(port.openError, reason);
    QVERIFY(log.contains("SerialPort - Error Opening Serial Port: /nonexistent/ttyUSB9 (" + reason +
                         ")"));
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
