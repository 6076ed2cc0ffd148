// Bounds on what cutting a dense curve to its pixel columns may change in
// the picture: the plot of the link test (800x300, two curves of 9,999
// samples, Y -100..-20) with the whole data in view at pen widths 1 and 4,
// rendered three ways: as the plot draws it, with every sample (the plot's
// private switch that keeps it from cutting), and with each curve stroked
// as one polyline over the plot (the picture of the data itself).
// Set QV_PLOT_DIFF_DIR to a directory to get the difference images as PNG
// files (black where the pictures differ by more than 64, grey below).
#include "widgets/plot/ZelPlot.h"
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
} // namespace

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
    void wholeViewWithinBounds_data()
    {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<qreal>("penWidth");
        QTest::addColumn<int>("worstAllowed");
        // Only the plain sine at width 1 is held to every pixel; noise and
        // spikes move the anti-aliased fringe of whole columns.
        QTest::newRow("sine w1") << int(Sine) << 1.0 << 64;
        QTest::newRow("sine w4") << int(Sine) << 4.0 << 255;
        QTest::newRow("noisy w1") << int(Noisy) << 1.0 << 255;
        QTest::newRow("noisy w4") << int(Noisy) << 4.0 << 255;
        QTest::newRow("spiky w1") << int(Spiky) << 1.0 << 255;
        QTest::newRow("spiky w4") << int(Spiky) << 4.0 << 255;
    }

    void wholeViewWithinBounds()
    {
        QFETCH(int, fixture);
        QFETCH(qreal, penWidth);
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
            QVERIFY2(d.over64 <= 2500, qPrintable(QString::number(d.over64)));
            QVERIFY2(d.worst <= worstAllowed, qPrintable(QString::number(d.worst)));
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
