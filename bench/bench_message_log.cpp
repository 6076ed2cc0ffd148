// Message-log throughput: 4 threads write lines through one logger whose
// size watch rotates the file at a 64 KiB limit.
// usage: bench_message_log [lines per thread] [watch period ms]
#include "BenchWait.h"
#include "core/log/MessageLogger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int perThread = argc > 1 ? QString(argv[1]).toInt() : 50000;
    const int periodMs = argc > 2 ? QString(argv[2]).toInt() : 10;
    const int threads = 4;
    // Only the file is measured, not the debug copy of each line.
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.core.debug=false"));

    QTemporaryDir tmp;
    MessageLogger logger(10, QStringLiteral("bench.log"), tmp.path(), 64 * 1024,
                         QStringLiteral("Bench"), 0);
    logger.setWatchPeriodMilliseconds(periodMs);
    if (!logger.openFile()) {
        std::fprintf(stderr, "cannot open log in %s\n", qPrintable(tmp.path()));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    QList<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers << QThread::create([&logger, t, perThread] {
            const QString sender = QStringLiteral("Worker%1").arg(t);
            for (int i = 0; i < perThread; ++i)
                logger.messageLogger(sender, QStringLiteral("measurement line %1").arg(i),
                                     MessageLogger::DiagnosticMessage);
        });
        workers.last()->start();
    }
    // About 40 000 lines a second on an idle machine: half a millisecond a
    // line is twenty times that.
    const qint64 boundMs = 30000 + qint64(threads) * perThread / 2;
    const QDeadlineTimer deadline(boundMs);
    for (QThread* w : workers) {
        if (!w->wait(deadline))
            bench::giveUp("bench_message_log: the writing threads did not end within %lld ms",
                          static_cast<long long>(boundMs));
        delete w;
    }
    const qint64 ms = timer.elapsed();
    logger.closeFile();
    const int archives = QDir(tmp.path()).entryList({QStringLiteral("*.zip")}, QDir::Files).size();
    const double total = double(threads) * perThread;
    std::printf("%d threads x %d lines in %lld ms: %.0f lines/s, %d rotations (64 KiB limit, "
                "watch period %d ms)\n",
                threads, perThread, static_cast<long long>(ms),
                total * 1000.0 / qMax<qint64>(ms, 1), archives, periodMs);
    return 0;
}
