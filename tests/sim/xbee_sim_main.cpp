// xbee-sim: runs the simulated radio module on a pseudo-terminal until
// interrupted, so that a person can point the program at it.
#include "SimulatedModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace qvsim;

static QByteArray describe(const SimRequest& r)
{
    switch (r.kind) {
    case SimRequest::ApiFrame:
        return "frame " + r.frameData.toHex(' ') + (r.checksumOk ? "" : " (bad checksum)");
    case SimRequest::GuardSequence:
        return "+++";
    case SimRequest::CommandLine:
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
    return QByteArray();
}

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken by sigtimedwait below, in every thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("xbee-sim");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simulated XBee module on a pseudo-terminal. Prints the terminal's path and runs "
        "until interrupted.");
    parser.addHelpOption();
    QCommandLineOption apOpt("api", "API mode: 0 (AT firmware), 1 (unescaped), 2 (escaped).",
                             "mode", "2");
    QCommandLineOption atOpt("at", "AT (transparent) firmware; same as --api 0.");
    QCommandLineOption escOpt("escaped", "Escaped API mode; same as --api 2.");
    QCommandLineOption unescOpt("unescaped", "Unescaped API mode; same as --api 1.");
    QCommandLineOption baudOpt("baud", "Speed the module runs at (0: any).", "baud", "0");
    QCommandLineOption nodesOpt("nodes", "Number of remote nodes.", "n", "3");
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
    parser.process(app);

    SimConfig cfg;
    int ap = parser.value(apOpt).toInt();
    if (parser.isSet(atOpt))
        ap = 0;
    else if (parser.isSet(unescOpt))
        ap = 1;
    else if (parser.isSet(escOpt))
        ap = 2;
    if (ap < 0 || ap > 2) {
        std::fprintf(stderr, "xbee-sim: --api takes 0, 1 or 2\n");
        return 2;
    }
    cfg.firmware = ap == 0 ? SimConfig::AtFirmware : SimConfig::Api;
    cfg.escaped = ap == 2;
    cfg.guardTimeMs = parser.value(guardOpt).toInt();
    cfg.strictGuardTime = !parser.isSet(lenientOpt);
    cfg.leadingZeros = parser.isSet(zerosOpt);
    cfg.startInBootloader = parser.isSet(blOpt);
    cfg.baudRate = parser.value(baudOpt).toInt();
    cfg.local.ni = parser.value(niOpt).toUtf8();
    cfg.local.address16 = 0x0000;
    cfg.local.deviceType = Coordinator;

    SimulatedModule sim(cfg);
    if (!sim.isValid()) {
        std::fprintf(stderr, "xbee-sim: cannot open a pseudo-terminal: %s\n",
                     qPrintable(sim.errorString()));
        return 1;
    }
    const int n = qMax(0, parser.value(nodesOpt).toInt());
    // A mix of families: ZigBee routers and end devices, then 868 and 900 MHz nodes.
    for (int i = 0; i < n; ++i) {
        const quint64 a64 = 0x0013A20041000000ULL + quint64(i) + 1;
        const QByteArray ni = "NODE" + QByteArray::number(i + 1);
        switch (i % 4) {
        case 0:
            sim.addNode(SimNode::zigbeeRouter(a64, quint16(0x1000 + i), ni));
            break;
        case 1:
            sim.addNode(SimNode::zigbeeEndDevice(a64, quint16(0x2000 + i), ni));
            break;
        case 2:
            sim.addNode(SimNode::xbee868(a64, ni));
            break;
        default:
            sim.addNode(SimNode::xbee900(a64, ni));
            break;
        }
    }
    sim.setDiscoverySpreadMs(parser.value(spreadOpt).toInt());
    if (parser.isSet(linkOpt) && !sim.createSymlink(parser.value(linkOpt))) {
        std::fprintf(stderr, "xbee-sim: cannot create the link %s\n",
                     qPrintable(parser.value(linkOpt)));
        return 1;
    }
    std::printf("%s\n", qPrintable(sim.slavePath()));
    std::fflush(stdout);

    const bool verbose = parser.isSet(verboseOpt);
    int shown = 0;
    timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        if (verbose) {
            const QList<SimRequest> reqs = sim.requests();
            for (; shown < reqs.size(); ++shown)
                std::fprintf(stderr, "%8lld ms  %s\n",
                             static_cast<long long>(reqs.at(shown).timeMs),
                             describe(reqs.at(shown)).constData());
        }
    }
    return 0;
}
