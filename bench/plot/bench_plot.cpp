// Redraw of the link test's plot: an 800x300 plot, two curves of 9,999
// samples one second apart, antialiased cosmetic pens, rendered to an image
// through the widget's own paint path. Timed in the sliding "last minute"
// view (each render follows a new sample that moves the window, as the link
// test does) and with the whole data in view at pen widths 4 and 1, and the
// same data, size and pens drawn by Qwt and QCustomPlot when they are built
// in. Also times one pan step (a mouse move with the right button held) on
// the whole view.
//
// Two sets of figures, each library drawing its axes as follows:
// - "as before" (the figures reported before): ZelPlot at its default axes,
//   5 major and 5 minor ticks on each axis with a dashed grid line at every
//   one; Qwt at its default axes, no grid; QCustomPlot at its default axes,
//   with its dotted major grid.
// - "link test grid": every library draws the grid of the link test's plot:
//   Y from -100 to 0 with a line every 10, X with 7 major lines and one
//   minor line between neighbours, solid antialiased 1-pixel lines in
//   #cac9c9, at the same places in all three.
//
// The libraries take turns in rounds, each timing every figure once per
// round, so that a change in the machine's load falls on all of them
// alike; a ratio is taken within each round, and the table gives the
// median of each over the rounds.
// Usage: build/bin/bench_plot [renders per figure] [rounds]
//        build/bin/bench_plot --callgrind [renders per figure]
//        build/bin/bench_plot --pictures <folder>   (each figure as a PNG file)
// With --callgrind, under valgrind --tool=callgrind --collect-atstart=no,
// each figure is rendered the given number of times (4) after one render
// that is not counted, and the instruction count of those renders is dumped
// by name ("ZelPlot before minute 4"); bench/plot/plot-callgrind.sh runs it
// and prints the instructions per render, which the machine's load does not
// change.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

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

#ifdef QV_BENCH_QWT
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_scale_div.h>
#endif
#ifdef QV_BENCH_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

namespace
{
const int samples = 9999;
const int width = 800, height = 300;
const qreal minute = 60000;
const qreal lastX = (samples - 1) * 1000.0;
const qreal penWidths[2] = {4, 1};
const char* const penNames[2] = {"w4", "w1"};

// What a library draws besides the curves (see the top of this file).
enum class Axes { AsBefore, LinkTestGrid };
const char* axesName(Axes axes)
{
    return axes == Axes::AsBefore ? "before" : "grid";
}

// The link test's grid (RSSIGraphWidget): Y -100 to 0 with 11 major lines,
// X with 7 major lines and one minor line between neighbours.
const qreal linkYMin = -100, linkYMax = 0, linkYStep = 10;
const int linkXMajors = 7, linkXMinors = 1;
QPen linkGridPen()
{
    return QPen(QColor(0xca, 0xc9, 0xc9), 1, Qt::SolidLine);
}

qreal rssi(int i, int curve)
{
    return -60 + 18 * std::sin(i * 0.013 + curve) + 7 * std::sin(i * 0.37 + 2 * curve);
}

QPen curvePen(int curve, qreal penWidth)
{
    QPen pen(curve ? Qt::red : Qt::blue, penWidth);
    pen.setCosmetic(true);
    return pen;
}

// Curve or graph c gets the pen of curve c at the given width.
template <typename Curve> void setCurvePens(Curve* const (&curves)[2], qreal penWidth)
{
    for (int c = 0; c < 2; ++c)
        curves[c]->setPen(curvePen(c, penWidth));
}

double threadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Milliseconds of this thread's processor time per call, after one untimed
// call: rendering runs in this one thread, and its processor time grows
// less with the load other programs put on the machine than the wall-clock
// time does (caches and memory bandwidth are still shared, hence rounds).
double msPer(int runs, const std::function<void(int)>& step)
{
    step(0);
    const double start = threadCpuMs();
    for (int i = 0; i < runs; ++i)
        step(i);
    return (threadCpuMs() - start) / runs;
}

double median(QVector<double> v)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    const int n = v.size();
    return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
}

// The figures of one library, one entry per round.
struct Row {
    const char* name;
    QVector<double> minute, whole[2];
};

