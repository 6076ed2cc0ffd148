// The local upload's XModem phase checked by an independent receiver: the
// test plays the bootloader's menu on the program's pseudo-terminal and
// relays the upload itself to lrzsz's rx on a second pseudo-terminal.
#include "FirmwareTestUtil.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace fwtest;

namespace
{

const char ACK = 0x06, NAK = 0x15, SOH = 0x01, EOT = 0x04;

// A pseudo-terminal pair: the master kept here, the slave's path handed out.
struct Pty {
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        path = QString::fromLocal8Bit(ptsname(master));
    }
    ~Pty()
    {
        if (heldSlave >= 0)
            ::close(heldSlave);
        if (master >= 0)
            ::close(master);
    }
    // Opens the slave raw and keeps it open, so that the pair never hangs up
    // while the other side is not open yet.
    bool holdSlaveRaw()
    {
        heldSlave = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios t;
        if (heldSlave < 0 || tcgetattr(heldSlave, &t) != 0)
            return false;
        cfmakeraw(&t);
        return tcsetattr(heldSlave, TCSANOW, &t) == 0;
    }
    // Bounded: a side that stops reading fails the relay with a message
    // instead of holding the run (the pair's buffer drains in milliseconds).
    void write(const QByteArray& bytes) const
    {
        QElapsedTimer clock;
        clock.start();
        int done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += int(n);
            } else if (clock.elapsed() > 10000) {
                qWarning("%d bytes not taken by %s within 10 s", bytes.size() - done,
                         qPrintable(path));
                return;
            } else {
                QThread::usleep(200);
            }
        }
    }
    QByteArray readAll() const
    {
        QByteArray bytes;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            bytes.append(buf, int(n));
        return bytes;
    }
    int master = -1;
    int heldSlave = -1;
    QString path;
};

// Plays the bootloader's menu to the program and relays the XModem phase
// between the program and rx.
class Relay : public QObject
{
public:
    Relay(const QString& rxPath, const QString& outputDir)
        : rxPath(rxPath), outputDir(outputDir), fromProgram(program.master, QSocketNotifier::Read),
          fromRx(receiver.master, QSocketNotifier::Read)
    {
        connect(&fromProgram, &QSocketNotifier::activated, this, &Relay::programSaid);
        connect(&fromRx, &QSocketNotifier::activated, this, &Relay::rxSaid);
        connect(&rx, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                &Relay::rxEnded);
    }
    ~Relay()
    {
        if (rx.state() != QProcess::NotRunning) {
            rx.kill();
            rx.waitForFinished(5000);
        }
    }
    bool valid() { return !program.path.isEmpty() && receiver.holdSlaveRaw(); }
    QString programPort() const { return program.path; }

    // How rx ended, or that it still runs.
    QString rxState() const
    {
        if (!rxEndedOnce)
            return rx.state() == QProcess::NotRunning ? QStringLiteral("not started")
                                                      : QStringLiteral("still running");
        return rxExitCode >= 0 ? QStringLiteral("exit code %1").arg(rxExitCode)
                               : QStringLiteral("crashed (%1)").arg(rx.errorString());
    }

    int rxExitCode = -1;
    QByteArray rxErrors;
    // What each side said, in order, with the time since the relay began.
    QStringList trace;

private:
    enum State { Menu, WaitingForRx, Relaying, AfterEot, HoldingB };

