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

// A solid wide line of at least this many points is stroked in pieces, a
// shorter one as one polyline. Measured with bench/plot/bench_line_cut (a line
// across the link test's plot area, antialiased, widths 2, 4 and 8, a noisy
// and a smooth RSSI line), pieces' cost / whole line's, lowest-highest:
//   points          7          8          9         10         16        64      2000
//   time        0.80-0.97  0.70-0.92  0.74-0.87  0.71-0.78  0.59-0.78 0.44-0.59 0.07-0.56
//   instructions 0.78-0.93 0.73-0.87  0.74-0.81  0.68-0.76  0.62-0.77 0.40-0.58 0.06-0.35
// (instructions: under callgrind, which the machine's load does not change).
// A whole line across the plot costs 1.5 million instructions or more however
// few its points, so the pieces win from two pieces on; the cut starts where
// they win by an eighth or more at every width and shape. The last minute
// of the link test (about 60 points) is cut too: whole, its curves would
// cost about twice as much.
constexpr int piecesFrom = 9;

// The two ways a solid wide line with flat or square caps is stroked, both
// the same to the eye: as one polyline, and in the pieces of cutIntoPieces.
// scratch is working space.
void strokeWhole(QPainter& painter, const QPen& pen, const QVector<QPointF>& pts);
void strokeInPieces(QPainter& painter, const QPen& pen, const QVector<QPointF>& pts,
                    QVector<QPointF>& scratch);

// Strokes the polyline pts (pixels) with pen; dense: the line has more
// points than the plot area has pixel columns and was not cut to them.
// scratch is working space.
void strokePolyline(QPainter& painter, const QPen& pen, const QVector<QPointF>& pts, bool dense,
                    QVector<QPointF>& scratch);
} // namespace ZelPlotColumns
