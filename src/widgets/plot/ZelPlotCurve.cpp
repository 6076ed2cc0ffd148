/*
 * Holds one plotted line: its pen, title, visibility and two ring buffers that keep X and Y
 * samples in step. Writers append pairs under the write lock and maintain xDescents, which tells
 * collectPoints whether it may binary-search the X range. Calls into the plot, to request a
 * repaint or move the sliding window, are made outside the lock. The plot and its legend may be
 * null; samples are then still stored.
 */
#include "widgets/plot/ZelPlotCurve.h"

#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotLegend.h"

#include <QDateTime>

#include <algorithm>

namespace
{
QPen defaultCurvePen()
{
    QPen pen(Qt::blue);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    pen.setCosmetic(true);
    return pen;
}
} // namespace

ZelPlotCurve::ZelPlotCurve(ZelPlot* plot, QString title, quint16 bufferLength)
    : ZelPlotCurve(plot, defaultCurvePen(), title, bufferLength)
{
}

// A pen given by the caller is made cosmetic too: in the painter's data
// units a non-cosmetic width would be scaled by the zoom.
ZelPlotCurve::ZelPlotCurve(ZelPlot* plot, QPen pen, QString title, quint16 bufferLength)
    : QObject(plot), curvePen(pen), title(title), length(bufferLength),
      xBuffer(new ZelPlotCircularBuffer(bufferLength)),
      yBuffer(new ZelPlotCircularBuffer(bufferLength)), plot(plot),
      legend(plot ? plot->legend() : nullptr)
{
    curvePen.setCosmetic(true);
}

ZelPlotCurve::~ZelPlotCurve()
{
    // The buffers are created without a QObject parent, so they are freed here.
    delete xBuffer;
    delete yBuffer;
}

void ZelPlotCurve::refreshLegend()
{
    if (plot && legend && plot->isLegendEnabled())
        legend->updateLegend();
}

void ZelPlotCurve::setCurveTitle(QString curveTitle)
{
    title = curveTitle;
    refreshLegend();
    if (plot)
        plot->update();
}

void ZelPlotCurve::setCurveVisible(bool isVisible)
{
    visible = isVisible;
    refreshLegend();
    if (plot)
        plot->update();
}

void ZelPlotCurve::setCurveInvisible(bool invisible)
{
    visible = !invisible;
    refreshLegend();
}

void ZelPlotCurve::setColor(QColor color)
{
    curvePen.setColor(color);
    refreshLegend();
}

void ZelPlotCurve::setPen(QPen pen)
{
    curvePen = pen;
    curvePen.setCosmetic(true);
    refreshLegend();
}

void ZelPlotCurve::setBufferLength(quint16 bufferLength)
{
    if (bufferLength == length)
        return;
    auto* newX = new ZelPlotCircularBuffer(bufferLength);
    auto* newY = new ZelPlotCircularBuffer(bufferLength);
    {
        QWriteLocker locker(&lock);
        xBuffer->copyTo(newX);
        yBuffer->copyTo(newY);
        std::swap(xBuffer, newX);
        std::swap(yBuffer, newY);
        // Shrinking drops the oldest pairs, so the count is rebuilt from what was copied. The new
        // buffers have an empty read window: readNextPoint returns false until resetReading is
        // called again.
        countDescents();
        length = bufferLength;
    }
    delete newX;
    delete newY;
}

void ZelPlotCurve::countDescents()
{
    xDescents = 0;
    const quint16 n = xBuffer->storedCount();
    for (quint16 i = 1; i < n; ++i)
        if (!(xBuffer->at(i) >= xBuffer->at(i - 1)))
            ++xDescents;
}

// Keeps xDescents equal to the number of adjacent stored pairs whose X does
// not go up. NaN compares false both ways and so counts as a descent: a
// curve holding one is always drawn whole.
void ZelPlotCurve::appendLocked(qreal x, qreal y)
{
    const int stored = xBuffer->storedCount();
    const bool drops = xBuffer->nextWriteDropsOldest();
    // The pair about to lose its older sample leaves the count. With X 5, 3, 4 in a buffer of
    // capacity 4, writing 2 removes the descent 5, 3 and adds 4, 2, so the count goes 1, 0, 1.
    // Equal X values are no descent.
    if (drops && stored >= 2 && !(xBuffer->at(1) >= xBuffer->at(0)))
        --xDescents;
    // At capacity 2 the one stored sample is the one dropped, so kept is 0 and the new X has no
    // neighbour.
    const int kept = drops ? stored - 1 : stored;
    if (kept >= 1 && !(x >= xBuffer->at(stored - 1)))
        ++xDescents;
    xBuffer->write(x);
    yBuffer->write(y);
}

