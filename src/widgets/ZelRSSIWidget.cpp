/*
 * Draws a gauge in a single paint pass: panel and title first, then the reading with its unit,
 * then five bars. The setters store a value and schedule a repaint, and the painting reads the
 * members afresh, so nothing derived is kept between paints. The geometry is scaled from the
 * widget's size less 2, and paintEvent moves the painter's origin so that paintReading and
 * paintBar can draw near (0, 0).
 */
#include "ZelRSSIWidget.h"

#include "ZelPanel.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

ZelRSSIWidget::ZelRSSIWidget(QWidget* parent) : QWidget(parent)
{
    update();
}

QSize ZelRSSIWidget::sizeHint() const
{
    return QSize(280, 135);
}

// A value outside the range is dropped, not clamped: no signal and no repaint. An accepted one is
// stored before the signal, so a slot already reads it from getValue.
void ZelRSSIWidget::setValue(qreal v)
{
    // The negated comparison also turns away NaN.
    if (!(v >= minimum && v <= maximum))
        return;
    value = v;
    emit valueChanged(v);
    update();
}

void ZelRSSIWidget::setValue(int v)
{
    // The cast picks the qreal overload; without it this would call itself.
    setValue(qreal(v));
}

void ZelRSSIWidget::setMinimum(qreal m)
{
    minimum = m;
    if (m > maximum)
        maximum = m;
    update();
}

void ZelRSSIWidget::setMinimum(int m)
{
    setMinimum(qreal(m));
}

void ZelRSSIWidget::setMaximum(qreal m)
{
    maximum = m;
    if (minimum > m)
        minimum = m;
    update();
}

void ZelRSSIWidget::setMaximum(int m)
{
    setMaximum(qreal(m));
}

void ZelRSSIWidget::setRange(qreal min, qreal max)
{
    if (!(max > min))
        return;
    // A minimum above the old maximum lifts it for a moment: going from 0..100 to 200..300 passes
    // through 200..200 before setMaximum sets 300.
    setMinimum(min);
    setMaximum(max);
}

void ZelRSSIWidget::setRange(int min, int max)
{
    setRange(qreal(min), qreal(max));
}

void ZelRSSIWidget::setTitle(QString t)
{
    title = t;
    update();
}

void ZelRSSIWidget::setUnit(QString u)
{
    unit = u;
    update();
}

void ZelRSSIWidget::reset()
{
    setValue(minimum);
}

bool ZelRSSIWidget::barLit(int i) const
{
    // A bar lights at the middle of its fifth: over 0..100 the thresholds are 10, 30, 50, 70 and
    // 90, so 50 lights three bars and 0 lights none.
    return value >= minimum + (maximum - minimum) / 5 * (i + 0.5);
}

void ZelRSSIWidget::paintEvent(QPaintEvent*)
{
    if (!zelPanelPaintable(width(), height()))
        return;
    const int w = width() - 2;
    const int h = height() - 2;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintZelPanel(painter, w, h);
    paintZelTitleSeparator(painter, w, h);
    paintZelTitle(painter, h,
                  QRect(int(0.05 * w + 1), int(0.06 * h + 1), int(0.9 * w), int(0.3 * h * 0.7)),
                  Qt::AlignLeft | Qt::AlignVCenter, title);

    painter.translate(0.03 * w, 0.4 * h);
    const int A = int(0.55 * w);
    const int B = int(A * 0.65);
    paintReading(painter, w, h, A, B);

    // The bars stand on a base line and grow upward.
    painter.translate(A + 5, 0.48 * h);
    // The flip would also mirror text, so it comes after the reading is drawn.
    painter.scale(1, -1);
    for (int i = 0; i < 5; ++i) {
        paintBar(painter, w, h, i);
        painter.translate(0.078 * w, 0);
    }
}

void ZelRSSIWidget::paintReading(QPainter& painter, int, int h, int A, int B) const
{
    QFont font(QStringLiteral("Walkway UltraBold"));
    font.setPointSizeF(0.28 * h);
    painter.setPen(QColor("#0084c5"));
    const int valueHeight = int(0.45 * h);
    const QString reading = QString::number(value, 'g', 6);
    painter.setFont(fittedFont(font, reading, B, painter.device()));
    painter.drawText(QRect(0, 0, B, valueHeight), Qt::AlignRight | Qt::AlignBottom, reading);
    font.setPointSizeF(0.112 * h);
    const QString unitText = QStringLiteral(" %1").arg(unit);
    painter.setFont(fittedFont(font, unitText, A - B, painter.device()));
    painter.drawText(QRect(B - 1, 0, A - B, int(valueHeight * 0.9)),
                     Qt::AlignLeft | Qt::AlignBottom, unitText);
}

void ZelRSSIWidget::paintBar(QPainter& painter, int w, int h, int i) const
{
    // From 0.148 of h for the first bar to 0.444 for the fifth.
    const qreal H = (0.148 + 0.074 * i) * h;
    painter.setPen(QPen(Qt::transparent, 0));
    painter.setBrush(QColor("#efefef"));
    painter.drawRoundedRect(QRectF(0, 0, int(0.06 * w + 2), int(H + 2)), 3, 3);

    const int bw = int(0.06 * w + 1);
    const int bh = int(H + 1);
    QLinearGradient fill;
    if (barLit(i)) {
        // With y flipped, bh is the top of the bar, so the first colour is at the top.
        fill = QLinearGradient(1, bh, 1, 1);
        const bool orange = i % 2 == 0;
        fill.setColorAt(0, QColor(orange ? "#ffc800" : "#40b9ff"));
        fill.setColorAt(1, QColor(orange ? "#f8971d" : "#0084c5"));
    } else {
        fill = QLinearGradient(1, bh, bw, bh);
        fill.setColorAt(0, QColor("#e6e6e6"));
        fill.setColorAt(1, QColor("#f2f2f2"));
    }
    painter.setPen(QPen(QColor("#e2e2e2"), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(1, 1, bw, bh), 3, 3);

    QPainterPath gloss;
    gloss.moveTo(2, 5);
    gloss.lineTo(2, bh - 4);
    gloss.quadTo(2, bh - 1, 5, bh - 1);
    gloss.lineTo(bw - 1, bh - 1);
    gloss.cubicTo(bw - 1, bh - bh / 2, 0, 0, 2, 5);
    gloss.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 102));
    painter.drawPath(gloss);
}
