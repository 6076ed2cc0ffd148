// The RSSI gauge and the link reliability gauge: their setters, which bars
// light for which value, the reliability bar and the antenna blink.
#include "widgets/WarningCapture.h"
#include "widgets/ZelLinkReliabilityWidget.h"
#include "widgets/ZelRSSIWidget.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

namespace
{

// Lit bars are orange or blue, dark bars grey: the most saturated pixel in
// the lower right part of a bar (away from its white gloss) tells them apart
// whatever font the value is drawn in.
int litBars(ZelRSSIWidget& gauge)
{
    gauge.resize(280, 135);
    const QImage image = gauge.grab().toImage();
    const int w = 278, h = 133;
    const qreal originX = 0.03 * w + int(0.55 * w) + 5;
    const qreal baseY = 0.4 * h + 0.48 * h;
    const int bw = int(0.06 * w + 1);
    int lit = 0;
    for (int i = 0; i < 5; ++i) {
        const int bh = int((0.148 + 0.074 * i) * h + 1);
        const int left = int(originX + i * 0.078 * w) + 1;
        int saturation = 0;
        for (int x = left + bw / 2; x < left + bw - 2; ++x)
            for (int y = int(baseY - bh / 2); y < int(baseY) - 2; ++y)
                saturation = qMax(saturation, image.pixelColor(x, y).hsvSaturation());
        if (saturation > 150)
            ++lit;
        else if (saturation > 40)
            return -1; // neither lit nor dark: the geometry is off
    }
    return lit;
}

// Orange pixels of the lit antenna in the left (TX) or the right (RX) third
// of the gauge's picture.
int orangePixels(const QImage& image, bool leftSide)
{
    const int from = leftSide ? 0 : image.width() * 2 / 3;
    int count = 0;
    for (int x = from; x < from + image.width() / 3; ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.hsvSaturation() > 120 && c.hsvHue() >= 15 && c.hsvHue() <= 50)
                ++count;
        }
    return count;
}

// The gauge painted now, whether or not it asked for a repaint.
int orangePixels(QWidget& gauge, bool leftSide)
{
    return orangePixels(gauge.grab().toImage(), leftSide);
}

// What the screen shows of a shown gauge: only a repaint it asked for
// changes it.
int orangePixelsOnScreen(QWidget& gauge, bool leftSide)
{
    return orangePixels(gauge.screen()->grabWindow(gauge.winId()).toImage(), leftSide);
}

// The value's ink (its blue, not the lighter bars right of it) in the value
// box of an RSSI gauge of the given size: x from 0.03 w to 0.03 w + B, y from
// 0.4 h to 0.85 h. Empty when nothing is drawn there.
struct Ink {
    int boxLeft = 0;
    QRect extent;
    QVector<int> leftColumnRows;
};
Ink valueInk(ZelRSSIWidget& gauge, QSize size)
{
    gauge.resize(size);
    const QImage image = gauge.grab().toImage();
    const int w = size.width() - 2, h = size.height() - 2;
    const int B = int(int(0.55 * w) * 0.65);
    Ink ink;
    ink.boxLeft = int(0.03 * w);
    const auto inked = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.hsvSaturation() > 110 && c.hsvHue() >= 185 && c.hsvHue() <= 215;
    };
    for (int x = ink.boxLeft - 1; x <= int(0.03 * w) + B; ++x)
        for (int y = int(0.4 * h); y <= int(0.85 * h); ++y)
            if (inked(x, y))
                ink.extent |= QRect(x, y, 1, 1);
    for (int y = ink.extent.top(); y <= ink.extent.bottom(); ++y)
        if (inked(ink.extent.left(), y) || inked(ink.extent.left() + 1, y))
            ink.leftColumnRows.append(y);
    return ink;
}

} // namespace

class TestGauges : public QObject
{
    Q_OBJECT
private slots:
    void rssiSetValue_data();
    void rssiSetValue();
    void rssiRange();
    void rssiReset();
    void rssiLitBars_data();
    void rssiLitBars();
    void rssiFreshAndOutOfRangeValue();
    void tinyGaugesPaintWithoutComplaint();
    void rssiValueFitsItsBox_data();
    void rssiValueFitsItsBox();
    void countsFitTheirBoxes();
    void reliabilityRatio_data();
    void reliabilityRatio();
    void reliabilitySignalsAndReset();
    void blinkTimes_data();
    void blinkTimes();
    void antennaGoesDarkAfterBlinkTime_data();
    void antennaGoesDarkAfterBlinkTime();
};

