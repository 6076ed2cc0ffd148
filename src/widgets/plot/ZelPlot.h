/*
 * Holds the whole state of a plot widget and its interface. The settings in p are the input; the
 * redraw steps derive from them s, the visible ranges, l, the bands and the plot area in pixels,
 * and lb, the pixel mapping with its ticks and labels. A change therefore goes into p through a
 * setter, and the steps carry it on, since a value put into the derived structs by hand would last
 * only until they are next computed. The plot owns its curves and creates its own legend.
 */
#pragma once
// Real-time line plot: curves (ZelPlotCurve) over a frame with ticks, grids,
// scale labels, a title, axis labels, a faint logo and a legend
// (ZelPlotLegend). Setters come in pairs setX(value, redrawNow) and
// setX(value); the redraw steps are S = updateScales, L = computeLayout,
// B = renderBackground, P = repaint, always in that order.
//
// The groups of members have their own read-write locks so that curves can
// be fed and settings changed while the GUI thread paints. A lock is only
// ever held around its own members: no getter, legend refresh or redraw
// runs under one, so the plot never locks itself.
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPen>
#include <QPointer>
#include <QReadWriteLock>
#include <QRectF>
#include <QStringList>

// Only pointers to these two are used here, so their headers stay out; code that calls methods on
// what legend() or curves() returns includes them itself.
class ZelPlotCurve;
class ZelPlotLegend;

class ZelPlot : public QFrame
{
    Q_OBJECT
public:
    // The mode setters take a plain int and store it unchecked, so these numbers are the contract
    // with callers: keep them when adding a mode.
    enum XScaleMode { NumericScale = 0, LabelScale = 1, DateTimeScale = 2 };
    enum DrawMode { PlainDraw = 0, SlidingWindow = 1, TransformedX = 2 };
    // The eight compass places run anticlockwise from NorthEast = 0 to East = 7, which leaves Free
    // = 8 and Outside = 9. Callers pass them as int, so a new name belongs at the end. Free keeps
    // the legend at its present place as fractions of the plot area; Outside turns its mouse
    // tracking off.
    enum LegendPosition {
        NorthEast = 0,
        North,
        NorthWest,
        West,
        SouthWest,
        South,
        SouthEast,
        East,
        Free,
        Outside
    };
    enum YScaleOrientation { HorizontalYScale = 0, VerticalYScale = 1 };
    enum AutoScaleMode { NoAutoScale = 0 };

    static const QStringList& defaultCurveColors();
    // A data value as milliseconds, clamped: values past the range of a
    // qint64 (a deep zoom or an infinite limit) cannot be converted.
    static qint64 toMilliseconds(double value);
    // Static: it works from the two times passed in and needs no plot.
    static QString chooseDateTimeFormat(qint64 from, qint64 to);

    explicit ZelPlot(QWidget* parent = nullptr);
    ~ZelPlot() override;

    // Getters (each reads under its own lock).
    QString title() const;
    bool isTitleEnabled() const;
    QColor backGroundColor() const;
    QPen framePen() const;
    QPen dragRectPen() const;
    bool isBackgroundLogoEnabled() const;
    QFont plotFont() const;
    QColor fontColor() const;
    qreal scaleFontSize() const;
    QList<ZelPlotCurve*> curves() const;
    int visibleCurveCount() const;
    QRectF plotArea() const;
    // These four map between data values and widget pixels with the scale and offset in lb, so
    // they follow the last computed mapping, not a setting stored with redrawNow false.
    qreal pixelToX(qreal pixel) const;
    qreal pixelToY(qreal pixel) const;
    qreal xToPixel(qreal x) const;
    qreal yToPixel(qreal y) const;
    QStringList xScale() const;
    QStringList yScale() const;
    // The four visible values come from s and follow pan and zoom; xScaleMin() and its like return
    // the limits stored in p.
    qreal visibleXMin() const;
    qreal visibleXSpan() const;
    qreal visibleYMin() const;
    qreal visibleYSpan() const;
    // The format kept with the scales; xScaleDateTimeFormat() returns the setting, which may be
    // "auto".
    QString effectiveDateTimeFormat() const;

