/*
 * Lays out the RSSI plot on the left and a column with the legend, buttons, time windows and
 * interval box on the right, all over a painted gradient panel. The constructor has to create the
 * plot first, because the curves are added to it and the side column takes its legend. No clicks
 * or readings are handled here: RSSITestWidget reaches the public pointers, connects the controls
 * and writes data to the curves.
 */
#include "RSSIGraphWidget.h"

#include "widgets/ZelPanel.h"
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"
#include "widgets/plot/ZelPlotLegend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

RSSIGraphWidget::RSSIGraphWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 0, 20, 10);
    plot = new ZelPlot(this);
    // The transparent background lets the gradient from paintEvent show through; the radio buttons
    // and the speed label do the same.
    plot->setStyleSheet(QStringLiteral("background: transparent"));
    plot->setMinimumHeight(200);
    setUpPlot();
    localCurve = addCurve(QStringLiteral("Local"), QColor("#0084c5"));
    remoteCurve = addCurve(QStringLiteral("Remote"), QColor("#f8971d"));
    layout->addWidget(plot);
    layout->addLayout(buildSideColumn());
}

void RSSIGraphWidget::setUpPlot()
{
    // Eleven major ticks over -100 to 0 dBm put one at each 10 dBm.
    plot->setYScaleRange(-100, 0, true);
    plot->setYMajTickNum(11, true);
    plot->setBackGroundColor(QColor("#f9f9f9"), true);
    plot->setLegendPosition(ZelPlot::Outside);
    plot->setBackGroundColor(QColor("#f9f9f9"), true);
    // One pen serves both frame and grid: only its colour changes in between, so the grid lines
    // keep the frame's width and style.
    QPen pen = plot->framePen();
    pen.setColor(QColor("#bab9b9"));
    plot->setFramePen(pen, true);
    pen.setColor(QColor("#cac9c9"));
    plot->setMajGridPen(pen, true);
    plot->setMinGridPen(pen, true);
    plot->setYScaleOrientation(ZelPlot::HorizontalYScale, true);
    plot->setFontColor(QColor("#9e9d9d"), true);
    plot->setFont(QFont(QStringLiteral("WalkWay Bold")), true);
    plot->setYMinGridDisabled(true, true);
    plot->setYMinTickDisabled(true, true);
    plot->setXScaleLimitsShiftEnabled(false, true);
    plot->setYScaleLimitsShiftEnabled(false, true);
    ZelPlotLegend* legend = plot->legend();
    legend->setLayout(ZelPlotLegend::LineBelowTitle);
    legend->setBackGroundColor(Qt::transparent);
    legend->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    QFont legendFont(QStringLiteral("Walkway SemiBold"));
    legendFont.setPointSize(9);
    legend->setFont(legendFont);
    plot->setDrawMode(ZelPlot::SlidingWindow, true);
    plot->setXScaleMode(ZelPlot::DateTimeScale, true);
    plot->setYLabel(tr("RSSI [dBm]"), true);
}

ZelPlotCurve* RSSIGraphWidget::addCurve(const QString& title, const QColor& color)
{
    ZelPlotCurve* curve = plot->addCurve();
    QPen pen = curve->pen();
    pen.setWidth(4);
    pen.setColor(color);
    curve->setCurveTitle(title);
    curve->setBufferLength(10000);
    curve->setPen(pen);
    return curve;
}

QLayout* RSSIGraphWidget::buildSideColumn()
{
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto* legendRow = new QHBoxLayout;
    legendRow->setSpacing(8);
    legendRow->setContentsMargins(0, 0, 0, 0);
    playButton = new QPushButton(this);
    playButton->setObjectName(QStringLiteral("playButton"));
    // Both buttons start disabled because no node is chosen yet; RSSITestWidget::nodeSelected
    // enables play.
    playButton->setEnabled(false);
    stopButton = new QPushButton(this);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    stopButton->setEnabled(false);
    legendRow->addWidget(plot->legend());
    legendRow->addWidget(playButton);
    legendRow->addWidget(stopButton);
    column->addLayout(legendRow);

    auto* periods = new QVBoxLayout;
    periods->setSpacing(5);
    periods->setContentsMargins(0, 0, 0, 0);
    const QString texts[5] = {tr("Show Last Minute"), tr("Show Last Hour"),
                              tr("Show Last 24 Hours"), tr("Show Last 7 days"),
                              tr("Custom view...")};
    // The order of the texts is a contract with RSSITestWidget, which gives these buttons the ids
    // 1, 60, 24, 7 and 0 by index. Reorder both together.
    for (int i = 0; i < 5; ++i) {
        periodButtons[i] = new QRadioButton(texts[i], this);
        periodButtons[i]->setStyleSheet(QStringLiteral("background: transparent"));
        periods->addWidget(periodButtons[i]);
    }
    periodButtons[0]->setChecked(true);
    column->addLayout(periods);

    auto* speedRow = new QHBoxLayout;
    speedRow->setSpacing(0);
    speedRow->setContentsMargins(0, 0, 0, 0);
    speedLabel = new QLabel(tr("Speed"), this);
    speedLabel->setStyleSheet(QStringLiteral("background: transparent"));
    speedLabel->setObjectName(QStringLiteral("comboTitle"));
    speedLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    speedSpinBox = new QSpinBox(this);
    // The range comes before the value, since a new spin box ends at 99 and would cut 1000 down.
    // RSSITestWidget raises the minimum to 3000 in the AT command mode.
    speedSpinBox->setRange(300, 10000);
    speedSpinBox->setSingleStep(100);
    speedSpinBox->setValue(1000);
    speedSpinBox->setSuffix(QStringLiteral(" ms"));
    speedRow->addWidget(speedLabel);
    speedRow->addWidget(speedSpinBox);
    column->addLayout(speedRow);
    // The column has no parent yet; the constructor's addLayout takes ownership of it.
    return column;
}

void RSSIGraphWidget::setupForAtMode(bool atMode)
{
    // Only the remote curve is switched; the local one stays visible in both modes.
    remoteCurve->setCurveVisible(!atMode);
}

void RSSIGraphWidget::paintEvent(QPaintEvent*)
{
    if (!zelPanelPaintable(width(), height()))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintZelPanel(painter, width() - 2, height() - 2,
                  {{0, QColor("#f3f3f3")}, {1, QColor("#e8e8e8")}});
}
