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

    int rxExitCode = -1;
    QByteArray rxErrors;

private:
    enum State { Menu, WaitingForRx, Relaying, AfterEot, HoldingB };

    void programSaid()
    {
        for (char c : program.readAll()) {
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
        if (state == WaitingForRx && bytes.contains('C')) {
            // The bootloader starts the upload with "C" and NAK.
            program.write(QByteArray("C") + NAK);
            state = Relaying;
        } else if (state == Relaying) {
            program.write(bytes);
        } else if (state == AfterEot && bytes.contains(NAK)) {
            receiver.write(QByteArray(1, EOT)); // rx asks for the EOT twice
        }
    }
    void rxEnded(int exitCode, QProcess::ExitStatus status)
    {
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

    QCOMPARE(relay.rxExitCode, 0);
    QCOMPARE(rig.shown().last(), QStringLiteral("Firmware update successfully completed."));
    QFile received(out.filePath(QStringLiteral("received.bin")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    const QByteArray bytes = received.readAll();
    QCOMPARE(bytes.size(), padded(file).size());
    QVERIFY(bytes == padded(file));
    QCOMPARE(rig.updated.count(), 1);
}

QTEST_MAIN(TestXModemRx)
#include "tst_xmodem_rx.moc"
