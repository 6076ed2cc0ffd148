// Where a wide line starts to stroke faster in pieces than whole: a line of
// n points across the plot area of the link test's plot (800x300), stroked
// antialiased as one polyline and in the plot's pieces, at pen widths 2, 4
// and 8, for two shapes of data: a noisy RSSI line (a slow swing with up to
// 10 dBm of noise on every sample) and a smooth one (two sine waves). The
// plot cuts a line from ZelPlotColumns::piecesFrom points on.
//
// The two ways take turns within each round, so that a change in the
// machine's load falls on both alike; the table gives, for each n, the
// median over the rounds of the pieces' time divided by the whole line's
// (below 1: the pieces are faster).
// Usage: build/bin/bench_line_cut [milliseconds per figure and round (5)] [rounds (9)]
//        build/bin/bench_line_cut --callgrind
// With --callgrind, under valgrind --tool=callgrind --collect-atstart=no,
// each way is drawn once per figure with the instruction count collected
// and dumped by name ("whole n=64 w=4 noisy"); bench/plot/line-cut-callgrind.sh
// runs it and prints the same table from the instruction counts, which the
// machine's load does not change.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotColumns.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QV_HAVE_CALLGRIND 1
#endif

namespace
{
const int counts[] = {7, 8, 9, 10, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 1000, 2000};
const qreal widths[] = {2, 4, 8};
const char* const shapes[] = {"noisy", "smooth"};

// n points evenly across the area, in pixels, of an RSSI line in dBm drawn
// on the link test's scale (-100 at the bottom, -20 at the top).
QVector<QPointF> line(int n, int shape, const QRectF& area)
{
    QRandomGenerator noise(n);
    QVector<QPointF> pts;
    for (int i = 0; i < n; ++i) {
        const qreal t = qreal(i) / (n - 1);
        qreal dbm = -60 + 18 * std::sin(2 * M_PI * 1.5 * t);
        dbm += shape == 0 ? noise.bounded(20.0) - 10 : 7 * std::sin(2 * M_PI * 9 * t);
        pts.append(
            QPointF(area.left() + t * area.width(), area.top() + (-20 - dbm) / 80 * area.height()));
    }
    return pts;
}

double threadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    const int n = v.size();
    return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
}

// One line at one width, drawn either way onto the same image.
struct Figure {
    int n;
    qreal width;
    int shape;
    QVector<QPointF> pts;
    int repeats = 1;
    QVector<double> ratios, wholeMs;

    QPen pen() const
    {
        QPen p(Qt::blue, width); // square caps, as the curves' pens
        p.setCosmetic(true);
        return p;
    }
    void draw(QPainter& painter, bool pieces, QVector<QPointF>& scratch) const
    {
        if (pieces)
            ZelPlotColumns::strokeInPieces(painter, pen(), pts, scratch);
        else
            ZelPlotColumns::strokeWhole(painter, pen(), pts);
    }
    // Processor time of this thread per draw.
    double msPer(QPainter& painter, bool pieces, QVector<QPointF>& scratch) const
    {
        const double start = threadCpuMs();
        for (int i = 0; i < repeats; ++i)
            draw(painter, pieces, scratch);
        return (threadCpuMs() - start) / repeats;
    }
    QString name(bool pieces) const
    {
        return QStringLiteral("%1 n=%2 w=%3 %4")
            .arg(pieces ? "pieces" : "whole")
            .arg(n)
            .arg(width)
            .arg(shapes[shape]);
    }
};

void printTable(const QVector<Figure>& figures, const std::function<double(const Figure&)>& cell)
{
    std::printf("%6s", "n");
    for (const char* shape : shapes)
        for (qreal w : widths)
            std::printf(" %6s w%-2g", shape, w);
    std::printf("\n");
    for (int n : counts) {
        std::printf("%6d", n);
        for (int s = 0; s < 2; ++s)
            for (qreal w : widths)
                for (const Figure& f : figures)
                    if (f.n == n && f.shape == s && f.width == w)
                        std::printf(" %10.2f", cell(f));
        std::printf("\n");
    }
}

int runCallgrind(const QVector<Figure>& figures, QPainter& painter)
{
#ifdef QV_HAVE_CALLGRIND
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "bench_line_cut --callgrind: run it under valgrind "
                             "--tool=callgrind --collect-atstart=no\n");
        return 1;
    }
    QVector<QPointF> scratch;
    for (const Figure& f : figures)
        for (bool pieces : {false, true}) {
            f.draw(painter, pieces, scratch); // Qt's first-use set-up, not counted
            CALLGRIND_TOGGLE_COLLECT;
            f.draw(painter, pieces, scratch);
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT(qPrintable(f.name(pieces)));
        }
    return 0;
#else
    Q_UNUSED(figures);
    Q_UNUSED(painter);
    std::fprintf(stderr, "bench_line_cut: built without valgrind/callgrind.h\n");
    return 1;
#endif
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool callgrind = argc > 1 && std::strcmp(argv[1], "--callgrind") == 0;
    const double msPerFigure = !callgrind && argc > 1 ? std::max(0.1, atof(argv[1])) : 5;
    const int rounds = !callgrind && argc > 2 ? std::max(1, atoi(argv[2])) : 9;

    ZelPlot plot; // the link test's plot area
    plot.resize(800, 300);
    plot.setYScaleRange(-100, -20);
    const QRectF area = plot.plotArea();
    QImage image(800, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area);

    QVector<Figure> figures;
    for (int n : counts)
        for (int s = 0; s < 2; ++s)
            for (qreal w : widths)
                figures.append({n, w, s, line(n, s, area), 1, {}, {}});
    if (callgrind)
        return runCallgrind(figures, painter);

    // Enough draws for each figure to take about msPerFigure the whole way.
    QVector<QPointF> scratch;
    for (Figure& f : figures) {
        f.draw(painter, true, scratch);
        f.draw(painter, false, scratch);
        f.repeats = std::max(
            1, int(std::lround(msPerFigure / std::max(1e-3, f.msPer(painter, false, scratch)))));
    }
    for (int r = 0; r < rounds; ++r)
        for (Figure& f : figures) {
            // Alternating which goes first, so that neither always follows
            // the other's use of the caches.
            const bool piecesFirst = r % 2;
            const double first = f.msPer(painter, piecesFirst, scratch);
            const double second = f.msPer(painter, !piecesFirst, scratch);
            const double whole = piecesFirst ? second : first;
            f.ratios.append((piecesFirst ? first : second) / whole);
            f.wholeMs.append(whole);
        }
    std::printf("One wide line of n points across an %gx%g plot area, antialiased, square caps:\n"
                "time stroked in pieces / time stroked whole, median of %d rounds\n"
                "(below 1: pieces faster; the plot cuts from %d points on)\n\n",
                area.width(), area.height(), rounds, ZelPlotColumns::piecesFrom);
    printTable(figures, [](const Figure& f) { return median(f.ratios); });
    std::printf("\nThe whole line, microseconds per stroke (median):\n\n");
    printTable(figures, [](const Figure& f) { return 1000 * median(f.wholeMs); });
    return 0;
}
