#pragma once
// Ring buffer of plot samples. One slot always stays free so that a full
// buffer and an empty one differ: a buffer of capacity C holds C - 1
// readable samples. Reading walks a window that is fixed when it is set up
// (direction, start index, number of elements), so samples written while a
// window is open never appear in it.
#include <QObject>
#include <QtGlobal>

class ZelPlotCircularBuffer : public QObject
{
    Q_OBJECT
public:
    enum ReadDirection { Forward = 0, Backward = 1 };
    Q_ENUM(ReadDirection)

    // A capacity of 0 is taken as 1: such a buffer never holds a sample.
    explicit ZelPlotCircularBuffer(quint16 capacity);
    ~ZelPlotCircularBuffer() override;

    void write(qreal value);
    bool read(qreal& value);
    void copyTo(ZelPlotCircularBuffer* target);

    quint16 capacity() const { return cap; }
    quint16 storedCount() const
    {
        return writeIndex >= oldestIndex ? writeIndex - oldestIndex
                                         : writeIndex + cap - oldestIndex;
    }
    quint16 writtenCount() const { return written; }
    bool isFull() const { return full; }
    // The i-th stored sample counted from the oldest; i < storedCount().
    qreal at(quint16 i) const { return data[(oldestIndex + i) % cap]; }
    // The sample that the next write drops, when the buffer is at its limit.
    bool nextWriteDropsOldest() const { return storedCount() == cap - 1 && cap > 1; }

public slots:
    void setReadDirection(ZelPlotCircularBuffer::ReadDirection direction);
    bool setStartIndex(quint16 startIndex);
    void setNumElements(quint16 elements);
    void bufferReset();

private:
    quint16 wrap(int index) const { return quint16(((index % cap) + cap) % cap); }
    quint16 availableFromReadIndex() const;

    qreal* data;
    quint16 cap;
    quint16 writeIndex = 0;
    quint16 oldestIndex = 0;
    quint16 readIndex = 0;
    quint16 readEnd = 0;
    ReadDirection readDirection = Forward;
    quint16 written = 0;
    bool full = false;
};
