// Network discovery of many remote nodes in API mode against the simulated
// module (escaped API, the port at 115200, the port manager's default
// parameters), with the node tree filling as the nodes are listed. The module
// answers "ND" with one router after another, a gap apart (and one gap before
// the first). Prints the time from "ND" to the last node listed, how much of
// it lies beyond the module's answer spread, and the longest stall of the
// event loop (a 1 ms timer that could not run).
//   build/bin/bench_discovery [nodes (200)] [gap ms (10)] [--no-tree]
// --no-tree leaves the node tree out of the discovery, for comparison. Runs on
// the offscreen platform unless QT_QPA_PLATFORM names another.
// Also prints the CPU time per node from "ND" to the last node listed: of the
// program (the GUI thread, where the network manager and the node tree work,
// and the port's reader and writer threads), of the GUI thread alone, and of
// the whole process, which also counts the simulated module's thread: that
// thread stands for the radio and is not the program's.
//   build/bin/bench_discovery --cpu-table [runs (5)]
// runs 50, 200 and 1000 nodes at 10 ms spacing with the node tree, each the
// given number of times, and prints the medians of the CPU time per node (the
// stall timer off).
#include "SimulatedModule.h"
#include "network/model/CatalogueFixture.h"

#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "network/GenericXBeeNode.h"
#include "network/MnemonicStringManager.h"
#include "network/NetworkManager.h"
#include "network/NodeTreeWidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

using namespace qvsim;

