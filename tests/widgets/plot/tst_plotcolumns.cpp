// Thinning a dense polyline to its pixel columns: the stroke of the cut
// line is compared, pixel for pixel, with the stroke of the whole line.
#include "widgets/plot/ZelPlotColumns.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <functional>

namespace
{
const QSize canvas(400, 200);

// One point per sample, evenly spread across the canvas.
QVector<QPointF> line(int samples, const std::function<qreal(int)>& y)
{
    QVector<QPointF> pts;
    const qreal step = (canvas.width() - 20.0) / samples;
    for (int i = 0; i < samples; ++i)
        pts.append(QPointF(10 + i * step, y(i)));
    return pts;
}

// The plot's curve pen: width 4, anti-aliased, cosmetic.
QImage stroke(const QVector<QPointF>& pts)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::blue, 4);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawPolyline(pts.constData(), pts.size());
    return image;
}

struct Difference {
    int inkedWhole = 0, inkedCut = 0, differing = 0, halfShade = 0;
};

Difference compare(const QImage& whole, const QImage& cut)
{
    Difference d;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QColor a = whole.pixelColor(x, y), b = cut.pixelColor(x, y);
            d.inkedWhole += a != Qt::white ? 1 : 0;
            d.inkedCut += b != Qt::white ? 1 : 0;
            if (a == b)
                continue;
            ++d.differing;
            // Blue ink on white: red carries the coverage.
            d.halfShade += std::abs(a.red() - b.red()) > 128 ? 1 : 0;
        }
    return d;
}
} // namespace

class TestPlotColumns : public QObject
{
    Q_OBJECT
private slots:
    void cutLineLooksLikeWholeLine_data()
    {
        QTest::addColumn<QVector<QPointF>>("points");
        // The link test's RSSI: a slow swing with a fast ripple, 25 samples
        // to a column, so each column is crossed up and down.
        QTest::newRow("ripple") << line(
            9500, [](int i) { return 100 + 40 * std::sin(i * 0.013) + 20 * std::sin(i * 0.37); });
        QRandomGenerator random(18);
        QTest::newRow("noise") << line(6000, [&](int) { return 40 + random.bounded(120.0); });
        QTest::newRow("steep ramp") << line(4000, [](int i) { return 20 + (i % 700) * 0.23; });
        QTest::newRow("flat") << line(5000, [](int) { return 100.5; });
    }

    void cutLineLooksLikeWholeLine()
    {
        QFETCH(QVector<QPointF>, points);
        QVector<QPointF> cut = points;
        QVERIFY(reduceToPixelColumns(cut));
        QVERIFY(cut.size() * 2 < points.size());
        QCOMPARE(cut.first(), points.first());
        QCOMPARE(cut.last(), points.last());
        const Difference d = compare(stroke(points), stroke(cut));
        const QString figures = QString("inked %1 vs %2, %3 differing, %4 by over half a shade")
                                    .arg(d.inkedWhole)
                                    .arg(d.inkedCut)
                                    .arg(d.differing)
                                    .arg(d.halfShade);
        qInfo().noquote() << figures;
        // The same pixels inked, give or take one in a hundred; what differs
        // is the shade of the anti-aliased edge of the band a dense line
        // paints, and at most one inked pixel in ten changes by more than
        // half a shade (along the band's edge, where a peak now meets a
        // steeper segment).
        QVERIFY2(std::abs(d.inkedWhole - d.inkedCut) * 100 <= d.inkedWhole, qPrintable(figures));
        QVERIFY2(d.halfShade * 10 < d.inkedWhole, qPrintable(figures));
        QVERIFY2(d.differing * 4 < d.inkedWhole, qPrintable(figures));
    }

    // Fewer than four points to a column: every bend is drawn as it is.
    void sparseLineStaysWhole()
    {
        const QVector<QPointF> points =
            line(1000, [](int i) { return 100 + 60 * std::sin(i * 0.4); });
        QVector<QPointF> cut = points;
        QVERIFY(!reduceToPixelColumns(cut));
        QCOMPARE(cut, points);
        QVector<QPointF> none;
        QVERIFY(!reduceToPixelColumns(none));
    }

    // Points of one column in drawing order: first, lowest, highest, last;
    // a column that goes back (x not increasing) starts a new run.
    void keepsExtremesInDrawingOrder()
    {
        QVector<QPointF> pts{{0.1, 5}, {0.2, 9}, {0.3, 1}, {0.4, 4}, {0.5, 3},
                             {1.1, 2}, {1.2, 2}, {1.3, 2}, {1.4, 2}, {1.9, 2},
                             {0.5, 7}, {0.6, 8}, {0.7, 6}, {0.8, 8}, {0.9, 7}};
        QVERIFY(reduceToPixelColumns(pts));
        const QVector<QPointF> expected{{0.1, 5}, {0.2, 9}, {0.3, 1}, {0.5, 3}, {1.1, 2},
                                        {1.9, 2}, {0.5, 7}, {0.6, 8}, {0.7, 6}, {0.9, 7}};
        QCOMPARE(pts, expected);
    }
};

QTEST_MAIN(TestPlotColumns)
#include "tst_plotcolumns.moc"