// One library's plot, built once and timed again in every round.
class Bench
{
public:
    Bench(const char* name, Axes axes) : axes(axes) { row.name = name; }
    virtual ~Bench() = default;
    void round(int runs, QImage& image)
    {
        row.minute.append(msPer(runs, [&](int i) { minuteStep(i, image); }));
        for (int w = 0; w < 2; ++w) {
            setWholeView(penWidths[w]);
            row.whole[w].append(msPer(runs, [&](int) { wholeStep(image); }));
        }
        afterRound(runs, image);
    }
#ifdef QV_HAVE_CALLGRIND
    // The instructions of renders renders of each figure, after one that is
    // not counted (Qt's first-use set-up), each dumped by name.
    void countInstructions(int renders, QImage& image)
    {
        const auto count = [&](const char* figure, const std::function<void(int)>& step) {
            step(0);
            CALLGRIND_TOGGLE_COLLECT;
            for (int i = 1; i <= renders; ++i)
                step(i);
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT(qPrintable(
                QString("%1 %2 %3 %4").arg(row.name, axesName(axes), figure).arg(renders)));
        };
        count("minute", [&](int i) { minuteStep(i, image); });
        for (int w = 0; w < 2; ++w) {
            setWholeView(penWidths[w]);
            count(penNames[w], [&](int) { wholeStep(image); });
        }
    }
#endif
    // The picture of each figure, as PNG files <dir>/<library>-<set>-<figure>.png.
    bool savePictures(const QString& dir, QImage& image)
    {
        const QString stem = QString("%1/%2-%3-").arg(dir, row.name, axesName(axes));
        bool saved = true;
        for (int i = 0; i < 2; ++i)
            minuteStep(i, image);
        saved &= image.save(stem + "minute.png");
        for (int w = 0; w < 2; ++w) {
            setWholeView(penWidths[w]);
            wholeStep(image);
            saved &= image.save(stem + penNames[w] + ".png");
        }
        return saved;
    }
    const Axes axes;
    Row row;

protected:
    virtual void minuteStep(int i, QImage& image) = 0;
    virtual void setWholeView(qreal penWidth) = 0;
    virtual void wholeStep(QImage& image) = 0;
    virtual void afterRound(int, QImage&) {}
    static void renderTo(QWidget& w, QImage& image)
    {
        image.fill(Qt::white);
        w.render(&image);
    }
};

class ZelPlotBench : public Bench
{
public:
    explicit ZelPlotBench(Axes axes) : Bench("ZelPlot", axes)
    {
        plot.resize(width, height);
        plot.show();
        if (axes == Axes::LinkTestGrid) {
            plot.setYScaleRange(linkYMin, linkYMax);
            plot.setYMajTickNum(int((linkYMax - linkYMin) / linkYStep) + 1);
            plot.setXMajTickNum(linkXMajors);
            plot.setXMinTickNum(linkXMinors);
            plot.setYMinGridDisabled(true);
            plot.setYMinTickDisabled(true);
            plot.setMajGridPen(linkGridPen());
            plot.setMinGridPen(linkGridPen());
            plot.setYScaleOrientation(ZelPlot::HorizontalYScale);
        } else {
            plot.setYScaleRange(-100, -20);
        }
        for (int c = 0; c < 2; ++c) {
            curves[c] = plot.addCurve();
            curves[c]->setBufferLength(samples + 1);
            curves[c]->setCurveTitle(c ? "Remote" : "Local");
            for (int i = 0; i < samples; ++i)
                curves[c]->writeData(i * 1000.0, rssi(i, c), false);
        }
    }
    QVector<double> pan;

protected:
    void minuteStep(int i, QImage& image) override
    {
        if (i == 0 && plot.drawMode() != ZelPlot::SlidingWindow) {
            setPens(penWidths[0]);
            plot.setXScaleRange(0, minute);
            plot.setDrawMode(ZelPlot::SlidingWindow);
        }
        for (int c = 0; c < 2; ++c)
            curves[c]->writeData(next * 1000.0, rssi(next, c), true);
        ++next;
        renderTo(plot, image);
    }
    void setWholeView(qreal penWidth) override
    {
        setPens(penWidth);
        plot.setDrawMode(ZelPlot::PlainDraw);
        plot.setOffset_sc(0, 0, false);
        plot.setXScaleRange((next - samples) * 1000.0, (next - 1) * 1000.0);
    }
    void wholeStep(QImage& image) override { renderTo(plot, image); }
    // The pan step, at width 4 as the link test draws.
    void afterRound(int runs, QImage& image) override
    {
        setWholeView(penWidths[0]);
        const QPointF at = plot.plotArea().center();
        QMouseEvent press(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&plot, &press);
        pan.append(msPer(runs, [&](int i) {
            QMouseEvent move(QEvent::MouseMove, at + QPointF(i % 2 ? -1 : 1, 0), Qt::NoButton,
                             Qt::RightButton, Qt::NoModifier);
            QApplication::sendEvent(&plot, &move);
            renderTo(plot, image);
        }));
        QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&plot, &release);
    }

