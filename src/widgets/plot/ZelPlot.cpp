/*
 * Keeps the plot's settings, its curve list and the read access to what is computed from them. A
 * typical setter writes into p, or into lb for label texts, and passes redraw a mask of the steps
 * its change needs; those steps refresh s, l and lb, which the getters then read. With redrawNow
 * false the computed values stay as they were until a later call asks for the step, so a batch
 * passes false up to its last call.
 */
#include "widgets/plot/ZelPlot.h"

#include "widgets/plot/ZelPlotCurve.h"
#include "widgets/plot/ZelPlotLegend.h"

#include <QApplication>
#include <QDateTime>

// Built on the first call and shared by all plots; addCurve walks through the 13 names in this
// order.
const QStringList& ZelPlot::defaultCurveColors()
{
    static const QStringList colors = {
        "black",   "red",      "blue",      "green",       "magenta",  "cyan",    "gray",
        "darkRed", "darkBlue", "darkGreen", "darkMagenta", "darkCyan", "darkGray"};
    return colors;
}

// Every member has its default before the legend is built: the legend reads
// the plot while it is being constructed.
ZelPlot::ZelPlot(QWidget* parent) : QFrame(parent)
{
    p.font = QApplication::font();
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    legendWidget = new ZelPlotLegend(this);
    start = QDateTime::currentMSecsSinceEpoch();
    resetDefaultView();
}

// The legend may have been re-parented by the plot's owner and deleted with
// it already; the QPointer is then null.
ZelPlot::~ZelPlot()
{
    // The list is copied, then emptied, before a curve is deleted: a curves() call made during the
    // deletions gets an empty list instead of pointers to curves already gone.
    const QList<ZelPlotCurve*> list = curves();
    {
        QWriteLocker locker(&curveListLock);
        curveList.clear();
    }
    qDeleteAll(list);
    delete legendWidget.data();
}

// Puts back the view and the look but not the whole plot: the font, the axis label texts, the drag
// rectangle's pen, the start time and the existing curves stay. The steps are called directly,
// after the last lock block has closed.
void ZelPlot::resetDefaultView()
{
    {
        QWriteLocker locker(&titleLock);
        p.titleEnabled = true;
        p.title.clear();
    }
    {
        QWriteLocker locker(&fontLock);
        p.fontColor = Qt::black;
    }
    p.xMajTick = p.xMinTick = p.yMajTick = p.yMinTick = true;
    p.xMajTickNum = p.xMinTickNum = p.yMajTickNum = p.yMinTickNum = 5;
    p.xMajGrid = p.xMinGrid = p.yMajGrid = p.yMinGrid = true;
    p.majGridPen = QPen(QBrush(Qt::darkGray), 1, Qt::DashLine);
    p.minGridPen = QPen(QBrush(Qt::lightGray), 1, Qt::DashLine);
    p.xLabelEnabled = p.yLabelEnabled = p.xScaleEnabled = p.yScaleEnabled = true;
    p.xScaleMin = 0;
    p.xScaleMax = 1.0;
    p.yScaleMin = 0;
    p.yScaleMax = 1.0;
    p.orientation = VerticalYScale;
    p.autoScaleMode = 0;
    p.xScaleMode = NumericScale;
    p.xScaleDateTimeFormat = QStringLiteral("auto");
    p.xLimitsShift = p.yLimitsShift = true;
    p.rightBorder = true;
    {
        QWriteLocker locker(&backgroundLock);
        p.backgroundColor = QColor(255, 236, 170);
        p.framePen = QPen(QBrush(Qt::black), 1, Qt::SolidLine);
        p.logoEnabled = true;
    }
    p.drawMode = PlainDraw;
    p.slidingPaused = false;
    // Existing curves keep their colours, and the next one added starts again at black.
    p.curveColorIndex = 0;
    p.legendPosition = SouthWest;
    p.legendEnabled = true;
    if (legendWidget)
        legendWidget->setVisible(true);
    p.a = 1.0;
    p.b = 0;
    p.xOffset = p.yOffset = 0;
    p.xRescale = p.yRescale = 1.0;
    p.zoomDragging = p.legendDragging = false;
    p.xZoomStep = p.yZoomStep = 0.1;
    updateScales();
    computeLayout();
    renderBackground();
    if (legendWidget)
        legendWidget->updateLegend();
}

// --- redraw plumbing -------------------------------------------------------

