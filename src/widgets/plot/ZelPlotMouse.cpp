// Mouse handling of ZelPlot: zoom rectangle, pan, wheel zoom, reset and the
// coordinate tool tip. All of it changes the zoom factors and pan offsets;
// the limits change only when the date-time sliding view is reset.
#include "widgets/plot/ZelPlot.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace
{
// One 10 % wheel step per notch (120 units of angle): a touchpad sends many
// small deltas, which add up to the same zoom as a wheel.
const int wheelNotch = 120;
// A zoom rectangle thinner than this (in pixels) on either axis is a click
// with a little jitter, not a choice of view.
const qreal minimumZoomExtent = 3.0;
// Zoom factors stay within these bounds: a span never reaches 0 (no pixel
// mapping) nor overflows.
const qreal minimumRescale = 1e-6;
const qreal maximumRescale = 1e6;

bool isReset(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    return buttons == Qt::MiddleButton || buttons == (Qt::LeftButton | Qt::RightButton) ||
           (buttons == Qt::LeftButton && mods == Qt::MetaModifier);
}

bool isPan(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    return buttons == Qt::RightButton || (buttons == Qt::LeftButton && mods == Qt::ControlModifier);
}

qreal clampRescale(qreal r)
{
    if (!std::isfinite(r))
        return maximumRescale;
    return std::max(minimumRescale, std::min(maximumRescale, r));
}
} // namespace

bool ZelPlot::inPlotArea(const QPointF& pos) const
{
    const QRectF area = plotArea();
    return pos.x() >= area.left() && pos.x() <= area.right() && pos.y() >= area.top() &&
           pos.y() <= area.bottom();
}

void ZelPlot::resetView()
{
    setDragFlags(false, false);
    setRescale(1.0, 1.0, false);
    if (p.xScaleMode == DateTimeScale && p.drawMode == SlidingWindow) {
        const qreal now = qreal(QDateTime::currentMSecsSinceEpoch() - start);
        setXScaleRange(now - (p.xScaleMax - p.xScaleMin), now, true);
    }
    setOffset_sc(0, 0, true);
    if (p.drawMode == SlidingWindow)
        p.slidingPaused = false;
}

void ZelPlot::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->localPos();
    panning = false;
    if (!inPlotArea(pos))
        return;
    const Qt::MouseButtons buttons = event->buttons();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (isReset(buttons, mods)) {
        resetView();
    } else if (buttons == Qt::LeftButton && mods != Qt::ControlModifier &&
               mods != Qt::MetaModifier) {
        setDragFlags(true, false);
        if (p.drawMode == SlidingWindow)
            p.slidingPaused = true;
        dragRect = QRectF(pos, QSizeF(0, 0));
    } else if (isPan(buttons, mods)) {
        setDragFlags(false, false);
        if (p.drawMode == SlidingWindow)
            p.slidingPaused = true;
        dragRect.moveTopLeft(pos);
        panning = true;
    }
}

// The grabbed point of the data follows the mouse.
void ZelPlot::panTo(const QPointF& pos)
{
    setCursor(Qt::ClosedHandCursor);
    const QPointF corner = dragRect.topLeft();
    const qreal dx = pixelToX(pos.x()) - pixelToX(corner.x());
    const qreal dy = pixelToY(pos.y()) - pixelToY(corner.y());
    setOffset_sc(p.xOffset + dx, p.yOffset + dy, true);
    dragRect.setTopLeft(pos);
}

