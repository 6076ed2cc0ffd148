#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class ZelPlot;
class ZelPlotCurve;

// The lower half of the link test tab: the RSSI plot with a local and a
// remote curve, its legend, the play and stop buttons, the five time-window
// buttons and the interval spin box. The tab connects and drives them.
class RSSIGraphWidget : public QWidget
{
    Q_OBJECT
public:
    explicit RSSIGraphWidget(QWidget* parent = nullptr);

    ZelPlot* plot;
    ZelPlotCurve* localCurve;
    ZelPlotCurve* remoteCurve;
    QRadioButton* periodButtons[5];
    QLabel* speedLabel;
    QSpinBox* speedSpinBox;
    QPushButton* playButton;
    QPushButton* stopButton;

public slots:
    void setupForAtMode(bool atMode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setUpPlot();
    ZelPlotCurve* addCurve(const QString& title, const QColor& color);
    QLayout* buildSideColumn();
};