void ZelPlot::redraw(int steps, bool redrawNow)
{
    // A skipped call leaves no note of its steps. setXLabel(a, false) then setYLabel(b, true) is
    // complete, as the second runs L, B and P for both; setXScaleRange(0, 5, false) then
    // setMajGridPen(pen, true) runs only P, and updateScales is not called.
    if (!redrawNow)
        return;
    if (steps & S)
        updateScales();
    if (steps & L)
        computeLayout();
    if (steps & B)
        renderBackground();
    if (steps & P)
        update();
}

// The legend is a separate widget: the setters of the background colour, font and font colour call
// this after redraw, even when redrawNow is false. A disabled legend is left alone here, while
// addCurve and removeCurve refresh it too.
void ZelPlot::updateLegendIfEnabled()
{
    if (p.legendEnabled && legendWidget)
        legendWidget->updateLegend();
}

// Writes through the reference without a lock, so it serves only members kept to the GUI thread;
// titleEnabled and logoEnabled have locks and their own setters.
void ZelPlot::setFlag(bool& flag, bool value, int steps, bool redrawNow)
{
    flag = value;
    redraw(steps, redrawNow);
}

// A minor tick or grid line needs its major one; without a major one there
// is no minor one either.
void ZelPlot::setCoupled(bool& major, bool& minor, bool isMajor, bool value, int steps,
                         bool redrawNow)
{
    (isMajor ? major : minor) = value;
    // With both off, asking for the minor turns on both; turning the major off then clears both.
    // Turning the major on or the minor off leaves the other as it is.
    if (!isMajor && value)
        major = true;
    if (isMajor && !value)
        minor = false;
    redraw(steps, redrawNow);
}

void ZelPlot::setDragFlags(bool zoomDragging, bool legendDragging)
{
    p.zoomDragging = zoomDragging;
    p.legendDragging = legendDragging;
}

// --- title -----------------------------------------------------------------

void ZelPlot::setTitleEnabled(bool enabled, bool redrawNow)
{
    {
        // The block must end before redraw: QReadWriteLock is not recursive by default, so a
        // title() call made by one of the steps would wait for this same thread for ever.
        QWriteLocker locker(&titleLock);
        p.titleEnabled = enabled;
    }
    redraw(L | B | P, redrawNow);
}

void ZelPlot::setTitle(QString title, bool redrawNow)
{
    {
        QWriteLocker locker(&titleLock);
        p.title = title;
    }
    redraw(L | B | P, redrawNow);
}

// --- ticks and grids -------------------------------------------------------

void ZelPlot::setXMajTickEnabled(bool e, bool r)
{
    // Ticks take a band of their own beside the plot area, so switching them includes L; the grid
    // setters below leave it out, as grid lines need no room.
    setCoupled(p.xMajTick, p.xMinTick, true, e, L | B | P, r);
}
void ZelPlot::setXMinTickEnabled(bool e, bool r)
{
    setCoupled(p.xMajTick, p.xMinTick, false, e, L | B | P, r);
}
void ZelPlot::setYMajTickEnabled(bool e, bool r)
{
    setCoupled(p.yMajTick, p.yMinTick, true, e, L | B | P, r);
}
void ZelPlot::setYMinTickEnabled(bool e, bool r)
{
    setCoupled(p.yMajTick, p.yMinTick, false, e, L | B | P, r);
}
void ZelPlot::setXMajGridEnabled(bool e, bool r)
{
    setCoupled(p.xMajGrid, p.xMinGrid, true, e, B | P, r);
}
void ZelPlot::setXMinGridEnabled(bool e, bool r)
{
    setCoupled(p.xMajGrid, p.xMinGrid, false, e, B | P, r);
}
void ZelPlot::setYMajGridEnabled(bool e, bool r)
{
    setCoupled(p.yMajGrid, p.yMinGrid, true, e, B | P, r);
}
void ZelPlot::setYMinGridEnabled(bool e, bool r)
{
    setCoupled(p.yMajGrid, p.yMinGrid, false, e, B | P, r);
}

void ZelPlot::setXMajTickNum(quint8 n, bool r)
{
    p.xMajTickNum = n;
    redraw(S | L | B | P, r);
}
void ZelPlot::setXMinTickNum(quint8 n, bool r)
{
    p.xMinTickNum = n;
    redraw(S | L | B | P, r);
}
void ZelPlot::setYMajTickNum(quint8 n, bool r)
{
    p.yMajTickNum = n;
    redraw(S | L | B | P, r);
}
void ZelPlot::setYMinTickNum(quint8 n, bool r)
{
    p.yMinTickNum = n;
    redraw(S | L | B | P, r);
}

