// The link test's graph panel: the time windows of the period buttons, the
// custom window dialog's corrections and its Cancel path.
#include "core/testutil/ModalGuard.h"
#include "link/PortManager.h"
#include "measure/CustomPeriodSelectDialog.h"
#include "measure/RSSIGraphWidget.h"
#include "measure/RSSITestWidget.h"
#include "network/MnemonicStringManager.h"
#include "network/NetworkManager.h"
#include "shell/ApplicationManager.h"
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QApplication>
#include <QDateTime>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace
{

// Members are destroyed in reverse order, so the tab goes before the managers and mnemonics whose
// pointers it was given, and the temporary directory goes last.
struct GraphFixture {
    QTemporaryDir dir;
    PortManager pm{0, true};
    NetworkManager nm{&pm};
    ApplicationManager am{&pm, &nm};
    MnemonicStringManager mnemonics{QStringLiteral("m.txt"), dir.path(), QStringLiteral("Location"),
                                    1, nullptr};
    std::unique_ptr<RSSITestWidget> tab;
    // Borrowed from the tab's graph, so it is valid only while the tab lives.
    ZelPlot* plot;
    GraphFixture()
    {
        // Set before the tab is built, so that where the platform honours this path, settings
        // opened from here on land in the temporary directory and not in the user's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("s"));
        tab = std::make_unique<RSSITestWidget>(&pm, &nm, &am, &mnemonics, nullptr);
        tab->show();
        plot = tab->graph()->plot;
    }
    // The clock in the plot's x units, milliseconds since its start time, so it compares directly
    // with xScaleMin and xScaleMax.
    qreal now() const { return qreal(QDateTime::currentMSecsSinceEpoch() - plot->startTime()); }
    // Clicks a period button; `answer` handles the custom dialog when it opens.
    void choose(int index, std::function<void(CustomPeriodSelectDialog*)> answer = {})
    {
        // Armed before the click, because the click does not return while the modal dialog is
        // open. The zero timer then fires inside the dialog's own event loop.
        if (answer)
            QTimer::singleShot(0, [answer] {
                auto* d =
                    qobject_cast<CustomPeriodSelectDialog*>(QApplication::activeModalWidget());
                // QVERIFY returns from this lambda only: a missing dialog is recorded as a
                // failure, but choose itself goes on.
                QVERIFY(d);
                answer(d);
            });
        // Built before the click so that it is already in place while the click blocks, and asked
        // once the click has returned.
        coretest::ModalGuard guard;
        tab->graph()->periodButtons[index]->click();
        QVERIFY2(!guard.fired(), "the custom period dialog was not answered");
    }
};

} // namespace

class TestGraph : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void periods_data();
    void periods();
    void customWindowStaysAndLastMinuteFollowsAgain();
    void cancelLeavesTheWindow();
    void dialogCorrections();
    void atModeHidesTheRemoteCurve();
};

void TestGraph::initTestCase()
{
    // A QSettings built without arguments takes its names from the application, so they are set
    // before the first fixture exists.
    QCoreApplication::setOrganizationName(QStringLiteral("kestrovane"));
    QCoreApplication::setApplicationName(QStringLiteral("graph-test"));
}

void TestGraph::periods_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<qreal>("span");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("last minute") << 0 << 60000.0 << 7 << 1;
    QTest::newRow("last hour") << 1 << 3600000.0 << 7 << 1;
    QTest::newRow("last 24 hours") << 2 << 86400000.0 << 7 << 3;
    QTest::newRow("last 7 days") << 3 << 604800000.0 << 8 << 1;
}

void TestGraph::periods()
{
    QFETCH(int, index);
    QFETCH(qreal, span);
    QFETCH(int, major);
    QFETCH(int, minor);
    GraphFixture f;
    // The row for button 0 starts from button 1, the others from button 0, so the click under test
    // has to change the window.
    f.choose(index == 0 ? 1 : 0); // start from another window
    const qreal before = f.now();
    f.choose(index);
    const qreal after = f.now();
    // The click reads the clock at a moment unknown here, so the right edge is held between one
    // reading before it and one after.
    QVERIFY(f.plot->xScaleMax() >= before && f.plot->xScaleMax() <= after);
    QCOMPARE(f.plot->xScaleMax() - f.plot->xScaleMin(), span);
    QCOMPARE(int(f.plot->xMajTickNum()), major);
    QCOMPARE(int(f.plot->xMinTickNum()), minor);
    QCOMPARE(f.plot->drawMode(), int(ZelPlot::SlidingWindow));
    QCOMPARE(f.plot->xScaleMode(), int(ZelPlot::DateTimeScale));
}

