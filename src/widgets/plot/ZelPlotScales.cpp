// Visible ranges, tick steps, layout bands and the precomputed tick, grid
// and label geometry of ZelPlot.
#include "widgets/plot/ZelPlot.h"

#include "widgets/plot/ZelPlotLegend.h"

#include <QDateTime>
#include <QFontMetricsF>

#include <cmath>
#include <limits>

namespace
{
// Fewer than two major ticks give no step: the plot then draws two, one at
// each edge.
int majorCount(quint8 n)
{
    return n < 2 ? 2 : n;
}

// Limits beyond this are brought in: the span of a view within it, and the
// pixel offset of its mapping, stay finite.
const qreal farLimit = std::numeric_limits<qreal>::max() / 4;

// A view the pixel mapping cannot resolve is repaired: a non-finite minimum
// becomes 0, finite limits past farLimit are brought in to it, and a view of
// no extent (equal limits, a zoom factor of 0), an infinite one, or one too
// narrow to tell its edges apart (a zoom factor of 1e-310) is shown as one
// unit around its minimum. Gives the span; returns whether the view changed.
bool repairRange(qreal& min, qreal max, qreal& span)
{
    const auto bounded = [](qreal v) { return std::max(-farLimit, std::min(farLimit, v)); };
    span = max - min;
    bool repaired = false;
    if (!std::isfinite(min)) {
        min = 0;
        repaired = true;
    } else if (std::isfinite(max) && (std::fabs(min) > farLimit || std::fabs(max) > farLimit)) {
        min = bounded(min);
        span = bounded(max) - min;
        repaired = true;
    }
    if (!std::isfinite(span) || !(std::fabs(span) >= std::max(1e-290, std::fabs(min) * 1e-15))) {
        min -= 0.5;
        span = 1.0;
        repaired = true;
    }
    return repaired;
}

QString numberLabel(qreal v, qreal step)
{
    if (std::fabs(v) < std::fabs(step) * 1e-9)
        v = 0; // the rest of a sum of steps, not a value of its own
    return QString::number(v, 'g', 3);
}

// Whole major steps of the offset: the label under the k-th major tick from
// the low edge is the one of the k - shift-th tick of the unpanned view.
qreal labelShift(qreal offset, qreal majStep)
{
    const qreal m = std::trunc(offset / majStep);
    if (!std::isfinite(m))
        return 0;
    return m - (offset < 0 ? 1 : 0);
}

struct Decomposition {
    qreal majorSteps = 0;
    int minorSteps = 0;
    qreal phase = 0;
    bool onMajor = false; // offset not negative and a whole number of major steps
};

// The pan offset taken apart into whole major steps, whole minor steps and
// a rest in pixels. The counts stay within one major step whatever the
// offset, so the tick walks that use them are bounded.
Decomposition decompose(qreal offset, qreal majStep, qreal minStep, int majNum, int minNum,
                        qreal pxPerUnit, qreal minStepPx)
{
    Decomposition d;
    if (!std::isfinite(offset) || majStep == 0 || minStep == 0 || !std::isfinite(offset / majStep))
        return d;
    d.majorSteps = std::trunc(offset / majStep);
    const qreal r = offset - d.majorSteps * majStep;
    qreal minor = std::trunc(r / minStep);
    minor = std::max(qreal(-minNum), std::min(qreal(minNum), minor));
    d.minorSteps = int(minor);
    const qreal rest2 = r - d.minorSteps * minStep;
    d.phase = rest2 * pxPerUnit;
    if (offset < 0) {
        d.majorSteps += majNum;
        d.minorSteps += minNum;
        d.phase += minStepPx;
    }
    d.onMajor = offset >= 0 && r == 0;
    return d;
}

// One axis's walk of majors and minors from its low edge. major(d) and
// minor(d) receive the distance from the edge in pixels.
template <typename Major, typename Minor>
void walkTicks(const Decomposition& dec, int majNum, int minNum, qreal minStepPx, Major major,
               Minor minor)
{
    qreal d = dec.phase;
    for (int i = 0; i < dec.minorSteps; ++i) {
        minor(d);
        d += minStepPx;
    }
    for (int m = 0; m < majNum - 2; ++m) {
        major(d);
        for (int i = 0; i < minNum; ++i) {
            d += minStepPx;
            minor(d);
        }
        d += minStepPx;
    }
    major(d);
    for (int i = 0; i < minNum - dec.minorSteps; ++i) {
        d += minStepPx;
        minor(d);
    }
    if (dec.onMajor) {
        d += minStepPx;
        major(d);
    }
}
} // namespace