void ZelPlot::setMajGridPen(QPen pen, bool r)
{
    p.majGridPen = pen;
    redraw(P, r);
}
void ZelPlot::setMinGridPen(QPen pen, bool r)
{
    p.minGridPen = pen;
    redraw(P, r);
}

// --- labels and scales -----------------------------------------------------

void ZelPlot::setXLabelEnabled(bool e, bool r)
{
    setFlag(p.xLabelEnabled, e, L | B | P, r);
}
void ZelPlot::setYLabelEnabled(bool e, bool r)
{
    setFlag(p.yLabelEnabled, e, L | B | P, r);
}
void ZelPlot::setXLabel(QString label, bool r)
{
    p.xLabel = label;
    redraw(L | B | P, r);
}
void ZelPlot::setYLabel(QString label, bool r)
{
    p.yLabel = label;
    redraw(L | B | P, r);
}
void ZelPlot::setXScaleEnabled(bool e, bool r)
{
    setFlag(p.xScaleEnabled, e, L | B | P, r);
}
void ZelPlot::setYScaleEnabled(bool e, bool r)
{
    setFlag(p.yScaleEnabled, e, L | B | P, r);
}

void ZelPlot::setXScale(QStringList texts, bool r)
{
    {
        // These texts go into lb, beside the labels the plot computes, not into p; the label lock
        // therefore guards them, and xScale() returns them from the same place.
        QWriteLocker locker(&labelLock);
        lb.xScale = texts;
    }
    redraw(S | L | B | P, r);
}

void ZelPlot::setYScale(QStringList texts, bool r)
{
    {
        QWriteLocker locker(&labelLock);
        lb.yScale = texts;
    }
    redraw(S | L | B | P, r);
}

void ZelPlot::setXScaleRange(qreal lo, qreal hi, bool r)
{
    // Limits may come in either order: (10, 2) is stored as 2 to 10. Pan and zoom are reset with
    // them, so the new range is shown whole rather than shifted or stretched by the old view.
    p.xScaleMin = std::min(lo, hi);
    p.xScaleMax = std::max(lo, hi);
    p.xOffset = 0;
    p.xRescale = 1.0;
    redraw(S | L | B | P, r);
}

void ZelPlot::setYScaleRange(qreal lo, qreal hi, bool r)
{
    p.yScaleMin = std::min(lo, hi);
    p.yScaleMax = std::max(lo, hi);
    p.yOffset = 0;
    p.yRescale = 1.0;
    redraw(S | L | B | P, r);
}

void ZelPlot::setScaleRange(qreal x0, qreal x1, qreal y0, qreal y1, bool r)
{
    // Both calls need the same four steps, so the one pass after the y range covers x too.
    setXScaleRange(x0, x1, false);
    setYScaleRange(y0, y1, r);
}

// Moves one limit only: pan and zoom stay, and the two limits are not put in order as
// setXScaleRange does.
void ZelPlot::setXScaleMin(qreal v, bool r)
{
    p.xScaleMin = v;
    redraw(S | L | B | P, r);
}
void ZelPlot::setXScaleMax(qreal v, bool r)
{
    p.xScaleMax = v;
    redraw(S | L | B | P, r);
}
void ZelPlot::setYScaleMin(qreal v, bool r)
{
    p.yScaleMin = v;
    redraw(S | L | B | P, r);
}
void ZelPlot::setYScaleMax(qreal v, bool r)
{
    p.yScaleMax = v;
    redraw(S | L | B | P, r);
}

void ZelPlot::setAutoScaleMode(int mode, bool r)
{
    p.autoScaleMode = mode;
    redraw(P, r);
}
void ZelPlot::setXScaleMode(int mode, bool r)
{
    p.xScaleMode = mode;
    redraw(S | B | P, r);
}
void ZelPlot::setXScaleDateTimeFormat(QString format, bool r)
{
    p.xScaleDateTimeFormat = format;
    redraw(S | B | P, r);
}
void ZelPlot::setXScaleLimitsShiftEnabled(bool e, bool r)
{
    setFlag(p.xLimitsShift, e, P, r);
}
void ZelPlot::setYScaleLimitsShiftEnabled(bool e, bool r)
{
    setFlag(p.yLimitsShift, e, P, r);
}
void ZelPlot::setYScaleOrientation(int orientation, bool r)
{
    p.orientation = orientation;
    redraw(L | B | P, r);
}
void ZelPlot::setRightBorderEnabled(bool e, bool r)
{
    setFlag(p.rightBorder, e, L | B | P, r);
}

