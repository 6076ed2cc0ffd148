// Cutting a dense curve to its pixel columns, and the pieces a wide line is
// stroked in, checked on hand-made points; then bounds on what the cutting
// may change in the picture: the plot of the link test (800x300, two curves
// of 9,999 samples, Y -100..-20) with the whole data in view at pen widths 1
// and 4, rendered three ways: as the plot draws it, with every sample (the
// plot's private switch that keeps it from cutting), and with each curve
// stroked as one polyline over the plot (the picture of the data itself).
// Set QV_PLOT_DIFF_DIR to a directory to get the difference images as PNG
// files (black where the pictures differ by more than 64, grey below).
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotColumns.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <functional>

namespace
{
const int samples = 9999;
const int spikeEvery = 997;

enum Fixture { Sine, Noisy, Spiky };

qreal sine(int i, int curve)
{
    return -60 + 18 * std::sin(i * 0.013 + curve) + 7 * std::sin(i * 0.37 + 2 * curve);
}

// Seeded, so that every run draws the same pictures.
QVector<QPointF> fixture(Fixture f, int curve)
{
    QRandomGenerator noise(27 + curve);
    QVector<QPointF> pts;
    for (int i = 0; i < samples; ++i) {
        qreal y = sine(i, curve);
        if (f == Noisy)
            y += noise.bounded(20.0) - 10;
        if (f == Spiky && i % spikeEvery == spikeEvery / 2)
            y = (i / spikeEvery + curve) % 2 ? -25 : -98;
        pts.append(QPointF(i * 1000.0, y));
    }
    return pts;
}

// Largest difference of the two pixels in any channel.
int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

struct Difference {
    int over64 = 0;
    int worst = 0;
};

Difference compare(const QImage& a, const QImage& b, const QString& name)
{
    Difference d;
    QImage picture(a.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int c = channelDifference(a.pixel(x, y), b.pixel(x, y));
            d.worst = std::max(d.worst, c);
            d.over64 += c > 64 ? 1 : 0;
            if (c > 0)
                picture.setPixel(x, y, c > 64 ? qRgb(0, 0, 0) : qRgb(170, 170, 170));
        }
    const QString dir = qEnvironmentVariable("QV_PLOT_DIFF_DIR");
    if (!dir.isEmpty())
        picture.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    return d;
}

// The pixels where two pictures differ by more than 128: a spike's ink.
QVector<bool> inkBetween(const QImage& with, const QImage& without)
{
    QVector<bool> ink(with.width() * with.height());
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            ink[y * with.width() + x] =
                channelDifference(with.pixel(x, y), without.pixel(x, y)) > 128;
    return ink;
}

// As the plot draws, with every sample, and as one polyline per curve.
enum Drawing { Cut, EverySample, OneStroke };

// Points with the given y values, x spread evenly inside pixel column
// column (columns are one unit wide).
QVector<QPointF> inColumn(int column, const QVector<qreal>& ys)
{
    QVector<QPointF> pts;
    for (int i = 0; i < ys.size(); ++i)
        pts.append(QPointF(column + (i + 0.5) / ys.size(), ys.at(i)));
    return pts;
}

qreal lengthOf(const QVector<QPointF>& line)
{
    qreal length = 0;
    for (int i = 1; i < line.size(); ++i)
        length +=
            std::hypot(line.at(i).x() - line.at(i - 1).x(), line.at(i).y() - line.at(i - 1).y());
    return length;
}
} // namespace

Q_DECLARE_METATYPE(QVector<QPointF>)

class TestPlotReduction : public QObject
{
    Q_OBJECT