    // Plain members: read and written in the GUI thread.
    bool isXMajTickEnabled() const { return p.xMajTick; }
    bool isXMinTickEnabled() const { return p.xMinTick; }
    bool isYMajTickEnabled() const { return p.yMajTick; }
    bool isYMinTickEnabled() const { return p.yMinTick; }
    quint8 xMajTickNum() const { return p.xMajTickNum; }
    quint8 xMinTickNum() const { return p.xMinTickNum; }
    quint8 yMajTickNum() const { return p.yMajTickNum; }
    quint8 yMinTickNum() const { return p.yMinTickNum; }
    bool isXMajGridEnabled() const { return p.xMajGrid; }
    bool isXMinGridEnabled() const { return p.xMinGrid; }
    bool isYMajGridEnabled() const { return p.yMajGrid; }
    bool isYMinGridEnabled() const { return p.yMinGrid; }
    QPen majGridPen() const { return p.majGridPen; }
    QPen minGridPen() const { return p.minGridPen; }
    bool isXLabelEnabled() const { return p.xLabelEnabled; }
    bool isYLabelEnabled() const { return p.yLabelEnabled; }
    QString xLabel() const { return p.xLabel; }
    QString yLabel() const { return p.yLabel; }
    bool isXScaleEnabled() const { return p.xScaleEnabled; }
    bool isYScaleEnabled() const { return p.yScaleEnabled; }
    qreal xScaleMin() const { return p.xScaleMin; }
    qreal xScaleMax() const { return p.xScaleMax; }
    qreal yScaleMin() const { return p.yScaleMin; }
    qreal yScaleMax() const { return p.yScaleMax; }
    int autoScaleMode() const { return p.autoScaleMode; }
    int xScaleMode() const { return p.xScaleMode; }
    QString xScaleDateTimeFormat() const { return p.xScaleDateTimeFormat; }
    bool isXScaleLimitsShiftEnabled() const { return p.xLimitsShift; }
    bool isYScaleLimitsShiftEnabled() const { return p.yLimitsShift; }
    int yScaleOrientation() const { return p.orientation; }
    bool isRightBorderEnabled() const { return p.rightBorder; }
    int drawMode() const { return p.drawMode; }
    bool isSlidingPaused() const { return p.slidingPaused; }
    bool isLegendEnabled() const { return p.legendEnabled; }
    int legendPosition() const { return p.legendPosition; }
    qreal xAxisTransformA() const { return p.a; }
    qreal xAxisTransformB() const { return p.b; }
    qreal xOffset_sc() const { return p.xOffset; }
    qreal yOffset_sc() const { return p.yOffset; }
    qreal xRescale() const { return p.xRescale; }
    qreal yRescale() const { return p.yRescale; }
    // Milliseconds since the epoch, taken once in the constructor; resetDefaultView does not renew
    // it.
    qint64 startTime() const { return start; }
    // Can be null: a new parent may have deleted the legend, so callers test the result.
    ZelPlotLegend* legend() const;
    bool isZoomDragging() const { return p.zoomDragging; }
    bool isLegendDragging() const { return p.legendDragging; }
    void setDragFlags(bool zoomDragging, bool legendDragging);

public slots:
    // Also drops pan, zoom, title and scale limits, and shows the legend again with its position
    // set to SouthWest; curves remain in the plot.
    void resetDefaultView();

    void setTitleEnabled(bool enabled, bool redrawNow);
    void setTitleEnabled(bool enabled) { setTitleEnabled(enabled, true); }
    // The Disabled forms hold no state of their own: setTitleDisabled(true) goes to
    // setTitleDisabled(true, true) and ends in setTitleEnabled(false, true). The same chain serves
    // the other Disabled pairs below.
    void setTitleDisabled(bool disabled, bool redrawNow) { setTitleEnabled(!disabled, redrawNow); }
    void setTitleDisabled(bool disabled) { setTitleDisabled(disabled, true); }
    void setTitle(QString title, bool redrawNow);
    void setTitle(QString title) { setTitle(title, true); }

