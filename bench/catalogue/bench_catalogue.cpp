// Start-up indexing of the AT-command catalogue and the first load of one
// firmware's catalogue: a firmware directory of 200 description files of
// 150 commands each (start-up reads only their header lines), then the
// first catalogue a node asks for (its file parsed, validators built).
// Prints the median of the runs of both.
//   build/bin/bench_catalogue [runs (5)]
#include "network/model/CatalogueFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

struct Timing {
    qint64 indexUs = 0;
    qint64 loadUs = 0;
    int commands = 0;
};

bool runOnce(Timing& timing)
{
    CatalogueFixture fx;
    QString body;
    for (int i = 0; i < 150; ++i)
        body += QStringLiteral("[%1][0][Command %2][E;0-FFFF][Some text]\n")
                    .arg(QString::number(i + 0x100, 36).right(2).toUpper())
                    .arg(i);
    for (int i = 0; i < 200; ++i)
        fx.write(QStringLiteral("fam%1/f%2.mxi").arg(i % 4).arg(i),
                 CatalogueFixture::header("Gen", "0x19", QString::number(0x3000 + i, 16), "G") +
                     body);
    QElapsedTimer t;
    t.start();
    if (!atCommandList::initializeCommandLists() || atCommandList::firmwareFiles.size() != 200)
        return false;
    timing.indexUs = t.nsecsElapsed() / 1000;
    t.restart();
    atCommandList* list = atCommandList::commandListFor("3000", "19");
    timing.loadUs = t.nsecsElapsed() / 1000;
    if (!list)
        return false;
    timing.commands = list->commands.size();
    return true;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1) {
        std::fprintf(stderr, "usage: bench_catalogue [runs (5)]\n");
        return 2;
    }
    std::vector<qint64> index;
    std::vector<qint64> load;
    int commands = 0;
    for (int i = 0; i < runs; ++i) {
        Timing timing;
        if (!runOnce(timing)) {
            std::fprintf(stderr, "the description files could not be indexed or loaded\n");
            return 1;
        }
        index.push_back(timing.indexUs);
        load.push_back(timing.loadUs);
        commands = timing.commands;
    }
    std::printf("catalogue, median of %d runs: indexing 200 description files %lld us; first "
                "load of one catalogue of %d commands %lld us\n",
                runs, median(index), commands, median(load));
    return 0;
}
