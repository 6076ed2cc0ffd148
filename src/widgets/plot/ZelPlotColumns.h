#pragma once
// Thinning of a dense polyline to what one device pixel column can show.
#include <QPointF>
#include <QVector>

// Where a polyline in device pixels has on average four or more points per
// pixel column, each run of consecutive points that fall in one column is
// cut to its first, lowest, highest and last point, in drawing order. The
// stroke of the cut line covers the same pixels as the whole line's but for
// its anti-aliased fringe, and costs the rasteriser a few points per column
// instead of all the samples. A sparser line is left whole, so that its
// interior bends are drawn exactly. Returns whether the line was cut.
bool reduceToPixelColumns(QVector<QPointF>& pts);