    // Major and minor are coupled, for ticks and for grids: a minor set on brings its major along,
    // and a major set off takes its minor with it, so minor lines without major ones cannot be set
    // up.
    void setXMajTickEnabled(bool enabled, bool redrawNow);
    void setXMajTickEnabled(bool enabled) { setXMajTickEnabled(enabled, true); }
    void setXMajTickDisabled(bool d, bool redrawNow) { setXMajTickEnabled(!d, redrawNow); }
    void setXMajTickDisabled(bool d) { setXMajTickDisabled(d, true); }
    void setXMinTickEnabled(bool enabled, bool redrawNow);
    void setXMinTickEnabled(bool enabled) { setXMinTickEnabled(enabled, true); }
    void setXMinTickDisabled(bool d, bool redrawNow) { setXMinTickEnabled(!d, redrawNow); }
    void setXMinTickDisabled(bool d) { setXMinTickDisabled(d, true); }
    void setYMajTickEnabled(bool enabled, bool redrawNow);
    void setYMajTickEnabled(bool enabled) { setYMajTickEnabled(enabled, true); }
    void setYMajTickDisabled(bool d, bool redrawNow) { setYMajTickEnabled(!d, redrawNow); }
    void setYMajTickDisabled(bool d) { setYMajTickDisabled(d, true); }
    void setYMinTickEnabled(bool enabled, bool redrawNow);
    void setYMinTickEnabled(bool enabled) { setYMinTickEnabled(enabled, true); }
    void setYMinTickDisabled(bool d, bool redrawNow) { setYMinTickEnabled(!d, redrawNow); }
    void setYMinTickDisabled(bool d) { setYMinTickDisabled(d, true); }
    // The counts are quint8: an int argument is cut to 0..255, so 300 arrives as 44.
    void setXMajTickNum(quint8 xMajTickNum, bool redrawNow);
    void setXMajTickNum(quint8 n) { setXMajTickNum(n, true); }
    void setXMinTickNum(quint8 xMinTickNum, bool redrawNow);
    void setXMinTickNum(quint8 n) { setXMinTickNum(n, true); }
    void setYMajTickNum(quint8 yMajTickNum, bool redrawNow);
    void setYMajTickNum(quint8 n) { setYMajTickNum(n, true); }
    void setYMinTickNum(quint8 yMinTickNum, bool redrawNow);
    void setYMinTickNum(quint8 n) { setYMinTickNum(n, true); }

    void setXMajGridEnabled(bool enabled, bool redrawNow);
    void setXMajGridEnabled(bool enabled) { setXMajGridEnabled(enabled, true); }
    void setXMajGridDisabled(bool d, bool redrawNow) { setXMajGridEnabled(!d, redrawNow); }
    void setXMajGridDisabled(bool d) { setXMajGridDisabled(d, true); }
    void setXMinGridEnabled(bool enabled, bool redrawNow);
    void setXMinGridEnabled(bool enabled) { setXMinGridEnabled(enabled, true); }
    void setXMinGridDisabled(bool d, bool redrawNow) { setXMinGridEnabled(!d, redrawNow); }
    void setXMinGridDisabled(bool d) { setXMinGridDisabled(d, true); }
    void setYMajGridEnabled(bool enabled, bool redrawNow);
    void setYMajGridEnabled(bool enabled) { setYMajGridEnabled(enabled, true); }
    void setYMajGridDisabled(bool d, bool redrawNow) { setYMajGridEnabled(!d, redrawNow); }
    void setYMajGridDisabled(bool d) { setYMajGridDisabled(d, true); }
    void setYMinGridEnabled(bool enabled, bool redrawNow);
    void setYMinGridEnabled(bool enabled) { setYMinGridEnabled(enabled, true); }
    void setYMinGridDisabled(bool d, bool redrawNow) { setYMinGridEnabled(!d, redrawNow); }
    void setYMinGridDisabled(bool d) { setYMinGridDisabled(d, true); }
    // The pens ask only for a repaint, the grid switches for the background step as well.
    void setMajGridPen(QPen majGridPen, bool redrawNow);
    void setMajGridPen(QPen pen) { setMajGridPen(pen, true); }
    void setMinGridPen(QPen minGridPen, bool redrawNow);
    void setMinGridPen(QPen pen) { setMinGridPen(pen, true); }

