// Painting of ZelPlot: the cached background, the axes from their
// precomputed geometry, and the curves.
#include "widgets/plot/ZelPlot.h"

#include "widgets/plot/ZelPlotColumns.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

// The background is rendered at the next paint, not at each setter: a burst
// of setters costs one rendering.
void ZelPlot::renderBackground()
{
    QWriteLocker locker(&backgroundLock);
    backgroundStale = true;
}

// The logo scaled to size device pixels, for a device of the given ratio.
const QImage& ZelPlot::scaledLogo(const QSize& size, qreal ratio)
{
    if (!logoLoaded) {
        logoLoaded = true;
        logoSource = QImage(QStringLiteral(":/zelStylesheet/logo-full"));
    }
    if (logoSource.isNull() || size.isEmpty()) {
        logoScaled = QImage();
    } else if (logoScaled.isNull() ||
               logoScaled.size() != logoSource.size().scaled(size, Qt::KeepAspectRatio)) {
        logoScaled = logoSource.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation)
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    logoScaled.setDevicePixelRatio(ratio);
    return logoScaled;
}

// The background is cached at the screen's density, so that its texts and
// lines are as sharp as what is drawn directly over it.
void ZelPlot::ensureBackground()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    {
        QReadLocker locker(&backgroundLock);
        if (!backgroundStale && backgroundImage.size() == pixels &&
            backgroundImage.devicePixelRatio() == ratio)
            return;
    }
    const bool titleOn = isTitleEnabled();
    const QString titleText = title();
    const QColor textColor = fontColor();
    const Layout ly = layoutSnapshot();
    const QRectF area = ly.plotArea;
    QWriteLocker locker(&backgroundLock);
    backgroundStale = false;
    backgroundImage = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    if (backgroundImage.isNull())
        return;
    backgroundImage.setDevicePixelRatio(ratio);
    backgroundImage.fill(0);
    QPainter painter(&backgroundImage);
    painter.setPen(p.framePen);
    painter.setBrush(QBrush(p.backgroundColor));
    painter.drawRect(area);
    if (p.logoEnabled) {
        const QImage& logo =
            scaledLogo(QSize(qRound(area.width() * ratio), qRound(area.height() * ratio)), ratio);
        if (!logo.isNull()) {
            const QSizeF shown = QSizeF(logo.size()) / ratio;
            painter.setOpacity(0.07);
            painter.drawImage(QPoint(int(area.left() + (area.width() - shown.width()) / 2),
                                     int(area.top() + (area.height() - shown.height()) / 2)),
                              logo);
            painter.setOpacity(1.0);
        }
    }
    painter.setPen(textColor);
    const auto truncated = [](const QRectF& r) {
        return QRect(int(r.x()), int(r.y()), int(r.width()), int(r.height()));
    };
    if (titleOn && !titleText.isEmpty()) {
        painter.setFont(fontAt(ly.titleFontSize));
        painter.drawText(truncated(QRectF(area.left(), 0, area.width(), ly.topMargin)),
                         Qt::AlignCenter, titleText);
    }
    painter.setFont(fontAt(ly.baseFontSize));
    if (p.xLabelEnabled && !p.xLabel.isEmpty())
        painter.drawText(truncated(QRectF(area.left(), height() - ly.xLabelHeight, area.width(),
                                          ly.xLabelHeight)),
                         Qt::AlignCenter, p.xLabel);
    if (p.yLabelEnabled && !p.yLabel.isEmpty()) {
        // Turned a quarter counter-clockwise: the band's height runs along x.
        painter.translate(0, area.bottom());
        painter.rotate(-90);
        painter.drawText(truncated(QRectF(0, 0, area.height(), ly.yLabelWidth)), Qt::AlignCenter,
                         p.yLabel);
    }
}

QFontMetrics ZelPlot::prepareScaleText(QPainter& painter) const
{
    painter.setFont(fontAt(scaleFontSize()));
    painter.setPen(fontColor());
    return QFontMetrics(painter.font());
}

