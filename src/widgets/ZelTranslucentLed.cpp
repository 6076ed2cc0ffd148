#include "ZelTranslucentLed.h"

#include <QPainter>

ZelTranslucentLed::ZelTranslucentLed(QWidget* parent) : ZelLed(parent) {}

void ZelTranslucentLed::setMaskColor(QColor color)
{
    maskColor = color;
    update();
}

void ZelTranslucentLed::setOpacity(qreal o)
{
    opacity = o;
    update();
}

void ZelTranslucentLed::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    // The pictures are read as PNG on purpose: with Qt's SVG image plugin a
    // format-guessing load would also read the vector pictures, and the
    // vector shapes are meant to show the veil alone here.
    const QString name = imageName();
    const bool ledLoaded = !name.isEmpty() && ledPixmap.load(name, "PNG");
    const bool glowLoaded = !name.isEmpty() && glowPixmap.load(name + "-reverb", "PNG");
    if (!ledLoaded)
        ledPixmap = QPixmap();
    if (!glowLoaded)
        glowPixmap = QPixmap();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect whole(0, 0, width(), height());
    if (glowLoaded && isOn())
        painter.drawPixmap(whole, glowPixmap);
    if (ledLoaded)
        painter.drawPixmap(whole, ledPixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(maskColor);
    painter.setOpacity(opacity);
    painter.drawRect(whole);
}
