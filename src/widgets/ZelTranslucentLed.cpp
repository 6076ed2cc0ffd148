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

// On a screen of twice the density or more the picture drawn at twice the
// size ("@2x" after its name) is used where there is one.
bool ZelTranslucentLed::loadPicture(QPixmap& pixmap, const QString& name) const
{
    if (devicePixelRatioF() > 1 && pixmap.load(name + QStringLiteral("@2x"), "PNG"))
        return true;
    return pixmap.load(name, "PNG");
}

void ZelTranslucentLed::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    // The pictures are read as PNG on purpose: with Qt's SVG image plugin a
    // format-guessing load would also read the vector pictures, and the
    // vector shapes are meant to show the veil alone here.
    const QString name = imageName();
    const bool ledLoaded = !name.isEmpty() && loadPicture(ledPixmap, name);
    const bool glowLoaded = !name.isEmpty() && loadPicture(glowPixmap, name + "-reverb");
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