namespace
{
const quint64 localAddress = 0x0013A20040000001ULL;

qint64 cpuNs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Processor time of the port's reader and writer threads, from the kernel's
// per-thread run time (nanoseconds).
qint64 portThreadsCpuNs()
{
    qint64 total = 0;
    const QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("Port"))
            continue;
        QFile stat(tasks.filePath(tid + "/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

struct Figures {
    qint64 programCpuNs = 0;
    qint64 processCpuNs = 0;
    qint64 guiCpuNs = 0;
    bool allListed = false;
    int treeRows = -1;
    qint64 lastListedMs = 0;
    qint64 longestStallMs = 0;
    qint64 stallEndMs = 0;
};

// watchStalls runs a 1 ms timer on the GUI thread to find its longest stall;
// the timer's own wake-ups cost processor time, so the CPU table runs without.
Figures discover(int count, int gapMs, bool withTree, bool watchStalls = true)
{
    Figures figures;
    SimConfig config;
    config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
    SimulatedModule sim(config);
    if (!sim.isValid()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return figures;
    }
    sim.addRouters(count, 0x0013A20041000000ULL);
    sim.setDiscoverySpreadMs(gapMs);

    PortManager port(0, true);
    if (port.port->openPort(sim.slavePath()) < 0)
        return figures;
    port.configurePort("115200", "None", "8", "None", "1");
    port.setAPIEscapeEnabled(config.escaped);
    port.setATmode(false);
    port.startThreads();
    {
        NetworkManager network(&port);
        if (!network.initializeNetwork(
                "LOCAL", QString("%1").arg(localAddress, 16, 16, QChar('0')).toLatin1(), "21A7",
                "1947", false))
            return figures;
        QTemporaryDir store;
        MnemonicStringManager mnemonics("m.zel", store.path(), "Location", 1);
        NodeTreeWidget tree(&network, &mnemonics, true, true);
        if (!withTree)
            network.disconnect(&tree);
        tree.show();

        QElapsedTimer clock;
        qint64 lastTick = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (now - lastTick > figures.longestStallMs) {
                figures.longestStallMs = now - lastTick;
                figures.stallEndMs = now;
            }
            lastTick = now;
        });
        QEventLoop loop;
        QObject::connect(&network, &NetworkManager::newNodeFound,
                         [&] { figures.lastListedMs = clock.elapsed(); });
        QObject::connect(&network, &NetworkManager::numberOfRemoteNodesChanged, &loop,
                         [&](int listed) {
                             if (listed == count)
                                 loop.quit();
                         });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        clock.start();
        if (watchStalls)
            ticker.start();
        const qint64 processStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        const qint64 guiStart = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        const qint64 portStart = portThreadsCpuNs();
        network.networkDiscovery();
        if (network.numberOfRemoteNodes() != count)
            loop.exec();
        ticker.stop();
        QApplication::processEvents();
        // The node tree's last column fit comes a moment after the last node.
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        figures.processCpuNs = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        figures.guiCpuNs = cpuNs(CLOCK_THREAD_CPUTIME_ID) - guiStart;
        figures.programCpuNs = figures.guiCpuNs + portThreadsCpuNs() - portStart;
        figures.allListed = network.numberOfRemoteNodes() == count;
        if (withTree)
            figures.treeRows = tree.topLevelItemCount(); // built after the local node was listed
    }
    port.stopThreads();
    return figures;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time per node at 50, 200 and 1000 nodes, 10 ms apart, node tree on.
int cpuTable(int runs)
{
    std::printf("CPU time per node from ND to the last node listed (and 0.5 s after it), "
                "10 ms spacing, node tree on, median of %d runs:\n",
                runs);
    for (int count : {50, 200, 1000}) {
        std::vector<double> program;
        std::vector<double> process;
        std::vector<double> gui;
        for (int run = 0; run < runs; ++run) {
            const Figures f = discover(count, 10, true, false);
            if (!f.allListed || f.treeRows != count) {
                std::fprintf(stderr, "%d nodes: not all listed\n", count);
                return 1;
            }
            program.push_back(f.programCpuNs / 1e6 / count);
            process.push_back(f.processCpuNs / 1e6 / count);
            gui.push_back(f.guiCpuNs / 1e6 / count);
        }
        std::printf("  %4d nodes: %.3f ms per node (program: GUI, port reader and writer "
                    "threads), %.3f ms (GUI thread), %.3f ms (process, simulated module "
                    "included)\n",
                    count, medianOf(program), medianOf(gui), medianOf(process));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("quorvel-bench");
    QCoreApplication::setApplicationName("bench_discovery");

    int count = 200;
    int gapMs = 10;
    bool withTree = true;
    int position = 0;
    int tableRuns = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cpu-table") == 0) {
            tableRuns = i + 1 < argc ? std::atoi(argv[++i]) : 5;
            continue;
        }
        if (std::strcmp(argv[i], "--no-tree") == 0)
            withTree = false;
        else if (position++ == 0)
            count = std::atoi(argv[i]);
        else
            gapMs = std::atoi(argv[i]);
    }
    if (count < 1 || gapMs < 0) {
        std::fprintf(stderr, "usage: bench_discovery [nodes (200)] [gap ms (10)] [--no-tree]\n");
        return 2;
    }

    // The port manager's and the packet collections' defaults: no files.
    QTemporaryDir conf;
    portManagerConfigurationDirectory = conf.path();
    packetCollectionsConfigurationDirectory = conf.path();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, conf.path());
    // Firmware description files of the coordinator and the routers.
    CatalogueFixture catalogue;
    const QString body = "[ID][0][PAN ID][E;0-FF][Pan]\n";
    catalogue.write("zb/c.mxi", CatalogueFixture::header("ZB", "0x19", "21A7", "C") + body);
    catalogue.write("zb/r.mxi", CatalogueFixture::header("ZB", "0x19", "23A7", "R") + body);
    if (!atCommandList::initializeCommandLists()) {
        std::fprintf(stderr, "the firmware descriptions could not be read\n");
        return 1;
    }

    if (tableRuns > 0)
        return cpuTable(tableRuns);
    const Figures f = discover(count, gapMs, withTree);
    const int spreadMs = (count + 1) * gapMs;
    if (!f.allListed) {
        std::fprintf(stderr, "%d nodes, gap %d ms: not all listed within 120 s\n", count, gapMs);
        return 1;
    }
    std::printf("%d nodes, gap %d ms, %s: last listed %lld ms after ND (%lld ms beyond the %d ms "
                "answer spread); longest GUI stall %lld ms (ending %lld ms after ND)\n",
                count, gapMs, withTree ? "node tree" : "no node tree", f.lastListedMs,
                f.lastListedMs - spreadMs, spreadMs, f.longestStallMs, f.stallEndMs);
    std::printf("CPU per node: %.3f ms (program: GUI, port reader and writer threads), %.3f ms "
                "(GUI thread), %.3f ms (process, simulated module included)\n",
                f.programCpuNs / 1e6 / count, f.guiCpuNs / 1e6 / count,
                f.processCpuNs / 1e6 / count);
    if (withTree && f.treeRows != count) {
        std::fprintf(stderr, "the node tree lists %d of %d nodes\n", f.treeRows, count);
        return 1;
    }
    return 0;
}