void ZelPlot::drawXScaleTexts(QPainter& painter, const Labels& g, const Layout& ly)
{
    if (!p.xScaleEnabled || g.xScale.isEmpty())
        return;
    const QFontMetrics metrics = prepareScaleText(painter);
    const qreal firstMajor = g.xOffsetMinorSteps * ly.xMinStepPx + g.xTickPhase;
    const int n = std::min(g.xScale.size(), g.xRects.size());
    for (int i = 0; i < n; ++i) {
        QRectF r = g.xRects.at(i);
        if (p.xLimitsShift) {
            const int half = metrics.boundingRect(g.xScale.at(i)).width() / 2;
            const qreal shift =
                i == 0 ? half - firstMajor : -(r.center().x() + half - ly.plotArea.width());
            if ((i == 0 && shift > 0) || (i > 0 && shift < 0))
                r.translate(shift, 0);
        }
        painter.drawText(r, Qt::AlignCenter, g.xScale.at(i));
    }
}

void ZelPlot::drawYScaleTexts(QPainter& painter, const Labels& g, const Layout& ly)
{
    if (!p.yScaleEnabled || g.yScale.isEmpty())
        return;
    const QFontMetrics metrics = prepareScaleText(painter);
    const qreal firstMajor = g.yOffsetMinorSteps * ly.yMinStepPx + g.yTickPhase;
    const qreal plotH = ly.plotArea.height();
    const bool vertical = p.orientation == VerticalYScale;
    const int n = std::min(g.yScale.size(), g.yRects.size());
    for (int i = 0; i < n; ++i) {
        QRectF r = g.yRects.at(i);
        const QRect box = metrics.boundingRect(g.yScale.at(i));
        // Along the axis: upward from the bottom edge in both frames.
        const qreal along = vertical ? r.center().x() : -r.center().y();
        const int half = (vertical ? box.width() : box.height()) / 2;
        qreal shift = 0; // positive: upward
        if (p.yLimitsShift && i == 0 && half - firstMajor > 0)
            shift = half - firstMajor;
        else if (p.yLimitsShift && i > 0 && along + half - plotH > 0)
            shift = -(along + half - plotH);
        vertical ? r.translate(shift, 0) : r.translate(0, -shift);
        painter.drawText(r, vertical ? Qt::AlignCenter : (Qt::AlignRight | Qt::AlignVCenter),
                         g.yScale.at(i));
    }
}

void ZelPlot::drawAxes(QPainter& painter)
{
    const Labels g = labelsSnapshot();
    const Layout ly = layoutSnapshot();
    const QPen frame = framePen();
    const QPointF corner = ly.plotArea.bottomLeft();
    const auto lines = [&](bool on, const QPen& pen, const QVector<QLineF>& list) {
        if (!on || list.isEmpty())
            return;
        painter.setPen(pen);
        painter.drawLines(list);
    };
    painter.save();
    // A clip rectangle, even one that cuts nothing, is what lets Qt's raster
    // engine write thin lines straight into the pixels; without one it hands
    // every pixel of an antialiased line to its span blender one at a time.
    // The pixels are the same, the grid and ticks cost a third as much: they
    // were two thirds of a last-minute redraw.
    painter.setClipRect(rect(), Qt::IntersectClip);
    painter.setBrush(Qt::NoBrush);
    painter.translate(corner);
    lines(p.xMajTick, frame, g.xMajTicks);
    lines(p.xMinTick, frame, g.xMinTicks);
    lines(p.xMajGrid, p.majGridPen, g.xMajGrid);
    lines(p.xMinGrid, p.minGridPen, g.xMinGrid);
    drawXScaleTexts(painter, g, ly);
    painter.resetTransform();
    painter.translate(corner);
    if (p.orientation == HorizontalYScale)
        drawYScaleTexts(painter, g, ly);
    painter.rotate(-90);
    lines(p.yMajTick, frame, g.yMajTicks);
    lines(p.yMinTick, frame, g.yMinTicks);
    lines(p.yMajGrid, p.majGridPen, g.yMajGrid);
    lines(p.yMinGrid, p.minGridPen, g.yMinGrid);
    if (p.orientation == VerticalYScale)
        drawYScaleTexts(painter, g, ly);
    painter.restore();
}