void TestGraph::customWindowStaysAndLastMinuteFollowsAgain()
{
    GraphFixture f;
    const QDateTime start = QDateTime::currentDateTime().addSecs(-600);
    // The window ends five minutes in the past, so one that still followed new points would
    // clearly differ.
    const QDateTime stop = start.addSecs(300);
    f.choose(4, [&](CustomPeriodSelectDialog* d) {
        // The dialog moves the other end when the two cross. Whatever this first call does to the
        // start, the next one sets it 300 s before the stop and so moves nothing.
        d->setStopDateTime(stop);
        d->setStartDateTime(start);
        d->accept();
    });
    const qreal lo = qreal(start.toMSecsSinceEpoch() - f.plot->startTime());
    const qreal hi = qreal(stop.toMSecsSinceEpoch() - f.plot->startTime());
    QVERIFY(qAbs(f.plot->xScaleMin() - lo) < 1000); // the editors keep whole seconds
    QVERIFY(qAbs(f.plot->xScaleMax() - hi) < 1000);
    QCOMPARE(int(f.plot->xMajTickNum()), 5);
    QCOMPARE(int(f.plot->xMinTickNum()), 3);
    const qreal fixedMax = f.plot->xScaleMax();
    // Lets the clock advance, so the new point is later than anything before it.
    QTest::qWait(20);
    f.tab->graph()->localCurve->writeData(-50.0);
    QCOMPARE(f.plot->xScaleMax(), fixedMax); // paused: new points do not move it

    f.choose(0);
    QTest::qWait(20);
    f.tab->graph()->localCurve->writeData(-51.0);
    QVERIFY(f.plot->xScaleMax() >= f.now() - 1000); // follows new points again
}

void TestGraph::cancelLeavesTheWindow()
{
    GraphFixture f;
    f.choose(2);
    const qreal lo = f.plot->xScaleMin(), hi = f.plot->xScaleMax();
    f.choose(4, [](CustomPeriodSelectDialog* d) { d->reject(); });
    QCOMPARE(f.plot->xScaleMin(), lo);
    QCOMPARE(f.plot->xScaleMax(), hi);
    QCOMPARE(int(f.plot->xMinTickNum()), 3);
    // After a cancel the custom button stays checked, although the window shown is still that of
    // the 24 hours button.
    QVERIFY(f.tab->graph()->periodButtons[4]->isChecked());
}

void TestGraph::dialogCorrections()
{
    CustomPeriodSelectDialog d;
    // With t at 10:00:00, the corrections below can be followed by hand. The end just set is kept,
    // and the other one moves to leave one minute between them.
    const QDateTime t(QDate(2026, 3, 15), QTime(10, 0, 0));
    d.setStopDateTime(t);
    d.setStartDateTime(t.addSecs(-300));
    QCOMPARE(d.stopDateTime(), t); // start earlier: nothing moves
    d.setStartDateTime(t);         // equal is not earlier
    QCOMPARE(d.stopDateTime(), t.addSecs(60));
    // Start 10:10 passes the stop at 10:01, so the stop becomes 10:11.
    d.setStartDateTime(t.addSecs(600)); // past the stop
    QCOMPARE(d.stopDateTime(), t.addSecs(660));
    // Stop 10:00 falls before the start at 10:10, so the start moves back to 09:59.
    d.setStopDateTime(t); // before the start
    QCOMPARE(d.startDateTime(), t.addSecs(-60));
    QCOMPARE(d.windowTitle(), QStringLiteral("Select start and stop time"));
}

void TestGraph::atModeHidesTheRemoteCurve()
{
    GraphFixture f;
    f.tab->graph()->remoteCurve->writeData(-60.0);
    // The same call hides the curve and, with false, must bring it back, so leaving the AT mode
    // needs no other step.
    f.tab->graph()->setupForAtMode(true);
    QVERIFY(!f.tab->graph()->remoteCurve->isCurveVisible());
    f.tab->graph()->setupForAtMode(false);
    QVERIFY(f.tab->graph()->remoteCurve->isCurveVisible());
}

QTEST_MAIN(TestGraph)
#include "tst_graph.moc"