// --- appearance ------------------------------------------------------------

void ZelPlot::setBackGroundColor(QColor color, bool r)
{
    {
        QWriteLocker locker(&backgroundLock);
        p.backgroundColor = color;
    }
    redraw(B | P, r);
    updateLegendIfEnabled();
}

void ZelPlot::setFramePen(QPen pen, bool r)
{
    {
        QWriteLocker locker(&backgroundLock);
        p.framePen = pen;
    }
    redraw(B | P, r);
}

void ZelPlot::setBackgroundLogoEnabled(bool e, bool r)
{
    {
        QWriteLocker locker(&backgroundLock);
        p.logoEnabled = e;
    }
    redraw(B | P, r);
}

void ZelPlot::setDragRectPen(QPen pen, bool r)
{
    {
        QWriteLocker locker(&backgroundLock);
        p.dragRectPen = pen;
    }
    redraw(B | P, r);
}

void ZelPlot::setDrawMode(int mode, bool r)
{
    p.drawMode = mode;
    redraw(P, r);
}

void ZelPlot::setSlidingWindowTemporarilyDisabled(bool disabled)
{
    p.slidingPaused = disabled;
}

void ZelPlot::setFont(QFont font, bool r)
{
    {
        QWriteLocker locker(&fontLock);
        p.font = font;
    }
    redraw(L | B | P, r);
    updateLegendIfEnabled();
}

void ZelPlot::setFontColor(QColor color, bool r)
{
    {
        QWriteLocker locker(&fontLock);
        p.fontColor = color;
    }
    redraw(B | P, r);
    updateLegendIfEnabled();
}

// --- curves and legend -----------------------------------------------------

ZelPlotCurve* ZelPlot::addCurve()
{
    // The curve gets its colour before it enters the list, so a thread that reads curves() never
    // meets it without one.
    auto* curve = new ZelPlotCurve(this, QString(), 1024);
    const QStringList& colors = defaultCurveColors();
    // The index wraps: the 14th curve has index 13, and 13 % 13 = 0 gives black again.
    curve->setColor(QColor(colors.at(p.curveColorIndex % colors.size())));
    ++p.curveColorIndex;
    {
        QWriteLocker locker(&curveListLock);
        curveList.append(curve);
    }
    if (legendWidget)
        legendWidget->updateLegend();
    return curve;
}

void ZelPlot::removeCurve(ZelPlotCurve* curve, bool r)
{
    // Compares addresses only, so null, a curve of another plot or one already removed is turned
    // away without being touched.
    if (!curves().contains(curve))
        return;
    {
        QWriteLocker locker(&curveListLock);
        curveList.removeAll(curve);
    }
    delete curve;
    if (legendWidget)
        legendWidget->updateLegend();
    redraw(P, r);
}

void ZelPlot::setLegendEnabled(bool enabled)
{
    p.legendEnabled = enabled;
    if (legendWidget)
        legendWidget->setVisible(enabled);
}

void ZelPlot::setLegendPosition(int position)
{
    // Going to Free keeps the legend where it stands: its present offset in the plot area is
    // turned into fractions before updatePosition runs. At x 150 in an area that starts at 50 and
    // is 400 wide, fractionOf receives 100 and 400.
    if (position == Free && legendWidget) {
        const QRectF area = plotArea();
        legendWidget->setRelativePosition(
            ZelPlotLegend::fractionOf(legendWidget->x() - area.left(), area.width()),
            ZelPlotLegend::fractionOf(legendWidget->y() - area.top(), area.height()));
    }
    p.legendPosition = position;
    if (legendWidget) {
        legendWidget->setMouseTracking(position != Outside);
        if (p.legendEnabled)
            legendWidget->updatePosition();
    }
}

// --- view ------------------------------------------------------------------

void ZelPlot::setXAxisTransform(qreal a, qreal b, bool r)
{
    p.a = a;
    p.b = b;
    redraw(P, r);
}

void ZelPlot::setXOffset_sc(qreal offset, bool r)
{
    p.xOffset = offset;
    redraw(S | P, r);
}

void ZelPlot::setYOffset_sc(qreal offset, bool r)
{
    p.yOffset = offset;
    buildScaleLabels();
    redraw(S | P, r);
}

void ZelPlot::setOffset_sc(qreal x, qreal y, bool r)
{
    setXOffset_sc(x, false);
    setYOffset_sc(y, r);
}

void ZelPlot::setXRescale(qreal rescale, bool r)
{
    p.xRescale = rescale;
    redraw(S | P, r);
}

