/*
 * Draws the lamp from a picture looked up anew at each paint: the status picks the on or the off
 * colour, and shape prefix and colour word together name the resource. The setters store a value
 * and call update(), so several changes in a row can end in one repaint. A state with no usable
 * vector picture leaves the widget unpainted.
 */
#include "ZelLed.h"

#include "WidgetResources.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

ZelLed::ZelLed(QWidget* parent)
    : QWidget(parent), shapePrefixes{QStringLiteral(":/zelled/circle-"),
                                     QStringLiteral(":/zelled/colibri-"),
                                     QStringLiteral(":/zelled/oldcircle-")},
      colorWords{QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("orange"),
                 QStringLiteral("blue"), QStringLiteral("grey")},
      renderer(std::make_unique<QSvgRenderer>())
{
    initializeWidgetResources();
}

ZelLed::~ZelLed() = default;

QSize ZelLed::sizeHint() const
{
    return QSize(40, 40);
}

QSize ZelLed::minimumSizeHint() const
{
    return QSize(40, 40);
}

int ZelLed::heightForWidth(int width) const
{
    return width;
}

void ZelLed::setStatus(bool s)
{
    status = s;
    update();
}

void ZelLed::toggleStatus()
{
    setStatus(!status);
}

void ZelLed::setOn()
{
    setStatus(true);
}

void ZelLed::setOff()
{
    setStatus(false);
}

void ZelLed::setOnColor(LedColor newColor)
{
    onColor = newColor;
    update();
}

void ZelLed::setOffColor(LedColor newColor)
{
    offColor = newColor;
    update();
}

void ZelLed::setShape(LedShape newShape)
{
    shape = newShape;
    update();
}

QString ZelLed::imageName() const
{
    const int color = status ? onColor : offColor;
    // The enums can carry any int, and at() must not get an index outside its list. Shape 1 with
    // colour 4 gives ":/zelled/colibri-grey".
    if (shape < 0 || shape >= shapePrefixes.size() || color < 0 || color >= colorWords.size())
        return QString();
    return shapePrefixes.at(shape) + colorWords.at(color);
}

// Reads a picture as a vector drawing only: a missing picture or a raster
// one (the colibri shape) gives nothing, without a parser complaint.
static QByteArray svgDocument(const QString& name)
{
    QFile file(name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray data = file.readAll();
    // SVG text starts with '<' once leading white space is dropped; a PNG, for one, starts with
    // another byte.
    return data.trimmed().startsWith('<') ? data : QByteArray();
}

void ZelLed::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    const QByteArray document = svgDocument(imageName());
    if (document.isEmpty() || !renderer->load(document))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The picture is stretched over the whole widget, so a lamp that is not square comes out
    // distorted.
    renderer->render(&painter, QRectF(rect()));
}
