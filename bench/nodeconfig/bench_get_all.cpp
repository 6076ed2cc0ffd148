// "Get All" of the node settings tab against the simulated module, the whole
// road: the button, the requests through the port manager's writer onto a
// pseudo-terminal, the module's answers back through the reader and the
// collections to the tab's interpreters filling "Current". Prints the time
// from the press to the full progress bar and how many values were filled
// out of those asked, for the local module and for a remote router, with
//   - flow control "None" and the module answering at once, and
//   - flow control "Software" (the writer waits for each answer) and the
//     module answering each request after `delay` ms (default 1000),
// with the shipped configuration (request time-out 20-30 s, send queue 50-60 s).
//   build/bin/bench_get_all [delay ms (1000)] [--fast-only]
#include "nodeconfig/settings/SettingsBench.h"

#include "core/config/Globals.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

using namespace qvsim;

namespace
{

const quint64 remoteAddress = 0x0013A20040B00001ULL;

struct Figures {
    qint64 ms = -1;
    int asked = 0;
    int filled = 0;
    bool complete = false;
};

Figures getAll(bool remote, const QString& flowControl, int delayMs)
{
    Figures f;
    SimConfig config;
    config.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
    SettingsBench b(config, flowControl);
    if (!b.ok)
        return f;
    GenericXBeeNode* node = b.startLocal();
    if (remote) {
        b.sim->addNode(SimNode::zigbeeRouter(remoteAddress, 0x1234, "REMOTE"));
        const QList<GenericXBeeNode*> nodes = b.discover(1);
        node = nodes.isEmpty() ? nullptr : nodes[0];
    }
    if (!node || !node->commandList)
        return f;
    // a value two bytes wide for every command, as a module answers in API mode
    int i = 0;
    for (AtCommandDescription* d : node->commandList->commands) {
        const QByteArray m = d->mnemonic.toLatin1();
        if (m == "NI")
            continue; // the node keeps its name
        const QByteArray v = QByteArray(1, '\0') + char(++i);
        if (remote)
            b.sim->updateNode(remoteAddress, [&](SimNode& n) { n.params.insert(m, v); });
        else
            b.sim->setLocalParameter(m, v);
    }
    b.tab->nodeSelected(node);
    b.sim->setAnswerDelayMs(delayMs);
    QElapsedTimer clock;
    clock.start();
    b.press("Get All");
    f.asked = b.tab->progress()->maximum();
    f.complete = QTest::qWaitFor([&]() { return b.barFull(); }, 600000);
    f.ms = clock.elapsed();
    for (AtCommandDescription* d : node->commandList->commands)
        if (!d->notReadable && d->mnemonic != "CN" && b.item(d->mnemonic) &&
            !b.current(d->mnemonic).isEmpty())
            ++f.filled;
    return f;
}

void report(const char* what, const Figures& f)
{
    std::printf("%-58s %8lld ms   %3d of %3d values filled%s\n", what, static_cast<long long>(f.ms),
                f.filled, f.asked, f.complete ? "" : "   (bar not full after 10 min)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(
        QStringLiteral("quorvel.messagelog=false\ndefault.debug=false"));
    QApplication app(argc, argv);
    const int delay = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 1000;
    bool fastOnly = false;
    for (int i = 1; i < argc; ++i)
        fastOnly = fastOnly || std::strcmp(argv[i], "--fast-only") == 0;

    configurationDirectory = QStringLiteral(QV_CONF_DIR);
    firmwareDirectory = configurationDirectory + "/xbee_firmware";
    propagateConfigurationDirectory();
    if (!loadGlobalParameters() || !atCommandList::initializeCommandLists()) {
        std::fprintf(stderr, "cannot read the configuration in %s\n", QV_CONF_DIR);
        return 1;
    }
    std::printf("Get All, from the press to the full bar (escaped API, 115200 baud):\n");
    report("local module, flow control None, answers at once", getAll(false, "None", 0));
    report("remote router, flow control None, answers at once", getAll(true, "None", 0));
    if (fastOnly)
        return 0;
    const QByteArray slow = QByteArray::number(delay) + " ms per answer";
    report(("local module, flow control Software, " + slow).constData(),
           getAll(false, "Software", delay));
    report(("remote router, flow control Software, " + slow).constData(),
           getAll(true, "Software", delay));
    return 0;
}
