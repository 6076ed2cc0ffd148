// A curve fed from a worker thread while the GUI thread paints the plot:
// the curve's lock keeps the two buffers paired and the painter's read whole.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QtTest>

#include <atomic>
#include <thread>

class TestPlotThreads : public QObject
{
    Q_OBJECT
private slots:
    void writerThreadWhilePainting()
    {
        ZelPlot plot;
        plot.resize(300, 200);
        plot.setScaleRange(0, 20000, -1, 20001);
        ZelPlotCurve* curve = plot.addCurve();
        curve->setBufferLength(4096);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; i < 20000; ++i) {
                qreal x[2] = {qreal(i), qreal(i) + 0.5};
                qreal y[2] = {qreal(i), qreal(i) + 0.5};
                i % 2 ? curve->writeData(i, i, false) : curve->writeData(x, y, 2, false);
            }
            done = true;
        });
        QVector<QPointF> points;
        int paints = 0;
        while (!done || paints == 0) {
            QVERIFY(!plot.grab().isNull());
            curve->collectPoints(points);
            for (const QPointF& p : points)
                QCOMPARE(p.x(), p.y()); // never an X of one point with the Y of another
            ++paints;
        }
        writer.join();
        curve->collectPoints(points);
        QCOMPARE(points.size(), 4095);
        QVERIFY(curve->hasNonDecreasingX());
    }
};

QTEST_MAIN(TestPlotThreads)
#include "tst_plotthreads.moc"
