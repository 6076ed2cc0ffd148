#include "widgets/plot/ZelPlotColumns.h"

#include <QPainter>
#include <QPen>

namespace ZelPlotColumns
{
int ColumnRun::writeTo(QVector<QPointF>& pts, int out) const
{
    const int lo = std::min(low, high), hi = std::max(low, high);
    const int index[4] = {first, lo, hi, last};
    const QPointF kept[4] = {pts.at(first), pts.at(lo), pts.at(hi), pts.at(last)};
    for (int k = 0; k < 4; ++k)
        if (k == 0 || index[k] != index[k - 1])
            pts[out++] = kept[k];
    return out;
}

namespace
{
// Qt's raster engine strokes a wide anti-aliased polyline many times faster
// in pieces than whole: a whole curve of 10,000 dense samples took 140 ms,
// the same in runs of 100 points 19 ms. A curve cut to its pixel columns,
// or one with fewer samples than columns, strokes fastest in pieces of a
// handful of points: timed on the link test's plot (800x300, width 4, two
// curves of 9,999 samples cut to their columns) in rounds with Qwt on the
// same machine, pieces of 5, 6, 7, 8, 10 and 12 points took 0.84, 0.77-0.81,
// 0.69, 0.62-0.65, 0.71 and 0.67 of Qwt's time, pieces of 102 points 0.97;
// in the last-minute view (60 samples) pieces of 5 to 8 points took
// 1.0-1.05 of Qwt's time, the whole line 1.33.
// Such a piece ends flat halfway along a segment, where the next piece
// begins with the other half: the two halves of a straight segment meet
// edge to edge, every join lies inside exactly one piece and nothing is
// drawn twice (overlapping pieces cost more than the segment they share,
// and blend its anti-aliased fringe twice).
const int piecePoints = 8;
const int pieceVertices = piecePoints - 2;
// A line with several points to a pixel column that could not be cut would
// need thousands of short pieces, each with its own set-up: it is drawn in
// long runs that overlap by one segment at each end, so that every segment
// and join is drawn as in the whole line.
const int denseRun = 100;

// The end of the line moved outward by half the pen width: drawn with a flat
// end, that is the square cap the line's own end should have.
QPointF capExtension(const QVector<QPointF>& pts, int from, int step, qreal halfWidth)
{
    for (int i = from + step; i >= 0 && i < pts.size(); i += step) {
        const QPointF d = pts.at(from) - pts.at(i);
        const qreal length = std::hypot(d.x(), d.y());
        if (length > 0)
            return pts.at(from) + d * (halfWidth / length);
    }
    return pts.at(from);
}

QPen flatEnded(const QPen& pen)
{
    QPen flat = pen;
    flat.setCapStyle(Qt::FlatCap);
    return flat;
}

void strokeInRuns(QPainter& painter, const QVector<QPointF>& pts, bool square, qreal half,
                  QVector<QPointF>& run)
{
    const int n = pts.size();
    for (int start = 0; start < n - 1; start += denseRun) {
        const int first = std::max(0, start - 1);
        const int last = std::min(n - 1, start + denseRun + 1);
        run.clear();
        if (first == 0 && square)
            run.append(capExtension(pts, 0, 1, half));
        for (int i = first; i <= last; ++i)
            run.append(pts.at(i));
        if (last == n - 1 && square)
            run.append(capExtension(pts, n - 1, -1, half));
        painter.drawPolyline(run.constData(), run.size());
    }
}

} // namespace

void cutIntoPieces(const QVector<QPointF>& pts, bool square, qreal halfWidth,
                   QVector<QPointF>& piece,
                   const std::function<void(const QVector<QPointF>&)>& take)
{
    const int n = pts.size();
    for (int start = 0; start < n; start += pieceVertices) {
        const int end = std::min(n, start + pieceVertices);
        piece.clear();
        if (start > 0)
            piece.append((pts.at(start - 1) + pts.at(start)) / 2);
        else if (square)
            piece.append(capExtension(pts, 0, 1, halfWidth));
        for (int i = start; i < end; ++i)
            piece.append(pts.at(i));
        if (end < n)
            piece.append((pts.at(end - 1) + pts.at(end)) / 2);
        else if (square)
            piece.append(capExtension(pts, n - 1, -1, halfWidth));
        take(piece);
    }
}

void strokeWhole(QPainter& painter, const QPen& pen, const QVector<QPointF>& pts)
{
    painter.setPen(pen);
    painter.drawPolyline(pts.constData(), pts.size());
}

void strokeInPieces(QPainter& painter, const QPen& pen, const QVector<QPointF>& pts,
                    QVector<QPointF>& scratch)
{
    painter.setPen(flatEnded(pen));
    cutIntoPieces(pts, pen.capStyle() == Qt::SquareCap, pen.widthF() / 2, scratch,
                  [&painter](const QVector<QPointF>& piece) {
                      painter.drawPolyline(piece.constData(), piece.size());
                  });
}

void strokePolyline(QPainter& painter, const QPen& pen, const QVector<QPointF>& pts, bool dense,
                    QVector<QPointF>& scratch)
{
    const int n = pts.size();
    const bool square = pen.capStyle() == Qt::SquareCap;
    // Thin lines go through Qt's cosmetic stroker, which is fast at any
    // length; dashes and round caps would show the cuts.
    if (n < piecesFrom || pen.widthF() <= 1 || pen.style() != Qt::SolidLine ||
        !(square || pen.capStyle() == Qt::FlatCap)) {
        strokeWhole(painter, pen, pts);
    } else if (dense) {
        painter.setPen(flatEnded(pen));
        strokeInRuns(painter, pts, square, pen.widthF() / 2, scratch);
    } else {
        strokeInPieces(painter, pen, pts, scratch);
    }
}
} // namespace ZelPlotColumns
