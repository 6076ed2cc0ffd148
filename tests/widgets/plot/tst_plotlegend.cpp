// The plot's legend: its size from the visible curves, its fixed and free
// places, the Outside place left to the owner, and its ownership.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"
#include "widgets/plot/ZelPlotLegend.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPointer>
#include <QtTest>

namespace
{
// The expected height of one title is the bounding height of "dj" divided by 0.8, so 16 gives 20.
// The exact comparisons below rest on this matching the legend's own sum: a change to the height
// of an entry there needs the same change here.
qreal titleHeight(const ZelPlot& plot)
{
    QFont f = plot.plotFont();
    f.setPointSizeF(plot.scaleFontSize());
    return QFontMetricsF(f).boundingRect("dj").height() / 0.8;
}

// This is the bare text width. The callers add the margins and the room for the line sample, since
// these depend on the layout.
qreal titleWidth(const ZelPlot& plot, const QString& text)
{
    QFont f = plot.plotFont();
    f.setPointSizeF(plot.scaleFontSize());
    return QFontMetricsF(f).boundingRect(text).width();
}

void shown(ZelPlot& plot)
{
    plot.resize(500, 300);
    plot.show();
    QVERIFY2(QTest::qWaitForWindowExposed(&plot), "the plot was not shown within 5 s");
}

// The global position is worked out anew at each call, so it takes in any move of the legend since
// the last event. A move carries no button of its own, only the held ones in buttons, as Qt
// reports it. sendEvent() delivers at once, so the caller can check the outcome on its next line.
void legendMouse(ZelPlotLegend* legend, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, legend->mapToGlobal(pos),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(legend, &e);
}
} // namespace

// After a change to curves, titles or position the legend is read at once, without running the
// event loop, so the plot must update it within the call. Places are compared with a tolerance of
// 1 to 1.5 pixels, because a widget sits on whole pixels while the plot area is a QRectF.
class TestPlotLegend : public QObject
{
    Q_OBJECT
private slots:
    void sizeFollowsVisibleCurves()
    {
        ZelPlot plot;
        shown(plot);
        ZelPlotLegend* legend = plot.legend();
        legend->setLayout(ZelPlotLegend::LineBelowTitle);
        ZelPlotCurve* a = plot.addCurve();
        ZelPlotCurve* b = plot.addCurve();
        a->setCurveTitle("Local");
        b->setCurveTitle("Remote signal");
        a->setPen(QPen(Qt::red, 4));
        b->setPen(QPen(Qt::blue, 4));
        QVERIFY(a->pen().isCosmetic()); // a width in pixels whatever the zoom
        const qreal th = titleHeight(plot);
        // With the line below the title, an entry is as wide as its title plus 15, but at least
        // 75: a title of 40 gives 75, one of 80 gives 95. The longest title decides.
        const qreal width = std::max(titleWidth(plot, "Remote signal") + 15, 75.0);
        // The sum is cut to whole pixels once, not entry by entry: with a title height of 20.6,
        // two entries make 57.2 and so 57, where cutting each first would give 56.
        QCOMPARE(legend->height(), int(2 * (th + 8)));
        QCOMPARE(legend->width(), int(width));
        b->setCurveInvisible(true);
        QCOMPARE(legend->height(), int(th + 8));
        legend->setLayout(ZelPlotLegend::LineBesideTitle);
        b->setCurveVisible(true);
        b->setCurveTitle("");
        a->setCurveTitle("");
        // With the line beside the title, the width is title + 15 + 75, so empty titles leave 90.
        QCOMPARE(legend->width(), 90);
        a->setPen(QPen(Qt::red, 0));
        b->setPen(QPen(Qt::blue, 0));
        // Pens of width 0 add nothing to the height, which leaves the two title heights.
        QCOMPARE(legend->height(), int(2 * th));
    }

    // A removed curve leaves the legend at once, even when the plot itself
    // is not repainted; its entry's place closes up.
    void removedCurveLeavesTheLegend()
    {
        ZelPlot plot;
        shown(plot);
        ZelPlotLegend* legend = plot.legend();
        ZelPlotCurve* kept = plot.addCurve();
        ZelPlotCurve* removed = plot.addCurve();
        kept->setCurveTitle("Local");
        removed->setCurveTitle("A much longer remote title");
        const int longWide = legend->width();
        QCOMPARE(legend->height(), int(2 * titleHeight(plot)));
        plot.removeCurve(removed);
        QCOMPARE(legend->height(), int(titleHeight(plot)));
        // No layout is set here, so this also fixes the default one: the line stands beside the
        // title and takes 75 on top of the margin of 15.
        QCOMPARE(legend->width(), int(titleWidth(plot, "Local") + 15 + 75));
        QVERIFY(legend->width() < longWide);
        plot.removeCurve(kept, true);
        QCOMPARE(legend->height(), 0);
    }