    // The link test's plot with both curves filled; view(plot) sets the view.
    QImage render(Fixture f, qreal penWidth, Drawing drawing,
                  const std::function<void(ZelPlot&)>& view = {})
    {
        ZelPlot plot;
        plot.resize(800, 300);
        plot.setLegendEnabled(false);
        plot.setYScaleRange(-100, -20);
        plot.setXScaleRange(0, (samples - 1) * 1000.0);
        plot.drawEverySample = drawing == EverySample;
        QVector<QPointF> lines[2];
        for (int c = 0; c < 2; ++c) {
            ZelPlotCurve* curve = plot.addCurve();
            curve->setBufferLength(samples + 1);
            curve->setPen(QPen(c ? Qt::red : Qt::blue, penWidth));
            lines[c] = fixture(f, c);
            if (drawing != OneStroke)
                for (const QPointF& pt : lines[c])
                    curve->writeData(pt.x(), pt.y(), false);
        }
        if (view)
            view(plot);
        QImage image(800, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        plot.render(&image);
        if (drawing == OneStroke) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(plot.plotArea());
            for (int c = 0; c < 2; ++c) {
                for (QPointF& pt : lines[c])
                    pt = QPointF(plot.xToPixel(pt.x()), plot.yToPixel(pt.y()));
                painter.setPen(plot.curves().at(c)->pen());
                painter.drawPolyline(lines[c].constData(), lines[c].size());
            }
        }
        return image;
    }

private slots:
    // Each column keeps its first, lowest, highest and last point, in time
    // order and each once, and nothing else. The index of a point is the
    // order it was written in, over all columns of a row.
    void columnKeepsFirstExtremesAndLast_data()
    {
        QTest::addColumn<QVector<QPointF>>("points");
        QTest::addColumn<QVector<int>>("kept");
        QTest::newRow("low before high")
            << inColumn(0, {5, 3, 1, 4, 9, 6}) << QVector<int>{0, 2, 4, 5};
        QTest::newRow("high before low")
            << inColumn(0, {5, 9, 4, 1, 3, 6}) << QVector<int>{0, 1, 3, 5};
        QTest::newRow("lowest comes first")
            << inColumn(0, {1, 5, 9, 4, 6}) << QVector<int>{0, 2, 4};
        QTest::newRow("highest comes first")
            << inColumn(0, {9, 5, 1, 4, 6}) << QVector<int>{0, 2, 4};
        QTest::newRow("lowest comes last") << inColumn(0, {5, 3, 9, 4, 1}) << QVector<int>{0, 2, 4};
        QTest::newRow("highest comes last")
            << inColumn(0, {5, 3, 1, 4, 9}) << QVector<int>{0, 2, 4};
        QTest::newRow("extremes first and last") << inColumn(0, {1, 3, 2, 9}) << QVector<int>{0, 3};
        QTest::newRow("equal values") << inColumn(0, {5, 5, 5, 5, 5}) << QVector<int>{0, 4};
        QTest::newRow("one point") << inColumn(0, {5}) << QVector<int>{0};
        QTest::newRow("two points") << inColumn(0, {5, 2}) << QVector<int>{0, 1};
        // Each column on its own; a point on a column's left edge is in it.
        QTest::newRow("three columns")
            << inColumn(0, {5, 3, 1, 4, 9, 6}) + inColumn(1, {7}) + inColumn(2, {2, 8, 0, 4})
            << QVector<int>{0, 2, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("left edge")
            << QVector<QPointF>{{0.5, 4}, {1, 1}, {1.5, 9}, {1.7, 3}} << QVector<int>{0, 1, 2, 3};
    }

    void columnKeepsFirstExtremesAndLast()
    {
        QFETCH(QVector<QPointF>, points);
        QFETCH(QVector<int>, kept);
        QVector<QPointF> expected;
        for (int i : kept)
            expected.append(points.at(i));
        // The plot's mapping turns Y over; the kept points are the same.
        QVector<QPointF> cut = points;
        ZelPlotColumns::mapAndReduce(cut, [](const QPointF& pt) { return pt; });
        QCOMPARE(cut, expected);
        cut = points;
        ZelPlotColumns::mapAndReduce(cut,
                                     [](const QPointF& pt) { return QPointF(pt.x(), -pt.y()); });
        for (QPointF& pt : expected)
            pt.ry() = -pt.y();
        QCOMPARE(cut, expected);
    }

    // On a device of twice the density a widget pixel is two columns, and
    // its first one may start anywhere: points given in widget pixels keep
    // what each device column keeps.
    void columnsOfTheDevice()
    {
        const QVector<QPointF> device =
            inColumn(0, {5, 3, 1, 4, 9, 6}) + inColumn(1, {7}) + inColumn(2, {2, 8, 0, 4});
        QVector<QPointF> pts;
        for (const QPointF& pt : device)
            pts.append(QPointF(pt.x() / 2 + 10.25, pt.y()));
        const QVector<QPointF> widget = pts;
        ZelPlotColumns::mapAndReduce(
            pts, [](const QPointF& pt) { return pt; }, 2, -0.5);
        QVector<QPointF> expected;
        for (int i : {0, 2, 4, 5, 6, 7, 8, 9, 10})
            expected.append(widget.at(i));
        QCOMPARE(pts, expected);
    }

    // The pieces of a wide line meet halfway along a segment: joined end to
    // end they are the line itself, every segment once, with the square
    // caps (when asked for) moved out by half the pen at the line's ends.
    void piecesMeetHalfwayAlongASegment_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("square");
        for (int n : {9, 12, 13, 40})
            for (bool square : {false, true})
                QTest::newRow(
                    qPrintable(QString("%1 points, %2").arg(n).arg(square ? "square" : "flat")))
                    << n << square;
    }

