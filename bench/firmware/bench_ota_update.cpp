// An over-the-air update of a 128 KiB image (2048 blocks of 64 bytes) of an
// end device behind the local module, against the simulated ZigBee network
// whose bootloader acknowledges every block at once, through the program's
// real path: the update thread queues each block, the writer sends it
// (escaped API, reply pacing on), the reader files the ACK, the application
// manager turns it into the ACK signal and the controller wakes the thread.
// Reported: the whole update (including its fixed 3 s reboot pause), the
// block phase, and per block the time from the block queued to its ACK seen
// by the thread (median, p99, max).
//   build/bin/bench_ota_update [runs]
#include "BenchWait.h"
#include "SimOtaNetwork.h"
#include "SimulatedModule.h"
#include "firmware/BenchFirmware.h"

#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"
#include "network/model/CatalogueFixture.h"
#include "nodeconfig/FWUpdater.h"
#include "nodeconfig/RemoteNodeFirmwareUpdater.h"
#include "shell/ApplicationManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace qvsim;

namespace
{

const quint64 localAddress = 0x0013A20040000001ULL;
const quint64 deviceAddress = 0x0013A20040000030ULL;

QByteArray bytes64(quint64 address)
{
    QByteArray b;
    for (int i = 7; i >= 0; --i)
        b.append(char(address >> (8 * i)));
    return b;
}

// Waits as the program does: an event loop that sleeps until `signal` of
// `sender` comes (and `done` then holds) or the time-out passes. Spinning on
// processEvents would keep the GUI thread busy at a full core while the
// per-block latency is timed.
template <typename Sender, typename Signal>
bool waitFor(Sender* sender, Signal signal, const std::function<bool()>& done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(sender, signal, &loop, [&]() {
        if (done())
            loop.quit();
    });
    timer.start(ms);
    loop.exec();
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    QTemporaryDir dir;
    portManagerConfigurationDirectory = dir.path();
    packetCollectionsConfigurationDirectory = dir.path();
    CatalogueFixture catalogue;
    const QString body = "[ID][0][PAN ID][E;0-FF][Pan]\n";
    catalogue.write("zb/c.mxi", CatalogueFixture::header("ZB", "0x19", "21A7", "C") + body);
    catalogue.write("zb/e.mxi", CatalogueFixture::header("ZB", "0x19", "29A7", "E") + body);
    atCommandList::initializeCommandLists();
    const QString image = dir.filePath("image.ebl");
    const QByteArray bytes = benchfw::writeImage(image);
    if (bytes.isEmpty())
        return 1;

    std::printf("128 KiB over-the-air update of an end device behind the local module "
                "(simulated network, immediate ACKs), %d runs\n",
                runs);
    for (int run = 0; run < runs; ++run) {
        SimConfig cfg;
        cfg.escaped = true;
        cfg.local = SimNode::zigbeeCoordinator(localAddress, "LOCAL");
        SimulatedModule sim(cfg);
        sim.setLocalParameter("DH", QByteArray::fromHex("00000000"));
        sim.setLocalParameter("DL", QByteArray::fromHex("0000ffff"));
        SimNode device = SimNode::zigbeeEndDevice(deviceAddress, 0x3333, "DEVICE", 0x0000);
        device.params.insert("#P", QByteArray::fromHex("0007"));
        sim.addNode(device);
        SimOtaNetwork ota;
        ota.install(sim);
        ota.setTarget(deviceAddress, 0x3333);
        ota.setUpdater(localAddress, 0x0000);

        PortManager pm(0, true);
        pm.port->openPort(sim.slavePath());
        pm.configurePort("115200", "Software", "8", "None", "1");
        pm.setAPIEscapeEnabled(true);
        pm.startThreads();
        NetworkManager network(&pm);
        ApplicationManager interpreter(&pm, &network);
        pm.setATmode(false);
        network.initializeNetwork("LOCAL", bytes64(localAddress).toHex(), "21A7", "1947", false);
        quint8 coordinator16[2] = {0, 0};
        network.localNode()->setAddress16(coordinator16);
        network.networkDiscovery();
        if (!waitFor(
                &network, &NetworkManager::numberOfRemoteNodesChanged,
                [&]() { return network.numberOfRemoteNodes() == 1; }, 20000)) {
            std::printf("run %d: the end device was not discovered\n", run + 1);
            return 1;
        }
        FWUpdater updater(&pm, &network, &interpreter);
        const QByteArray target = bytes64(deviceAddress);
        updater.targetNode =
            network.nodeByAddress64(reinterpret_cast<const quint8*>(target.constData()));
        updater.firmwareFileName = image;
        QElapsedTimer total;
        total.start();
        updater.startRemoteUpdate();
        // The controller notes the end on the thread's finished signal, which
        // it connected first: this loop's own connection runs after it. About
        // four seconds on an idle machine.
        const int boundMs = 120000;
        if (!waitFor(
                updater.remoteThread(), &QThread::finished,
                [&]() { return !updater.updateRunning(); }, boundMs))
            bench::giveUp("bench_ota_update: run %d: the update did not end within %d ms", run + 1,
                          boundMs);
        const qint64 totalMs = total.elapsed();
        const QVector<qint64> waits = updater.remoteThread()->blockWaitsUs;
        qint64 blocksUs = 0;
        for (qint64 w : waits)
            blocksUs += w;
        std::printf("run %d: %s, total %lld ms, blocks %lld ms for %d blocks; per block "
                    "(queued -> ACK seen): median %lld us, p99 %lld us, max %lld us\n",
                    run + 1, ota.image() == bytes ? "image whole" : "IMAGE DIFFERS", totalMs,
                    blocksUs / 1000, int(waits.size()), benchfw::percentile(waits, 0.5),
                    benchfw::percentile(waits, 0.99), benchfw::percentile(waits, 1.0));
        pm.stopThreads();
    }
    return 0;
}
