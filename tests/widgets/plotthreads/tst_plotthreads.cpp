// A curve fed from a worker thread while the GUI thread paints the plot:
// the curve's lock keeps the two buffers paired and the painter's read whole.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QElapsedTimer>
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
        std::atomic<bool> done{false}, stop{false};
        std::thread writer([&] {
            for (int i = 0; i < 20000 && !stop; ++i) {
                qreal x[2] = {qreal(i), qreal(i) + 0.5};
                qreal y[2] = {qreal(i), qreal(i) + 0.5};
                i % 2 ? curve->writeData(i, i, false) : curve->writeData(x, y, 2, false);
            }
            done = true;
        });
        // A check that fails returns at once: the writer is stopped and
        // joined before the curve goes.
        struct Joiner {
            std::thread& thread;
            std::atomic<bool>& stop;
            ~Joiner()
            {
                stop = true;
                thread.join();
            }
        } joiner{writer, stop};
        // The writes take some 15 ms on an idle machine.
        const int deadlineMs = 60000;
        QElapsedTimer clock;
        clock.start();
        QVector<QPointF> points;
        int paints = 0;
        while (!done || paints == 0) {
            QVERIFY2(clock.elapsed() < deadlineMs,
                     qPrintable(QString("the writer has not finished after %1 s, %2 paints")
                                    .arg(deadlineMs / 1000)
                                    .arg(paints)));
            QVERIFY(!plot.grab().isNull());
            curve->collectPoints(points);
            for (const QPointF& p : points)
                QCOMPARE(p.x(), p.y()); // never an X of one point with the Y of another
            ++paints;
        }
        curve->collectPoints(points);
        QCOMPARE(points.size(), 4095);
        QVERIFY(curve->hasNonDecreasingX());
    }
};

QTEST_MAIN(TestPlotThreads)
#include "tst_plotthreads.moc"