    void setXLabelEnabled(bool enabled, bool redrawNow);
    void setXLabelEnabled(bool enabled) { setXLabelEnabled(enabled, true); }
    void setXLabelDisabled(bool d, bool redrawNow) { setXLabelEnabled(!d, redrawNow); }
    void setXLabelDisabled(bool d) { setXLabelDisabled(d, true); }
    void setYLabelEnabled(bool enabled, bool redrawNow);
    void setYLabelEnabled(bool enabled) { setYLabelEnabled(enabled, true); }
    void setYLabelDisabled(bool d, bool redrawNow) { setYLabelEnabled(!d, redrawNow); }
    void setYLabelDisabled(bool d) { setYLabelDisabled(d, true); }
    void setXLabel(QString xLabel, bool redrawNow);
    void setXLabel(QString label) { setXLabel(label, true); }
    void setYLabel(QString yLabel, bool redrawNow);
    void setYLabel(QString label) { setYLabel(label, true); }

    void setXScaleEnabled(bool enabled, bool redrawNow);
    void setXScaleEnabled(bool enabled) { setXScaleEnabled(enabled, true); }
    void setXScaleDisabled(bool d, bool redrawNow) { setXScaleEnabled(!d, redrawNow); }
    void setXScaleDisabled(bool d) { setXScaleDisabled(d, true); }
    void setYScaleEnabled(bool enabled, bool redrawNow);
    void setYScaleEnabled(bool enabled) { setYScaleEnabled(enabled, true); }
    void setYScaleDisabled(bool d, bool redrawNow) { setYScaleEnabled(!d, redrawNow); }
    void setYScaleDisabled(bool d) { setYScaleDisabled(d, true); }
    void setXScale(QStringList xScale, bool redrawNow);
    void setXScale(QStringList texts) { setXScale(texts, true); }
    void setYScale(QStringList yScale, bool redrawNow);
    void setYScale(QStringList texts) { setYScale(texts, true); }
    // Accepts the limits in either order and resets the offset and rescale of this axis; the
    // private setters for a single limit do neither.
    void setXScaleRange(qreal xScaleMin, qreal xScaleMax, bool redrawNow);
    void setXScaleRange(qreal lo, qreal hi) { setXScaleRange(lo, hi, true); }
    void setYScaleRange(qreal yScaleMin, qreal yScaleMax, bool redrawNow);
    void setYScaleRange(qreal lo, qreal hi) { setYScaleRange(lo, hi, true); }
    void setScaleRange(qreal xScaleMin, qreal xScaleMax, qreal yScaleMin, qreal yScaleMax,
                       bool redrawNow);
    void setScaleRange(qreal x0, qreal x1, qreal y0, qreal y1)
    {
        setScaleRange(x0, x1, y0, y1, true);
    }
    void setAutoScaleMode(int autoScaleMode, bool redrawNow);
    void setAutoScaleMode(int mode) { setAutoScaleMode(mode, true); }
    void setXScaleMode(int xScaleMode, bool redrawNow);
    void setXScaleMode(int mode) { setXScaleMode(mode, true); }
    void setXScaleDateTimeFormat(QString xScaleDateTimeFormat, bool redrawNow);
    void setXScaleDateTimeFormat(QString format) { setXScaleDateTimeFormat(format, true); }
    void setXScaleLimitsShiftEnabled(bool enabled, bool redrawNow);
    void setXScaleLimitsShiftEnabled(bool enabled) { setXScaleLimitsShiftEnabled(enabled, true); }
    void setYScaleLimitsShiftEnabled(bool enabled, bool redrawNow);
    void setYScaleLimitsShiftEnabled(bool enabled) { setYScaleLimitsShiftEnabled(enabled, true); }
    void setYScaleOrientation(int orientation, bool redrawNow);
    void setYScaleOrientation(int orientation) { setYScaleOrientation(orientation, true); }
    void setRightBorderEnabled(bool enabled, bool redrawNow);
    void setRightBorderEnabled(bool enabled) { setRightBorderEnabled(enabled, true); }
    void setRightBorderDisabled(bool d, bool redrawNow) { setRightBorderEnabled(!d, redrawNow); }
    void setRightBorderDisabled(bool d) { setRightBorderDisabled(d, true); }

