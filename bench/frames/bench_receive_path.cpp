// The real receive path, timed end to end: a mixed stream of escaped answer
// frames (0x88, 0x8A, 0x8B, 0x90, 0x91, 0x97) is read by the port manager's
// PortReaderThread, assembled, dispatched into the collections and taken out
// again by a consumer connected to responseReceived / spontaneousReceived
// (as the network manager takes them), counting by type.
//  memory: the port is an in-memory GenericPort that holds the whole stream;
//  pty:    the port is the real SerialPort on a pseudo-terminal, fed from the
//          master side by a second thread.
// Each figure is the median of `runs` runs: the wall time for the whole stream
// and the processor time of the reader thread, in which the whole path runs
// (a loaded machine inflates the first far more than the second).
// The parsing core alone is timed first (bench_frames.cpp).
//   build/bin/bench_frames [frames] [runs]
#include "BenchWait.h"
#include "SimWire.h"

#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/XBeeFrames.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
namespace wire = qvsim::wire;

// Serves the stream from memory, as many bytes as asked; an exhausted stream
// reads like a quiet line.
class MemoryPort : public GenericPort
{
public:
    explicit MemoryPort(const QByteArray& bytes) : stream(bytes) {}
    int openPort(const QString&) override { return 0; }
    QStringList availablePorts() override { return {}; }
    int setPortParameters(const QString&, const QString&, const QString&, const QString&,
                          const QString&) override
    {
        return 1;
    }
    int closePort() override { return 0; }
    int flushPort() override { return 1; }
    int setRts(bool) override { return 1; }
    int readData(char* buffer, int count) override
    {
        const int left = stream.size() - position;
        if (left <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        }
        // The reader asks for one byte at a time: served as cheaply as the
        // serial port serves it from its read-ahead (no memmove call).
        if (count == 1) {
            *buffer = stream.constData()[position++];
            return 1;
        }
        const int n = std::min(count, left);
        std::copy_n(stream.constData() + position, n, buffer);
        position += n;
        return n;
    }
    int writeData(const char*, int count) override { return count; }

private:
    const QByteArray stream;
    int position = 0;
};

const quint64 source = 0x0013A20040A1B2C3ull;

QByteArray frameData(int i)
{
    const quint8 id = quint8(i % 255 + 1);
    switch (i % 6) {
    case 0:
        return wire::atResponse(id, "NI", 0, "NODE-1");
    case 1:
        return wire::modemStatus(0x06);
    case 2:
        return wire::transmitStatus(id, 0x7D84, 0, 0, 2);
    case 3:
        return wire::receivePacket(source, 0x7E11, 1, QByteArray(40, 'x'));
    case 4:
        return wire::explicitRx(source, 0xFFFE, 0xE8, 0xE8, 0x0011, 0xC105, 1,
                                QByteArray(60, char(0x7E)));
    default:
        return wire::remoteAtResponse(id, source, 0x7D84, "SH", 0, QByteArray::fromHex("0013A200"));
    }
}

struct Counts {
    explicit Counts(long expected) : expected(expected) {}
    std::atomic<long> byType[256] = {};
    std::atomic<long> total{0};
    const long expected;
    // Processor time of the reader thread (where the whole path runs) when
    // it took the last frame: the figure that a loaded machine does not
    // inflate as it does the wall time.
    std::atomic<long long> readerCpuNs{0};

    void took(const XBeePacket* p)
    {
        ++byType[p->frameType];
        if (++total == expected) {
            timespec ts;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            readerCpuNs = ts.tv_sec * 1000000000LL + ts.tv_nsec;
        }
    }
};

