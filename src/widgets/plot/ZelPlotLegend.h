#pragma once
// The legend of a ZelPlot: one entry per visible curve (a sample line in the
// curve's pen and its title), rendered into a cached image whenever its
// content or size changes. It floats over the plot area at a fixed place or
// where the user dragged it, or, in the position Outside, is laid out by the
// plot's owner.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QMutex>
#include <QWidget>

class ZelPlot;

class ZelPlotLegend : public QWidget
{
    Q_OBJECT
public:
    enum LegendLayout { LineBesideTitle = 0, LineBelowTitle = 1 };
    Q_ENUM(LegendLayout)

    explicit ZelPlotLegend(ZelPlot* plot);

    QSize sizeHint() const override { return QSize(20, 20); }
    QSize minimumSizeHint() const override { return QSize(10, 10); }

    // pixels / extent, or 0 for an area without extent (a plot too small to
    // have a plot area), so that the legend is never moved to infinity.
    static double fractionOf(double pixels, double extent)
    {
        return extent > 0 ? pixels / extent : 0.0;
    }

    void computeSize();
    void renderImage();
    void updatePosition();
    // Where the legend stands, as fractions of the plot area (place Free).
    void setRelativePosition(double x, double y);
    double relativePositionX() const { return relativeX; }
    double relativePositionY() const { return relativeY; }
    LegendLayout legendLayout() const { return layoutKind; }
    QColor textColor() const { return titleColor; }

public slots:
    void setBackGroundColor(QColor backgroundColor);
    void setFont(QFont font);
    void setTextColor(QColor textColor);
    void setLayout(ZelPlotLegend::LegendLayout layout);
    void updateLegend();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool isOutside() const;
    QFont plotScaleFont() const;
    void drawEntry(QPainter& painter, int k, const class ZelPlotCurve* curve);

    ZelPlot* plot;
    QImage image;
    QColor backgroundColor;
    QColor titleColor;
    QFont titleFont;
    double sampleWidth = 75.0;
    double lineBand = 0;
    double textColumnWidth = 0;
    double textHeight = 0;
    double contentWidth = 0;
    double entryHeight = 0;
    double legendWidth = 0;
    double legendHeight = 0;
    double titleGap = 15.0;
    QMutex mutex;
    double areaLeft = 0;
    double areaTop = 0;
    double relativeX = 0;
    double relativeY = 0;
    LegendLayout layoutKind = LineBesideTitle;
};