private:
    void setPens(qreal penWidth) { setCurvePens(curves, penWidth); }
    ZelPlot plot;
    ZelPlotCurve* curves[2];
    int next = samples;
};

#ifdef QV_BENCH_QWT
// The ticks of [lo, hi] every step / (minors + 1), majors every step, at
// whole multiples of the minor step: with the data, as ZelPlot's move.
QwtScaleDiv stepDiv(double lo, double hi, double step, int minors)
{
    QList<double> ticks[QwtScaleDiv::NTickTypes];
    const double minorStep = step / (minors + 1);
    for (qint64 k = qint64(std::ceil(lo / minorStep)); k * minorStep <= hi; ++k)
        ticks[k % (minors + 1) == 0 ? QwtScaleDiv::MajorTick : QwtScaleDiv::MinorTick].append(
            k * minorStep);
    return QwtScaleDiv(lo, hi, ticks);
}

class QwtBench : public Bench
{
public:
    explicit QwtBench(Axes axes) : Bench("Qwt", axes)
    {
        plot.resize(width, height);
        auto* canvas = new QwtPlotCanvas;
        canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, false); // draw every time
        plot.setCanvas(canvas);
        if (axes == Axes::LinkTestGrid) {
            plot.setAxisScaleDiv(QwtPlot::yLeft, stepDiv(linkYMin, linkYMax, linkYStep, 0));
            auto* grid = new QwtPlotGrid;
            grid->enableXMin(true);
            grid->enableYMin(false);
            grid->setPen(linkGridPen());
            grid->setRenderHint(QwtPlotItem::RenderAntialiased, true);
            grid->attach(&plot);
        } else {
            plot.setAxisScale(QwtPlot::yLeft, -100, -20);
        }
        for (int c = 0; c < 2; ++c) {
            QVector<QPointF> data;
            for (int i = 0; i < samples; ++i)
                data.append(QPointF(i * 1000.0, rssi(i, c)));
            curves[c] = new QwtPlotCurve(c ? "Remote" : "Local");
            curves[c]->setRenderHint(QwtPlotItem::RenderAntialiased, true);
            curves[c]->setSamples(data);
            curves[c]->attach(&plot);
        }
        plot.show();
    }

protected:
    void minuteStep(int i, QImage& image) override
    {
        if (i == 0)
            setPens(penWidths[0]);
        const qreal end = lastX - (i % 100) * 1000.0;
        setXRange(end - minute, end);
        plot.replot();
        renderTo(plot, image);
    }
    void setWholeView(qreal penWidth) override
    {
        setPens(penWidth);
        setXRange(0, lastX);
        plot.replot();
    }
    void wholeStep(QImage& image) override { renderTo(plot, image); }

private:
    void setPens(qreal penWidth) { setCurvePens(curves, penWidth); }
    void setXRange(double lo, double hi)
    {
        if (axes == Axes::LinkTestGrid)
            plot.setAxisScaleDiv(QwtPlot::xBottom,
                                 stepDiv(lo, hi, (hi - lo) / (linkXMajors - 1), linkXMinors));
        else
            plot.setAxisScale(QwtPlot::xBottom, lo, hi);
    }
    QwtPlot plot;
    QwtPlotCurve* curves[2];
};
#endif

#ifdef QV_BENCH_QCUSTOMPLOT
// Ticks every step, with a fixed number of minor ticks between.
class StepTicker : public QCPAxisTicker
{
public:
    StepTicker(double step, int minors) : step(step), minors(minors) {}
    double step;

protected:
    double getTickStep(const QCPRange&) override { return step; }
    int getSubTickCount(double) override { return minors; }

private:
    int minors;
};

