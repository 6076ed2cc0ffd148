// xbee-sim: runs the simulated radio module on a pseudo-terminal until
// interrupted, so that a person can point the program at it.
#include "SimOtaNetwork.h"
#include "SimulatedModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace qvsim;

// Builds a simulated module from the command line, surrounds it with remote nodes, and prints the
// terminal's path on stdout. It then sits in a loop until a stop signal arrives. The nodes, the
// update targets and the optional link are set up before the path is printed, so whoever reads the
// path finds the network in place. addNetwork enters the ZigBee nodes in both the module and the
// update network under the same addresses. With --verbose, the loop fetches the module's requests
// on each tick and describe turns each new one into a log line on stderr.
static QByteArray describe(const SimRequest& r)
{
    switch (r.kind) {
    case SimRequest::ApiFrame:
        return "frame " + r.frameData.toHex(' ') + (r.checksumOk ? "" : " (bad checksum)");
    case SimRequest::GuardSequence:
        return "+++";
    case SimRequest::CommandLine:
        // Trimmed so that a line end in the raw bytes does not break up the log entry.
        return "line " + r.raw.trimmed();
    case SimRequest::TransparentData:
        return "data " + r.payload.toHex(' ');
    case SimRequest::BootloaderInput:
        return "bootloader " + r.payload.toHex(' ');
    case SimRequest::XModemBlock:
        return "xmodem block " + QByteArray::number(r.blockNumber) + (r.checksumOk ? "" : " (bad)");
    case SimRequest::XModemEnd:
        return "xmodem EOT";
    case SimRequest::Stray:
        return "stray " + r.raw.toHex(' ');
    case SimRequest::Garbled:
        return "garbled (wrong speed) " + r.raw.toHex(' ');
    }
    // Reached only by a kind without a case. There is no default label, so a compiler that warns
    // about unhandled enumerators can point at one added later.
    return QByteArray();
}

// Remote nodes count up from here: node i gets this address plus i + 1, so none shares the local
// module's.
static const quint64 localAddress = 0x0013A20041000000ULL;

