#pragma once

#include <QSvgRenderer>
#include <QTimer>
#include <QWidget>

class QProgressBar;

// The link reliability gauge: the sent count on the left and the received
// count on the right, each under its title and an antenna that lights up for
// a moment when its count changes, and between them a bar with the share of
// packets that came back, in per cent.
class ZelLinkReliabilityWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZelLinkReliabilityWidget(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    int getBlinkTime() const { return blinkTime; }

signals:
    void statsCleared();
    void sentChanged(int);
    void receivedChanged(int);

public slots:
    void setSentNumber(int number);
    void setReceivedNumber(int number);
    void setSentTitle(QString sentTitle);
    void setReceivedTitle(QString receivedTitle);
    void setBlinkTime(int msec);
    void setDoubleBlinkTime(int msec);
    void reset();
    // The bar over counts that go on when the shown ones start a new lap
    // (the link test's 64-bit totals), by the same rule as setSentNumber.
    void setTotals(qulonglong sentTotal, qulonglong receivedTotal);

private slots:
    void switchOffTxAntenna();
    void switchOffRxAntenna();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void placeBar(int w, int h);
    void paintCounts(QPainter& painter, int w, int h);
    void showReliability(quint64 sentCount, quint64 receivedCount);

    QString sentTitle = QStringLiteral("Tx");
    QString receivedTitle = QStringLiteral("Rx");
    QProgressBar* bar;
    int sent = 0;
    int received = 0;
    QTimer txTimer;
    QTimer rxTimer;
    int blinkTime = 200;
    bool txOn = false;
    bool rxOn = false;
    QSvgRenderer txOnRenderer;
    QSvgRenderer txOffRenderer;
    QSvgRenderer rxOnRenderer;
    QSvgRenderer rxOffRenderer;
};