// Takes every answer out of its collection as it is announced, in the
// reader's thread, as a receiver that waits for it would.
void connectConsumer(PortManager& pm, Counts& counts)
{
    QObject::connect(
        &pm, &PortManager::responseReceived, &pm,
        [&pm, &counts](quint8 type, uint key) {
            XBeePacket* p = nullptr;
            if (type == 0x88)
                p = pm.takeAtResponse(key);
            else if (type == 0x97)
                p = pm.takeRemoteAtResponse(key);
            else if (type == 0x8B)
                p = pm.takeTransmitStatus(key);
            if (p) {
                counts.took(p);
                delete p;
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        &pm, &PortManager::spontaneousReceived, &pm,
        [&pm, &counts](quint8) {
            if (XBeePacket* p = pm.takeSpontaneousPacket()) {
                counts.took(p);
                delete p;
            }
        },
        Qt::DirectConnection);
}

// Polls until done() holds or the bound has passed; whether it holds.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound)
{
    const Clock::time_point limit = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > limit)
            return done();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool waitAll(Counts& counts, long expected)
{
    return waitUntil([&] { return counts.total >= expected; }, std::chrono::seconds(300));
}

void printCounts(const Counts& counts)
{
    std::printf("  taken by type:");
    for (int t = 0; t < 256; ++t) {
        if (counts.byType[t])
            std::printf(" %02X=%ld", t, counts.byType[t].load());
    }
    std::printf("\n");
}

struct Run {
    double seconds = -1;   // wall time for the whole stream; negative: frames missing
    double cpuSeconds = 0; // processor time of the reader thread
};

Run runMemory(const QByteArray& stream, long frames, bool print)
{
    PortManager pm(0, true);
    delete pm.port;
    pm.port = new MemoryPort(stream);
    pm.configurePort("115200", "None", "8", "None", "1");
    Counts counts(frames);
    connectConsumer(pm, counts);
    const Clock::time_point start = Clock::now();
    pm.startThreads();
    const bool all = waitAll(counts, frames);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pm.stopThreads();
    if (print)
        printCounts(counts);
    return all ? Run{seconds, counts.readerCpuNs / 1e9} : Run{};
}

Run runPty(const QByteArray& stream, long frames, bool print)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return {};
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    PortManager pm(0, true);
    if (pm.port->openPort(slave) != 0) {
        ::close(master);
        return {};
    }
    pm.configurePort("115200", "None", "8", "None", "1");
    Counts counts(frames);
    connectConsumer(pm, counts);
    pm.startThreads();
    const Clock::time_point start = Clock::now();
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        int sent = 0;
        while (sent < stream.size()) {
            const ssize_t n = ::write(master, stream.constData() + sent,
                                      size_t(std::min(4096, stream.size() - sent)));
            if (n <= 0)
                break;
            sent += int(n);
        }
        fed = true;
    });
    const bool all = waitAll(counts, frames);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A reader that stopped taking bytes leaves the feeder blocked in its
    // write for good: it could not be joined.
    if (!waitUntil([&] { return fed.load(); }, std::chrono::seconds(10)))
        bench::giveUp("bench_frames: the reader stopped taking the stream through the "
                      "pseudo-terminal (%ld of %ld frames taken)",
                      counts.total.load(), frames);
    feeder.join();
    pm.stopThreads();
    pm.port->closePort();
    ::close(master);
    if (print)
        printCounts(counts);
    return all ? Run{seconds, counts.readerCpuNs / 1e9} : Run{};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int coreBenchmark();

int main(int argc, char** argv)
{
    if (coreBenchmark() != 0)
        return 1;
    QCoreApplication app(argc, argv);
    const long frames = argc > 1 ? std::atol(argv[1]) : 200000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir conf;
    portManagerConfigurationDirectory = conf.path();
    packetCollectionsConfigurationDirectory = conf.path();

    QByteArray stream;
    for (long i = 0; i < frames; ++i)
        stream.append(wire::escape(wire::frame(frameData(int(i)))));
    std::printf("stream: %ld escaped frames (88 8A 8B 90 91 97 in rotation), %d bytes\n", frames,
                int(stream.size()));

    std::vector<double> memory, pty, memoryCpu, ptyCpu;
    for (int r = 0; r < runs; ++r) {
        const Run m = runMemory(stream, frames, r == 0);
        const Run p = runPty(stream, frames, r == 0);
        if (m.seconds < 0 || p.seconds < 0) {
            std::fprintf(stderr, "run %d: frames missing (memory %.3f, pty %.3f)\n", r, m.seconds,
                         p.seconds);
            return 1;
        }
        memory.push_back(m.seconds);
        pty.push_back(p.seconds);
        memoryCpu.push_back(m.cpuSeconds);
        ptyCpu.push_back(p.cpuSeconds);
    }
    const double m = median(memory), p = median(pty);
    const double mc = median(memoryCpu), pc = median(ptyCpu);
    std::printf("memory port -> PortReaderThread -> dispatch -> taken: median of %d runs %.3f s = "
                "%.0f frames/s; reader thread processor time %.3f s = %.0f frames/s\n",
                runs, m, frames / m, mc, frames / mc);
    std::printf("pseudo-terminal -> SerialPort -> PortReaderThread -> dispatch -> taken: median "
                "of %d runs %.3f s = %.0f frames/s = %.2f MB/s; reader thread processor time "
                "%.3f s = %.2f MB/s\n",
                runs, p, frames / p, stream.size() / p / 1e6, pc, stream.size() / pc / 1e6);
    return 0;
}