    void setBackGroundColor(QColor backgroundColor, bool redrawNow);
    void setBackGroundColor(QColor color) { setBackGroundColor(color, true); }
    void setFramePen(QPen framePen, bool redrawNow);
    void setFramePen(QPen pen) { setFramePen(pen, true); }
    void setBackgroundLogoEnabled(bool enabled, bool redrawNow);
    void setBackgroundLogoEnabled(bool enabled) { setBackgroundLogoEnabled(enabled, true); }
    void setDrawMode(int drawMode, bool redrawNow);
    void setDrawMode(int mode) { setDrawMode(mode, true); }
    // Only stores the flag: it has no redrawNow form and starts no repaint.
    void setSlidingWindowTemporarilyDisabled(bool disabled);
    void setFont(QFont font, bool redrawNow);
    void setFont(QFont font) { setFont(font, true); }
    void setFontColor(QColor color, bool redrawNow);
    void setFontColor(QColor color) { setFontColor(color, true); }

    // The plot owns the returned curve and gives it the next default colour; removeCurve deletes
    // it, and the destructor deletes those that remain.
    ZelPlotCurve* addCurve();
    void removeCurve(ZelPlotCurve* curve, bool redrawNow);
    // Unlike the other short forms this passes false: the curve is deleted and the legend
    // refreshed at once, but the call runs no redraw step for the plot.
    void removeCurve(ZelPlotCurve* curve) { removeCurve(curve, false); }

    void setLegendEnabled(bool enabled);
    void setLegendDisabled(bool disabled) { setLegendEnabled(!disabled); }
    // For Free, call it while the legend stands where it should stay, as the fractions are taken
    // from its current position.
    void setLegendPosition(int position);

