/*
 * Measures, renders and places the legend, and lets the mouse drag it. The setters only store
 * values; updateLegend applies them through computeSize, renderImage and updatePosition, in that
 * order, since rendering uses the measured row sizes and placing uses the new widget size.
 * Painting copies the cached image, which the mutex guards. While the legend floats, the plot's
 * font and background replace the stored ones; in the place Outside the stored ones hold, and
 * positioning and dragging do nothing.
 */
#include "widgets/plot/ZelPlotLegend.h"

#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

ZelPlotLegend::ZelPlotLegend(ZelPlot* plot) : QWidget(plot), plot(plot)
{
    renderImage();
    // With tracking on, move events also arrive while no button is held, which the open hand
    // cursor in mouseMoveEvent depends on.
    setMouseTracking(!isOutside());
}

bool ZelPlotLegend::isOutside() const
{
    return plot->legendPosition() == ZelPlot::Outside;
}

QFont ZelPlotLegend::plotScaleFont() const
{
    QFont f = plot->plotFont();
    const qreal size = plot->scaleFontSize();
    // Qt rejects point sizes that are not above 0, so such a scale size becomes 1.
    f.setPointSizeF(size > 0 ? size : 1.0);
    return f;
}

void ZelPlotLegend::setBackGroundColor(QColor color)
{
    backgroundColor = color;
}

void ZelPlotLegend::setFont(QFont font)
{
    titleFont = font;
}

void ZelPlotLegend::setTextColor(QColor color)
{
    titleColor = color;
}

void ZelPlotLegend::setLayout(ZelPlotLegend::LegendLayout layout)
{
    layoutKind = layout;
}

// Lasts only in the place Free: for a fixed place updatePosition computes both fractions anew.
void ZelPlotLegend::setRelativePosition(double x, double y)
{
    relativeX = x;
    relativeY = y;
}

void ZelPlotLegend::updateLegend()
{
    computeSize();
    // Needed although resizeEvent renders too: a new colour or title can leave the size unchanged,
    // and then no resize event comes.
    renderImage();
    updatePosition();
    update();
}

void ZelPlotLegend::computeSize()
{
    if (!isOutside())
        titleFont = plotScaleFont();
    const QFontMetricsF metrics(titleFont);
    double widestTitle = 0;
    double widestPen = 0;
    const QList<ZelPlotCurve*> list = plot->curves();
    for (const ZelPlotCurve* c : list) {
        if (!c->isCurveVisible())
            continue;
        widestTitle = std::max(widestTitle, metrics.boundingRect(c->curveTitle()).width());
        widestPen = std::max(widestPen, c->pen().widthF());
    }
    textColumnWidth = widestTitle + titleGap;
    // The text takes 80 % of its row: a measured height of 12 gives a row of 15.
    textHeight = std::max(0.0, metrics.boundingRect(QStringLiteral("dj")).height()) / 0.8;
    lineBand = 2 * widestPen;
    // With a text height of 15 and a widest pen of 3, the band is 6; an entry is then 15 high
    // beside the title and 21 below it.
    if (layoutKind == LineBesideTitle) {
        entryHeight = std::max(textHeight, lineBand);
        contentWidth = textColumnWidth + sampleWidth;
    } else if (layoutKind == LineBelowTitle) {
        entryHeight = textHeight + lineBand;
        contentWidth = std::max(textColumnWidth, sampleWidth);
    }
    legendWidth = contentWidth;
    legendHeight = plot->visibleCurveCount() * entryHeight;
    const QSize legendSize{int(legendWidth), int(legendHeight)};
    setMinimumSize(legendSize);
    resize(legendSize);
}

void ZelPlotLegend::renderImage()
{
    QMutexLocker locker(&mutex);
    const qreal ratio = devicePixelRatioF();
    image = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // A widget of zero width or height gives a null image, which cannot be painted on; paintEvent
    // checks for it as well.
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    if (!isOutside()) {
        titleFont = plotScaleFont();
        backgroundColor = plot->backGroundColor().darker(105);
    }
    QPainter painter(&image);
    painter.setFont(titleFont);
    painter.setPen(Qt::transparent);
    painter.setBrush(QBrush(backgroundColor.isValid() ? backgroundColor : QColor(Qt::black)));
    painter.drawRect(rect());
    int k = 0;
    const QList<ZelPlotCurve*> list = plot->curves();
    for (const ZelPlotCurve* c : list) {
        // k advances only for visible curves, so hidden ones leave no gap between the rows.
        if (c->isCurveVisible())
            drawEntry(painter, k++, c);
    }
}