qint64 ZelPlot::toMilliseconds(double value)
{
    const double limit = 4.0e18;
    if (!std::isfinite(value))
        return 0;
    return qint64(std::max(-limit, std::min(limit, value)));
}

// A value mapped far off the widget (a sample of 1e16, an infinite one) is
// held at a finite pixel ten million pixels out, where the raster engine
// still draws: a line toward it keeps its visible part to within a fraction
// of a pixel, and the rest of its curve is drawn. A value with no place at
// all (NaN) goes to the far low end.
qreal ZelPlot::toPixel(qreal value, qreal pixelScale, qreal pixelOffset)
{
    const qreal farPixel = 1e7;
    const qreal px = value * pixelScale + pixelOffset;
    if (!(px > -farPixel))
        return -farPixel;
    return std::min(px, farPixel);
}

QString ZelPlot::chooseDateTimeFormat(qint64 from, qint64 to)
{
    const qint64 span = to - from;
    if (span < 3600000LL)
        return QStringLiteral("hh:mm:ss");
    if (span < 172800000LL)
        return QStringLiteral("hh:mm");
    if (span < 604800000LL)
        return QStringLiteral("ddd dd.MM - hh:mm");
    if (span < 2592000000LL)
        return QStringLiteral("ddd dd.MM");
    return QStringLiteral("dd.MM.yyyy");
}

void ZelPlot::updateScales()
{
    const qreal xBase = p.xScaleMin * p.xRescale, yBase = p.yScaleMin * p.yRescale;
    qreal xMin = xBase - p.xOffset, xSpan = 0;
    qreal yMin = yBase - p.yOffset, ySpan = 0;
    // The labels count from the low edge of the view that is shown.
    const qreal xLabelBase =
        repairRange(xMin, p.xScaleMax * p.xRescale - p.xOffset, xSpan) ? xMin + p.xOffset : xBase;
    const qreal yLabelBase =
        repairRange(yMin, p.yScaleMax * p.yRescale - p.yOffset, ySpan) ? yMin + p.yOffset : yBase;
    const bool automatic = p.xScaleDateTimeFormat.toLower() == QLatin1String("auto");
    const QString format = p.xScaleMode == DateTimeScale && automatic
                               ? chooseDateTimeFormat(ZelPlot::toMilliseconds(xMin),
                                                      ZelPlot::toMilliseconds(xMin + xSpan))
                               : p.xScaleDateTimeFormat;
    {
        QWriteLocker locker(&scaleLock);
        s.xMin = xMin;
        s.xSpan = xSpan;
        s.yMin = yMin;
        s.ySpan = ySpan;
        s.xLabelBase = xLabelBase;
        s.yLabelBase = yLabelBase;
        s.xMajStep = xSpan / (majorCount(p.xMajTickNum) - 1);
        s.xMinStep = s.xMajStep / (p.xMinTickNum + 1);
        s.yMajStep = ySpan / (majorCount(p.yMajTickNum) - 1);
        s.yMinStep = s.yMajStep / (p.yMinTickNum + 1);
        s.dateTimeFormat = format;
    }
    buildScaleLabels();
}

QFont ZelPlot::fontAt(qreal pointSize) const
{
    QFont f = plotFont();
    f.setPointSizeF(pointSize > 0 ? pointSize : 1.0);
    return f;
}