    void setXAxisTransform(qreal a, qreal b, bool redrawNow);
    void setXAxisTransform(qreal a, qreal b) { setXAxisTransform(a, b, true); }
    // Offset and rescale are the pan and zoom of an axis; 0 and 1.0 mean the plain range.
    // setXScaleRange puts them back to these, so apply them after a new range, not before.
    void setXOffset_sc(qreal offset_sc, bool redrawNow);
    void setXOffset_sc(qreal offset) { setXOffset_sc(offset, true); }
    void setYOffset_sc(qreal offset_sc, bool redrawNow);
    void setYOffset_sc(qreal offset) { setYOffset_sc(offset, true); }
    void setOffset_sc(qreal xOffset_sc, qreal yOffset_sc, bool redrawNow);
    void setOffset_sc(qreal x, qreal y) { setOffset_sc(x, y, true); }
    void setXRescale(qreal xRescale, bool redrawNow);
    void setXRescale(qreal r) { setXRescale(r, true); }
    void setYRescale(qreal yRescale, bool redrawNow);
    void setYRescale(qreal r) { setYRescale(r, true); }
    void setRescale(qreal xRescale, qreal yRescale, bool redrawNow);
    void setRescale(qreal x, qreal y) { setRescale(x, y, true); }
    void setDragRectPen(QPen dragRectPen, bool redrawNow);
    void setDragRectPen(QPen pen) { setDragRectPen(pen, true); }

private slots:
    // Private: these store a single limit and do not check it against the other, so outside code
    // goes through setXScaleRange and setYScaleRange.
    void setXScaleMin(qreal v, bool redrawNow);
    void setXScaleMin(qreal v) { setXScaleMin(v, true); }
    void setXScaleMax(qreal v, bool redrawNow);
    void setXScaleMax(qreal v) { setXScaleMax(v, true); }
    void setYScaleMin(qreal v, bool redrawNow);
    void setYScaleMin(qreal v) { setYScaleMin(v, true); }
    void setYScaleMax(qreal v, bool redrawNow);
    void setYScaleMax(qreal v) { setYScaleMax(v, true); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Bits, to be joined into a mask: L | B | P is 2 + 4 + 8 = 14. The values rise in the order in
    // which redraw runs the steps.
    enum Step { S = 1, L = 2, B = 4, P = 8 };
    void redraw(int steps, bool redrawNow);
    void updateLegendIfEnabled();
    void setFlag(bool& flag, bool value, int steps, bool redrawNow);
    // isMajor tells which of the two flags value is meant for; callers pass both in the order
    // major, minor.
    void setCoupled(bool& major, bool& minor, bool isMajor, bool value, int steps, bool redrawNow);

    // Scales, layout and drawing (ZelPlotScales.cpp, ZelPlotPaint.cpp).
    void updateScales();
    void computeLayout();
    void buildScaleLabels();
    void renderBackground();
    void ensureBackground();
    void drawAxes(QPainter& painter);
    void drawCurves(QPainter& painter);
    // Named ahead because the declarations below mention them; a function may be declared with a
    // return type that is completed only later in the class.
    struct Labels;
    struct Layout;
    // The snapshots give drawing code a copy to work on, so that no lock need be held while it
    // paints and a change from another thread cannot reach the data half way.
    Layout layoutSnapshot() const;
    Labels labelsSnapshot() const;
    QFontMetrics prepareScaleText(QPainter& painter) const;
    void drawXScaleTexts(QPainter& painter, const Labels& g, const Layout& ly);
    void drawYScaleTexts(QPainter& painter, const Labels& g, const Layout& ly);
    QFont fontAt(qreal pointSize) const;
    // Static and given its scale and offset: xToPixel and yToPixel call it with the label lock
    // already held, so it must not take that lock itself.
    static qreal toPixel(qreal value, qreal pixelScale, qreal pixelOffset);
    const QImage& scaledLogo(const QSize& size, qreal ratio);

    // Mouse (ZelPlotMouse.cpp).
    bool inPlotArea(const QPointF& pos) const;
    void resetView();
    void panTo(const QPointF& pos);
    void zoomToRect(const QPointF& release);
    void zoomWheel(const QPointF& pos, int steps);

    // What the setters write. The initialisers hold only until the constructor calls
    // resetDefaultView, which assigns many of them again, so a default such as the background
    // colour 255, 236, 170 has to be changed in both places. The title members are guarded by
    // titleLock, font and fontColor by fontLock, and backgroundColor, framePen, logoEnabled and
    // dragRectPen by backgroundLock; the others belong to the GUI thread.
    struct Properties {
        bool titleEnabled = true;
        QString title;
        bool xMajTick = true, xMinTick = true, yMajTick = true, yMinTick = true;
        quint8 xMajTickNum = 5, xMinTickNum = 5, yMajTickNum = 5, yMinTickNum = 5;
        bool xMajGrid = true, xMinGrid = true, yMajGrid = true, yMinGrid = true;
        QPen majGridPen, minGridPen;
        bool xLabelEnabled = true, yLabelEnabled = true;
        QString xLabel, yLabel;
        bool xScaleEnabled = true, yScaleEnabled = true;
        // The range as asked for, before pan and zoom; the range on screen is in Scales.
        qreal xScaleMin = 0, xScaleMax = 1.0, yScaleMin = 0, yScaleMax = 1.0;
        int autoScaleMode = 0;
        int xScaleMode = 0;
        QString xScaleDateTimeFormat = QStringLiteral("auto");
        bool xLimitsShift = true, yLimitsShift = true;
        int orientation = VerticalYScale;
        bool rightBorder = true;
        QColor backgroundColor = QColor(255, 236, 170);
        QPen framePen;
        bool logoEnabled = true;
        int drawMode = PlainDraw;
        bool slidingPaused = false;
        // Set from QApplication::font() in the constructor and left alone by resetDefaultView.
        QFont font;
        QColor fontColor = Qt::black;
        bool legendEnabled = true;
        int legendPosition = SouthWest;
        qreal a = 1.0, b = 0;
        qreal xOffset = 0, yOffset = 0;
        qreal xRescale = 1.0, yRescale = 1.0;
        // Qt 4's default pen: one device pixel whatever the painter does
        // (a default QPen is 1 wide in Qt 5).
        QPen dragRectPen = QPen(Qt::black, 0);
        qreal xZoomStep = 0.1, yZoomStep = 0.1;
        // Counts curves added since the last resetDefaultView, so removing one does not free its
        // colour for the next.
        int curveColorIndex = 0;
        bool zoomDragging = false, legendDragging = false;
    } p;

    // Scale lock: visible ranges and tick steps.
    struct Scales {
        // Kept as start and length: the far end of the visible x range is xMin + xSpan, so 2 and 8
        // mean 2 to 10.
        qreal xMin = 0, xSpan = 1, yMin = 0, ySpan = 1;
        // The value of the first major label of the unpanned view.
        qreal xLabelBase = 0, yLabelBase = 0;
        qreal xMajStep = 0, xMinStep = 0, yMajStep = 0, yMinStep = 0;
        QString dateTimeFormat;
        qreal scaleFontSize = 0;
    } s;

    // Layout lock: bands around the plot area.
    struct Layout {
        qreal baseFontSize = 0, titleFontSize = 0;
        qreal topMargin = 0, xTickLength = 0, xScaleHeight = 0, xLabelHeight = 0;
        qreal yLabelWidth = 0, yScaleWidth = 0, yTickLength = 0, rightMargin = 0;
        qreal majTickLength = 0, minTickLength = 0;
        // In the plot widget's own pixels: setLegendPosition subtracts its corner from the
        // legend's position inside the plot.
        QRectF plotArea;
        qreal xMajStepPx = 0, xMinStepPx = 0, yMajStepPx = 0, yMinStepPx = 0;
    } l;

    // Label lock: pixel mapping, tick and grid lines, label texts and boxes.
    struct Labels {
        // A scale is only of use with the offset of the same pass; pixelToX and its like hold the
        // label lock while they read both.
        qreal xPixelScale = 0, xPixelOffset = 0, yPixelScale = 0, yPixelOffset = 0;
        qreal xOffsetMajorSteps = 0, yOffsetMajorSteps = 0;
        int xOffsetMinorSteps = 0, yOffsetMinorSteps = 0;
        qreal xTickPhase = 0, yTickPhase = 0;
        QVector<QLineF> xMajTicks, xMinTicks, yMajTicks, yMinTicks;
        QVector<QLineF> xMajGrid, xMinGrid, yMajGrid, yMinGrid;
        // Holds the caller's texts from setXScale and setYScale too, which is why these lists are
        // not in Properties.
        QStringList xScale, yScale;
        QVector<QRectF> xRects, yRects;
    } lb;

    // Mutable so that the const getters can take them. A new member of p that other threads may
    // touch needs one of these in both its setter and its getter.
    mutable QReadWriteLock titleLock;
    mutable QReadWriteLock scaleLock;
    mutable QReadWriteLock backgroundLock;
    mutable QReadWriteLock fontLock;
    mutable QReadWriteLock curveListLock;
    mutable QReadWriteLock layoutLock;
    mutable QReadWriteLock labelLock;

    QList<ZelPlotCurve*> curveList;
    // Clears itself when the legend is deleted elsewhere, where a raw pointer would dangle.
    QPointer<ZelPlotLegend> legendWidget;
    qint64 start = 0;
    QImage backgroundImage;
    bool backgroundStale = true;
    QImage logoSource;
    bool logoLoaded = false;
    QImage logoScaled;
    QRectF dragRect;
    // A pan runs from a press inside the plot area to the release: a drag
    // begun outside has no grabbed point to move.
    bool panning = false;
    int wheelRemainder = 0;
    QVector<QPointF> pointScratch;
    QVector<QPointF> runScratch;
    // Draws every sample of every curve, never cutting a curve to its pixel
    // columns: the reference picture that the tests compare the cut with.
    bool drawEverySample = false;
    // drawEverySample has no setter; friendship lets the test switch it.
    friend class TestPlotReduction;
};
