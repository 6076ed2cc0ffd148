// The LED widgets rendered to images: which picture, glow and veil each
// state shows.
#include "widgets/WarningCapture.h"
#include "widgets/ZelLed.h"
#include "widgets/ZelTranslucentLed.h"

#include <QImage>
#include <QtTest>

namespace
{

// The widget painted alone on a transparent image (no window background).
QImage render(QWidget& led, int size = 82)
{
    led.resize(size, size);
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    led.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool blank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

// Hue of an opaque, saturated pixel; -1 for grey or transparent ones.
int hueAt(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    if (c.alpha() < 200 || c.hsvSaturation() < 80)
        return -1;
    return c.hsvHue();
}

bool isRed(int hue)
{
    return hue >= 0 && (hue < 15 || hue > 345);
}

// Only the veil: every pixel the mask colour at the veil's opacity.
bool veilOnly(const QImage& image, QColor mask, qreal opacity)
{
    const int alpha = qRound(255 * opacity);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.alpha() - alpha) > 2 || qAbs(c.red() - mask.red()) > 3 ||
                qAbs(c.green() - mask.green()) > 3 || qAbs(c.blue() - mask.blue()) > 3)
                return false;
        }
    return true;
}

} // namespace

class TestLeds : public QObject
{
    Q_OBJECT
private slots:
    void ledOffOnToggle();
    void ledWithoutPicture_data();
    void ledWithoutPicture();
    void translucentColibriGlowsWhileOn();
    void translucentVectorShapesShowTheVeilAlone_data();
    void translucentVectorShapesShowTheVeilAlone();
    void sizeHints();
};

void TestLeds::ledOffOnToggle()
{
    ZelLed led;
    QVERIFY(!led.isOn());
    const QImage off = render(led, 116);
    QCOMPARE(hueAt(off, 58, 70), -1); // grey
    QVERIFY(qAlpha(off.pixel(58, 70)) > 200);
    QCOMPARE(qAlpha(off.pixel(1, 1)), 0); // outside the round lamp

    led.setOn();
    QVERIFY(isRed(hueAt(render(led, 116), 58, 70)));

    led.toggleStatus();
    led.toggleStatus();
    QVERIFY(led.isOn());
    led.setOff();
    QCOMPARE(render(led, 116), off);

    led.setShape(LedOldCircle);
    led.setOffColor(LedGreen);
    const int hue = hueAt(render(led, 140), 70, 80);
    QVERIFY2(hue > 90 && hue < 150, qPrintable(QString::number(hue)));
}

void TestLeds::ledWithoutPicture_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("color");
    QTest::newRow("colibri is raster") << int(LedColibri) << int(LedRed);
    QTest::newRow("no blue circle") << int(LedCircle) << int(LedBlue);
    QTest::newRow("shape out of range") << 7 << int(LedRed);
    QTest::newRow("negative shape") << -1 << int(LedRed);
    QTest::newRow("colour out of range") << int(LedCircle) << 9;
}

// Nothing drawn, and nothing complained about: a raster picture is not
// handed to the vector renderer, whose parser would warn at every paint.
void TestLeds::ledWithoutPicture()
{
    QFETCH(int, shape);
    QFETCH(int, color);
    const WarningCapture capture;
    ZelLed led;
    led.setShape(LedShape(shape));
    led.setOnColor(LedColor(color));
    led.setOn();
    const QImage image = render(led);
    QVERIFY(blank(image));
    QVERIFY2(capture.warnings().isEmpty(), qPrintable(capture.warnings().join('\n')));
}

void TestLeds::translucentColibriGlowsWhileOn()
{
    ZelTranslucentLed led;
    led.setShape(LedColibri);
    led.setOnColor(LedOrange);
    led.setOn();
    const QImage on = render(led);
    // The lamp in the middle, orange under the light veil.
    const int hue = hueAt(on, 41, 48);
    QVERIFY2(hue >= 20 && hue <= 45, qPrintable(QString::number(hue)));
    // The glow reaches beyond the lamp's housing, where only the veil lies
    // while the LED is off.
    const QColor glow = on.pixelColor(9, 41);
    QVERIFY(glow.alpha() > 100);
    QVERIFY(glow.hsvSaturation() > 60);

    led.setOff();
    const QImage off = render(led);
    QCOMPARE(hueAt(off, 41, 48), -1); // grey lamp
    QVERIFY(qAlpha(off.pixel(41, 48)) > 200);
    const QColor veil = off.pixelColor(9, 41);
    QCOMPARE(veil.alpha(), 51); // "#eeeeee" at 0.2, nothing under it
    QVERIFY(qAbs(veil.red() - 0xee) <= 4);

    led.setMaskColor(QColor("#000080"));
    led.setOpacity(0.5);
    const QColor darker = render(led).pixelColor(9, 41);
    QVERIFY(qAbs(darker.alpha() - 128) <= 1);
    QVERIFY(darker.blue() > 100 && darker.red() < 10);
}

void TestLeds::translucentVectorShapesShowTheVeilAlone_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("color");
    QTest::newRow("circle red") << int(LedCircle) << int(LedRed);
    QTest::newRow("oldcircle green") << int(LedOldCircle) << int(LedGreen);
    QTest::newRow("circle blue (no picture)") << int(LedCircle) << int(LedBlue);
    QTest::newRow("shape out of range") << 5 << int(LedRed);
}

void TestLeds::translucentVectorShapesShowTheVeilAlone()
{
    QFETCH(int, shape);
    QFETCH(int, color);
    ZelTranslucentLed led;
    led.setShape(LedShape(shape));
    led.setOnColor(LedColor(color));
    led.setOn();
    QVERIFY(veilOnly(render(led), QColor("#eeeeee"), 0.2));
}

void TestLeds::sizeHints()
{
    ZelLed led;
    QCOMPARE(led.sizeHint(), QSize(40, 40));
    QCOMPARE(led.minimumSizeHint(), QSize(40, 40));
    QCOMPARE(led.heightForWidth(73), 73);
}

QTEST_MAIN(TestLeds)
#include "tst_leds.moc"