    // No visible curve: a legend of no height, which paints nothing.
    void emptyLegend()
    {
        ZelPlot plot;
        shown(plot);
        plot.addCurve()->setCurveInvisible(true);
        QCOMPARE(plot.legend()->height(), 0);
        // grab() paints the plot and its children at once, so the legend of no height takes part
        // in a real paint.
        QVERIFY(!plot.grab().isNull());
    }

    // A plot too small for a plot area still places its legend somewhere
    // sensible instead of dividing by the area's zero size.
    void tinyPlotPlacesLegendSafely()
    {
        ZelPlot plot;
        plot.resize(12, 12);
        plot.show();
        QVERIFY2(QTest::qWaitForWindowExposed(&plot), "the plot was not shown within 5 s");
        plot.addCurve()->setCurveTitle("Local");
        // The product is zero as soon as either side is, and one empty side is enough for the case
        // tested here.
        QTRY_COMPARE_WITH_TIMEOUT(plot.plotArea().width() * plot.plotArea().height(), 0.0, 5000);
        // Free is the position that keeps the legend's place as a fraction of the area's width and
        // height, so it is the one that would divide by zero. East follows it to show that a fixed
        // place still works afterwards.
        for (int position : {int(ZelPlot::SouthEast), int(ZelPlot::Free), int(ZelPlot::East)}) {
            plot.setLegendPosition(position);
            const QPoint at = plot.legend()->pos();
            QVERIFY2(at.x() > -100 && at.x() < 100 && at.y() > -100 && at.y() < 100,
                     qPrintable(QString("%1,%2").arg(at.x()).arg(at.y())));
        }
    }

    void southWestByDefault()
    {
        ZelPlot plot;
        shown(plot);
        plot.addCurve()->setCurveTitle("Local");
        const QRectF a = plot.plotArea();
        const QRect g = plot.legend()->geometry();
        QVERIFY(std::abs(g.left() - (a.left() + 5)) <= 1);
        // QRect::bottom() is top + height - 1, while QRectF::bottom() is top + height. For a top
        // of 100 and a height of 20 these are 119 and 120, hence the + 1.
        QVERIFY(std::abs((g.bottom() + 1) - (a.bottom() - 5)) <= 1);
    }

