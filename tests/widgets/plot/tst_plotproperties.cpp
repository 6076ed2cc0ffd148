// ZelPlot's setters, flag coupling, curve colours, tick walk and scale
// labels, the automatic date-time format, and the degenerate settings that
// must neither divide by zero nor loop without end.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"
#include "widgets/plot/ZelPlotLegend.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QPointer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
// Three significant digits with trailing zeros dropped: 10000 becomes "1e+04" and 0.125 stays
// "0.125". The expected axis labels are compared as text, so this format has to agree with the
// plot's to the character.
QString g3(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return QString::fromLatin1(buf);
}

// Each value is computed from first and k rather than by adding step again and again, so rounding
// errors do not pile up: g3List(0, 0.125, 5) gives 0, 0.125, 0.25, 0.375, 0.5. An n of zero gives
// an empty list.
QStringList g3List(double first, double step, int n)
{
    QStringList out;
    for (int k = 0; k < n; ++k)
        out << g3(first + k * step);
    return out;
}

// One major/minor pair from the X ticks and one from the Y grid, so a row also shows that a setter
// for one pair leaves the other alone.
struct Flags {
    bool xMajT, xMinT, yMajG, yMinG;
};
Flags flagsOf(const ZelPlot& p)
{
    return {p.isXMajTickEnabled(), p.isXMinTickEnabled(), p.isYMajGridEnabled(),
            p.isYMinGridEnabled()};
}
} // namespace

using PlotAction = std::function<void(ZelPlot&)>;
// Lets addColumn and QFETCH carry a PlotAction in a QVariant. The macro specialises a Qt template,
// so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(PlotAction)

