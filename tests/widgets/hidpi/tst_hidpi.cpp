// The custom-painted widgets on a screen of twice the density: what they
// draw through their cached images must be as sharp as what they draw
// directly, not a doubled picture of the normal density.
#include "widgets/ZelLed.h"
#include "widgets/ZelLinkReliabilityWidget.h"
#include "widgets/ZelRSSIWidget.h"
#include "widgets/ZelTranslucentLed.h"
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"
#include "widgets/plot/ZelPlotLegend.h"

#include <QApplication>
#include <QtTest>

namespace
{
// A picture drawn at the normal density and doubled is either blocky (every
// aligned 2 x 2 block of device pixels in one colour) or, drawn smoothly,
// soft: neighbouring device pixels differ by half the picture's contrast at
// most. Text drawn at the device's density has both detail within blocks and
// steps of nearly its full contrast at its strokes.
struct Sharpness {
    int detailedBlocks = 0;
    int steepestStep = 0;
    int contrast = 0;
    bool sharp() const { return detailedBlocks > 20 && 3 * steepestStep > 2 * contrast; }
    QString text() const
    {
        return QString("%1 detailed blocks, steepest step %2 of %3")
            .arg(detailedBlocks)
            .arg(steepestStep)
            .arg(contrast);
    }
};
Sharpness sharpness(const QImage& image, const QRect& logical)
{
    const QRect device = QRect(logical.topLeft() * 2, logical.size() * 2).intersected(image.rect());
    Sharpness s;
    for (int y = device.top() & ~1; y + 1 <= device.bottom(); y += 2)
        for (int x = device.left() & ~1; x + 1 <= device.right(); x += 2) {
            const QRgb c = image.pixel(x, y);
            if (image.pixel(x + 1, y) != c || image.pixel(x, y + 1) != c ||
                image.pixel(x + 1, y + 1) != c)
                ++s.detailedBlocks;
        }
    int darkest = 255, lightest = 0;
    for (int y = device.top(); y <= device.bottom(); ++y)
        for (int x = device.left(); x <= device.right(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            darkest = std::min(darkest, grey);
            lightest = std::max(lightest, grey);
            if (x < device.right())
                s.steepestStep =
                    std::max(s.steepestStep, std::abs(grey - qGray(image.pixel(x + 1, y))));
        }
    s.contrast = lightest - darkest;
    return s;
}

const char* const notShown = "not shown within 5 s, or not at twice the density";

// The widget's picture at the screen's density; null when it was not shown.
QImage shown(QWidget& widget, QSize size)
{
    widget.resize(size);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        return QImage();
    const QPixmap pixmap = widget.grab();
    if (pixmap.devicePixelRatio() != 2.0)
        return QImage();
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

class TestHighDensity : public QObject
{
    Q_OBJECT
private slots:
    void screenIsDoubleDensity()
    {
        QWidget w;
        w.show();
        QVERIFY2(QTest::qWaitForWindowExposed(&w), "the widget was not shown within 5 s");
        QCOMPARE(w.devicePixelRatioF(), 2.0);
    }

    // The title and the axis label come from the plot's cached background,
    // the legend's titles from the legend's cached image.
    void plotBackgroundAndLegendAreSharp()
    {
        ZelPlot plot;
        plot.setTitle("Link quality");
        plot.setXLabel("Time of day");
        plot.setYLabel("RSSI");
        ZelPlotCurve* curve = plot.addCurve();
        curve->setCurveTitle("Local RSSI");
        const QImage image = shown(plot, QSize(500, 320));
        QVERIFY2(!image.isNull(), notShown);
        const QRect area = plot.plotArea().toRect();
        const QRect titleBand(area.left(), 0, area.width(), area.top());
        const QRect xLabelBand(area.left(), plot.height() - 25, area.width(), 25);
        const QRect yLabelBand(0, area.top(), 15, area.height());
        const QRect legend = plot.legend()->geometry();
        QVERIFY(!legend.isEmpty());
        for (const QRect& band : {titleBand, xLabelBand, yLabelBand, legend}) {
            const Sharpness s = sharpness(image, band);
            QVERIFY2(s.sharp(), qPrintable(s.text()));
        }
    }

    // Drawn directly: sharp whatever the caches do; the same measure for
    // the gauges' texts. The LED has no text: its steepest step is at its
    // rim, 98 of a contrast of 189 drawn at the device's density; drawn at
    // the normal density and doubled smoothly it is 58 of 188, doubled
    // plainly it has no detailed block.
    void gaugesAndLedAreSharp()
    {
        ZelRSSIWidget rssi;
        rssi.setRange(-110, -20);
        rssi.setValue(-72);
        QImage image = shown(rssi, QSize(280, 135));
        QVERIFY2(!image.isNull(), notShown);
        Sharpness s = sharpness(image, QRect(0, 40, 150, 80));
        QVERIFY2(s.sharp(), qPrintable("RSSI gauge: " + s.text()));
        ZelLinkReliabilityWidget reliability;
        reliability.setSentNumber(12);
        image = shown(reliability, QSize(280, 135));
        QVERIFY2(!image.isNull(), notShown);
        s = sharpness(image, QRect(0, 80, 100, 50));
        QVERIFY2(s.sharp(), qPrintable("link reliability gauge: " + s.text()));
        ZelLed led;
        led.setOn();
        image = shown(led, QSize(60, 60));
        QVERIFY2(!image.isNull(), notShown);
        s = sharpness(image, QRect(0, 0, 60, 60));
        QVERIFY2(s.detailedBlocks > 20 && 5 * s.steepestStep > 2 * s.contrast,
                 qPrintable("LED: " + s.text()));
    }

    // The raster LED draws its pictures at twice their size from pictures
    // of twice the size: its glow and its lamp are not doubled pixels.
    void translucentLedIsSharp()
    {
        ZelTranslucentLed led;
        led.setShape(LedColibri);
        led.setOnColor(LedOrange);
        led.setOn();
        const QImage image = shown(led, QSize(82, 82));
        QVERIFY2(!image.isNull(), notShown);
        const Sharpness s = sharpness(image, QRect(0, 0, 82, 82));
        QVERIFY2(s.detailedBlocks > 82 * 82 / 8, qPrintable(s.text()));
    }
};

// The density is the screen's: set before the application object exists.
int main(int argc, char** argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    TestHighDensity test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
