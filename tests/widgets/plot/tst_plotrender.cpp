// Offscreen renders of ZelPlot checked on pixels that no font decides, and
// the mouse: pan, zoom rectangle, wheel and reset through synthesised
// events with explicit buttons.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotColumns.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>
#include <functional>

namespace
{
const QColor area(200, 220, 240);
const QColor ink(200, 0, 0);

// A plot with nothing drawn over its area but what a test adds: no grids,
// no logo, no legend.
void plainPlot(ZelPlot& plot)
{
    plot.resize(400, 300);
    plot.setBackgroundLogoEnabled(false, false);
    plot.setLegendEnabled(false);
    plot.setXMajGridEnabled(false, false);
    plot.setYMajGridEnabled(false, false);
    plot.setBackGroundColor(area);
    plot.show();
    QVERIFY2(QTest::qWaitForWindowExposed(&plot), "the plot was not shown within 5 s");
}

QImage render(ZelPlot& plot)
{
    return plot.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

ZelPlotCurve* inkCurve(ZelPlot& plot, qreal width)
{
    ZelPlotCurve* c = plot.addCurve();
    QPen pen(ink, width);
    pen.setCapStyle(Qt::FlatCap);
    c->setPen(pen);
    return c;
}

void mouse(ZelPlot& plot, QEvent::Type type, QPointF pos, Qt::MouseButton button,
           Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, pos, plot.mapToGlobal(pos.toPoint()), button, buttons, mods);
    QApplication::sendEvent(&plot, &e);
}

void drag(ZelPlot& plot, QPointF from, QPointF to, Qt::MouseButton button,
          Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    mouse(plot, QEvent::MouseButtonPress, from, button, button, mods);
    mouse(plot, QEvent::MouseMove, to, Qt::NoButton, button, mods);
    mouse(plot, QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
}

void wheel(ZelPlot& plot, QPointF pos, QPoint angle)
{
    QWheelEvent e(pos, plot.mapToGlobal(pos.toPoint()), QPoint(), angle, Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plot, &e);
}

// How far picture b is from picture a inside the plot area: the pixels
// inked in a (not the area's colour), those that differ, and the largest
// channel difference.
struct Difference {
    int inked = 0, differing = 0, worst = 0;
};
Difference differenceOf(const QImage& a, const QImage& b, const QRectF& plotArea)
{
    Difference d;
    const QRect inside = plotArea.toAlignedRect().adjusted(2, 2, -2, -2);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            d.inked += p != area ? 1 : 0;
            if (p == q)
                continue;
            ++d.differing;
            d.worst = std::max({d.worst, std::abs(p.red() - q.red()),
                                std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
        }
    return d;
}

struct View {
    qreal xMin, xSpan, yMin, ySpan;
};
View viewOf(const ZelPlot& p)
{
    return {p.visibleXMin(), p.visibleXSpan(), p.visibleYMin(), p.visibleYSpan()};
}
} // namespace

using PlotSetup = std::function<void(ZelPlot&)>;
Q_DECLARE_METATYPE(PlotSetup)

class TestPlotRender : public QObject
{
    Q_OBJECT
private slots:
    void areaFillAndFrame()
    {
        ZelPlot plot;
        plainPlot(plot);
        QPen frame(Qt::blue, 1);
        plot.setFramePen(frame);
        const QImage img = render(plot);
        const QRectF a = plot.plotArea();
        QCOMPARE(img.pixelColor(a.center().toPoint()), area);
        // The frame runs along the area's left edge (within a pixel of it).
        const int y = int(a.center().y());
        bool frameSeen = false;
        for (int x = int(a.left()) - 1; x <= int(a.left()) + 1; ++x)
            frameSeen |= img.pixelColor(x, y) == QColor(Qt::blue);
        QVERIFY(frameSeen);
        QVERIFY(img.pixelColor(int(a.left()) - 4, y) != area);
    }

    // The grid lies where the scales put their ticks, dashed or solid as its
    // pens say: inside the plot area the picture is the one of the same
    // lines drawn by hand (from the bottom edge up and from the left edge
    // across, as their dashes run) over the plot drawn without a grid. The
    // ticks outside the area are drawn whole.
    void gridWhereTheTicksAre_data()
    {
        QTest::addColumn<QPen>("major");
        QTest::addColumn<QPen>("minor");
        QTest::newRow("default dashed pens")
            << QPen(Qt::darkGray, 1, Qt::DashLine) << QPen(Qt::lightGray, 1, Qt::DashLine);
        QTest::newRow("link test's solid pen") << QPen(QColor("#cac9c9"), 1, Qt::SolidLine)
                                               << QPen(QColor("#cac9c9"), 1, Qt::SolidLine);
    }
    void gridWhereTheTicksAre()
    {
        QFETCH(QPen, major);
        QFETCH(QPen, minor);
        // The link test's axes: 7 majors on X with a minor between
        // neighbours, 11 majors on Y and no minor.
        ZelPlot plot;
        plainPlot(plot);
        plot.setScaleRange(0, 60000, -100, 0);
        plot.setXMajTickNum(7);
        plot.setXMinTickNum(1);
        plot.setYMajTickNum(11);
        plot.setYMinTickDisabled(true);
        plot.setXMinGridEnabled(true); // and the major grid with it
        plot.setYMajGridEnabled(true);
        plot.setMajGridPen(major);
        plot.setMinGridPen(minor);
        const QImage drawn = render(plot);
        plot.setMajGridPen(QPen(Qt::NoPen));
        plot.setMinGridPen(QPen(Qt::NoPen));
        QImage expected = render(plot);
        const QRectF a = plot.plotArea();
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            for (int i = 0; i <= 12; ++i) {
                const qreal x = a.left() + i * a.width() / 12;
                painter.setPen(i % 2 ? minor : major);
                painter.drawLine(QLineF(x, a.bottom(), x, a.top()));
            }
            painter.setPen(major);
            for (int i = 0; i <= 10; ++i) {
                const qreal y = a.bottom() - i * a.height() / 10;
                painter.drawLine(QLineF(a.left(), y, a.right(), y));
            }
        }
        const Difference d = differenceOf(expected, drawn, a);
        QVERIFY2(d.inked > a.width() * 5, qPrintable(QString("%1 pixels of grid").arg(d.inked)));
        QVERIFY2(d.worst <= 2, qPrintable(QString("%1 pixels differ, by up to %2; the grid inks %3")
                                              .arg(d.differing)
                                              .arg(d.worst)
                                              .arg(d.inked)));
        // Ticks: 0.9 of 2% of the longer side out of the area, the frame's
        // colour half-way out.
        const qreal half = 0.9 * 0.02 * std::max(plot.width(), plot.height()) / 2;
        const auto dark = [&](qreal x, qreal y) {
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    if (qGray(drawn.pixel(int(x) + dx, int(y) + dy)) < 150)
                        return true;
            return false;
        };
        for (int i = 0; i < 7; ++i)
            QVERIFY2(dark(a.left() + i * a.width() / 6, a.bottom() + half),
                     qPrintable(QString("no X tick %1").arg(i)));
        for (int i = 0; i < 11; ++i)
            QVERIFY2(dark(a.left() - half, a.bottom() - i * a.height() / 10),
                     qPrintable(QString("no Y tick %1").arg(i)));
    }

    // A width-4 constant-y curve covers two rows on each side of its row,
    // and is cut at the plot area although its data run past both ends.
    void wideCurveCentredAndClipped()
    {
        ZelPlot plot;
        plainPlot(plot);
        ZelPlotCurve* c = inkCurve(plot, 4);
        for (int i = -10; i <= 10; ++i)
            c->writeData(i * 0.25, 0.5, false);
        const QImage img = render(plot);
        const QRectF a = plot.plotArea();
        const qreal row = plot.yToPixel(0.5);
        const int x = int(a.center().x());
        QCOMPARE(img.pixelColor(x, int(std::floor(row - 1.5))), ink);
        QCOMPARE(img.pixelColor(x, int(std::floor(row + 1.0))), ink);
        QCOMPARE(img.pixelColor(x, int(std::floor(row - 4))), area);
        QCOMPARE(img.pixelColor(x, int(std::floor(row + 4))), area);
        QVERIFY(img.pixelColor(int(a.left()) - 3, int(row)) != ink);
        QVERIFY(img.pixelColor(int(a.right()) + 3, int(row)) != ink);
    }

    // Only the window (and a neighbour each side) is drawn: the picture of a
    // long sorted curve is the one of the same curve drawn whole, which a
    // descent far left of the window forces, but for the anti-aliased
    // fringe where the pieces of the line meet, which lie elsewhere when the
    // line starts elsewhere.
    void windowedDrawingLooksTheSame()
    {
        QImage pictures[2];
        QRectF plotArea;
        for (int whole = 0; whole < 2; ++whole) {
            ZelPlot plot;
            plainPlot(plot);
            plotArea = plot.plotArea();
            plot.setXScaleRange(400, 460);
            plot.setYScaleRange(-1.5, 1.5);
            ZelPlotCurve* c = inkCurve(plot, 4);
            if (whole) {
                c->writeData(0, 0, false);
                c->writeData(-5, 0, false);
            }
            for (int i = 1; i < 96; ++i)
                c->writeData(i * 10, std::sin(i * 0.7), false);
            QCOMPARE(c->hasNonDecreasingX(), !whole);
            pictures[whole] = render(plot);
        }
        // Measured: 104 of 2,300 pixels of the area's ink differ, by at most
        // 50. Half a segment stroked twice where two pieces meet makes it
        // about 200.
        const Difference d = differenceOf(pictures[0], pictures[1], plotArea);
        QVERIFY2(d.worst <= 80, qPrintable(QString::number(d.worst)));
        QVERIFY2(d.differing * 15 < d.inked,
                 qPrintable(QString("%1 of %2").arg(d.differing).arg(d.inked)));
    }

    // A long wide line is drawn in short pieces; the picture must be the one
    // line's but for the anti-aliased fringe where the pieces meet. Fewer
    // samples than pixel columns: nothing is cut away.
    void longLineInPiecesLooksLikeOneLine()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setXScaleRange(0, 1000);
        plot.setYScaleRange(-1.5, 1.5);
        ZelPlotCurve* c = inkCurve(plot, 4);
        QPen pen = c->pen();
        pen.setCapStyle(Qt::SquareCap);
        c->setPen(pen);
        c->setBufferLength(2000);
        QVector<QPointF> pixels;
        for (int i = -50; i < 1050; i += 4) {
            const qreal y = std::sin(i * 0.05) + 0.4 * std::sin(i * 1.3);
            c->writeData(i, y, false);
            pixels.append(QPointF(plot.xToPixel(i), plot.yToPixel(y)));
        }
        QVERIFY(pixels.size() < plot.plotArea().width());
        QVERIFY(pixels.size() >= ZelPlotColumns::piecesFrom);
        const QImage pieces = render(plot);
        c->clear(false);
        QImage one = render(plot);
        {
            QPainter painter(&one);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(plot.plotArea());
            painter.setPen(pen);
            painter.drawPolyline(pixels.constData(), pixels.size());
        }
        // Measured: 495 of 23,243 pixels of the area's ink differ, by at most
        // 60. Half a segment stroked twice where two pieces meet makes it
        // about 990.
        const Difference d = differenceOf(one, pieces, plot.plotArea());
        QVERIFY2(d.worst <= 80, qPrintable(QString::number(d.worst)));
        QVERIFY2(d.differing * 33 < d.inked,
                 qPrintable(QString("%1 of %2").arg(d.differing).arg(d.inked)));
    }

