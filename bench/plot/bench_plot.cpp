// Redraw of the link test's plot: an 800x300 plot, two curves of 9,999
// samples one second apart, antialiased cosmetic pens, rendered to an image
// through the widget's own paint path. Timed in the sliding "last minute"
// view (each render follows a new sample that moves the window, as the link
// test does) and with the whole data in view at pen widths 4 and 1, and the
// same data, size and pens drawn by Qwt and QCustomPlot when they are built
// in. Also times one pan step (a mouse move with the right button held) on
// the whole view.
//
// The libraries take turns in rounds, each timing every figure once per
// round, so that a change in the machine's load falls on all of them
// alike; a ratio is taken within each round, and the table gives the
// median of each over the rounds.
// Usage: build/bin/bench_plot [renders per figure] [rounds]
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

#ifdef QV_BENCH_QWT
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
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
    explicit Bench(const char* name) { row.name = name; }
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
    ZelPlotBench() : Bench("ZelPlot")
    {
        plot.resize(width, height);
        plot.show();
        plot.setYScaleRange(-100, -20);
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
class QwtBench : public Bench
{
public:
    QwtBench() : Bench("Qwt")
    {
        plot.resize(width, height);
        auto* canvas = new QwtPlotCanvas;
        canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, false); // draw every time
        plot.setCanvas(canvas);
        plot.setAxisScale(QwtPlot::yLeft, -100, -20);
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
        plot.setAxisScale(QwtPlot::xBottom, end - minute, end);
        plot.replot();
        renderTo(plot, image);
    }
    void setWholeView(qreal penWidth) override
    {
        setPens(penWidth);
        plot.setAxisScale(QwtPlot::xBottom, 0, lastX);
        plot.replot();
    }
    void wholeStep(QImage& image) override { renderTo(plot, image); }

private:
    void setPens(qreal penWidth) { setCurvePens(curves, penWidth); }
    QwtPlot plot;
    QwtPlotCurve* curves[2];
};
#endif

#ifdef QV_BENCH_QCUSTOMPLOT
// A replot draws into the widget's buffers; the paint that follows copies
// them: both are timed.
class QCustomPlotBench : public Bench
{
public:
    QCustomPlotBench() : Bench("QCustomPlot")
    {
        plot.resize(width, height);
        plot.yAxis->setRange(-100, -20);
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
        plot.xAxis->setRange(end - minute, end);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        renderTo(plot, image);
    }
    void setWholeView(qreal penWidth) override
    {
        setPens(penWidth);
        plot.xAxis->setRange(0, lastX);
    }
    void wholeStep(QImage& image) override
    {
        plot.replot(QCustomPlot::rpImmediateRefresh);
        renderTo(plot, image);
    }

private:
    void setPens(qreal penWidth) { setCurvePens(graphs, penWidth); }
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
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    std::printf(
        "Plot redraw: %dx%d, 2 curves x %d samples 1 s apart, antialiased cosmetic pens\n"
        "(width 4 unless said), rendered to an image through each widget's paint path;\n"
        "%d rounds, each library in turn, %d renders per figure and round,\n"
        "milliseconds of the rendering thread's processor time (median over the rounds).\n\n",
        width, height, samples, rounds, runs);
    ZelPlotBench ours;
    QVector<Bench*> benches{&ours};
#ifdef QV_BENCH_QWT
    QwtBench qwt;
    benches.append(&qwt);
#else
    std::printf("Qwt: not built in (libqwt-qt5-dev missing at configure time)\n");
#endif
#ifdef QV_BENCH_QCUSTOMPLOT
    QCustomPlotBench qcp;
    benches.append(&qcp);
#else
    std::printf("QCustomPlot: not built in (libqcustomplot-dev missing at configure time)\n");
#endif
    for (int r = 0; r < rounds; ++r)
        for (Bench* b : benches)
            b->round(runs, image);
    printRounds(benches, rounds);
    std::printf("%-12s %14s %14s %14s %14s %14s %14s\n", "library", "last min (ms)", "whole (ms)",
                "whole w1 (ms)", "ZelPlot/it min", "ZelPlot/it all", "ZelPlot/it w1");
    for (const Bench* b : benches) {
        const Row& r = b->row;
        std::printf("%-12s %14.3f %14.3f %14.3f %14s %14s %14s\n", r.name, median(r.minute),
                    median(r.whole[0]), median(r.whole[1]),
                    qPrintable(ratio(ours.row.minute, r.minute)),
                    qPrintable(ratio(ours.row.whole[0], r.whole[0])),
                    qPrintable(ratio(ours.row.whole[1], r.whole[1])));
    }
    std::printf("\nZelPlot pan step on the whole view (right-button move + render): %.3f ms\n",
                median(ours.pan));
    return 0;
}