class TestPlotProperties : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        ZelPlot plot;
        QCOMPARE(plot.backGroundColor(), QColor(255, 236, 170));
        QCOMPARE(plot.framePen(), QPen(QBrush(Qt::black), 1, Qt::SolidLine));
        QCOMPARE(plot.majGridPen(), QPen(QBrush(Qt::darkGray), 1, Qt::DashLine));
        QCOMPARE(plot.legendPosition(), int(ZelPlot::SouthWest));
        QCOMPARE(plot.yScaleOrientation(), int(ZelPlot::VerticalYScale));
        QCOMPARE(plot.xScaleDateTimeFormat(), QString("auto"));
        QCOMPARE(plot.dragRectPen(), QPen(Qt::black, 0));
        QVERIFY(plot.legend() && plot.legend()->parent() == &plot);
    }

    // Swapped limits are put in order, and setting a range drops the pan and zoom of that axis
    // only.
    void rangeIsOrderedAndResetsTheView()
    {
        ZelPlot plot;
        plot.setOffset_sc(3, 4);
        plot.setRescale(2, 2);
        plot.setXScaleRange(5, 1);
        QCOMPARE(plot.xScaleMin(), 1.0);
        QCOMPARE(plot.xScaleMax(), 5.0);
        QCOMPARE(plot.xOffset_sc(), 0.0);
        QCOMPARE(plot.xRescale(), 1.0);
        // Only the X range was set, so the Y offset of 4 from above must still be there.
        QCOMPARE(plot.yOffset_sc(), 4.0);
        plot.setScaleRange(3, -3, 9, 7);
        QCOMPARE(plot.yScaleMin(), 7.0);
        QCOMPARE(plot.yScaleMax(), 9.0);
        QCOMPARE(plot.yRescale(), 1.0);
        // Invoking by name reaches a private slot that a direct call could not. The result is
        // checked because a wrong slot name or argument type only makes invokeMethod return false.
        QVERIFY(QMetaObject::invokeMethod(&plot, "setXScaleMax", Q_ARG(qreal, -8.0)));
        QCOMPARE(plot.xScaleMax(), -8.0); // the private limit setters store unchecked
    }

    // The four bool columns are the expected flags in the order of Flags. Rows that act on X alone
    // expect both Y flags on, and the other way round, so they also rest on a new plot having all
    // four on.
    void flagCoupling_data()
    {
        QTest::addColumn<PlotAction>("act");
        QTest::addColumn<bool>("xMajT");
        QTest::addColumn<bool>("xMinT");
        QTest::addColumn<bool>("yMajG");
        QTest::addColumn<bool>("yMinG");
        using F = PlotAction;
        // Major ticks go off first, so that switching the minor ones on has something to bring
        // back.
        QTest::newRow("minor tick on turns major on") << F([](ZelPlot& p) {
            p.setXMajTickEnabled(false);
            p.setXMinTickEnabled(true);
        }) << true << true << true << true;
        QTest::newRow("major tick off turns minor off")
            << F([](ZelPlot& p) { p.setXMajTickDisabled(true); }) << false << false << true << true;
        QTest::newRow("minor tick off keeps major")
            << F([](ZelPlot& p) { p.setXMinTickDisabled(true, false); }) << true << false << true
            << true;
        // The setter is the inverted form: disabled(false) means enabled. It must couple the flags
        // just as the enabling form does.
        QTest::newRow("minor grid disabled(false) turns both on") << F([](ZelPlot& p) {
            p.setYMajGridEnabled(false);
            p.setYMinGridDisabled(false);
        }) << true << true << true << true;
        QTest::newRow("major grid off turns minor off")
            << F([](ZelPlot& p) { p.setYMajGridEnabled(false, false); }) << true << true << false
            << false;
    }
    void flagCoupling()
    {
        QFETCH(PlotAction, act);
        ZelPlot plot;
        act(plot);
        const Flags f = flagsOf(plot);
        QTEST(f.xMajT, "xMajT");
        QTEST(f.xMinT, "xMinT");
        QTEST(f.yMajG, "yMajG");
        QTEST(f.yMinG, "yMinG");
    }

    // 13 named colours in turn, the 14th back to black; a reset starts over.
    void curveColours()
    {
        ZelPlot plot;
        const QStringList names = ZelPlot::defaultCurveColors();
        QCOMPARE(names.size(), 13);
        // At i = 13 the index wraps to 0, so the 14th curve is compared with the first name again.
        for (int i = 0; i < 14; ++i)
            QCOMPARE(plot.addCurve()->pen().color(), QColor(names.at(i % 13)));
        // Names resolve as colour keywords, not as Qt's enumerators.
        QCOMPARE(QColor(names.at(12)), QColor(0xa9, 0xa9, 0xa9));
        // Fourteen curves have been added, so without the reset the next one would get the second
        // colour, not black.
        plot.resetDefaultView();
        QCOMPARE(plot.addCurve()->pen().color(), QColor(Qt::black));
        QVERIFY(plot.addCurve()->pen().isCosmetic());
    }

    void removeCurveOnlyDeletesItsOwn()
    {
        ZelPlot plot, other;
        // A QPointer turns null when its object is destroyed, which is how the checks below tell a
        // deleted curve from one merely taken off the list. The curve must be gone as soon as
        // removeCurve returns; a deferred delete would fail.
        QPointer<ZelPlotCurve> mine = plot.addCurve();
        QPointer<ZelPlotCurve> foreign = other.addCurve();
        plot.removeCurve(foreign);
        QVERIFY(foreign);
        QCOMPARE(other.curves().size(), 1);
        plot.removeCurve(mine);
        QVERIFY(!mine);
        QVERIFY(plot.curves().isEmpty());
    }

    // With false a setter only stores; the one-argument form recomputes the
    // layout at once. The Y offset rebuilds the labels either way.
    void redrawNowOrLater()
    {
        ZelPlot plot;
        plot.resize(400, 300);
        // Redraws at once, so the area read next belongs to a finished layout and only the title
        // can move it.
        plot.setYScaleRange(-100, 0);
        const QRectF area = plot.plotArea();
        plot.setTitle("A title", false);
        QCOMPARE(plot.plotArea(), area);
        plot.setTitle("A title");
        QVERIFY(plot.plotArea().top() > area.top());
        const QStringList labels = plot.yScale();
        plot.setYOffset_sc(25, false);
        QVERIFY(plot.yScale() != labels);
    }

    // Spans are in milliseconds and mostly sit right on a limit: 3599999 is the last one below an
    // hour, 3600000 the first that drops the seconds. Thirty days, 2592000000, no longer fits a
    // signed 32-bit integer, hence qint64 and the LL suffix.
    void dateTimeFormat_data()
    {
        QTest::addColumn<qint64>("span");
        QTest::addColumn<QString>("format");
        QTest::newRow("negative") << qint64(-5) << "hh:mm:ss";
        QTest::newRow("59:59.999") << qint64(3599999) << "hh:mm:ss";
        QTest::newRow("one hour") << qint64(3600000) << "hh:mm";
        QTest::newRow("two days") << qint64(172800000) << "ddd dd.MM - hh:mm";
        QTest::newRow("seven days") << qint64(604800000) << "ddd dd.MM";
        QTest::newRow("thirty days") << qint64(2592000000LL) << "dd.MM.yyyy";
    }
    void dateTimeFormat()
    {
        QFETCH(qint64, span);
        QFETCH(QString, format);
        // The start is 1000 rather than 0, so the choice has to come from the difference of the
        // two times. A span of -5 gives an end of 995, before the start.
        QCOMPARE(ZelPlot::chooseDateTimeFormat(1000, 1000 + span), format);
    }

    // Labels are the start time plus the value, in local time (TZ=UTC here).
    void dateTimeLabels()
    {
        ZelPlot plot;
        plot.resize(400, 300);
        plot.setXScaleMode(ZelPlot::DateTimeScale, false);
        // Upper case on purpose: it must be taken as the automatic format too, which the check of
        // the effective format below shows.
        plot.setXScaleDateTimeFormat("AUTO", false);
        plot.setXMajTickNum(3, false);
        // 7200000 ms are two hours, so three major ticks fall at 0, 1 and 2 hours. This call
        // redraws and so picks up the settings stored with false before it.
        plot.setXScaleRange(0, 7200000);
        QCOMPARE(plot.effectiveDateTimeFormat(), QString("hh:mm"));
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(plot.startTime());
        QCOMPARE(plot.xScale(),
                 (QStringList{start.toString("hh:mm"), start.addSecs(3600).toString("hh:mm"),
                              start.addSecs(7200).toString("hh:mm")}));
        plot.setXScaleDateTimeFormat("ddd");
        QCOMPARE(plot.xScale().first(), start.toString("ddd"));
        // The comparison above would hold in another language as well, since both sides are
        // formatted by Qt; this one insists on English day names.
        QVERIFY(QStringList({"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"})
                    .contains(plot.xScale().first()));
    }

    void scaleLabels_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("majors");
        QTest::addColumn<double>("rescale");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QStringList>("x");
        // X 0..60000, 7 majors: one label per 10000.
        QTest::newRow("plain") << 0.0 << 60000.0 << 7 << 1.0 << 0.0 << g3List(0, 1e4, 7);
        // The view starts at -5000, between two steps, and the first label is the next whole step,
        // 0.
        QTest::newRow("half step pan") << 0.0 << 60000.0 << 7 << 1.0 << 5000.0 << g3List(0, 1e4, 7);
        QTest::newRow("one step pan")
            << 0.0 << 60000.0 << 7 << 1.0 << 10000.0 << g3List(-1e4, 1e4, 7);
        // The two pan directions are not mirror images: an offset of 10000 starts the labels at
        // -10000, one of -10000 starts them at 20000, with seven labels both times.
        QTest::newRow("minus one step")
            << 0.0 << 60000.0 << 7 << 1.0 << -10000.0 << g3List(2e4, 1e4, 7);
        // Zoom 0.5 shows 0 to 0.5, and five labels make four steps of 0.125.
        QTest::newRow("zoomed") << 0.0 << 1.0 << 5 << 0.5 << 0.0 << g3List(0, 0.125, 5);
        QTest::newRow("small values")
            << 0.001 << 0.002 << 3 << 1.0 << 0.0 << g3List(0.001, 0.0005, 3);
        // -0.1 + (0.3 / 3) is a rest of 1.39e-17, shown as the 0 it stands for.
        QTest::newRow("zero from a sum of steps")
            << -0.1 << 0.2 << 4 << 1.0 << 0.0 << QStringList{"-0.1", "0", "0.1", "0.2"};
        QTest::newRow("large values") << 1.0e6 << 3.0e6 << 3 << 1.0 << 0.0 << g3List(1e6, 1e6, 3);
        // Views the mapping cannot show are repaired; the labels are the
        // repaired view's, as its ticks are.
        QTest::newRow("equal limits")
            << 5.0 << 5.0 << 5 << 1.0 << 0.0 << QStringList{"4.5", "4.75", "5", "5.25", "5.5"};
        // A zoom of 0 leaves no span, so the view becomes one unit wide around the lower limit.
        QTest::newRow("zero zoom")
            << 0.0 << 1.0 << 5 << 0.0 << 0.0 << QStringList{"-0.5", "-0.25", "0", "0.25", "0.5"};
        // The limits are first widened to 4.5 .. 5.5, then the offset of 0.5 moves the view to 4
        // .. 5.
        QTest::newRow("equal limits panned")
            << 5.0 << 5.0 << 3 << 1.0 << 0.5 << QStringList{"4", "4.5", "5"};
        // The span of 2e308 is beyond the largest double, about 1.8e308. The expected ends are a
        // quarter of that largest value, which keeps the span finite.
        QTest::newRow("limits at the edge of a double")
            << -1e308 << 1e308 << 3 << 1.0 << 0.0 << QStringList{"-4.49e+307", "0", "4.49e+307"};
    }
    void scaleLabels()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, majors);
        QFETCH(double, rescale);
        QFETCH(double, offset);
        ZelPlot plot;
        plot.resize(400, 300);
        plot.setXMajTickNum(quint8(majors), false);
        plot.setXMinTickNum(1, false);
        // The range has to come before zoom and offset because setting it resets both. Only the
        // last setter redraws, when the whole view is in place.
        plot.setXScaleRange(lo, hi, false);
        plot.setXRescale(rescale, false);
        plot.setXOffset_sc(offset);
        QTEST(plot.xScale(), "x");
    }

    void yLabelsFromBottom()
    {
        ZelPlot plot;
        plot.resize(400, 300);
        plot.setYMajTickNum(11, false);
        plot.setYScaleRange(-100, 0);
        QCOMPARE(plot.yScale(), g3List(-100, 10, 11));
        // Y zoom keeps the upper limit: half of -100 .. 0 is -50 .. 0, whereas the zoomed X row
        // above keeps its lower limit.
        plot.setYRescale(0.5);
        QCOMPARE(plot.yScale(), g3List(-50, 5, 11));
        plot.setYRescale(1.0);
        plot.setYScaleRange(-3, -3); // shown as -3.5 .. -2.5
        QCOMPARE(plot.yScale(), g3List(-3.5, 0.1, 11));
    }

    void layoutFontSizes()
    {
        ZelPlot plot;
        plot.resize(400, 300);
        plot.show();
        QVERIFY2(QTest::qWaitForWindowExposed(&plot), "the plot was not shown within 5 s");
        QCOMPARE(plot.scaleFontSize(), 0.7 * 16);
        plot.resize(90, 90);
        // The window is on screen by now and its resize may arrive later through the event loop,
        // so the size is polled instead of read once.
        QTRY_COMPARE_WITH_TIMEOUT(plot.scaleFontSize(), 7.0, 5000);
    }

    // Settings a user can reach (the axis dialog's spin boxes, the mouse) that
    // have no pixel mapping or no tick step: finite mapping, bounded labels.
    void degenerateSettings_data()
    {
        QTest::addColumn<PlotAction>("act");
        using F = PlotAction;
        QTest::newRow("equal limits") << F([](ZelPlot& p) { p.setScaleRange(5, 5, -3, -3); });
        QTest::newRow("no major ticks") << F([](ZelPlot& p) {
            p.setXMajTickNum(0);
            p.setYMajTickNum(0);
        });
        // With one tick there are no intervals, so a step of span / (ticks - 1) would divide by
        // zero.
        QTest::newRow("one major tick") << F([](ZelPlot& p) {
            p.setXMajTickNum(1);
            p.setYMajTickNum(1);
        });
        QTest::newRow("zero zoom") << F([](ZelPlot& p) { p.setRescale(0, 0); });
        // At 1e300 neighbouring doubles are so far apart that an ordinary span is lost in the sum,
        // and both ends of the view would coincide.
        QTest::newRow("huge offset") << F([](ZelPlot& p) { p.setOffset_sc(1e300, -1e300); });
        QTest::newRow("infinite limit") << F([](ZelPlot& p) { p.setXScaleRange(0, qInf()); });
        QTest::newRow("limits at the edge of a double")
            << F([](ZelPlot& p) { p.setScaleRange(-1e308, 1e308, -1e308, 1e308); });
        // 1e-310 is below the smallest normal double; it is not zero, yet 1 / 1e-310 overflows to
        // infinity, so a test for zero alone does not catch it.
        QTest::newRow("denormal zoom") << F([](ZelPlot& p) { p.setRescale(1e-310, 1e-310); });
        // Doubles near 1e20 are 16384 apart, so the X span of 1e5 holds only about six of them and
        // adding a small tick step may not move the value at all. On Y, widening equal limits by
        // half a unit is lost in the same way.
        QTest::newRow("narrow view far out")
            << F([](ZelPlot& p) { p.setScaleRange(1e20, 1e20 + 1e5, -1e300, -1e300); });
        // 255 is the most a quint8 holds, and the offset keeps the ticks off the limits.
        QTest::newRow("many minors") << F([](ZelPlot& p) {
            p.setXMinTickNum(255);
            p.setXMajTickNum(255);
            p.setOffset_sc(-0.37, 0.37);
        });
    }
    void degenerateSettings()
    {
        QFETCH(PlotAction, act);
        ZelPlot plot;
        plot.resize(400, 300);
        act(plot);
        const QRectF area = plot.plotArea();
        QVERIFY(std::isfinite(plot.xToPixel(plot.xScaleMin())));
        QVERIFY(std::isfinite(plot.yToPixel(plot.yScaleMin())));
        QVERIFY(std::isfinite(plot.pixelToX(area.center().x())));
        // These lie far outside most of the views, and infinity must map to a finite pixel too.
        for (qreal v : {0.0, 1e16, -1e308, 1e308, qInf()}) {
            QVERIFY2(std::isfinite(plot.xToPixel(v)), qPrintable(QString::number(v)));
            QVERIFY2(std::isfinite(plot.yToPixel(v)), qPrintable(QString::number(v)));
        }
        QVERIFY(plot.visibleXSpan() != 0 && plot.visibleYSpan() != 0);
        // Even 0 or 1 major ticks must yield two labels; 255 is the largest count the quint8
        // setter accepts.
        QVERIFY(plot.xScale().size() >= 2 && plot.xScale().size() <= 255);
        for (const QString& label : plot.yScale())
            QVERIFY2(!label.contains("nan") && !label.contains("inf"), qPrintable(label));
        // Grabbing paints the widget, so the drawing code has to get through these settings as
        // well.
        QVERIFY(!plot.grab().isNull());
    }

    // Every slot once, with the redraw on: a plot that locked itself would
    // hang here, so a watchdog ends the run instead.
    void everySlotOnceWithoutDeadlock()
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            // The predicate covers spurious wake-ups and a done that was set before the wait
            // began. A hung main thread cannot be stopped from here, so the whole process is
            // aborted.
            if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
                std::fprintf(stderr, "plot slots hung\n");
                std::abort();
            }
        });
        ZelPlot plot;
        plot.resize(300, 200);
        plot.show();
        ZelPlotCurve* curve = plot.addCurve();
        curve->writeData(0.5, 0.5, false);
        const QMetaObject* mo = &ZelPlot::staticMetaObject;
        int invoked = 0;
        // Starting at methodOffset leaves out what QWidget and QObject declare.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod method = mo->method(i);
            if (method.methodType() != QMetaMethod::Slot || method.name() == "removeCurve")
                continue;
            invoked += invokeWithSampleArguments(&plot, method) ? 1 : 0;
        }
        plot.grab();
        {
            // done is written under the mutex the watchdog reads it with, and the block releases
            // that mutex before the notify.
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        // Joined before the comparison: a failing QCOMPARE returns from the test, and destroying a
        // thread that is still joinable terminates the program.
        watchdog.join();
        // The 2 stands for the plot's own methods that the loop skips, removeCurve among them. A
        // new signal changes that number, and a slot with a parameter type that has no sample
        // makes the counts differ.
        QCOMPARE(invoked, mo->methodCount() - mo->methodOffset() - 2);
    }

