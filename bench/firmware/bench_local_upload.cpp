// A firmware recovery of a 128 KiB image (1024 XModem blocks) through the
// program's real path against the simulated bootloader, which answers at
// once: the updater thread writes each block to the pseudo-terminal, the
// reader thread reads the ACK and hands it to the bootloader line matcher in
// the GUI thread, which wakes the updater's wait. Reported: the whole
// recovery (including its fixed 1 s pause after opening the port), the upload
// phase, and per block the time from the block written to its ACK seen by
// the updater (median, p99, max): the program's own cost per block, since the
// module answers at once.
//   build/bin/bench_local_upload [runs]
#include "BenchWait.h"
#include "SimulatedModule.h"
#include "firmware/BenchFirmware.h"

#include "core/config/Globals.h"
#include "link/PortManager.h"
#include "nodeconfig/FWUpdater.h"
#include "nodeconfig/LocalNodeFirmwareUpdater.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    portManagerConfigurationDirectory = dir.path();
    packetCollectionsConfigurationDirectory = dir.path();
    const QString image = dir.filePath("image.ebl");
    const QByteArray bytes = benchfw::writeImage(image);
    if (bytes.isEmpty())
        return 1;

    std::printf("128 KiB recovery through the simulated bootloader (answers at once), %d runs\n",
                runs);
    for (int run = 0; run < runs; ++run) {
        qvsim::SimConfig cfg;
        cfg.startInBootloader = true;
        qvsim::SimulatedModule sim(cfg);
        PortManager pm(0, true);
        FWUpdater updater(&pm, nullptr, nullptr);
        updater.portPath = sim.slavePath();
        updater.speed = "115200";
        updater.flowControl = "None";
        updater.dataBits = "8";
        updater.parity = "None";
        updater.stopBits = "1";
        updater.firmwareFileName = image;
        QEventLoop loop;
        QObject::connect(updater.localThread(), &QThread::finished, &loop, &QEventLoop::quit);
        // About a second and a half on an idle machine.
        const int boundMs = 60000;
        QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
        QElapsedTimer total;
        total.start();
        updater.startLocalUpdate(true);
        loop.exec();
        if (!updater.localThread()->isFinished())
            bench::giveUp("bench_local_upload: run %d: the recovery did not end within %d ms",
                          run + 1, boundMs);
        const qint64 totalMs = total.elapsed();
        const QVector<qint64> waits = updater.localThread()->blockWaitsUs;
        qint64 uploadUs = 0;
        for (qint64 w : waits)
            uploadUs += w;
        const bool whole = sim.receivedImage() == bytes;
        std::printf("run %d: %s, total %lld ms, upload %lld ms for %d blocks; per block "
                    "(written -> ACK seen): median %lld us, p99 %lld us, max %lld us\n",
                    run + 1, whole ? "image whole" : "IMAGE DIFFERS", totalMs, uploadUs / 1000,
                    int(waits.size()), benchfw::percentile(waits, 0.5),
                    benchfw::percentile(waits, 0.99), benchfw::percentile(waits, 1.0));
        pm.stopThreads();
    }
    return 0;
}
