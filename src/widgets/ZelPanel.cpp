/*
 * Drawing helpers that give panels a common look. They set pen, brush and font on the caller's
 * painter and do not restore them. The panel is filled, so it has to be painted before the
 * separator and the titles.
 */
#include "ZelPanel.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

void paintZelPanel(QPainter& painter, int w, int h)
{
    // The two stops close to 0.3 make a sharp edge in the shading, at the height where the title
    // separator runs.
    paintZelPanel(painter, w, h,
                  {{0, QColor("#f3f3f3")},
                   {0.2999, QColor("#fefefe")},
                   {0.3001, QColor("#fafafa")},
                   {1, QColor("#eeeeee")}});
}

void paintZelPanel(QPainter& painter, int w, int h, const QGradientStops& stops)
{
    QLinearGradient fill(1, 1, 1, h);
    fill.setStops(stops);
    painter.setPen(QPen(QColor("#d3d3d3"), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(1, 1, w, h), 3, 3, Qt::AbsoluteSize);
    painter.setPen(QColor("#ffffff"));
    painter.drawLine(4, 2, w - 3, 2);
}

void paintZelTitleSeparator(QPainter& painter, int w, int h)
{
    const int t = int(0.3 * h);
    painter.setPen(QColor("#eeeeee"));
    painter.drawLine(1, t, w, t);
}

void paintZelTitle(QPainter& painter, int h, const QRect& rect, int alignment, const QString& text)
{
    QFont font(QStringLiteral("Walkway Bold"));
    font.setPointSizeF(0.105 * h);
    painter.setFont(font);
    painter.setPen(QColor("#565555"));
    painter.drawText(rect, alignment, text);
}

// The advance of a text is not quite proportional to the point size (hinting
// rounds it), so the size is brought down until the text fits, a few steps
// at most.
QFont fittedFont(QFont font, const QString& text, qreal width, const QPaintDevice* device)
{
    for (int step = 0; step < 8 && font.pointSizeF() > 1; ++step) {
        const qreal advance = QFontMetricsF(font, device).horizontalAdvance(text);
        if (advance <= width)
            break;
        // The 0.98 leaves room for rounding, and no step goes below half the size: 20 points with
        // an advance of 200 for a width of 100 become 9.8. At 1 point the loop ends, even if the
        // text is still too wide.
        font.setPointSizeF(std::max(1.0, font.pointSizeF() * std::max(0.5, width / advance) * 0.98));
    }
    return font;
}