// Runs under the lock held by renderImage and relies on the row sizes from the last computeSize.
void ZelPlotLegend::drawEntry(QPainter& painter, int k, const ZelPlotCurve* curve)
{
    const QPen textPen(titleColor.isValid() ? titleColor : QColor(Qt::black));
    const int top = int(k * entryHeight);
    if (layoutKind == LineBesideTitle) {
        const int y = int(k * entryHeight + 0.5 * entryHeight);
        painter.setPen(curve->pen());
        painter.drawLine(int((sampleWidth - 60) * 0.5), y, 60, y);
        painter.setPen(textPen);
        painter.drawText(QRect(int(sampleWidth), top, int(textColumnWidth), int(entryHeight)),
                         Qt::AlignLeft | Qt::AlignVCenter, curve->curveTitle());
    } else if (layoutKind == LineBelowTitle) {
        painter.setPen(textPen);
        painter.drawText(QRect(0, top, int(legendWidth), int(textHeight)),
                         Qt::AlignLeft | Qt::AlignVCenter, curve->curveTitle());
        const int y = int(k * entryHeight + textHeight + 0.5 * lineBand);
        painter.setPen(curve->pen());
        painter.drawLine(0, y, 60, y);
    }
}

void ZelPlotLegend::updatePosition()
{
    if (isOutside())
        return;
    const QRectF area = plot->plotArea();
    areaLeft = area.left();
    areaTop = area.top();
    const double w = area.width();
    const double h = area.height();
    const int lw = width();
    const int lh = height();
    const int pos = plot->legendPosition();
    // Free keeps the stored fractions. A fixed place derives them from pixels with a 5 pixel gap:
    // for an area 400 wide and a legend 100 wide, east is 295 and the fraction 0.7375.
    if (pos != ZelPlot::Free) {
        const double east = w - lw - 5, south = h - lh - 5;
        const double centreX = 0.5 * w - lw / 2, centreY = 0.5 * h - lh / 2;
        static const char xs[] = {'e', 'c', 'w', 'w', 'w', 'c', 'e', 'e'};
        static const char ys[] = {'n', 'n', 'n', 'c', 's', 's', 's', 'c'};
        if (pos < 0 || pos > 7)
            return;
        relativeX = fractionOf(xs[pos] == 'e' ? east : xs[pos] == 'c' ? centreX : 5, w);
        relativeY = fractionOf(ys[pos] == 's' ? south : ys[pos] == 'c' ? centreY : 5, h);
    }
    move(int(areaLeft + w * relativeX), int(areaTop + h * relativeY));
}

void ZelPlotLegend::mousePressEvent(QMouseEvent* event)
{
    if (isOutside() || event->buttons() != Qt::LeftButton)
        return;
    // The event stays accepted and does not reach the plot, so dragging the legend starts no zoom
    // rectangle.
    plot->setDragFlags(false, true);
}

void ZelPlotLegend::mouseReleaseEvent(QMouseEvent*)
{
    if (isOutside() || !plot->isLegendDragging())
        return;
    plot->setDragFlags(false, false);
    setCursor(Qt::OpenHandCursor);
}

void ZelPlotLegend::mouseMoveEvent(QMouseEvent* event)
{
    if (isOutside())
        return;
    if (event->buttons() == Qt::LeftButton) {
        setCursor(Qt::ClosedHandCursor);
        plot->setLegendPosition(ZelPlot::Free);
        // Centres the legend on the cursor: at x 100 and width 80, a cursor at 30 inside it moves
        // it to 90.
        move(x() + event->pos().x() - width() / 2, y() + event->pos().y() - height() / 2);
    } else if (event->buttons() == Qt::NoButton) {
        QToolTip::hideText();
        setCursor(Qt::OpenHandCursor);
    }
}

// The image is made at the screen's density; a legend moved to a screen of
// another density renders it again.
void ZelPlotLegend::paintEvent(QPaintEvent*)
{
    bool otherDensity = false;
    {
        // The lock ends with this block because renderImage takes the same non-recursive mutex and
        // would deadlock.
        QMutexLocker locker(&mutex);
        otherDensity = !image.isNull() && image.devicePixelRatio() != devicePixelRatioF();
    }
    if (otherDensity)
        renderImage();
    QMutexLocker locker(&mutex);
    if (image.isNull())
        return;
    QPainter painter(this);
    // The source rectangle is in device pixels, so at a ratio of 2 an image of 200 by 80 fills a
    // widget of 100 by 40.
    painter.drawImage(rect(), image, image.rect());
}

void ZelPlotLegend::resizeEvent(QResizeEvent*)
{
    renderImage();
}