// A replot draws into the widget's buffers; the paint that follows copies
// them: both are timed.
class QCustomPlotBench : public Bench
{
public:
    explicit QCustomPlotBench(Axes axes) : Bench("QCustomPlot", axes)
    {
        plot.resize(width, height);
        if (axes == Axes::LinkTestGrid) {
            plot.yAxis->setRange(linkYMin, linkYMax);
            plot.yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new StepTicker(linkYStep, 0)));
            plot.xAxis->setTicker(xTicker);
            for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
                QCPGrid* grid = axis->grid();
                grid->setVisible(true);
                grid->setPen(linkGridPen());
                grid->setSubGridPen(linkGridPen());
                grid->setZeroLinePen(linkGridPen());
                grid->setAntialiased(true);
                grid->setAntialiasedSubGrid(true);
                grid->setAntialiasedZeroLine(true);
                grid->setSubGridVisible(axis == plot.xAxis);
            }
        } else {
            plot.yAxis->setRange(-100, -20);
        }
        for (int c = 0; c < 2; ++c) {
            QVector<double> x, y;
            for (int i = 0; i < samples; ++i) {
                x.append(i * 1000.0);
                y.append(rssi(i, c));
            }
            graphs[c] = plot.addGraph();
            graphs[c]->setAntialiased(true);
            graphs[c]->setData(x, y, true);
        }
        plot.show();
    }

protected:
    void minuteStep(int i, QImage& image) override
    {
        if (i == 0)
            setPens(penWidths[0]);
        const qreal end = lastX - (i % 100) * 1000.0;
        setXRange(end - minute, end);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        renderTo(plot, image);
    }
    void setWholeView(qreal penWidth) override
    {
        setPens(penWidth);
        setXRange(0, lastX);
    }
    void wholeStep(QImage& image) override
    {
        plot.replot(QCustomPlot::rpImmediateRefresh);
        renderTo(plot, image);
    }

private:
    void setPens(qreal penWidth) { setCurvePens(graphs, penWidth); }
    void setXRange(double lo, double hi)
    {
        xTicker->step = (hi - lo) / (linkXMajors - 1);
        plot.xAxis->setRange(lo, hi);
    }
    QSharedPointer<StepTicker> xTicker{new StepTicker(minute / (linkXMajors - 1), linkXMinors)};
    QCustomPlot plot;
    QCPGraph* graphs[2];
};
#endif

// The median over the rounds of ZelPlot's time divided by the other's.
QString ratio(const QVector<double>& ours, const QVector<double>& theirs)
{
    QVector<double> r;
    for (int i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        if (theirs.at(i) > 0)
            r.append(ours.at(i) / theirs.at(i));
    return r.isEmpty() ? QStringLiteral("-") : QString::number(median(r), 'f', 2);
}

void printRounds(const QVector<Bench*>& benches, int rounds)
{
    const Row& ours = benches.at(0)->row;
    std::printf("ZelPlot's time / the other's, per round (last minute, whole w4, whole w1):\n");
    std::printf("%-6s", "round");
    for (int b = 1; b < benches.size(); ++b)
        std::printf(" %24s", benches.at(b)->row.name);
    std::printf("\n");
    for (int r = 0; r < rounds; ++r) {
        std::printf("%-6d", r + 1);
        for (int b = 1; b < benches.size(); ++b) {
            const Row& it = benches.at(b)->row;
            std::printf("       %5.2f %5.2f %5.2f", ours.minute.at(r) / it.minute.at(r),
                        ours.whole[0].at(r) / it.whole[0].at(r),
                        ours.whole[1].at(r) / it.whole[1].at(r));
        }
        std::printf("\n");
    }
    std::printf("\n");
}

void printTable(const QVector<Bench*>& benches)
{
    const Row& ours = benches.at(0)->row;
    std::printf("%-12s %14s %14s %14s %14s %14s %14s\n", "library", "last min (ms)", "whole (ms)",
                "whole w1 (ms)", "ZelPlot/it min", "ZelPlot/it all", "ZelPlot/it w1");
    for (const Bench* b : benches) {
        const Row& r = b->row;
        std::printf("%-12s %14.3f %14.3f %14.3f %14s %14s %14s\n", r.name, median(r.minute),
                    median(r.whole[0]), median(r.whole[1]),
                    qPrintable(ratio(ours.minute, r.minute)),
                    qPrintable(ratio(ours.whole[0], r.whole[0])),
                    qPrintable(ratio(ours.whole[1], r.whole[1])));
    }
}

int countInstructions(const QVector<QVector<Bench*>>& sets, int renders, QImage& image)
{
#ifdef QV_HAVE_CALLGRIND
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "bench_plot --callgrind: run it under valgrind "
                             "--tool=callgrind --collect-atstart=no\n");
        return 1;
    }
    for (const QVector<Bench*>& set : sets)
        for (Bench* b : set)
            b->countInstructions(renders, image);
    return 0;