    void programSaid()
    {
        const QByteArray bytes = program.readAll();
        if (bytes.isEmpty())
            return; // the program has closed its side
        note(
            QStringLiteral("program %1 bytes%2")
                .arg(bytes.size())
                .arg(bytes.size() <= 8 ? QStringLiteral(" ") + QString(bytes.toHex()) : QString()));
        for (char c : bytes) {
            switch (state) {
            case Menu:
                menuKey(c);
                break;
            case Relaying:
                relayToRx(c);
                break;
            case AfterEot:
            case HoldingB:
                if (c == 'B')
                    state = HoldingB; // answered when rx has ended
                break;
            case WaitingForRx:
                break;
            }
        }
    }
    void menuKey(char c)
    {
        if (c == '\r') {
            program.write(QByteArray("BL > ") + '\0');
        } else if (c == '1') {
            program.write("1\r\nbegin upload\r\n");
            state = WaitingForRx;
            rx.setWorkingDirectory(outputDir);
            rx.setStandardInputFile(receiver.path);
            rx.setStandardOutputFile(receiver.path, QIODevice::Append);
            rx.start(rxPath, {"-X", "-c", "-b", "received.bin"});
        } else if (c == '2') {
            program.write(QByteArray("2") + '\0');
        }
    }
    // Program bytes to rx, watching the block boundaries for the EOT.
    void relayToRx(char c)
    {
        if (inBlock == 0 && c == EOT) {
            state = AfterEot;
        } else if (inBlock == 0 && c != SOH) {
            return; // between blocks: nothing of XModem
        } else {
            inBlock = (inBlock + 1) % 133;
        }
        receiver.write(QByteArray(1, c));
    }
    void rxSaid()
    {
        const QByteArray bytes = receiver.readAll();
        note(QStringLiteral("rx %1").arg(QString(bytes.toHex())));
        if (state == WaitingForRx && bytes.contains('C')) {
            // The bootloader starts the upload with "C" and NAK.
            waitUntilRxReads();
            program.write(QByteArray("C") + NAK);
            state = Relaying;
        } else if (state == Relaying) {
            waitUntilRxReads();
            program.write(bytes);
        } else if (state == AfterEot && bytes.contains(NAK)) {
            waitUntilRxReads();
            receiver.write(QByteArray(1, EOT)); // rx asks for the EOT twice
        }
    }
    // rx empties its input right after each answer it writes (a flush
    // between the write and its next read): bytes that reach it before the
    // flush are lost, and it then waits for the rest of a block that never
    // comes. A bootloader keeps what comes after its answer, and the program
    // sends the next block at once; so the relay passes an answer on only
    // once rx sleeps in its next read, which is after the flush. Bounded: rx
    // that does not sleep within 2 s is noted and the relay goes on.
    void waitUntilRxReads()
    {
        const QString path = QStringLiteral("/proc/%1/stat").arg(rx.processId());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 2000) {
            QFile stat(path);
            if (!stat.open(QIODevice::ReadOnly))
                return; // rx has ended
            // "pid (name) state ...": the state follows the name's last ')'.
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            if (close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'S')
                return;
            QThread::usleep(100);
        }
        note(QStringLiteral("rx not asleep in a read within 2 s of its answer"));
    }
    void rxEnded(int exitCode, QProcess::ExitStatus status)
    {
        rxEndedOnce = true;
        rxExitCode = status == QProcess::NormalExit ? exitCode : -1;
        rxErrors = rx.readAllStandardError();
        if (rxExitCode == 0) {
            state = Menu;
            program.write("\r\nSerial upload complete\r\n");
        }
    }

    QString rxPath, outputDir;
    Pty program, receiver;
    QSocketNotifier fromProgram, fromRx;
    QProcess rx;
    State state = Menu;
    int inBlock = 0;
    bool rxEndedOnce = false;
    QElapsedTimer clock;

    void note(const QString& what)
    {
        if (!clock.isValid())
            clock.start();
        trace << QStringLiteral("%1 ms %2").arg(clock.elapsed()).arg(what);
    }
};

} // namespace

class TestXModemRx : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { useDefaultConfiguration(); }
    void uploadReceivedByRx();
};

// 311 blocks (the block number wraps twice past 255 to 0), every byte value.
void TestXModemRx::uploadReceivedByRx()
{
    const QString rxPath = QStandardPaths::findExecutable(QStringLiteral("rx"));
    if (rxPath.isEmpty())
        QSKIP("lrzsz's rx is not installed: no independent XModem receiver to check against");
    QTemporaryDir out;
    Relay relay(rxPath, out.path());
    QVERIFY(relay.valid());
    LocalRig rig{qvsim::SimConfig()};
    const QByteArray file = everyByteValue(310 * 128 + 77);
    QVERIFY(rig.useFile(file));
    rig.choosePort(relay.programPort());

    QVERIFY(rig.run(true, 120000));

    const QString story =
        QStringLiteral("rx: %1 (%2); the program showed: %3; last of the relay: %4")
            .arg(relay.rxState())
            .arg(QString::fromLocal8Bit(relay.rxErrors).simplified())
            .arg(rig.shown().join(QStringLiteral(" / ")))
            .arg(relay.trace.mid(qMax(0, relay.trace.size() - 12)).join(QStringLiteral("; ")));
    QVERIFY2(relay.rxExitCode == 0, qPrintable(story));
    QVERIFY2(rig.shown().last() == QStringLiteral("Firmware update successfully completed."),
             qPrintable(story));
    QFile received(out.filePath(QStringLiteral("received.bin")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    const QByteArray bytes = received.readAll();
    QCOMPARE(bytes.size(), padded(file).size());
    QVERIFY(bytes == padded(file));
    QCOMPARE(rig.updated.count(), 1);
}

QTEST_MAIN(TestXModemRx)
#include "tst_xmodem_rx.moc"