void ZelPlot::mouseMoveEvent(QMouseEvent* event)
{
    QToolTip::hideText();
    const QPointF pos = event->localPos();
    if (!inPlotArea(pos)) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    const Qt::MouseButtons buttons = event->buttons();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (buttons == Qt::MiddleButton)
        return;
    if (isPan(buttons, mods)) {
        if (panning)
            panTo(pos);
    } else if (buttons == Qt::LeftButton) {
        if (!p.zoomDragging)
            return;
        dragRect.setSize(QSizeF(pos.x() - dragRect.left(), pos.y() - dragRect.top()));
        const bool sameSign = (dragRect.width() > 0) == (dragRect.height() > 0);
        setCursor(sameSign ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        update();
    } else {
        setCursor(Qt::CrossCursor);
        const qreal x = pixelToX(pos.x());
        const QString xText = p.xScaleMode == DateTimeScale
                                  ? QDateTime::fromMSecsSinceEpoch(start + toMilliseconds(x))
                                        .toString(QStringLiteral("dd.MM.yyyy - hh:mm:ss"))
                                  : QString::number(x, 'g', 6);
        QToolTip::showText(
            event->globalPos(),
            QStringLiteral("(%1; %2)").arg(xText, QString::number(pixelToY(pos.y()), 'g', 6)));
    }
}

// The rectangle's right edge becomes the view's right edge and its top edge
// the view's top; the spans become the rectangle's.
void ZelPlot::zoomToRect(const QPointF& release)
{
    if (inPlotArea(release))
        dragRect.setSize(QSizeF(release.x() - dragRect.left(), release.y() - dragRect.top()));
    const QRectF r = dragRect.normalized();
    if (r.width() < minimumZoomExtent || r.height() < minimumZoomExtent)
        return;
    const qreal xl = pixelToX(r.left()), xr = pixelToX(r.right());
    const qreal yt = pixelToY(r.top()), yb = pixelToY(r.bottom());
    const qreal xRescale = clampRescale((xr - xl) / visibleXSpan() * p.xRescale);
    const qreal yRescale = clampRescale((yt - yb) / visibleYSpan() * p.yRescale);
    setRescale(xRescale, yRescale, false);
    setOffset_sc(p.xScaleMax * xRescale - xr, p.yScaleMax * yRescale - yt, true);
}

void ZelPlot::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF pos = event->localPos();
    if (inPlotArea(pos))
        setCursor(Qt::CrossCursor);
    if (p.zoomDragging) {
        const QPointF corner = dragRect.topLeft();
        if (std::fabs(pos.x() - corner.x()) > 1e-12 || std::fabs(pos.y() - corner.y()) > 1e-12)
            zoomToRect(pos);
        setDragFlags(false, false);
        update();
    }
    dragRect = QRectF();
    panning = false;
}

// The data point under the cursor stays under it.
void ZelPlot::zoomWheel(const QPointF& pos, int steps)
{
    const qreal x = pixelToX(pos.x()), y = pixelToY(pos.y());
    const qreal xMin = visibleXMin(), xSpan = visibleXSpan();
    const qreal yMin = visibleYMin(), ySpan = visibleYSpan();
    const qreal xFactor = std::pow(steps > 0 ? 1 - p.xZoomStep : 1 + p.xZoomStep, std::abs(steps));
    const qreal yFactor = std::pow(steps > 0 ? 1 - p.yZoomStep : 1 + p.yZoomStep, std::abs(steps));
    const qreal xRescale = clampRescale(p.xRescale * xFactor);
    const qreal yRescale = clampRescale(p.yRescale * yFactor);
    const qreal fx = (xMin + xSpan - x) / xSpan;
    const qreal fy = (yMin + ySpan - y) / ySpan;
    setRescale(xRescale, yRescale, false);
    setOffset_sc(p.xScaleMax * xRescale - (x + fx * (p.xScaleMax - p.xScaleMin) * xRescale),
                 p.yScaleMax * yRescale - (y + fy * (p.yScaleMax - p.yScaleMin) * yRescale), true);
}

void ZelPlot::wheelEvent(QWheelEvent* event)
{
    const QPointF pos = event->position();
    if (!inPlotArea(pos))
        return;
    const QPoint angle = event->angleDelta();
    wheelRemainder += angle.y() != 0 ? angle.y() : angle.x();
    const int steps = wheelRemainder / wheelNotch;
    wheelRemainder -= steps * wheelNotch;
    if (steps != 0)
        zoomWheel(pos, steps);
    if (p.drawMode == SlidingWindow)
        p.slidingPaused = true;
}