#else
    Q_UNUSED(sets);
    Q_UNUSED(renders);
    Q_UNUSED(image);
    std::fprintf(stderr, "bench_plot: built without valgrind/callgrind.h\n");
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
    const bool pictures = argc > 2 && std::strcmp(argv[1], "--pictures") == 0;
    const int first = callgrind ? 2 : 1;
    const int runs = argc > first ? std::max(1, atoi(argv[first])) : callgrind ? 4 : 10;
    const int rounds = !callgrind && argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    if (argc > 1 && argv[1][0] == '-' && !callgrind && !pictures) {
        std::fprintf(stderr, "usage: bench_plot [renders per figure] [rounds]\n"
                             "       bench_plot --callgrind [renders per figure]\n"
                             "       bench_plot --pictures <folder>\n");
        return 2;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (!callgrind && !pictures)
        std::printf(
            "Plot redraw: %dx%d, 2 curves x %d samples 1 s apart, antialiased cosmetic pens\n"
            "(width 4 unless said), rendered to an image through each widget's paint path;\n"
            "%d rounds, each library in turn, %d renders per figure and round,\n"
            "milliseconds of the rendering thread's processor time (median over the rounds).\n\n",
            width, height, samples, rounds, runs);
    const Axes sets[2] = {Axes::AsBefore, Axes::LinkTestGrid};
    QVector<QVector<Bench*>> benches;
    for (Axes axes : sets) {
        QVector<Bench*> set{new ZelPlotBench(axes)};
#ifdef QV_BENCH_QWT
        set.append(new QwtBench(axes));
#endif
#ifdef QV_BENCH_QCUSTOMPLOT
        set.append(new QCustomPlotBench(axes));
#endif
        benches.append(set);
    }
#ifndef QV_BENCH_QWT
    std::printf("Qwt: not built in (libqwt-qt5-dev missing at configure time)\n");
#endif
#ifndef QV_BENCH_QCUSTOMPLOT
    std::printf("QCustomPlot: not built in (libqcustomplot-dev missing at configure time)\n");
#endif
    int code = 0;
    if (callgrind) {
        code = countInstructions(benches, runs, image);
    } else if (pictures) {
        for (const QVector<Bench*>& set : benches)
            for (Bench* b : set)
                if (!b->savePictures(QString::fromLocal8Bit(argv[2]), image)) {
                    std::fprintf(stderr, "bench_plot: cannot write the pictures into %s\n",
                                 argv[2]);
                    code = 1;
                }
    } else {
        for (int r = 0; r < rounds; ++r)
            for (const QVector<Bench*>& set : benches)
                for (Bench* b : set)
                    b->round(runs, image);
        const char* const drawn[2] = {
            "As before: ZelPlot at its default axes (5 major and 5 minor ticks on each axis,\n"
            "a dashed grid line at each, antialiased); Qwt at its default axes, no grid;\n"
            "QCustomPlot at its default axes, with its dotted major grid (not antialiased).",
            "Link test grid: each library draws the link test's plot grid at the same places:\n"
            "Y -100 to 0 with a line every 10, X 7 major lines and a minor line between\n"
            "neighbours, solid antialiased 1-pixel lines in #cac9c9."};
        for (int set = 0; set < 2; ++set) {
            std::printf("%s%s\n\n", set ? "\n" : "", drawn[set]);
            printRounds(benches.at(set), rounds);
            printTable(benches.at(set));
        }
        std::printf("\nZelPlot pan step on the whole view (right-button move + render): %.3f ms "
                    "as before, %.3f ms with the link test grid\n",
                    median(static_cast<ZelPlotBench*>(benches.at(0).at(0))->pan),
                    median(static_cast<ZelPlotBench*>(benches.at(1).at(0))->pan));
    }
    for (const QVector<Bench*>& set : benches)
        qDeleteAll(set);
    return code;
}
