// Serial link figures against the simulated module answering at once:
// time from sendAtCommand to responseReceived with reply pacing on (median,
// 99th percentile, worst), requests per second sustained, and the CPU time
// of the reader and writer threads while the port is open and idle.
//   build/bin/bench_link [requests] [idle seconds]
#include "BenchWait.h"
#include "SimulatedModule.h"

#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/XBeeFrames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// CPU time in clock ticks of the process's threads whose name starts with prefix.
long threadTicks(const QByteArray& prefix)
{
    long ticks = 0;
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith(prefix))
            continue;
        QFile stat("/proc/self/task/" + task + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields.at(11).toLong() + fields.at(12).toLong(); // utime, stime
    }
    return ticks;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? atoi(argv[1]) : 2000;
    const int idleSeconds = argc > 2 ? atoi(argv[2]) : 10;
    QTemporaryDir conf;
    portManagerConfigurationDirectory = conf.path();
    packetCollectionsConfigurationDirectory = conf.path();

    qvsim::SimulatedModule sim;
    PortManager pm(0, true);
    if (pm.port->openPort(sim.slavePath()) != 0)
        return 1;
    pm.configurePort("115200", "Software", "8", "None", "1");
    pm.port->flushPort();
    pm.startThreads();

    std::mutex m;
    std::condition_variable cv;
    uint awaited = 0;
    int answered = 0;
    Clock::time_point answeredAt;
    QObject::connect(
        &pm, &PortManager::responseReceived, &pm,
        [&](quint8, uint key) {
            std::lock_guard<std::mutex> l(m);
            ++answered;
            if (key == awaited)
                answeredAt = Clock::now();
            cv.notify_all();
        },
        Qt::DirectConnection);

    // One request at a time: latency.
    std::vector<double> latencies;
    latencies.reserve(size_t(requests));
    for (int i = 0; i < requests; ++i) {
        const Clock::time_point start = Clock::now();
        // The key is known before the frame is queued.
        XBeePacket* frame = nullptr;
        const uint key = pm.prepareAtCommand("VR", QByteArray(), true, &frame);
        {
            std::lock_guard<std::mutex> l(m);
            answeredAt = {};
            awaited = key;
        }
        pm.enqueuePacket(frame);
        std::unique_lock<std::mutex> l(m);
        // Returning would destroy the lock and the counters that the
        // reader thread's handler still uses.
        if (!cv.wait_for(l, std::chrono::seconds(5),
                         [&] { return answeredAt != Clock::time_point(); }))
            bench::giveUp("bench_link: request %d not answered within 5 s", i);
        latencies.push_back(std::chrono::duration<double, std::milli>(answeredAt - start).count());
        l.unlock();
        delete pm.takeAtResponse(key);
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    std::printf("latency sendAtCommand -> responseReceived, reply pacing on, %d requests:\n",
                requests);
    std::printf("  median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n", median, p99,
                latencies.back());

    // Everything queued at once: sustained rate.
    {
        std::lock_guard<std::mutex> l(m);
        answered = 0;
        awaited = noReplyKey;
    }
    QList<uint> keys;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < requests; ++i)
        keys << pm.sendAtCommand("VR", QByteArray(), true);
    {
        std::unique_lock<std::mutex> l(m);
        const int boundS = 60;
        if (!cv.wait_for(l, std::chrono::seconds(boundS), [&] { return answered >= requests; }))
            bench::giveUp("bench_link: %d of %d requests queued at once answered within %d s",
                          answered, requests, boundS);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("sustained: %d requests answered in %.3f s = %.0f requests/s\n", answered, seconds,
                answered / seconds);
    for (uint key : keys) {
        while (XBeePacket* p = pm.takeAtResponse(key))
            delete p;
    }

    // Port open, nothing to do.
    const long hz = sysconf(_SC_CLK_TCK);
    const long reader0 = threadTicks("PortReaderThrea");
    const long writer0 = threadTicks("PortWriterThrea");
    QThread::sleep(ulong(idleSeconds));
    const long reader = threadTicks("PortReaderThrea") - reader0;
    const long writer = threadTicks("PortWriterThrea") - writer0;
    std::printf("idle %d s: reader %.2f %% of one core, writer %.2f %% of one core\n", idleSeconds,
                100.0 * reader / hz / idleSeconds, 100.0 * writer / hz / idleSeconds);

    pm.stopThreads();
    pm.port->closePort();
    return 0;
}