    void piecesMeetHalfwayAlongASegment()
    {
        QFETCH(int, points);
        QFETCH(bool, square);
        const qreal half = 2;
        QVector<QPointF> line;
        for (int i = 0; i < points; ++i)
            line.append(QPointF(10 + 7 * i, 50 + (i % 3 ? 20 : -15) + i));
        QVector<QVector<QPointF>> pieces;
        QVector<QPointF> scratch;
        ZelPlotColumns::cutIntoPieces(line, square, half, scratch,
                                      [&](const QVector<QPointF>& piece) { pieces.append(piece); });
        QVERIFY2(pieces.size() > 1, qPrintable(QString::number(pieces.size())));
        QVector<QPointF> joined = pieces.first();
        for (int k = 1; k < pieces.size(); ++k) {
            const QVector<QPointF>& piece = pieces.at(k);
            QVERIFY(piece.size() >= 2);
            QVERIFY2(piece.first() == joined.last(),
                     qPrintable(QString("piece %1 starts at %2,%3, the one before ends at %4,%5")
                                    .arg(k)
                                    .arg(piece.first().x())
                                    .arg(piece.first().y())
                                    .arg(joined.last().x())
                                    .arg(joined.last().y())));
            joined += piece.mid(1);
        }
        // Between the caps: the line's vertices, each once and in order, and
        // the midpoints of segments where pieces meet.
        QVector<QPointF> inner = joined.mid(square ? 1 : 0);
        if (square)
            inner.removeLast();
        int j = 0;
        for (int i = 0; i < inner.size(); ++i) {
            if (j < line.size() && inner.at(i) == line.at(j)) {
                ++j;
                continue;
            }
            QVERIFY2(
                j > 0 && j < line.size() && inner.at(i) == (line.at(j - 1) + line.at(j)) / 2,
                qPrintable(
                    QString("point %1 of the joined pieces, after vertex %2").arg(i).arg(j - 1)));
        }
        QCOMPARE(j, line.size());
        QCOMPARE(lengthOf(joined), lengthOf(line) + (square ? 2 * half : 0));
        if (square) {
            const QPointF d0 = line.at(0) - line.at(1), d1 = line.last() - line.at(points - 2);
            QCOMPARE(joined.first(), line.first() + d0 * (half / std::hypot(d0.x(), d0.y())));
            QCOMPARE(joined.last(), line.last() + d1 * (half / std::hypot(d1.x(), d1.y())));
        } else {
            QCOMPARE(joined.first(), line.first());
            QCOMPARE(joined.last(), line.last());
        }
    }

    // Which points each column keeps is checked above; this is what the
    // cut line looks like against the line through every sample, and
    // against the data stroked as one line. The bounds are the figures
    // measured against either reference with a small margin: the fringe
    // of a column whose points were cut is shaded a little differently,
    // and a wide line moves a few full pixels where noise or a spike turns
    // it inside a column. A column that loses its first or its last point
    // moves more: noisy w1 and spiky w4 then exceed their bounds.
    void wholeViewWithinBounds_data()
    {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<qreal>("penWidth");
        QTest::addColumn<int>("over64Allowed");
        QTest::addColumn<int>("worstAllowed");
        // Measured (pixels over 64, largest difference): sine 0 and 43,
        // 217 and 236; noisy 912 and 165, 948 and 251; spiky 94 and 102,
        // 341 and 236 (widths 1 and 4).
        QTest::newRow("sine w1") << int(Sine) << 1.0 << 10 << 48;
        QTest::newRow("sine w4") << int(Sine) << 4.0 << 235 << 245;
        QTest::newRow("noisy w1") << int(Noisy) << 1.0 << 1000 << 175;
        QTest::newRow("noisy w4") << int(Noisy) << 4.0 << 1030 << 253;
        QTest::newRow("spiky w1") << int(Spiky) << 1.0 << 105 << 110;
        QTest::newRow("spiky w4") << int(Spiky) << 4.0 << 370 << 245;
    }