void ZelPlot::setYRescale(qreal rescale, bool r)
{
    p.yRescale = rescale;
    redraw(S | P, r);
}

void ZelPlot::setRescale(qreal x, qreal y, bool r)
{
    setXRescale(x, false);
    setYRescale(y, r);
}

// --- getters ---------------------------------------------------------------

ZelPlotLegend* ZelPlot::legend() const
{
    return legendWidget.data();
}

QString ZelPlot::title() const
{
    QReadLocker locker(&titleLock);
    return p.title;
}

bool ZelPlot::isTitleEnabled() const
{
    QReadLocker locker(&titleLock);
    return p.titleEnabled;
}

QColor ZelPlot::backGroundColor() const
{
    QReadLocker locker(&backgroundLock);
    return p.backgroundColor;
}

QPen ZelPlot::framePen() const
{
    QReadLocker locker(&backgroundLock);
    return p.framePen;
}

QPen ZelPlot::dragRectPen() const
{
    QReadLocker locker(&backgroundLock);
    return p.dragRectPen;
}

bool ZelPlot::isBackgroundLogoEnabled() const
{
    QReadLocker locker(&backgroundLock);
    return p.logoEnabled;
}

QFont ZelPlot::plotFont() const
{
    QReadLocker locker(&fontLock);
    return p.font;
}

QColor ZelPlot::fontColor() const
{
    QReadLocker locker(&fontLock);
    return p.fontColor;
}

qreal ZelPlot::scaleFontSize() const
{
    QReadLocker locker(&scaleLock);
    return s.scaleFontSize;
}

// A copy of the list, so callers can loop and call curve methods with no lock held. It protects
// the list, not the curves: a pointer in it ends with removeCurve.
QList<ZelPlotCurve*> ZelPlot::curves() const
{
    QReadLocker locker(&curveListLock);
    return curveList;
}

int ZelPlot::visibleCurveCount() const
{
    int n = 0;
    for (const ZelPlotCurve* c : curves())
        n += c->isCurveVisible() ? 1 : 0;
    return n;
}

ZelPlot::Layout ZelPlot::layoutSnapshot() const
{
    // One copy under one lock, so the members in it belong together; separate getter calls could
    // fall on either side of a change made in between.
    QReadLocker locker(&layoutLock);
    return l;
}

ZelPlot::Labels ZelPlot::labelsSnapshot() const
{
    QReadLocker locker(&labelLock);
    return lb;
}

QRectF ZelPlot::plotArea() const
{
    QReadLocker locker(&layoutLock);
    return l.plotArea;
}

qreal ZelPlot::pixelToX(qreal pixel) const
{
    QReadLocker locker(&labelLock);
    // Solves pixel = x * scale + offset for x: with 40 pixels per unit and an offset of 50, pixel
    // 250 gives 5. A scale of 0, as lb starts out, gives an infinity or NaN.
    return (pixel - lb.xPixelOffset) / lb.xPixelScale;
}

qreal ZelPlot::pixelToY(qreal pixel) const
{
    QReadLocker locker(&labelLock);
    return (pixel - lb.yPixelOffset) / lb.yPixelScale;
}

qreal ZelPlot::xToPixel(qreal x) const
{
    QReadLocker locker(&labelLock);
    return toPixel(x, lb.xPixelScale, lb.xPixelOffset);
}

qreal ZelPlot::yToPixel(qreal y) const
{
    QReadLocker locker(&labelLock);
    return toPixel(y, lb.yPixelScale, lb.yPixelOffset);
}

QStringList ZelPlot::xScale() const
{
    QReadLocker locker(&labelLock);
    return lb.xScale;
}

QStringList ZelPlot::yScale() const
{
    QReadLocker locker(&labelLock);
    return lb.yScale;
}

qreal ZelPlot::visibleXMin() const
{
    QReadLocker locker(&scaleLock);
    // Tells the range as the scale step last left it: right after setXScaleRange(0, 5, false) this
    // still gives the old start.
    return s.xMin;
}

qreal ZelPlot::visibleXSpan() const
{
    QReadLocker locker(&scaleLock);
    return s.xSpan;
}

qreal ZelPlot::visibleYMin() const
{
    QReadLocker locker(&scaleLock);
    return s.yMin;
}

qreal ZelPlot::visibleYSpan() const
{
    QReadLocker locker(&scaleLock);
    return s.ySpan;
}

QString ZelPlot::effectiveDateTimeFormat() const
{
    QReadLocker locker(&scaleLock);
    return s.dateTimeFormat;
}
