#include "widgets/plot/ZelPlotColumns.h"

#include <algorithm>
#include <cmath>

namespace
{
// Below this many points per column on average the cut would keep most of
// them anyway (a column keeps up to four), and the line is left whole.
const int minPointsPerColumn = 4;

// The points of one pixel column kept for the stroke, by their index in
// the line, so that they are written back in drawing order.
struct ColumnRun {
    int first = 0, low = 0, high = 0, last = 0;

    void start(int i) { first = low = high = last = i; }
    void extend(const QVector<QPointF>& pts, int i)
    {
        last = i;
        if (pts.at(i).y() < pts.at(low).y())
            low = i;
        if (pts.at(i).y() > pts.at(high).y())
            high = i;
    }
    // Writes the kept points at out (never past the run's own first index,
    // so the line can be cut in place) and returns the next free slot.
    int writeTo(QVector<QPointF>& pts, int out) const
    {
        const int lo = std::min(low, high), hi = std::max(low, high);
        const QPointF kept[4] = {pts.at(first), pts.at(lo), pts.at(hi), pts.at(last)};
        const int index[4] = {first, lo, hi, last};
        for (int k = 0; k < 4; ++k)
            if (k == 0 || index[k] != index[k - 1])
                pts[out++] = kept[k];
        return out;
    }
};

// Kept in floating point: a neighbour beyond a deep zoom can lie far
// outside any integer range, and a NaN then only forms a column of its own.
qreal columnOf(const QPointF& pt)
{
    return std::floor(pt.x());
}

int countColumnRuns(const QVector<QPointF>& pts)
{
    int runs = pts.isEmpty() ? 0 : 1;
    for (int i = 1; i < pts.size(); ++i)
        runs += columnOf(pts.at(i)) != columnOf(pts.at(i - 1)) ? 1 : 0;
    return runs;
}
} // namespace

bool reduceToPixelColumns(QVector<QPointF>& pts)
{
    const int n = pts.size();
    if (n == 0 || n < minPointsPerColumn * countColumnRuns(pts))
        return false;
    ColumnRun run;
    run.start(0);
    int out = 0;
    for (int i = 1; i < n; ++i) {
        if (columnOf(pts.at(i)) == columnOf(pts.at(run.first))) {
            run.extend(pts, i);
            continue;
        }
        out = run.writeTo(pts, out);
        run.start(i);
    }
    out = run.writeTo(pts, out);
    pts.resize(out);
    return true;
}