    void fixedPlaces_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("fx"); // where the legend's centre lies, as area fractions
        QTest::addColumn<double>("fy");
        // The rows use the plain position numbers. The south-west corner is missing because
        // southWestByDefault() checks it.
        QTest::newRow("NorthEast") << 0 << 1.0 << 0.0;
        QTest::newRow("North") << 1 << 0.5 << 0.0;
        QTest::newRow("NorthWest") << 2 << 0.0 << 0.0;
        QTest::newRow("West") << 3 << 0.0 << 0.5;
        QTest::newRow("South") << 5 << 0.5 << 1.0;
        QTest::newRow("SouthEast") << 6 << 1.0 << 1.0;
        QTest::newRow("East") << 7 << 1.0 << 0.5;
    }
    void fixedPlaces()
    {
        QFETCH(int, position);
        QFETCH(double, fx);
        QFETCH(double, fy);
        ZelPlot plot;
        shown(plot);
        plot.addCurve()->setCurveTitle("Local");
        plot.setLegendPosition(position);
        const QRectF a = plot.plotArea();
        const QRect g = plot.legend()->geometry();
        // The fraction spreads the free room, which is the area less the legend and a margin of 5
        // on each side. With an area from 50 to 450 and a legend 90 wide, 300 are free: fraction 1
        // puts the left edge at 355 and the right one at 445, and 0.5 puts it at 205, so both
        // centres are at 250.
        const qreal ex = a.left() + 5 + fx * (a.width() - g.width() - 10);
        const qreal ey = a.top() + 5 + fy * (a.height() - g.height() - 10);
        QVERIFY2(std::abs(g.left() - ex) <= 1.5 && std::abs(g.top() - ey) <= 1.5,
                 qPrintable(QString("%1,%2 vs %3,%4").arg(g.left()).arg(g.top()).arg(ex).arg(ey)));
    }

    // Dragging switches to Free; the place then keeps its fractions of the
    // plot area when the plot is resized.
    void dragToFreeKeepsFractions()
    {
        ZelPlot plot;
        shown(plot);
        plot.addCurve()->setCurveTitle("Local");
        ZelPlotLegend* legend = plot.legend();
        const QPoint centre(legend->width() / 2, legend->height() / 2);
        legendMouse(legend, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        QVERIFY(plot.isLegendDragging());
        legendMouse(legend, QEvent::MouseMove, centre + QPoint(100, -80), Qt::LeftButton);
        // Positions are relative to the legend. Once it has followed the cursor by (100, -80), its
        // centre lies under the cursor again, so this move and the release add no further shift.
        legendMouse(legend, QEvent::MouseMove, centre, Qt::LeftButton);
        legendMouse(legend, QEvent::MouseButtonRelease, centre, Qt::NoButton);
        QVERIFY(!plot.isLegendDragging());
        QCOMPARE(plot.legendPosition(), int(ZelPlot::Free));
        const QRectF a = plot.plotArea();
        // The fractions are taken after the release and before the resize, from the old area; the
        // checks below apply them to the new one.
        const double rx = (legend->x() - a.left()) / a.width();
        const double ry = (legend->y() - a.top()) / a.height();
        plot.resize(800, 500);
        QTRY_VERIFY2_WITH_TIMEOUT(plot.plotArea() != a,
                                  "the plot area did not follow the resize within 5 s", 5000);
        const QRectF b = plot.plotArea();
        QVERIFY(std::abs(legend->x() - (b.left() + rx * b.width())) <= 1.5);
        QVERIFY(std::abs(legend->y() - (b.top() + ry * b.height())) <= 1.5);
    }

    void freeRecordsRelativePlace()
    {
        ZelPlot plot;
        shown(plot);
        const QRectF a = plot.plotArea();
        // The legend must be moved first: switching to Free records the place it has at that
        // moment. Cutting to int loses less than one pixel, which is a fraction below 1 / width,
        // or 0.0025 for an area 400 wide, and this is the tolerance below.
        plot.legend()->move(int(a.left() + 0.5 * a.width()), int(a.top() + 0.1 * a.height()));
        plot.setLegendPosition(ZelPlot::Free);
        QVERIFY(std::abs(plot.legend()->relativePositionX() - 0.5) < 1.0 / a.width());
        QVERIFY(std::abs(plot.legend()->relativePositionY() - 0.1) < 1.0 / a.height());
    }

    void outsideIsLeftToTheOwner()
    {
        ZelPlot plot;
        shown(plot);
        plot.setLegendPosition(ZelPlot::Outside);
        plot.legend()->move(3, 4);
        plot.addCurve()->setCurveTitle("Local");
        plot.resize(600, 400);
        QTRY_VERIFY2_WITH_TIMEOUT(plot.plotArea().width() > 0,
                                  "the plot area did not follow the resize within 5 s", 5000);
        QCOMPARE(plot.legend()->pos(), QPoint(3, 4));
        // The press lands inside the legend but must not start a drag, since the owner alone
        // places it here.
        legendMouse(plot.legend(), QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton);
        QVERIFY(!plot.isLegendDragging());
    }

    // The owner may re-parent the legend; neither order of destruction
    // deletes it twice (ASan watches this run).
    void reparentedLegendDiesOnce()
    {
        {
            auto* owner = new QWidget;
            auto* plot = new ZelPlot;
            QPointer<ZelPlotLegend> legend = plot->legend();
            legend->setParent(owner);
            // The plot goes first and must delete the legend although the legend's parent is now
            // the owner. The QPointer turns null to show it, and the owner then has no such child
            // left to delete.
            delete plot;
            QVERIFY(!legend);
            delete owner;
        }
        {
            auto* owner = new QWidget;
            auto* plot = new ZelPlot;
            plot->legend()->setParent(owner);
            // Here the owner goes first and deletes the legend as its child, so the plot must
            // notice and return null from legend(). The calls after it would otherwise reach the
            // deleted legend, as would the plot's own destructor.
            delete owner;
            QVERIFY(!plot->legend());
            plot->addCurve()->setCurveTitle("no legend to refresh");
            plot->setBackGroundColor(Qt::white);
            delete plot;
        }
    }
};

QTEST_MAIN(TestPlotLegend)
#include "tst_plotlegend.moc"
