// Time from startLocalDeviceInitializer to deviceFound against the simulated
// module (answering at once), with the default PortManager parameters
// (AT_WAIT_MS 1000, AT_GUARD_TIME_MS 1000, FLOW_CONTROL_WAIT_MS 1000), the
// port at 115200 with "Software" flow control (reply pacing), escaped API:
//   - API module, "Force API" checked (no "+++");
//   - API module, "Force API" unchecked ("+++" unanswered first);
//   - AT module, guard time 1000 ms (strict), CT 0x64, NT 0x3C.
// Each probe starts on a freshly opened link to a fresh module, as after
// "Open Port".
//   build/bin/bench_probe [runs]
#include "BenchWait.h"
#include "SimulatedModule.h"

#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/LocalDeviceInitializer.h"
#include "link/PortManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace qvsim;

namespace
{

struct Case {
    const char* name;
    SimConfig::Firmware firmware;
    bool forceApi;
};

// Milliseconds to deviceFound, or -1 when nothing was found within 20 s.
qint64 probeOnce(SimulatedModule& sim, bool forceApi)
{
    PortManager pm(0, true);
    pm.setAtFirmwareDisabled(forceApi);
    if (pm.port->openPort(sim.slavePath()) != 0)
        return -1;
    pm.configurePort("115200", "Software", "8", "None", "1");
    pm.port->flushPort();
    pm.startThreads();

    QEventLoop loop;
    bool found = false;
    QObject::connect(&pm, &PortManager::deviceFound, &loop, [&] {
        found = true;
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    pm.startLocalDeviceInitializer();
    loop.exec();
    const qint64 ms = t.elapsed();
    // Once found the probe ends at once; one that found nothing within the
    // 20 s has had the time for every try it makes.
    const int endMs = 30000;
    if (!pm.localDeviceInitializer->wait(endMs))
        bench::giveUp("bench_probe: the local device probe did not end within %d ms after %s",
                      endMs, found ? "finding the module" : "20000 ms of finding nothing");
    pm.stopThreads();
    pm.port->closePort();
    return found ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir conf;
    portManagerConfigurationDirectory = conf.path();
    packetCollectionsConfigurationDirectory = conf.path();

    const Case cases[] = {{"API module, Force API", SimConfig::Api, true},
                          {"API module, AT firmware allowed", SimConfig::Api, false},
                          {"AT module, guard time 1000 ms", SimConfig::AtFirmware, false}};
    for (const Case& c : cases) {
        QList<qint64> times;
        for (int i = 0; i < runs; ++i) {
            // A fresh module each time: one left in command mode by the last
            // probe would take "+++" as the start of a command line.
            SimConfig cfg;
            cfg.firmware = c.firmware;
            cfg.local = SimNode::zigbeeCoordinator(0x0013A20040A1B2C3ULL, "BENCH",
                                                   c.firmware == SimConfig::AtFirmware);
            cfg.guardTimeMs = 1000;
            cfg.strictGuardTime = true;
            SimulatedModule sim(cfg);
            if (!sim.isValid()) {
                std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
                return 1;
            }
            sim.setLocalParameter("NT", QByteArray(1, char(0x3C)));
            times << probeOnce(sim, c.forceApi);
        }
        std::sort(times.begin(), times.end());
        std::printf("%-34s runs %d  min %lld ms  median %lld ms  max %lld ms%s\n", c.name, runs,
                    times.first(), times.at(times.size() / 2), times.last(),
                    times.first() < 0 ? "  (some probes found nothing)" : "");
    }
    return 0;
}