void ZelPlotCurve::followSlidingWindow(qreal x)
{
    if (!plot)
        return;
    // The offset is chosen so that offset + x equals xRescale() * xScaleMax(): a product of 100
    // and x = 130 give -30.
    if (plot->drawMode() == ZelPlot::SlidingWindow && !plot->isSlidingPaused())
        plot->setXOffset_sc(plot->xRescale() * plot->xScaleMax() - x, true);
    plot->update();
}

void ZelPlotCurve::writeData(qreal x, qreal y, bool drawNow)
{
    {
        QWriteLocker locker(&lock);
        appendLocked(x, y);
    }
    if (drawNow)
        followSlidingWindow(x);
}

void ZelPlotCurve::writeData(qreal* x, qreal* y, quint16 nPoints, bool drawNow)
{
    {
        // One lock spans the batch, so a reader sees either none or all of its writes. The sliding
        // window is not moved afterwards, only a repaint requested.
        QWriteLocker locker(&lock);
        for (quint16 i = 0; i < nPoints; ++i)
            appendLocked(x[i], y[i]);
    }
    if (drawNow && plot)
        plot->update();
}

void ZelPlotCurve::writeData(qreal y, bool drawNow)
{
    // X is milliseconds since the plot's start time, or since the epoch without a plot. If the
    // system clock is set back, the next sample makes a descent.
    const qint64 start = plot ? plot->startTime() : 0;
    writeData(qreal(QDateTime::currentMSecsSinceEpoch() - start), y, drawNow);
}

bool ZelPlotCurve::resetReading(ZelPlotCircularBuffer::ReadDirection direction, quint16 startIndex,
                                quint16 numElements)
{
    QWriteLocker locker(&lock);
    if (startIndex >= xBuffer->storedCount())
        return false;
    // Both buffers have taken the same number of writes, so the check on xBuffer covers yBuffer,
    // and equal windows keep X and Y paired.
    for (ZelPlotCircularBuffer* b : {xBuffer, yBuffer}) {
        b->setReadDirection(direction);
        b->setStartIndex(startIndex);
        b->setNumElements(numElements);
    }
    return true;
}

bool ZelPlotCurve::readNextPoint(qreal& x, qreal& y)
{
    QReadLocker locker(&lock);
    return xBuffer->read(x) && yBuffer->read(y);
}

void ZelPlotCurve::clear(bool drawNow)
{
    {
        QWriteLocker locker(&lock);
        xBuffer->bufferReset();
        yBuffer->bufferReset();
        xDescents = 0;
    }
    if (drawNow && plot)
        plot->update();
}

bool ZelPlotCurve::hasNonDecreasingX() const
{
    QReadLocker locker(&lock);
    return xDescents == 0;
}

bool ZelPlotCurve::collectPoints(QVector<QPointF>& out, const qreal* xFrom, const qreal* xTo) const
{
    out.clear();
    QReadLocker locker(&lock);
    // Read under the same lock as the copy, so the returned flag describes the samples that out
    // was taken from.
    const bool sorted = xDescents == 0;
    const int n = xBuffer->storedCount();
    int first = 0;
    int last = n - 1;
    if (xFrom && xTo && sorted && n > 0) {
        // Lower bound of xFrom and upper bound of xTo, then one neighbour.
        int lo = 0, hi = n;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            (xBuffer->at(mid) < *xFrom) ? lo = mid + 1 : hi = mid;
        }
        // For X 0, 10, 20, 30, 40 and a range of 15 to 25, the lower bound is index 2, first
        // becomes 1 and last 3, so 10, 20 and 30 are copied. The outer neighbours keep the
        // segments that cross the range's edges.
        first = std::max(0, lo - 1);
        lo = first;
        hi = n;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            (xBuffer->at(mid) <= *xTo) ? lo = mid + 1 : hi = mid;
        }
        last = std::min(n - 1, lo);
    }
    if (last < first)
        return sorted;
    out.reserve(last - first + 1);
    for (int i = first; i <= last; ++i)
        out.append(QPointF(xBuffer->at(i), yBuffer->at(i)));
    return sorted;
}
