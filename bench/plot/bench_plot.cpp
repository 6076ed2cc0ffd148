// Redraw of the link test's plot: an 800x300 plot, two curves of 9,999
// samples one second apart, width-4 antialiased cosmetic pens, rendered to
// an image through the widget's own paint path. Timed in the sliding
// "last minute" view (each render follows a new sample that moves the
// window, as the link test does) and with the whole data in view, and the
// same data, size and pens drawn by Qwt and QCustomPlot when they are built
// in. Also times one pan step (a mouse move with the right button held) on
// the whole view. Usage: build/bin/bench_plot [renders]
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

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

qreal rssi(int i, int curve)
{
    return -60 + 18 * std::sin(i * 0.013 + curve) + 7 * std::sin(i * 0.37 + 2 * curve);
}

QPen curvePen(Qt::GlobalColor color)
{
    QPen pen(color, 4);
    pen.setCosmetic(true);
    return pen;
}

double threadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Milliseconds of this thread's processor time per call, after a few
// untimed calls: rendering runs in this one thread, and its processor time
// does not grow with the load other programs put on the machine, as the
// wall-clock time does.
double msPer(int runs, const std::function<void(int)>& step)
{
    for (int i = 0; i < 3; ++i)
        step(i);
    const double start = threadCpuMs();
    for (int i = 0; i < runs; ++i)
        step(i);
    return (threadCpuMs() - start) / runs;
}

struct Row {
    const char* name;
    double minute = -1, whole = -1;
};

Row benchZelPlot(int runs, QImage& image, double& panMs)
{
    ZelPlot plot;
    plot.resize(width, height);
    plot.show();
    plot.setYScaleRange(-100, -20);
    ZelPlotCurve* curves[2];
    for (int c = 0; c < 2; ++c) {
        curves[c] = plot.addCurve();
        curves[c]->setBufferLength(samples + 1);
        curves[c]->setPen(curvePen(c ? Qt::red : Qt::blue));
        curves[c]->setCurveTitle(c ? "Remote" : "Local");
        for (int i = 0; i < samples; ++i)
            curves[c]->writeData(i * 1000.0, rssi(i, c), false);
    }
    Row row{"ZelPlot"};
    plot.setXScaleRange(0, minute);
    plot.setDrawMode(ZelPlot::SlidingWindow);
    int next = samples;
    row.minute = msPer(runs, [&](int) {
        for (ZelPlotCurve* c : curves)
            c->writeData(next * 1000.0, rssi(next, c == curves[1]), true);
        ++next;
        image.fill(Qt::white);
        plot.render(&image);
    });
    plot.setDrawMode(ZelPlot::PlainDraw);
    plot.setXScaleRange((next - samples) * 1000.0, (next - 1) * 1000.0);
    row.whole = msPer(runs, [&](int) {
        image.fill(Qt::white);
        plot.render(&image);
    });
    const QPointF at = plot.plotArea().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&plot, &press);
    panMs = msPer(runs, [&](int i) {
        QMouseEvent move(QEvent::MouseMove, at + QPointF(i % 2 ? -1 : 1, 0), Qt::NoButton,
                         Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &move);
        image.fill(Qt::white);
        plot.render(&image);
    });
    return row;
}

#ifdef QV_BENCH_QWT
Row benchQwt(int runs, QImage& image)
{
    QwtPlot plot;
    plot.resize(width, height);
    auto* canvas = new QwtPlotCanvas;
    canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, false); // draw every time
    plot.setCanvas(canvas);
    plot.setAxisScale(QwtPlot::yLeft, -100, -20);
    QVector<QPointF> data[2];
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < samples; ++i)
            data[c].append(QPointF(i * 1000.0, rssi(i, c)));
        auto* curve = new QwtPlotCurve(c ? "Remote" : "Local");
        curve->setPen(curvePen(c ? Qt::red : Qt::blue));
        curve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
        curve->setSamples(data[c]);
        curve->attach(&plot);
    }
    plot.show();
    Row row{"Qwt"};
    row.minute = msPer(runs, [&](int i) {
        const qreal end = lastX - (i % 100) * 1000.0;
        plot.setAxisScale(QwtPlot::xBottom, end - minute, end);
        plot.replot();
        image.fill(Qt::white);
        plot.render(&image);
    });
    plot.setAxisScale(QwtPlot::xBottom, 0, lastX);
    plot.replot();
    row.whole = msPer(runs, [&](int) {
        image.fill(Qt::white);
        plot.render(&image);
    });
    return row;
}
#endif

#ifdef QV_BENCH_QCUSTOMPLOT
Row benchQCustomPlot(int runs, QImage& image)
{
    QCustomPlot plot;
    plot.resize(width, height);
    plot.yAxis->setRange(-100, -20);
    for (int c = 0; c < 2; ++c) {
        QVector<double> x, y;
        for (int i = 0; i < samples; ++i) {
            x.append(i * 1000.0);
            y.append(rssi(i, c));
        }
        QCPGraph* graph = plot.addGraph();
        graph->setPen(curvePen(c ? Qt::red : Qt::blue));
        graph->setAntialiased(true);
        graph->setData(x, y, true);
    }
    plot.show();
    // A replot draws into the widget's buffers; the paint that follows
    // copies them: both are timed.
    Row row{"QCustomPlot"};
    row.minute = msPer(runs, [&](int i) {
        const qreal end = lastX - (i % 100) * 1000.0;
        plot.xAxis->setRange(end - minute, end);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        image.fill(Qt::white);
        plot.render(&image);
    });
    plot.xAxis->setRange(0, lastX);
    row.whole = msPer(runs, [&](int) {
        plot.replot(QCustomPlot::rpImmediateRefresh);
        image.fill(Qt::white);
        plot.render(&image);
    });
    return row;
}
#endif

QString ratio(double ours, double theirs)
{
    return theirs > 0 ? QString::number(ours / theirs, 'f', 2) : QStringLiteral("-");
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    std::printf(
        "Plot redraw: %dx%d, 2 curves x %d samples 1 s apart, width-4 antialiased "
        "cosmetic pens,\nrendered to an image through each widget's paint path; "
        "%d renders per figure,\nmilliseconds of the rendering thread's processor time.\n\n",
        width, height, samples, runs);
    double panMs = 0;
    QVector<Row> rows{benchZelPlot(runs, image, panMs)};
#ifdef QV_BENCH_QWT
    rows.append(benchQwt(runs, image));
#else
    std::printf("Qwt: not built in (libqwt-qt5-dev missing at configure time)\n");
#endif
#ifdef QV_BENCH_QCUSTOMPLOT
    rows.append(benchQCustomPlot(runs, image));
#else
    std::printf("QCustomPlot: not built in (libqcustomplot-dev missing at configure time)\n");
#endif
    std::printf("%-12s %14s %14s %14s %14s\n", "library", "last min (ms)", "whole (ms)",
                "ZelPlot/it min", "ZelPlot/it all");
    for (const Row& r : rows)
        std::printf("%-12s %14.3f %14.3f %14s %14s\n", r.name, r.minute, r.whole,
                    qPrintable(ratio(rows[0].minute, r.minute)),
                    qPrintable(ratio(rows[0].whole, r.whole)));
    std::printf("\nZelPlot pan step on the whole view (right-button move + render): %.3f ms\n",
                panMs);
    return 0;
}
