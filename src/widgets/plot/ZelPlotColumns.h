#pragma once
// What the plot strokes of a curve: a curve with more samples than the plot
// area has pixel columns is cut, column by column, to the points that shape
// its stroke, and a wide line is stroked in short pieces.
#include <QPointF>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <functional>

class QPainter;
class QPen;

namespace ZelPlotColumns
{
// The points of one pixel column kept for the stroke, by their index in the
// line, so that they are written back in drawing order.
struct ColumnRun {
    int first = 0, low = 0, high = 0, last = 0;

    void start(int i) { first = low = high = last = i; }
    // The points are mapped pixels: the caller has passed over NaN samples.
    void extend(const QVector<QPointF>& pts, int i)
    {
        last = i;
        const qreal y = pts.at(i).y();
        if (y < pts.at(low).y())
            low = i;
        if (y > pts.at(high).y())
            high = i;
    }
    // Writes the kept points at out, which is never past the run's own first
    // index, so the line is cut in place; returns the next free slot.
    int writeTo(QVector<QPointF>& pts, int out) const;
};

// Maps every point of pts (data units, X never going down) to pixels with
// toPixel and keeps, of each pixel column, the first, the lowest, the
// highest and the last point in time order: the polyline through them
// spans the same rows of that column as the one through every sample, and
// the lines between columns join the same end points, so only the
// anti-aliased fringe inside a column can differ. One pass, in place.
// toPixel must keep X in order. A widget pixel at x lies in the device's
// column floor(x * columnScale + columnOffset).
template <typename ToPixel>
void mapAndReduce(QVector<QPointF>& pts, ToPixel toPixel, qreal columnScale = 1,
                  qreal columnOffset = 0)
{
    const auto columnOf = [=](const QPointF& pt) {
        return std::floor(pt.x() * columnScale + columnOffset);
    };
    const int n = pts.size();
    if (n == 0)
        return;
    pts[0] = toPixel(pts.at(0));
    // Columns are kept in floating point: a neighbour beyond a deep zoom can
    // lie far outside any integer range.
    qreal column = columnOf(pts.at(0));
    ColumnRun run;
    run.start(0);
    int out = 0;
    for (int i = 1; i < n; ++i) {
        pts[i] = toPixel(pts.at(i));
        const qreal c = columnOf(pts.at(i));
        if (c == column) {
            run.extend(pts, i);
            continue;
        }
        out = run.writeTo(pts, out);
        run.start(i);
        column = c;
    }
    out = run.writeTo(pts, out);
    pts.resize(out);
}

// Cuts the polyline pts (pixels) into the short pieces a wide solid line
// is stroked in, with flat ends, and hands each piece to take in order;
// piece is working space. Pieces meet halfway along a segment, so each
// segment is covered once; with square the line's own two ends are moved
// outward by halfWidth, which stroked flat is the square cap.
void cutIntoPieces(const QVector<QPointF>& pts, bool square, qreal halfWidth,
                   QVector<QPointF>& piece,
                   const std::function<void(const QVector<QPointF>&)>& take);

// Strokes the polyline pts (pixels) with pen; dense: the line has more
// points than the plot area has pixel columns and was not cut to them.
// scratch is working space.
void strokePolyline(QPainter& painter, const QPen& pen, const QVector<QPointF>& pts, bool dense,
                    QVector<QPointF>& scratch);
} // namespace ZelPlotColumns