// Curves are mapped to pixels here rather than by the painter's transform:
// the pens are cosmetic, so the picture is the same, and a curve whose X
// values never go down is cut to the visible window (widened by its pen)
// plus one neighbour on each side before anything is drawn. When such a
// curve still has more samples than the plot area has pixel columns, each
// column keeps only the points that shape its stroke, at most four: a
// 10,000 sample curve on an 800 pixel wide plot is stroked through about
// 3,000 points.
void ZelPlot::drawCurves(QPainter& painter)
{
    const Labels g = labelsSnapshot();
    const qreal xMin = visibleXMin(), xSpan = visibleXSpan();
    const bool transformed = p.drawMode == TransformedX;
    const qreal a = transformed ? p.a : 1.0, b = transformed ? p.b : 0.0;
    const QRectF area = plotArea();
    // The columns are those of the device: on a screen of twice the density
    // a widget pixel is two columns wide, and cutting to widget pixels would
    // lose the detail the screen shows.
    const QTransform device = painter.deviceTransform();
    qreal columnScale = std::hypot(device.m11(), device.m12());
    if (!std::isfinite(columnScale) || !(columnScale > 0))
        columnScale = 1;
    const qreal columnOffset = device.dx();
    const int columns = int(std::ceil(area.width() * columnScale));
    // Through toPixel, which keeps an extreme sample at a finite place far
    // outside the widget, so that the rest of its curve is still drawn.
    const auto mapPoint = [&](const QPointF& pt) {
        return QPointF(toPixel(a * pt.x() + b, g.xPixelScale, g.xPixelOffset),
                       toPixel(pt.y(), g.yPixelScale, g.yPixelOffset));
    };
    painter.save();
    painter.setClipRect(area);
    painter.setBrush(Qt::NoBrush);
    for (ZelPlotCurve* curve : curves()) {
        if (!curve->isCurveVisible() || p.drawMode < PlainDraw || p.drawMode > TransformedX)
            continue;
        const QPen pen = curve->pen();
        const qreal margin = (pen.widthF() / 2 + 2) / std::fabs(g.xPixelScale);
        qreal lo = (xMin - margin - b) / a, hi = (xMin + xSpan + margin - b) / a;
        if (lo > hi)
            std::swap(lo, hi);
        const bool windowed = std::isfinite(lo) && std::isfinite(hi);
        const bool sorted =
            curve->collectPoints(pointScratch, windowed ? &lo : nullptr, windowed ? &hi : nullptr);
        // A sample that is not a number has no place in the picture: the line
        // goes from the sample before it to the one after. Mapped, it would
        // be a stroke to the edge, as if it were a huge value.
        pointScratch.erase(std::remove_if(pointScratch.begin(), pointScratch.end(),
                                          [](const QPointF& pt) {
                                              return std::isnan(pt.x()) || std::isnan(pt.y());
                                          }),
                           pointScratch.end());
        if (pointScratch.size() < 2)
            continue;
        const bool dense = pointScratch.size() > columns;
        // Pixels run the way X does only while both factors are positive.
        const bool cut = dense && sorted && a * g.xPixelScale > 0 && !drawEverySample;
        if (cut) {
            ZelPlotColumns::mapAndReduce(pointScratch, mapPoint, columnScale, columnOffset);
        } else {
            for (QPointF& pt : pointScratch)
                pt = mapPoint(pt);
        }
        ZelPlotColumns::strokePolyline(painter, pen, pointScratch, dense && !cut, runScratch);
    }
    painter.restore();
}

void ZelPlot::paintEvent(QPaintEvent*)
{
    ensureBackground();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    {
        QReadLocker locker(&backgroundLock);
        if (!backgroundImage.isNull())
            painter.drawImage(0, 0, backgroundImage);
    }
    if (p.zoomDragging) {
        painter.setPen(dragRectPen());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(dragRect);
    }
    drawAxes(painter);
    drawCurves(painter);
}

void ZelPlot::resizeEvent(QResizeEvent*)
{
    computeLayout();
    renderBackground();
}
