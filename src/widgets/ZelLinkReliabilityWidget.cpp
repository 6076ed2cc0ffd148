/*
 * Shows a sent and a received count, an antenna for each and a bar with the share that came back.
 * A new count is stored, announced and repainted, and its antenna stays lit until its timer runs
 * out. Only the sent count moves the bar as well; a new received count shows in it at the next
 * setSentNumber or through setTotals. Painting places the bar first, because counts and antennas
 * are laid out around its geometry.
 */
#include "ZelLinkReliabilityWidget.h"

#include "WidgetResources.h"
#include "ZelPanel.h"

#include <QPainter>
#include <QProgressBar>

ZelLinkReliabilityWidget::ZelLinkReliabilityWidget(QWidget* parent)
    : QWidget(parent), bar(new QProgressBar(this))
{
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setOrientation(Qt::Vertical);
    // Has to come before the loads below, which read their pictures from these resources.
    initializeWidgetResources();
    txOnRenderer.load(QStringLiteral(":/linkreliabilitywidget/TX-on"));
    txOffRenderer.load(QStringLiteral(":/linkreliabilitywidget/TX-off"));
    rxOnRenderer.load(QStringLiteral(":/linkreliabilitywidget/RX-on"));
    rxOffRenderer.load(QStringLiteral(":/linkreliabilitywidget/RX-off"));
    txTimer.setSingleShot(true);
    rxTimer.setSingleShot(true);
    connect(&txTimer, &QTimer::timeout, this, &ZelLinkReliabilityWidget::switchOffTxAntenna);
    connect(&rxTimer, &QTimer::timeout, this, &ZelLinkReliabilityWidget::switchOffRxAntenna);
    update();
}

QSize ZelLinkReliabilityWidget::sizeHint() const
{
    return QSize(280, 135);
}

void ZelLinkReliabilityWidget::setSentNumber(int number)
{
    sent = number;
    emit sentChanged(number);
    // Negative counts are kept out, since they would turn into huge unsigned ones. Sent 11 and
    // received 9 give 9 * 100 / 10 = 90.
    if (sent > 0 && received >= 0)
        showReliability(quint64(sent), quint64(received));
    txOn = true;
    update();
    // Starting a running timer begins its time anew, so counts that arrive faster than the blink
    // time keep the antenna lit.
    txTimer.start(qMax(0, blinkTime));
}

// Leaves the bar alone: once the last packet is back, 10 sent and 10 received would give 10 * 100
// / 9 = 111, which is out of range.
void ZelLinkReliabilityWidget::setReceivedNumber(int number)
{
    received = number;
    emit receivedChanged(number);
    rxOn = true;
    update();
    rxTimer.start(qMax(0, blinkTime));
}

// Moves only the bar, not the counts shown. A later setSentNumber may set the bar from those
// counts again, so call this after it.
void ZelLinkReliabilityWidget::setTotals(qulonglong sentTotal, qulonglong receivedTotal)
{
    showReliability(sentTotal, receivedTotal);
}

// The packet just sent cannot have come back yet, hence sent - 1. The counts
// are taken in 64 bits so that large ones cannot overflow; a ratio outside
// 0..100 leaves the bar as it was, and so does a single packet sent.
void ZelLinkReliabilityWidget::showReliability(quint64 sentCount, quint64 receivedCount)
{
    if (sentCount <= 1)
        return;
    const quint64 ratio = receivedCount * 100 / (sentCount - 1);
    if (ratio <= 100)
        bar->setValue(int(ratio));
}

void ZelLinkReliabilityWidget::setSentTitle(QString title)
{
    sentTitle = title;
    update();
}

void ZelLinkReliabilityWidget::setReceivedTitle(QString title)
{
    receivedTitle = title;
    update();
}

void ZelLinkReliabilityWidget::setBlinkTime(int msec)
{
    blinkTime = msec;
}

void ZelLinkReliabilityWidget::setDoubleBlinkTime(int msec)
{
    // Half the given time, held within 100 to 500 ms: 600 gives 300, 100 gives 100 and 2000 gives
    // 500.
    blinkTime = qBound(100, msec / 2, 500);
}

