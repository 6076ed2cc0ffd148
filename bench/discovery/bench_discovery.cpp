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
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace qvsim;

namespace
{
const quint64 localAddress = 0x0013A20040000001ULL;

struct Figures {
    bool allListed = false;
    int treeRows = -1;
    qint64 lastListedMs = 0;
    qint64 longestStallMs = 0;
    qint64 stallEndMs = 0;
};

Figures discover(int count, int gapMs, bool withTree)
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
        ticker.start();
        network.networkDiscovery();
        if (network.numberOfRemoteNodes() != count)
            loop.exec();
        ticker.stop();
        QApplication::processEvents();
        figures.allListed = network.numberOfRemoteNodes() == count;
        if (withTree)
            figures.treeRows = tree.topLevelItemCount(); // built after the local node was listed
    }
    port.stopThreads();
    return figures;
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
    for (int i = 1; i < argc; ++i) {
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
    if (withTree && f.treeRows != count) {
        std::fprintf(stderr, "the node tree lists %d of %d nodes\n", f.treeRows, count);
        return 1;
    }
    return 0;
}