    // The square caps of a long wide line's two ends reach half the pen's
    // width past its first and last samples, as on a short line.
    void longLineKeepsItsSquareCaps()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setScaleRange(0, 1000, -1, 1);
        ZelPlotCurve* c = inkCurve(plot, 8);
        QPen pen = c->pen();
        pen.setCapStyle(Qt::SquareCap);
        c->setPen(pen);
        for (int i = 200; i <= 800; ++i) // well over one run of the wide-line drawing
            c->writeData(i, 0, false);
        const QImage img = render(plot);
        const int row = int(plot.yToPixel(0));
        for (qreal end : {200.0, 800.0}) {
            const qreal x = plot.xToPixel(end);
            const qreal out = end < 500 ? -1 : 1;
            QCOMPARE(img.pixelColor(int(std::floor(x + out * 2.5)), row), ink);
            QCOMPARE(img.pixelColor(int(std::floor(x + out * 7.5)), row), area);
        }
    }

    // A sample far off the view draws its steep segments toward it; the
    // rest of the curve stays where it is.
    void oneExtremeSampleKeepsTheCurve_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("y 1e16") << 5.0 << 1e16;
        QTest::newRow("y -1e16") << 5.0 << -1e16;
        QTest::newRow("y 1e300") << 5.0 << 1e300;
        QTest::newRow("y -1e308") << 5.0 << -1e308;
        QTest::newRow("y infinite") << 5.0 << qInf();
        QTest::newRow("x 1e300 last") << 1e300 << 0.5;
    }
    void oneExtremeSampleKeepsTheCurve()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        for (qreal width : {1.0, 3.0}) {
            ZelPlot plot;
            plainPlot(plot);
            plot.setScaleRange(0, 10, 0, 1);
            ZelPlotCurve* c = inkCurve(plot, width);
            for (int i = 0; i <= 10; ++i)
                c->writeData(i == 5 ? x : i, i == 5 ? y : 0.5, false);
            if (x != 5)
                c->writeData(x, y, false);
            const QImage img = render(plot);
            const int row = int(plot.yToPixel(0.5));
            for (qreal at : {1.5, 2.5, 7.5, 8.5}) {
                bool inked = false;
                for (int dy = -1; dy <= 1; ++dy)
                    inked |= img.pixelColor(int(plot.xToPixel(at)), row + dy) != area;
                QVERIFY2(inked, qPrintable(QString("width %1 at %2").arg(width).arg(at)));
            }
        }
    }

    // A sample that is not a number has no place in the picture: the curve
    // goes from the sample before it to the one after, and nothing is drawn
    // toward an edge. Few samples (every one drawn) and more samples than
    // pixel columns (cut to the columns, or drawn whole when X is not a
    // number), thin and wide. The curve fills the right half of the view,
    // so that a stroke toward the left edge shows even along its own row.
    void sampleNotANumberIsPassedOver_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("xNotANumber");
        for (int samples : {11, 4001})
            for (double width : {1.0, 3.0})
                for (bool xNan : {false, true})
                    QTest::newRow(qPrintable(QString("%1 samples, width %2, %3 not a number")
                                                 .arg(samples)
                                                 .arg(width)
                                                 .arg(xNan ? "x" : "y")))
                        << samples << width << xNan;
    }
    void sampleNotANumberIsPassedOver()
    {
        QFETCH(int, samples);
        QFETCH(double, width);
        QFETCH(bool, xNotANumber);
        ZelPlot plot;
        plainPlot(plot);
        plot.setScaleRange(0, 10, 0, 1);
        ZelPlotCurve* c = inkCurve(plot, width);
        c->setBufferLength(quint16(samples + 1));
        const int middle = samples / 2;
        for (int i = 0; i < samples; ++i) {
            const qreal x = 5 + 5.0 * i / (samples - 1);
            if (i == middle)
                c->writeData(xNotANumber ? qQNaN() : x, xNotANumber ? 0.9 : qQNaN(), false);
            else
                c->writeData(x, 0.5, false);
        }
        const QImage img = render(plot);
        const QRectF a = plot.plotArea();
        const int row = int(plot.yToPixel(0.5));
        for (qreal at : {5.5, 6.5, 7.5, 8.5, 9.5}) {
            bool inked = false;
            for (int dy = -1; dy <= 1; ++dy)
                inked |= img.pixelColor(int(plot.xToPixel(at)), row + dy) != area;
            QVERIFY2(inked, qPrintable(QString("at %1").arg(at)));
        }
        // Away from the line, the area is untouched: no stroke toward the
        // top edge, nor toward the left edge, left of the first sample.
        const int start = int(plot.xToPixel(5));
        for (int y = int(a.top()) + 3; y < int(a.bottom()) - 3; ++y)
            for (int x = int(a.left()) + 3; x < int(a.right()) - 3; ++x)
                if ((y < row - 3 || x < start - 3) && img.pixelColor(x, y) != area)
                    QFAIL(qPrintable(QString("ink at %1,%2").arg(x).arg(y)));
    }

    // Views that the mapping cannot show as they are still draw their
    // curves: a flat line through the middle, across the area.
    void extremeViewKeepsTheCurve_data()
    {
        QTest::addColumn<double>("unit"); // the X step between samples
        QTest::addColumn<PlotSetup>("setup");
        QTest::newRow("limits at the edge of a double")
            << 1e307
            << PlotSetup([](ZelPlot& p) { p.setScaleRange(-1e308, 1e308, -1e308, 1e308); });
        QTest::newRow("denormal zoom")
            << 0.1 << PlotSetup([](ZelPlot& p) { p.setRescale(1e-310, 1e-310); });
    }
    void extremeViewKeepsTheCurve()
    {
        QFETCH(double, unit);
        QFETCH(PlotSetup, setup);
        ZelPlot plot;
        plainPlot(plot);
        setup(plot);
        ZelPlotCurve* c = inkCurve(plot, 3);
        for (int i = -4; i <= 4; ++i)
            c->writeData(i * unit, 0, false);
        const QImage img = render(plot);
        const QRectF a = plot.plotArea();
        const int row = int(plot.yToPixel(0));
        QVERIFY(a.contains(QPointF(a.center().x(), row)));
        for (qreal f : {0.3, 0.5, 0.7})
            QCOMPARE(img.pixelColor(int(a.left() + f * a.width()), row), ink);
    }

    void transformedDrawMode()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setScaleRange(0, 40, 0, 2);
        ZelPlotCurve* c = inkCurve(plot, 2);
        c->writeData(5, 0.2, false);
        c->writeData(5, 1.8, false);
        plot.setDrawMode(ZelPlot::TransformedX, false);
        plot.setXAxisTransform(2, 10);
        const QImage img = render(plot);
        const int y = int(plot.yToPixel(1));
        QCOMPARE(img.pixelColor(int(plot.xToPixel(20)), y), ink);
        QCOMPARE(img.pixelColor(int(plot.xToPixel(5)), y), area);
    }

    void emptyWidgetPaintsNothing()
    {
        ZelPlot plot;
        plot.resize(0, 0);
        QVERIFY(plot.grab().isNull() || plot.grab().toImage().pixelColor(0, 0).alpha() == 0);
    }

    void panMovesTheGrabbedPoint()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setScaleRange(0, 100, -100, 0);
        const QPointF from = plot.plotArea().center();
        const QPointF to = from + QPointF(40, -25);
        const qreal x = plot.pixelToX(from.x()), y = plot.pixelToY(from.y());
        for (auto how : {0, 1}) {
            drag(plot, how ? to : from, how ? from : to, how ? Qt::LeftButton : Qt::RightButton,
                 how ? Qt::ControlModifier : Qt::NoModifier);
            const QPointF at = how ? from : to;
            QVERIFY(std::fabs(plot.pixelToX(at.x()) - x) < 1e-9);
            QVERIFY(std::fabs(plot.pixelToY(at.y()) - y) < 1e-9);
        }
        QCOMPARE(plot.xRescale(), 1.0);
    }

    void zoomRectangleEitherWay()
    {
        for (bool reversed : {false, true}) {
            ZelPlot plot;
            plainPlot(plot);
            plot.setScaleRange(0, 100, -100, 0);
            const QRectF a = plot.plotArea();
            const QPointF tl = a.topLeft() + QPointF(a.width() * 0.25, a.height() * 0.25);
            const QPointF br = a.topLeft() + QPointF(a.width() * 0.5, a.height() * 0.75);
            const qreal xl = plot.pixelToX(tl.x()), xr = plot.pixelToX(br.x());
            const qreal yt = plot.pixelToY(tl.y()), yb = plot.pixelToY(br.y());
            drag(plot, reversed ? br : tl, reversed ? tl : br, Qt::LeftButton,
                 Qt::ControlModifier | Qt::ShiftModifier);
            QVERIFY(!plot.isZoomDragging());
            QVERIFY(std::fabs(plot.visibleXMin() - xl) < 1e-9);
            QVERIFY(std::fabs(plot.visibleXSpan() - (xr - xl)) < 1e-9);
            QVERIFY(std::fabs(plot.visibleYMin() - yb) < 1e-9);
            QVERIFY(std::fabs(plot.visibleYSpan() - (yt - yb)) < 1e-9);
        }
    }

    // A click, or a drag of a pixel or two on one axis, leaves the view.
    void degenerateZoomRectangleIgnored_data()
    {
        QTest::addColumn<QPointF>("move");
        QTest::newRow("click") << QPointF(0, 0);
        QTest::newRow("horizontal only") << QPointF(60, 0);
        QTest::newRow("vertical only") << QPointF(0, 60);
        QTest::newRow("jitter") << QPointF(1, 1);
        QTest::newRow("thin") << QPointF(80, 2);
    }
    void degenerateZoomRectangleIgnored()
    {
        QFETCH(QPointF, move);
        ZelPlot plot;
        plainPlot(plot);
        const View before = viewOf(plot);
        const QPointF at = plot.plotArea().center();
        drag(plot, at, at + move, Qt::LeftButton);
        const View after = viewOf(plot);
        QCOMPARE(after.xSpan, before.xSpan);
        QCOMPARE(after.ySpan, before.ySpan);
        QCOMPARE(after.xMin, before.xMin);
        QCOMPARE(plot.xRescale(), 1.0);
    }

    // A right-button drag begun outside the plot area is no pan: the view
    // stays when the mouse enters the area with the button still held.
    void panBegunOutsideTheAreaDoesNothing()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setScaleRange(0, 100, -100, 0);
        const QRectF a = plot.plotArea();
        const View before = viewOf(plot);
        mouse(plot, QEvent::MouseButtonPress, QPointF(a.left() - 5, a.bottom() + 5),
              Qt::RightButton, Qt::RightButton);
        mouse(plot, QEvent::MouseMove, a.center(), Qt::NoButton, Qt::RightButton);
        mouse(plot, QEvent::MouseMove, a.center() + QPointF(30, 20), Qt::NoButton, Qt::RightButton);
        mouse(plot, QEvent::MouseButtonRelease, a.center() + QPointF(30, 20), Qt::RightButton,
              Qt::NoButton);
        QCOMPARE(plot.xOffset_sc(), 0.0);
        QCOMPARE(plot.yOffset_sc(), 0.0);
        QCOMPARE(viewOf(plot).xMin, before.xMin);
        // The next press inside pans as usual, from where it was pressed.
        const QPointF from = a.center(), to = from + QPointF(-40, 10);
        const qreal x = plot.pixelToX(from.x());
        drag(plot, from, to, Qt::RightButton);
        QVERIFY(std::fabs(plot.pixelToX(to.x()) - x) < 1e-9);
    }

    void releaseOutsideUsesLastMove()
    {
        ZelPlot plot;
        plainPlot(plot);
        const QRectF a = plot.plotArea();
        const QPointF from = a.center(), last = a.center() + QPointF(50, 40);
        const qreal xr = plot.pixelToX(last.x());
        mouse(plot, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(plot, QEvent::MouseMove, last, Qt::NoButton, Qt::LeftButton);
        mouse(plot, QEvent::MouseButtonRelease, QPointF(a.right() + 20, a.bottom() + 20),
              Qt::LeftButton, Qt::NoButton);
        QVERIFY(std::fabs(plot.visibleXMin() + plot.visibleXSpan() - xr) < 1e-9);
    }

    void wheelZoomsAboutTheCursor()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setScaleRange(0, 100, -100, 0);
        const QPointF at(plot.xToPixel(30), plot.yToPixel(-60));
        wheel(plot, at, QPoint(0, 120));
        QVERIFY(std::fabs(plot.xRescale() - 0.9) < 1e-12);
        QVERIFY(std::fabs(plot.yRescale() - 0.9) < 1e-12);
        QVERIFY(std::fabs(plot.pixelToX(at.x()) - 30) < 1e-9);
        QVERIFY(std::fabs(plot.pixelToY(at.y()) + 60) < 1e-9);
        wheel(plot, at, QPoint(0, -120));
        QVERIFY(std::fabs(plot.xRescale() - 0.99) < 1e-12);
    }

    // Touchpads send small deltas: four of 30 make one step, not four.
    void wheelAccumulatesSmallDeltas()
    {
        ZelPlot plot;
        plainPlot(plot);
        const QPointF at = plot.plotArea().center();
        for (int i = 0; i < 3; ++i) {
            wheel(plot, at, QPoint(0, 30));
            QCOMPARE(plot.xRescale(), 1.0);
        }
        wheel(plot, at, QPoint(0, 30));
        QVERIFY(std::fabs(plot.xRescale() - 0.9) < 1e-12);
        wheel(plot, at, QPoint(-120, 0)); // horizontal when there is no vertical
        QVERIFY(std::fabs(plot.xRescale() - 0.99) < 1e-12);
    }

    void wheelZoomStaysBounded()
    {
        ZelPlot plot;
        plainPlot(plot);
        const QPointF at = plot.plotArea().center();
        // Thirty thousand notches at once: 0.9 to that power is 0 in a double.
        wheel(plot, at, QPoint(0, 120 * 30000));
        QVERIFY(plot.visibleXSpan() > 0 && plot.xRescale() > 0);
        QVERIFY(std::isfinite(plot.pixelToX(at.x())));
        for (int i = 0; i < 2; ++i)
            wheel(plot, at, QPoint(0, -120 * 30000));
        QVERIFY(std::isfinite(plot.visibleXSpan()) && std::isfinite(plot.xRescale()));
        QVERIFY(!render(plot).isNull());
    }

    void middleClickResets()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setDrawMode(ZelPlot::SlidingWindow);
        const QPointF at = plot.plotArea().center();
        wheel(plot, at, QPoint(0, 240));
        QVERIFY(plot.isSlidingPaused());
        mouse(plot, QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton);
        QCOMPARE(plot.xRescale(), 1.0);
        QCOMPARE(plot.xOffset_sc(), 0.0);
        QVERIFY(!plot.isSlidingPaused());
        // Outside the area nothing happens.
        wheel(plot, QPointF(1, 1), QPoint(0, 120));
        QCOMPARE(plot.xRescale(), 1.0);
    }

    void hoverShowsCoordinates()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setScaleRange(0, 50, -100, 0);
        const QPointF at(plot.xToPixel(12.5), plot.yToPixel(-67.25));
        mouse(plot, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), QString("(12.5; -67.25)"), 5000);
        QCOMPARE(plot.cursor().shape(), Qt::CrossCursor);
        mouse(plot, QEvent::MouseMove, QPointF(1, 1), Qt::NoButton, Qt::NoButton);
        QCOMPARE(plot.cursor().shape(), Qt::ArrowCursor);
    }

    void slidingWindowFollowsNewestSample()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setXScaleRange(0, 60000);
        plot.setDrawMode(ZelPlot::SlidingWindow);
        ZelPlotCurve* c = inkCurve(plot, 1);
        c->writeData(123456, 0.5);
        QVERIFY(std::fabs(plot.xToPixel(123456) - plot.plotArea().right()) < 1e-6);
        plot.setSlidingWindowTemporarilyDisabled(true);
        c->writeData(200000, 0.5);
        QVERIFY(std::fabs(plot.xToPixel(123456) - plot.plotArea().right()) < 1e-6);
    }

    void dateTimeResetEndsAtNow()
    {
        ZelPlot plot;
        plainPlot(plot);
        plot.setXScaleMode(ZelPlot::DateTimeScale, false);
        plot.setDrawMode(ZelPlot::SlidingWindow, false);
        plot.setXScaleRange(0, 3600000);
        const QPointF at = plot.plotArea().center();
        mouse(plot, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton | Qt::RightButton);
        const qreal now = QDateTime::currentMSecsSinceEpoch() - plot.startTime();
        QVERIFY(std::fabs(plot.xScaleMax() - now) < 5000);
        QCOMPARE(plot.xScaleMax() - plot.xScaleMin(), 3600000.0);
    }
};

QTEST_MAIN(TestPlotRender)
#include "tst_plotrender.moc"
