// How long the window stops answering while the serial terminal shows what a
// module in the AT command mode sends: the bytes go from the simulated module
// through the pseudo-terminal, the real SerialPort and the reader thread
// (byteOnSerialPort, one byte per signal) into the shown terminal tab. A 5 ms
// timer in the window's thread measures the longest gap between its ticks
// (the stall) in two runs:
//   burst:  128 KiB of text lines (64 characters and CR) as fast as the reader
//           takes them;
//   steady: text at 115200 baud (11520 bytes/s) for the given seconds.
//   build/bin/bench_terminal [steady seconds, default 60]
#include "BenchWait.h"
#include "SimulatedModule.h"

#include "app/TerminalWidget.h"
#include "app/ZELTerminal.h"
#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{

// Longest gap between the ticks of a 5 ms timer while it runs.
struct StallMeter {
    StallMeter()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longest = qMax(longest, since.restart());
            ++ticks;
        });
    }
    void start()
    {
        longest = 0;
        ticks = 0;
        since.start();
        timer.start();
    }
    QTimer timer;
    QElapsedTimer since;
    qint64 longest = 0;
    int ticks = 0;
};

QByteArray textLines(int bytes)
{
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i)
        text += QByteArray::number(i).rightJustified(8, '0') + QByteArray(55, 'x') + '\r';
    return text;
}

// The last whole line of a text of lines that each end with CR.
QString lastLineOf(const QByteArray& text)
{
    return QString::fromLatin1(text.mid(text.lastIndexOf('\r', text.size() - 2) + 1).chopped(1));
}

// Runs the event loop until the output pane shows the last line, or the
// time-out passes; says how many bytes the reader handed on.
bool waitShown(std::atomic<qint64>& received, qint64 bytes, OutputTerminal* pane,
               const QString& lastLine, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    bool shown = false;
    while (!shown && t.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        shown = pane->document()->lastBlock().previous().text() == lastLine;
    }
    std::printf("  reader handed on %lld of %lld bytes\n", qint64(received), bytes);
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int steadySeconds = argc > 1 ? atoi(argv[1]) : 60;
    QTemporaryDir conf;
    portManagerConfigurationDirectory = conf.path();
    packetCollectionsConfigurationDirectory = conf.path();

    qvsim::SimConfig cfg;
    cfg.firmware = qvsim::SimConfig::AtFirmware;
    qvsim::SimulatedModule sim(cfg);
    PortManager pm(0, true);
    if (!sim.isValid() || pm.port->openPort(sim.slavePath()) != 0) {
        std::fprintf(stderr, "cannot open the simulated module\n");
        return 1;
    }
    pm.configurePort("115200", "None", "8", "None", "1");
    pm.setATmode(true);
    std::atomic<qint64> received{0};
    QObject::connect(
        &pm, &PortManager::byteOnSerialPort, &pm, [&received] { ++received; },
        Qt::DirectConnection);
    pm.startThreads();

    TerminalWidget tab(&pm, nullptr);
    tab.resize(1024, 700);
    tab.show();
    OutputTerminal* pane = tab.outputPane();
    QApplication::processEvents();
    StallMeter meter;

    // Burst.
    const QByteArray burst = textLines(128 * 1024);
    const QString burstEnd = lastLineOf(burst);
    meter.start();
    QElapsedTimer shown;
    shown.start();
    // As fast as the reader takes it: 4 KiB at a time, never more than 8 KiB
    // ahead of the reader (a pseudo-terminal holds little more). A reader
    // that stops taking bytes ends the burst at the bound of its wait below.
    const int burstBoundMs = 60000;
    std::atomic<bool> burstStuck{false};
    std::thread burstWriter([&] {
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(burstBoundMs);
        for (int sent = 0; sent < burst.size(); sent += 4096) {
            while (sent - received > 8192) {
                if (std::chrono::steady_clock::now() > limit) {
                    burstStuck = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            sim.writeRaw(burst.mid(sent, 4096));
        }
    });
    const bool burstDone = waitShown(received, burst.size(), pane, burstEnd, burstBoundMs);
    burstWriter.join();
    std::printf("burst of %d bytes: %s in %lld ms, longest event-loop stall %lld ms (%d ticks)\n",
                int(burst.size()), burstDone ? "shown" : "NOT shown", shown.elapsed(),
                meter.longest, meter.ticks);
    if (burstStuck)
        bench::giveUp("bench_terminal: the reader took no more of the burst within %d ms (%lld of "
                      "%d bytes)",
                      burstBoundMs, qint64(received), int(burst.size()));

    // Steady text at 115200 baud: 115 bytes every 10 ms from a thread of its own.
    tab.reset();
    const qint64 before = received;
    const QByteArray steady = textLines(11520 * steadySeconds);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int sent = 0; sent < steady.size(); sent += 115) {
            sim.writeRaw(steady.mid(sent, 115));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (sent / 115 + 1)));
        }
        writing = false;
    });
    meter.start();
    shown.restart();
    const QString steadyEnd = lastLineOf(steady);
    const bool steadyDone =
        waitShown(received, before + steady.size(), pane, steadyEnd, (steadySeconds + 120) * 1000);
    writer.join();
    std::printf("steady %d s at 115200 baud (%d bytes): %s after %lld ms, longest event-loop "
                "stall %lld ms (%d ticks)\n",
                steadySeconds, int(steady.size()), steadyDone ? "shown" : "NOT shown",
                shown.elapsed(), meter.longest, meter.ticks);
    pm.stopThreads();
    pm.port->closePort();
    return burstDone && steadyDone ? 0 : 2;
}