// The nodes in turn: a router next to the coordinator, a router behind it, an
// end device whose parent is that first router, an 868 and a 900 MHz node.
// Further rounds hang behind the first round's router in the same way.
static void addNetwork(SimulatedModule& sim, SimOtaNetwork& ota, int count)
{
    // Indexed by kind, so the order must match the cases of the switch below.
    static const char* const names[] = {"ROUTER", "ROUTER", "SENSOR", "FARM", "RANCH"};
    // Runs on across rounds: the second round's routers are ROUTER3 and ROUTER4.
    int routers = 0;
    // Address of the latest kind 0 router. Kind 0 opens each round, so both hop values are set
    // before kinds 1 and 2 read them.
    quint16 hop16 = 0;
    quint64 hop64 = 0;
    for (int i = 0; i < count; ++i) {
        const int kind = i % 5;
        const quint64 a64 = localAddress + quint64(i) + 1;
        // The leading hex digit shows the kind while i stays below 0x1000: i = 7 is kind 2 and
        // gets 0x3007.
        const quint16 a16 = quint16(0x1000 * (kind + 1) + i);
        // Routers always carry a number, the other kinds only from the second round on: i = 2 is
        // SENSOR, i = 7 is SENSOR2 (7 / 5 + 1).
        QByteArray ni = names[kind];
        if (kind < 2)
            ni += QByteArray::number(++routers);
        else if (i >= 5)
            ni += QByteArray::number(i / 5 + 1);
        SimNode node;
        switch (kind) {
        case 0:
            node = SimNode::zigbeeRouter(a64, a16, ni);
            // This router's hop is the coordinator itself, whose ZigBee network address is always
            // 0x0000, with no router in between.
            ota.addTarget(a64, a16, localAddress, 0x0000, {});
            hop64 = a64;
            hop16 = a16;
            break;
        case 1:
            node = SimNode::zigbeeRouter(a64, a16, ni);
            ota.addTarget(a64, a16, hop64, hop16, {hop16});
            break;
        case 2:
            node = SimNode::zigbeeEndDevice(a64, a16, ni, hop16);
            // The same hop16 serves as the node's parent and as the update route, so the two
            // agree.
            ota.addTarget(a64, a16, hop64, hop16, {hop16});
            break;
        // Kinds 3 and 4 are not ZigBee nodes and get no update target.
        case 3:
            node = SimNode::xbee868(a64, ni);
            break;
        default:
            node = SimNode::xbee900(a64, ni);
            break;
        }
        // Signal levels that differ from node to node, for the link test's gauges.
        node.params.insert("DB", QByteArray(1, char(0x24 + 5 * kind)));
        sim.addNode(node);
    }
}

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken by sigtimedwait below, in every thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before any thread starts, since a thread inherits its creator's mask. In a thread
    // with these signals unblocked, their default action would end the process without running
    // destructors.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("xbee-sim");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simulated XBee module on a pseudo-terminal. Prints the terminal's path and runs "
        "until interrupted.\n\n"
        "Without options: a ZigBee coordinator (unescaped API) with five remote nodes, the\n"
        "network that ./run.sh --sim starts:\n"
        "  ROUTER1  router next to the coordinator\n"
        "  ROUTER2  router one hop behind ROUTER1 (route record through ROUTER1)\n"
        "  SENSOR   end device, child of ROUTER1\n"
        "  FARM     868 MHz node\n"
        "  RANCH    900 MHz node\n"
        "Every node holds its firmware's registers with factory values (node settings),\n"
        "echoes the loop-back cluster (link test), and the ZigBee nodes take an\n"
        "over-the-air update (FW Upload on a remote node); the local module takes a\n"
        "serial one.\n"
        "  --at          the local module runs AT firmware (the terminal, AT command mode)\n"
        "  --escaped     escaped API (tick \"Escape\" on the port page)\n"
        "  --bootloader  the local module sits in its bootloader (Firmware Recovery),\n"
        "                which talks at 115200 baud only\n"
        "  --nodes N     N remote nodes of the kinds above, in turn");
    parser.addHelpOption();
    QCommandLineOption apOpt("api", "API mode: 0 (AT firmware), 1 (unescaped), 2 (escaped).",
                             "mode", "1");
    QCommandLineOption atOpt("at", "AT (transparent) firmware; same as --api 0.");
    QCommandLineOption escOpt("escaped", "Escaped API mode; same as --api 2.");
    QCommandLineOption unescOpt("unescaped", "Unescaped API mode; same as --api 1.");
    QCommandLineOption baudOpt("baud", "Speed the module runs at (0: any).", "baud", "0");
    QCommandLineOption nodesOpt("nodes", "Number of remote nodes.", "n", "5");
    QCommandLineOption linkOpt("link", "Symbolic link to create for the pseudo-terminal.", "path");
    QCommandLineOption guardOpt("guard-ms", "Guard time around \"+++\" (AT firmware).", "ms",
                                "1000");
    QCommandLineOption lenientOpt("lenient", "Do not check the guard time.");
    QCommandLineOption zerosOpt("leading-zeros", "Print command-mode values zero-padded.");
    QCommandLineOption niOpt("ni", "Node identifier of the local module.", "text", "LOCAL");
    QCommandLineOption blOpt("bootloader", "Start in the serial bootloader.");
    QCommandLineOption spreadOpt("nd-spread-ms", "Time between node discovery answers.", "ms",
                                 "20");
    QCommandLineOption verboseOpt({"v", "verbose"}, "Print every request received.");
    parser.addOptions({apOpt, atOpt, escOpt, unescOpt, baudOpt, nodesOpt, linkOpt, guardOpt,
                       lenientOpt, zerosOpt, niOpt, blOpt, spreadOpt, verboseOpt});
    // Exits by itself on --help or an unknown option, before any terminal is opened.
    parser.process(app);

    SimConfig cfg;
    int ap = parser.value(apOpt).toInt();
    // The flags override --api, and among them --at wins over --unescaped, which wins over
    // --escaped.
    if (parser.isSet(atOpt))
        ap = 0;
    else if (parser.isSet(unescOpt))
        ap = 1;
    else if (parser.isSet(escOpt))
        ap = 2;
    // Exit status 2 marks a usage error; failures while setting up return 1.
    if (ap < 0 || ap > 2) {
        std::fprintf(stderr, "xbee-sim: --api takes 0, 1 or 2\n");
        return 2;
    }
    // Modes 1 and 2 both run API firmware and differ only in the escaped flag.
    cfg.firmware = ap == 0 ? SimConfig::AtFirmware : SimConfig::Api;
    cfg.escaped = ap == 2;
    cfg.guardTimeMs = parser.value(guardOpt).toInt();
    cfg.strictGuardTime = !parser.isSet(lenientOpt);
    cfg.leadingZeros = parser.isSet(zerosOpt);
    cfg.startInBootloader = parser.isSet(blOpt);
    // As a module's: whatever speed its firmware uses.
    cfg.bootloaderBaudRate = 115200;
    cfg.baudRate = parser.value(baudOpt).toInt();
    cfg.local = SimNode::zigbeeCoordinator(localAddress, parser.value(niOpt).toUtf8(), ap == 0);

    // The network outlives the module: the module's thread calls into it
    // until the module has stopped that thread.
    SimOtaNetwork ota;
    SimulatedModule sim(cfg);
    if (!sim.isValid()) {
        std::fprintf(stderr, "xbee-sim: cannot open a pseudo-terminal: %s\n",
                     qPrintable(sim.errorString()));
        return 1;
    }
    // A negative count becomes 0, which leaves the local module alone.
    addNetwork(sim, ota, qMax(0, parser.value(nodesOpt).toInt()));
    ota.install(sim);
    sim.setDiscoverySpreadMs(parser.value(spreadOpt).toInt());
    if (parser.isSet(linkOpt) && !sim.createSymlink(parser.value(linkOpt))) {
        std::fprintf(stderr, "xbee-sim: cannot create the link %s\n",
                     qPrintable(parser.value(linkOpt)));
        return 1;
    }
    std::printf("%s\n", qPrintable(sim.slavePath()));
    // Stdout is normally fully buffered when it is a pipe, and the loop below does not end by
    // itself, so without the flush a script would wait for the path.
    std::fflush(stdout);

    const bool verbose = parser.isSet(verboseOpt);
    // Index of the first request not yet printed; it relies on the list growing only at its end.
    int shown = 0;
    // 200 ms, which is also about how far the verbose log may trail behind.
    timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        // Returns -1 when the tick runs out, which matches neither signal, so the loop goes on to
        // the log.
        const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        if (verbose) {
            // One list per tick: requests that arrive during printing wait for the next round.
            const QList<SimRequest> reqs = sim.requests();
            for (; shown < reqs.size(); ++shown)
                std::fprintf(stderr, "%8lld ms  %s\n",
                             static_cast<long long>(reqs.at(shown).timeMs),
                             describe(reqs.at(shown)).constData());
        }
    }
    // Returning destroys sim first, then ota, then app.
    return 0;
}