void TestGauges::rssiSetValue_data()
{
    QTest::addColumn<qreal>("v");
    QTest::addColumn<qreal>("expected");
    QTest::addColumn<int>("emitted");
    // Range -110..-20, value -50 before the call.
    QTest::newRow("inside") << -72.5 << -72.5 << 1;
    QTest::newRow("minimum") << -110.0 << -110.0 << 1;
    QTest::newRow("maximum") << -20.0 << -20.0 << 1;
    QTest::newRow("above") << -10.0 << -50.0 << 0;
    QTest::newRow("below") << -111.0 << -50.0 << 0;
    QTest::newRow("nan") << qreal(std::nan("")) << -50.0 << 0;
    QTest::newRow("infinite") << qreal(INFINITY) << -50.0 << 0;
}

void TestGauges::rssiSetValue()
{
    QFETCH(qreal, v);
    QFETCH(qreal, expected);
    QFETCH(int, emitted);
    ZelRSSIWidget gauge;
    gauge.setRange(-110, -20);
    gauge.setValue(-50);
    QSignalSpy spy(&gauge, &ZelRSSIWidget::valueChanged);
    gauge.setValue(v);
    QCOMPARE(gauge.getValue(), expected);
    QCOMPARE(spy.count(), emitted);
    if (emitted)
        QCOMPARE(spy.at(0).at(0).toReal(), expected);
}

void TestGauges::rssiRange()
{
    ZelRSSIWidget gauge;
    gauge.setRange(5, 5);
    gauge.setRange(9.0, 3.0);
    QCOMPARE(gauge.getMinimum(), 0.0);
    QCOMPARE(gauge.getMaximum(), 100.0);
    gauge.setMinimum(200);
    QCOMPARE(gauge.getMinimum(), 200.0);
    QCOMPARE(gauge.getMaximum(), 200.0);
    gauge.setMaximum(-5.5);
    QCOMPARE(gauge.getMinimum(), -5.5);
    QCOMPARE(gauge.getMaximum(), -5.5);
    gauge.setRange(-110, -20);
    QCOMPARE(gauge.getMinimum(), -110.0);
    QCOMPARE(gauge.getMaximum(), -20.0);
    QCOMPARE(gauge.getValue(), 0.0); // a range change does not move the value
}

void TestGauges::rssiReset()
{
    ZelRSSIWidget gauge;
    gauge.setRange(-110, -20);
    QSignalSpy spy(&gauge, &ZelRSSIWidget::valueChanged);
    gauge.reset();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toReal(), -110.0);
    gauge.reset(); // already at the minimum: still announced
    QCOMPARE(spy.count(), 2);
}

void TestGauges::rssiLitBars_data()
{
    QTest::addColumn<qreal>("value");
    QTest::addColumn<int>("lit");
    // Thresholds on -110..-20: -101, -83, -65, -47, -29.
    QTest::newRow("-110") << -110.0 << 0;
    QTest::newRow("-101.5") << -101.5 << 0;
    QTest::newRow("-101") << -101.0 << 1;
    QTest::newRow("-83.5") << -83.5 << 1;
    QTest::newRow("-83") << -83.0 << 2;
    QTest::newRow("-65.5") << -65.5 << 2;
    QTest::newRow("-65") << -65.0 << 3;
    QTest::newRow("-47.5") << -47.5 << 3;
    QTest::newRow("-47") << -47.0 << 4;
    QTest::newRow("-29.5") << -29.5 << 4;
    QTest::newRow("-29") << -29.0 << 5;
    QTest::newRow("-20") << -20.0 << 5;
}

void TestGauges::rssiLitBars()
{
    QFETCH(qreal, value);
    QFETCH(int, lit);
    ZelRSSIWidget gauge;
    gauge.setRange(-110, -20);
    gauge.setValue(value);
    QCOMPARE(litBars(gauge), lit);
}

void TestGauges::rssiFreshAndOutOfRangeValue()
{
    ZelRSSIWidget gauge;
    QCOMPARE(gauge.getTitle(), QString("Title"));
    QCOMPARE(gauge.getUnit(), QString("u"));
    QCOMPARE(litBars(gauge), 0);
    // The value 0 stays while the range moves below it: all bars lit until
    // a reset brings it into range.
    gauge.setMinimum(-110);
    gauge.setMaximum(-20);
    QCOMPARE(litBars(gauge), 5);
    gauge.reset();
    QCOMPARE(litBars(gauge), 0);
}

void TestGauges::tinyGaugesPaintWithoutComplaint()
{
    const WarningCapture capture;
    for (const QSize size : {QSize(1, 1), QSize(2, 60), QSize(60, 2), QSize(3, 3)}) {
        ZelRSSIWidget rssi;
        ZelLinkReliabilityWidget reliability;
        rssi.resize(size);
        reliability.resize(size);
        rssi.grab();
        reliability.grab();
    }
    QVERIFY2(capture.warnings().isEmpty(), qPrintable(capture.warnings().join('\n')));
}