namespace
{
qreal textHeight(const QFont& font, const QString& text)
{
    return QFontMetricsF(font).boundingRect(text).height();
}
} // namespace

void ZelPlot::computeLayout()
{
    const int w = width();
    const int h = height();
    const qreal longSide = std::max(w, h);
    Layout n;
    n.baseFontSize = std::max(10, std::min(w, h) / 18);
    n.titleFontSize = 1.3 * n.baseFontSize;
    const qreal scaleSize = 0.7 * n.baseFontSize;
    const QFont scaleFont = fontAt(scaleSize);
    const QFont baseFont = fontAt(n.baseFontSize);
    const QStringList xTexts = xScale();
    const QStringList yTexts = yScale();

    n.topMargin = isTitleEnabled() ? 2 * textHeight(fontAt(n.titleFontSize), title()) : 0;
    n.xTickLength = p.xMajTick ? 0.02 * longSide : 0;
    n.xScaleHeight =
        p.xScaleEnabled && !xTexts.isEmpty() ? textHeight(scaleFont, xTexts.first()) / 0.9 : 0;
    n.xLabelHeight = p.xLabelEnabled ? textHeight(baseFont, p.xLabel) / 0.7 : 0;
    n.yLabelWidth = p.yLabelEnabled ? textHeight(baseFont, p.yLabel) / 0.7 : 0;
    if (p.yScaleEnabled && !yTexts.isEmpty()) {
        n.yScaleWidth =
            (p.orientation == HorizontalYScale
                 ? QFontMetricsF(scaleFont).boundingRect(QStringLiteral("0.00e+00")).width()
                 : textHeight(scaleFont, yTexts.first())) /
            0.9;
    }
    n.yTickLength = p.yMajTick ? 0.02 * longSide : 0;
    if (p.rightBorder) {
        n.rightMargin = n.yScaleWidth + n.yLabelWidth + n.yTickLength;
        if (p.orientation == HorizontalYScale)
            n.rightMargin /= 2;
    }
    if (n.topMargin == 0)
        n.topMargin = 0.5 * n.rightMargin;
    const qreal plotH =
        std::max(0.0, h - n.topMargin - n.xTickLength - n.xScaleHeight - n.xLabelHeight);
    const qreal plotW =
        std::max(0.0, w - n.yLabelWidth - n.yScaleWidth - n.yTickLength - n.rightMargin);
    n.plotArea = QRectF(n.yLabelWidth + n.yScaleWidth + n.yTickLength, n.topMargin, plotW, plotH);
    n.majTickLength = 0.9 * std::max(n.xTickLength, n.yTickLength);
    n.minTickLength = 0.45 * std::max(n.xTickLength, n.yTickLength);
    n.xMajStepPx = plotW / (majorCount(p.xMajTickNum) - 1);
    n.xMinStepPx = n.xMajStepPx / (p.xMinTickNum + 1);
    n.yMajStepPx = plotH / (majorCount(p.yMajTickNum) - 1);
    n.yMinStepPx = n.yMajStepPx / (p.yMinTickNum + 1);
    {
        QWriteLocker locker(&layoutLock);
        l = n;
    }
    {
        QWriteLocker locker(&scaleLock);
        s.scaleFontSize = scaleSize;
    }
    updateLegendIfEnabled();
    buildScaleLabels();
}