private:
    // Builds the arguments from the slot's parameter types and returns whether the call was made.
    // A type without a sample gives a warning and false, and the slot is not run.
    static bool invokeWithSampleArguments(ZelPlot* plot, const QMetaMethod& method)
    {
        bool b = true;
        quint8 u8 = 3;
        qreal r = 0.25;
        int i = 1;
        QString s = "t";
        QStringList list{"a", "b"};
        QColor color(Qt::red);
        QPen pen(Qt::blue);
        QFont font;
        // Room for six parameters, the most a slot tested here may have. Entries left empty mark
        // the end of the arguments for invoke.
        QGenericArgument args[6];
        const QList<QByteArray> types = method.parameterTypes();
        for (int k = 0; k < types.size(); ++k) {
            void* data = nullptr;
            // The lookup goes by type name and resolves aliases, so qreal arrives as Double and
            // quint8 as UChar.
            switch (QMetaType::type(types.at(k))) {
            case QMetaType::Bool:
                data = &b;
                break;
            case QMetaType::UChar:
                data = &u8;
                break;
            case QMetaType::Double:
                data = &r;
                break;
            case QMetaType::Int:
                data = &i;
                break;
            case QMetaType::QString:
                data = &s;
                break;
            case QMetaType::QStringList:
                data = &list;
                break;
            case QMetaType::QColor:
                data = &color;
                break;
            case QMetaType::QPen:
                data = &pen;
                break;
            case QMetaType::QFont:
                data = &font;
                break;
            default:
                qWarning() << "no sample for" << types.at(k);
                return false;
            }
            args[k] = QGenericArgument(types.at(k).constData(), data);
        }
        // The arguments are pointers to the locals above and to the names held in types. A direct
        // connection runs the slot before this returns, while they are still alive.
        return method.invoke(plot, Qt::DirectConnection, args[0], args[1], args[2], args[3],
                             args[4], args[5]);
    }
};

// Creates the QApplication that widgets need before running the tests.
QTEST_MAIN(TestPlotProperties)
#include "tst_plotproperties.moc"