// A negative value keeps its minus sign at every size the window gives the
// gauge: the text is not cut at its box's left edge (where a cut minus would
// leave ink), and its leftmost ink is a short bar at mid height, the minus,
// not the full height of a digit.
void TestGauges::rssiValueFitsItsBox_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("value");
    for (const QSize size : {QSize(280, 135), QSize(200, 100), QSize(160, 135), QSize(420, 135),
                             QSize(280, 300), QSize(140, 220), QSize(700, 110)}) {
        const QString name = QString("%1x%2 ").arg(size.width()).arg(size.height());
        QTest::newRow(qPrintable(name + "-110")) << size << -110.0;
        QTest::newRow(qPrintable(name + "-101.5")) << size << -101.5;
    }
}

void TestGauges::rssiValueFitsItsBox()
{
    QFETCH(QSize, size);
    QFETCH(double, value);
    ZelRSSIWidget gauge;
    gauge.setRange(-110, -20);
    gauge.setUnit("dBm");
    gauge.setValue(value);
    const Ink ink = valueInk(gauge, size);
    QVERIFY(!ink.extent.isEmpty());
    QVERIFY2(
        ink.extent.left() > ink.boxLeft,
        qPrintable(QString("ink from %1, box from %2").arg(ink.extent.left()).arg(ink.boxLeft)));
    const int quarter = ink.extent.height() / 4;
    QVERIFY(!ink.leftColumnRows.isEmpty());
    QVERIFY2(ink.leftColumnRows.first() > ink.extent.top() + quarter &&
                 ink.leftColumnRows.last() < ink.extent.bottom() - quarter,
             qPrintable(QString("left ink rows %1..%2 of %3..%4")
                            .arg(ink.leftColumnRows.first())
                            .arg(ink.leftColumnRows.last())
                            .arg(ink.extent.top())
                            .arg(ink.extent.bottom())));
}

// Counts of many digits shrink into their boxes beside the bar: a change
// of the first or the last digit shows, which a count cut to its middle
// digits by its box would hide.
void TestGauges::countsFitTheirBoxes()
{
    ZelLinkReliabilityWidget gauge;
    gauge.resize(160, 135);
    gauge.grab(); // places the bar
    const QRect bar = gauge.findChild<QProgressBar*>()->geometry();
    QVERIFY(bar.x() > 40);
    const int h = 133;
    const QRect left(0, int(h - 0.35 * h), bar.x() - 4, int(0.33 * h));
    const QRect right(bar.right() + 5, left.y(), gauge.width() - bar.right() - 5, left.height());
    const auto counts = [&](int sent, int received, const QRect& box) {
        gauge.setSentNumber(sent);
        gauge.setReceivedNumber(received);
        return gauge.grab().toImage().copy(box);
    };
    const QImage sent = counts(123456789, 7, left);
    QVERIFY(sent != counts(923456789, 7, left));
    QVERIFY(sent != counts(123456780, 7, left));
    const QImage received = counts(7, 123456789, right);
    QVERIFY(received != counts(7, 823456789, right));
    QVERIFY(received != counts(7, 123456781, right));
}

void TestGauges::reliabilityRatio_data()
{
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("bar");
    // The bar stands at 40 before each row.
    QTest::newRow("one sent") << 0 << 1 << 40;
    QTest::newRow("4 of 5") << 4 << 5 << 100;
    QTest::newRow("2 of 5") << 2 << 5 << 50;
    QTest::newRow("above 100 ignored") << 5 << 5 << 40;
    QTest::newRow("large counts") << 30000000 << 30000001 << 100;
    QTest::newRow("large, half") << 500000000 << 1000000001 << 50;
}

void TestGauges::reliabilityRatio()
{
    QFETCH(int, received);
    QFETCH(int, sent);
    QFETCH(int, bar);
    ZelLinkReliabilityWidget gauge;
    auto* progress = gauge.findChild<QProgressBar*>();
    QVERIFY(progress);
    QCOMPARE(progress->orientation(), Qt::Vertical);
    gauge.setReceivedNumber(2);
    gauge.setSentNumber(6);
    QCOMPARE(progress->value(), 40);
    gauge.setReceivedNumber(received);
    QCOMPARE(progress->value(), 40); // a received count alone does not move it
    gauge.setSentNumber(sent);
    QCOMPARE(progress->value(), bar);
    // The same rule over totals given apart from the shown counts.
    gauge.setReceivedNumber(2);
    gauge.setSentNumber(6);
    QCOMPARE(progress->value(), 40);
    gauge.setTotals(qulonglong(sent), qulonglong(received));
    QCOMPARE(progress->value(), bar);
}

