#pragma once
// One curve of a ZelPlot: a title, a pen, a visible flag and two paired ring
// buffers (X and Y) guarded by one read-write lock, so that any thread may
// append samples while the GUI thread paints.
#include "widgets/plot/ZelPlotCircularBuffer.h"

#include <QObject>
#include <QPen>
#include <QPointF>
#include <QPointer>
#include <QReadWriteLock>
#include <QVector>

class ZelPlot;
class ZelPlotLegend;

class ZelPlotCurve : public QObject
{
    Q_OBJECT
public:
    ZelPlotCurve(ZelPlot* plot, QString title, quint16 bufferLength);
    ZelPlotCurve(ZelPlot* plot, QPen pen, QString title, quint16 bufferLength);
    ~ZelPlotCurve() override;

    QString curveTitle() const { return title; }
    QPen pen() const { return curvePen; }
    bool isCurveVisible() const { return visible; }
    quint16 bufferLength() const { return length; }

    bool readNextPoint(qreal& x, qreal& y);

    // The stored points, oldest first, taken under one lock acquisition.
    // When the X values are non-decreasing and a window [xFrom, xTo] is
    // given, only the points inside it plus one neighbour on each side are
    // taken: the others lie wholly outside the window. True when the X
    // values of the points taken are non-decreasing.
    bool collectPoints(QVector<QPointF>& out, const qreal* xFrom = nullptr,
                       const qreal* xTo = nullptr) const;
    bool hasNonDecreasingX() const;

public slots:
    void setCurveTitle(QString curveTitle);
    void setBufferLength(quint16 bufferLength);
    void writeData(qreal x, qreal y, bool drawNow);
    void writeData(qreal x, qreal y) { writeData(x, y, true); }
    void writeData(qreal* x, qreal* y, quint16 nPoints, bool drawNow);
    void writeData(qreal* x, qreal* y, quint16 nPoints) { writeData(x, y, nPoints, true); }
    void writeData(qreal* x, qreal* y) { writeData(x, y, 1, true); }
    void writeData(qreal y, bool drawNow);
    void writeData(qreal y) { writeData(y, true); }
    void setCurveVisible(bool visible);
    void setCurveInvisible(bool invisible);
    void setColor(QColor color);
    void setPen(QPen pen);
    bool resetReading(ZelPlotCircularBuffer::ReadDirection direction, quint16 startIndex,
                      quint16 numElements);
    void clear(bool drawNow);
    void clear() { clear(true); }

private:
    void appendLocked(qreal x, qreal y);
    void countDescents();
    void refreshLegend();
    void followSlidingWindow(qreal x);

    QPen curvePen;
    QString title;
    bool visible = true;
    quint16 length;
    ZelPlotCircularBuffer* xBuffer;
    ZelPlotCircularBuffer* yBuffer;
    mutable QReadWriteLock lock;
    ZelPlot* plot;
    QPointer<ZelPlotLegend> legend;
    // Adjacent stored pairs whose X goes down: while 0 the X values are
    // sorted and the painter may skip what lies outside the visible window.
    int xDescents = 0;
};