void ZelPlot::buildScaleLabels()
{
    Scales sc;
    {
        QReadLocker locker(&scaleLock);
        sc = s;
    }
    const Layout ly = layoutSnapshot();
    Labels n;
    {
        QReadLocker locker(&labelLock);
        n.xScale = lb.xScale;
    }
    const qreal plotW = ly.plotArea.width();
    const qreal plotH = ly.plotArea.height();
    const int xMaj = majorCount(p.xMajTickNum), yMaj = majorCount(p.yMajTickNum);
    const int xMinN = p.xMinTickNum, yMinN = p.yMinTickNum;

    n.xPixelScale = plotW / sc.xSpan;
    n.xPixelOffset = ly.plotArea.left() - sc.xMin * n.xPixelScale;
    n.yPixelScale = -plotH / sc.ySpan;
    n.yPixelOffset = ly.plotArea.top() + plotH - sc.yMin * n.yPixelScale;

    const Decomposition dx =
        decompose(p.xOffset, sc.xMajStep, sc.xMinStep, xMaj, xMinN, n.xPixelScale, ly.xMinStepPx);
    const Decomposition dy =
        decompose(p.yOffset, sc.yMajStep, sc.yMinStep, yMaj, yMinN, -n.yPixelScale, ly.yMinStepPx);
    n.xOffsetMajorSteps = dx.majorSteps;
    n.xOffsetMinorSteps = dx.minorSteps;
    n.xTickPhase = dx.phase;
    n.yOffsetMajorSteps = dy.majorSteps;
    n.yOffsetMinorSteps = dy.minorSteps;
    n.yTickPhase = dy.phase;

    walkTicks(
        dx, xMaj, xMinN, ly.xMinStepPx,
        [&](qreal d) {
            n.xMajTicks.append(QLineF(d, 0, d, ly.majTickLength));
            n.xMajGrid.append(QLineF(d, 0, d, -plotH));
            n.xRects.append(
                QRectF(d - ly.xMajStepPx / 2, ly.xTickLength, ly.xMajStepPx, ly.xScaleHeight));
        },
        [&](qreal d) {
            n.xMinTicks.append(QLineF(d, 0, d, ly.minTickLength));
            n.xMinGrid.append(QLineF(d, 0, d, -plotH));
        });
    const bool vertical = p.orientation == VerticalYScale;
    walkTicks(
        dy, yMaj, yMinN, ly.yMinStepPx,
        [&](qreal d) {
            n.yMajTicks.append(QLineF(d, 0, d, -ly.majTickLength));
            n.yMajGrid.append(QLineF(d, 0, d, plotW));
            if (vertical)
                n.yRects.append(QRectF(d - ly.yMajStepPx / 2, -ly.yTickLength - ly.yScaleWidth,
                                       ly.yMajStepPx, ly.yScaleWidth));
        },
        [&](qreal d) {
            n.yMinTicks.append(QLineF(d, 0, d, -ly.minTickLength));
            n.yMinGrid.append(QLineF(d, 0, d, plotW));
        });
    if (!vertical) {
        qreal d = -dy.phase - dy.minorSteps * ly.yMinStepPx;
        const int count = yMaj - 1 + (dy.onMajor ? 1 : 0);
        for (int i = 0; i < count; ++i, d -= ly.yMajStepPx)
            n.yRects.append(QRectF(-ly.yTickLength - ly.yScaleWidth - 10, d - ly.yMajStepPx / 2,
                                   ly.yScaleWidth, ly.yMajStepPx));
    }

    const qreal mx = labelShift(p.xOffset, sc.xMajStep);
    const qreal my = labelShift(p.yOffset, sc.yMajStep);
    if (p.xScaleMode != LabelScale) {
        n.xScale.clear();
        for (int k = 0; k < xMaj; ++k) {
            const qreal v = sc.xLabelBase + (k - mx) * sc.xMajStep;
            n.xScale.append(p.xScaleMode == DateTimeScale
                                ? QDateTime::fromMSecsSinceEpoch(start + ZelPlot::toMilliseconds(v))
                                      .toString(sc.dateTimeFormat)
                                : numberLabel(v, sc.xMajStep));
        }
    }
    for (int k = 0; k < yMaj; ++k)
        n.yScale.append(
            numberLabel(sc.yLabelBase + (k - my) * sc.yMajStep, sc.yMajStep));

    QWriteLocker locker(&labelLock);
    lb = n;
}
