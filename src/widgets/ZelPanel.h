#pragma once

#include <QBrush>
#include <QFont>

class QPainter;
class QPaintDevice;
class QString;
class QRect;

// The look shared by the custom-painted panels of the widget library (the
// gauges and the RSSI graph panel): a rounded rectangle inset by one pixel,
// outlined in light grey and filled with a light vertical gradient, with a
// white line along its top edge. w and h are the widget's size less 2.
void paintZelPanel(QPainter& painter, int w, int h);
// The same with the panel's own gradient stops (the graph panel is darker).
void paintZelPanel(QPainter& painter, int w, int h, const QGradientStops& stops);

// The faint line under a panel's title band, at 30 % of h.
void paintZelTitleSeparator(QPainter& painter, int w, int h);

// A panel title: "Walkway Bold" scaled to the panel height, dark grey.
void paintZelTitle(QPainter& painter, int h, const QRect& rect, int alignment, const QString& text);

// The font at its own point size, or smaller where the text would be wider
// than width on the device: a panel's text is never cut by its box.
QFont fittedFont(QFont font, const QString& text, qreal width, const QPaintDevice* device);

// Whether a panel of this size has anything to paint on.
inline bool zelPanelPaintable(int width, int height)
{
    return width > 2 && height > 2;
}