void TestGauges::reliabilitySignalsAndReset()
{
    ZelLinkReliabilityWidget gauge;
    QSignalSpy sent(&gauge, &ZelLinkReliabilityWidget::sentChanged);
    QSignalSpy received(&gauge, &ZelLinkReliabilityWidget::receivedChanged);
    QSignalSpy cleared(&gauge, &ZelLinkReliabilityWidget::statsCleared);
    gauge.reset();
    QCOMPARE(cleared.count(), 1); // even with the counts at 0
    gauge.setReceivedNumber(3);
    gauge.setSentNumber(4);
    QCOMPARE(sent.takeFirst().at(0).toInt(), 4);
    QCOMPARE(received.takeFirst().at(0).toInt(), 3);
    auto* progress = gauge.findChild<QProgressBar*>();
    QCOMPARE(progress->value(), 100);
    gauge.reset();
    QCOMPARE(progress->value(), 0);
    QCOMPARE(cleared.count(), 2);
    gauge.setSentNumber(3); // counts start again from 0 received
    QCOMPARE(progress->value(), 0);
}

void TestGauges::blinkTimes_data()
{
    QTest::addColumn<bool>("doubled");
    QTest::addColumn<int>("msec");
    QTest::addColumn<int>("blink");
    QTest::newRow("double 150") << true << 150 << 100;
    QTest::newRow("double 300") << true << 300 << 150;
    QTest::newRow("double 600") << true << 600 << 300;
    QTest::newRow("double 1000") << true << 1000 << 500;
    QTest::newRow("double 5000") << true << 5000 << 500;
    QTest::newRow("double negative") << true << -40 << 100;
    QTest::newRow("plain 50") << false << 50 << 50;
    QTest::newRow("plain 5000") << false << 5000 << 5000;
}

void TestGauges::blinkTimes()
{
    QFETCH(bool, doubled);
    QFETCH(int, msec);
    QFETCH(int, blink);
    ZelLinkReliabilityWidget gauge;
    QCOMPARE(gauge.getBlinkTime(), 200);
    if (doubled)
        gauge.setDoubleBlinkTime(msec);
    else
        gauge.setBlinkTime(msec);
    QCOMPARE(gauge.getBlinkTime(), blink);
}

// An antenna lit by a count goes dark on screen once the blink time has
// passed, not before (a coarse timer may fire 5 % early). A blink time below
// 0 (stored as given) blinks for no time at all: the antenna still goes dark
// instead of staying lit for good.
void TestGauges::antennaGoesDarkAfterBlinkTime_data()
{
    QTest::addColumn<int>("blink");
    QTest::newRow("400 ms") << 400;
    QTest::newRow("negative") << -50;
}

void TestGauges::antennaGoesDarkAfterBlinkTime()
{
    QFETCH(int, blink);
    ZelLinkReliabilityWidget gauge;
    gauge.resize(280, 135);
    gauge.show();
    QVERIFY2(QTest::qWaitForWindowExposed(&gauge), "the gauge was not shown within 5 s");
    QCOMPARE(orangePixels(gauge, true), 0);
    QCOMPARE(orangePixels(gauge, false), 0);
    gauge.setBlinkTime(blink);
    QCOMPARE(gauge.getBlinkTime(), blink);
    const int earliest = std::max(0, blink * 95 / 100);
    for (const bool tx : {true, false}) {
        QElapsedTimer lit;
        lit.start();
        tx ? gauge.setSentNumber(1) : gauge.setReceivedNumber(1);
        QVERIFY2(orangePixels(gauge, tx) > 20, tx ? "TX not lit" : "RX not lit");
        QCOMPARE(orangePixels(gauge, !tx), 0);
        // Lit on screen first, unless the blink time has passed already
        // (a busy machine, or a blink of no time at all).
        QTRY_VERIFY2_WITH_TIMEOUT(orangePixelsOnScreen(gauge, tx) > 20 || lit.elapsed() >= earliest,
                                  "the lit antenna was not shown within 5 s", 5000);
        const auto shownOrDrawn = [&] {
            return orangePixelsOnScreen(gauge, tx) + orangePixels(gauge, tx);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(shownOrDrawn() == 0,
                                  qPrintable(QString("%1 antenna still lit %2 ms after its count, "
                                                     "the blink time is %3 ms")
                                                 .arg(tx ? "TX" : "RX")
                                                 .arg(lit.elapsed())
                                                 .arg(blink)),
                                  5000 + std::max(0, blink));
        QVERIFY2(lit.elapsed() >= earliest,
                 qPrintable(QString("%1 dark after %2 ms, the blink time is %3 ms")
                                .arg(tx ? "TX" : "RX")
                                .arg(lit.elapsed())
                                .arg(blink)));
    }
}

QTEST_MAIN(TestGauges)
#include "tst_gauges.moc"