    void wholeViewWithinBounds()
    {
        QFETCH(int, fixture);
        QFETCH(qreal, penWidth);
        QFETCH(int, over64Allowed);
        QFETCH(int, worstAllowed);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QImage cut = render(Fixture(fixture), penWidth, Cut);
        const QImage references[2] = {render(Fixture(fixture), penWidth, EverySample),
                                      render(Fixture(fixture), penWidth, OneStroke)};
        const char* names[2] = {"every sample", "one stroke"};
        for (int r = 0; r < 2; ++r) {
            const Difference d =
                compare(cut, references[r], tag + (r ? " one stroke" : " every sample"));
            qInfo("%s, against %s: %d of %d pixels differ by more than 64, largest difference %d",
                  qPrintable(tag), names[r], d.over64, cut.width() * cut.height(), d.worst);
            QVERIFY2(d.over64 <= over64Allowed,
                     qPrintable(QString("%1 pixels differ by more than 64 against %2")
                                    .arg(d.over64)
                                    .arg(names[r])));
            QVERIFY2(
                d.worst <= worstAllowed,
                qPrintable(QString("largest difference %1 against %2").arg(d.worst).arg(names[r])));
        }
    }

    // On a screen of twice the density the columns are the device's: a
    // curve whose every device column holds a low, a high and a low sample
    // keeps all three, and the picture is the uncut one to the bit. Cut to
    // widget pixels, six samples a column, it would lose its zigzag.
    void deviceColumnsOnADenseScreen()
    {
        QImage pictures[2];
        for (const bool everySample : {false, true}) {
            ZelPlot plot;
            plot.resize(800, 300);
            plot.setLegendEnabled(false);
            plot.setBackgroundLogoEnabled(false, false);
            plot.setYScaleRange(-100, -20);
            plot.setXScaleRange(0, 1000);
            plot.drawEverySample = everySample;
            ZelPlotCurve* curve = plot.addCurve();
            curve->setBufferLength(10000);
            curve->setPen(QPen(Qt::blue, 1));
            const QRectF area = plot.plotArea();
            const int first = int(std::ceil(2 * area.left())) + 1;
            const int last = int(std::floor(2 * area.right())) - 2;
            QVERIFY(3 * (last - first + 1) < 10000);
            for (int column = first; column <= last; ++column)
                for (int k = 0; k < 3; ++k)
                    curve->writeData(plot.pixelToX((column + 0.2 + 0.3 * k) / 2),
                                     k == 1 ? -30 - column % 7 : -90 + column % 5, false);
            QImage image(1600, 600, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(Qt::white);
            plot.render(&image);
            pictures[everySample] = image;
        }
        QCOMPARE(compare(pictures[0], pictures[1], QStringLiteral("device columns")).worst, 0);
    }

    // A lone sample far off the sine keeps its line to the top or bottom of
    // the plot: it is the lowest or highest of its column.
    void spikesKeepTheirInk_data()
    {
        QTest::addColumn<qreal>("penWidth");
        QTest::newRow("w1") << 1.0;
        QTest::newRow("w4") << 4.0;
    }

    void spikesKeepTheirInk()
    {
        QFETCH(qreal, penWidth);
        const QVector<bool> ink =
            inkBetween(render(Spiky, penWidth, EverySample), render(Sine, penWidth, EverySample));
        const QVector<bool> kept =
            inkBetween(render(Spiky, penWidth, Cut), render(Sine, penWidth, Cut));
        int inked = 0, still = 0;
        for (int i = 0; i < ink.size(); ++i) {
            inked += ink.at(i) ? 1 : 0;
            still += ink.at(i) && kept.at(i) ? 1 : 0;
        }
        qInfo("width %g: %d of %d spike pixels kept (%.1f %%)", penWidth, still, inked,
              100.0 * still / inked);
        QVERIFY(inked > 100);
        QVERIFY2(still * 10 >= inked * 9, qPrintable(QString("%1 of %2").arg(still).arg(inked)));
    }

    // Fewer samples than pixel columns, or X values that go back: nothing
    // is cut and the picture is the uncut one to the bit.
    void nothingCutWhenNotDense_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<qreal>("penWidth");
        QTest::newRow("last minute w4") << 0 << 4.0;
        QTest::newRow("last minute w1") << 0 << 1.0;
        QTest::newRow("X goes back w4") << 1 << 4.0;
    }

    void nothingCutWhenNotDense()
    {
        QFETCH(int, view);
        QFETCH(qreal, penWidth);
        const auto setView = [view](ZelPlot& plot) {
            const qreal last = (samples - 1) * 1000.0;
            if (view == 0) {
                plot.setXScaleRange(last - 60000, last);
            } else {
                for (ZelPlotCurve* c : plot.curves())
                    c->writeData(0, -60, false);
            }
        };
        QCOMPARE(render(Noisy, penWidth, Cut, setView),
                 render(Noisy, penWidth, EverySample, setView));
    }
};

QTEST_MAIN(TestPlotReduction)
#include "tst_plotreduction.moc"