// The timers run on, so a lit antenna goes out at its usual time. Listeners get statsCleared, not
// the two count signals.
void ZelLinkReliabilityWidget::reset()
{
    sent = 0;
    received = 0;
    bar->setValue(0);
    update();
    emit statsCleared();
}

void ZelLinkReliabilityWidget::switchOffTxAntenna()
{
    txOn = false;
    update();
}

void ZelLinkReliabilityWidget::switchOffRxAntenna()
{
    rxOn = false;
    update();
}

// Centres the bar below the title band. At the hinted size w is 278 and h 133, which puts it at
// (108, 41), 63 wide and 93 high.
void ZelLinkReliabilityWidget::placeBar(int w, int h)
{
    bar->move(int(w / 2 + 1 - 0.115 * w), int(0.3 * h + 2));
    bar->resize(int(0.23 * w), int(0.7 * h));
}

void ZelLinkReliabilityWidget::paintEvent(QPaintEvent*)
{
    if (!zelPanelPaintable(width(), height()))
        return;
    const int w = width() - 2;
    const int h = height() - 2;
    placeBar(w, h);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintZelPanel(painter, w, h);
    paintZelTitleSeparator(painter, w, h);
    const int titleTop = int(0.06 * h + 1);
    const int titleHeight = int(0.3 * h * 0.7);
    paintZelTitle(painter, h, QRect(int(0.05 * w + 1), titleTop, int(0.45 * w), titleHeight),
                  Qt::AlignLeft | Qt::AlignVCenter, sentTitle);
    paintZelTitle(painter, h, QRect(int(0.5 * w), titleTop, int(0.45 * w), titleHeight),
                  Qt::AlignRight | Qt::AlignVCenter, receivedTitle);
    paintCounts(painter, w, h);
}

void ZelLinkReliabilityWidget::paintCounts(QPainter& painter, int w, int h)
{
    const QRect b = bar->geometry();
    // The count fields fill the space on both sides of the bar. With w = 278 they run from 6 to 99
    // and from 179 to 272, 94 pixels each.
    const int L1 = int(0.02 * w + 1);
    const int R1 = int(b.x() - 3 - 0.02 * w);
    const int L2 = int(0.02 * w + b.x() + b.width() + 3);
    const int R2 = int(w - 0.02 * w);
    const int T = int(h - 0.35 * h);
    const int Y2 = int(h - 0.02 * h);

    QFont font(QStringLiteral("Walkway UltraBold"));
    font.setPointSizeF(0.2 * h);
    painter.setPen(QColor("#0084c5"));
    const auto count = [&](int left, int right, int number) {
        const QString text = QString::number(number);
        // Each number is fitted from the full font size by itself, so a long sent count does not
        // shrink the received one.
        painter.setFont(fittedFont(font, text, right + 1 - left, painter.device()));
        painter.drawText(QRect(left, T, right + 1 - left, Y2 + 1 - T), Qt::AlignCenter, text);
    };
    count(L1, R1, sent);
    count(L2, R2, received);

    painter.setPen(QPen(QColor("#ededed"), 2));
    painter.drawLine(b.x() - 3, b.y(), b.x() - 3, b.y() + b.height());
    painter.drawLine(b.x() + b.width() + 3, b.y(), b.x() + b.width() + 3, b.y() + b.height());

    // The antenna pictures are square, 0.35 h wide, between the title band
    // and the counts.
    const int I = int(0.32 * h);
    auto antennaRect = [&](int centre) {
        const int left = int(centre - 0.175 * h);
        const int right = int(centre + 0.175 * h);
        return QRectF(left, I, right - left + 1, T - I + 1);
    };
    (txOn ? txOnRenderer : txOffRenderer).render(&painter, antennaRect((L1 + R1) / 2));
    (rxOn ? rxOnRenderer : rxOffRenderer).render(&painter, antennaRect((L2 + R2) / 2));
}
