/*
 * Stores samples in a ring and lets one read window walk over them. Writing advances writeIndex
 * and, when that meets oldestIndex, pushes oldestIndex on, so the oldest sample gives way. A
 * window is built by setReadDirection, setStartIndex and setNumElements in that order, since each
 * relies on what the one before stored; read then steps until readEnd.
 */
#include "widgets/plot/ZelPlotCircularBuffer.h"

#include <algorithm>

ZelPlotCircularBuffer::ZelPlotCircularBuffer(quint16 capacity)
    : data(new qreal[std::max<quint16>(capacity, 1)]), cap(std::max<quint16>(capacity, 1))
{
}

ZelPlotCircularBuffer::~ZelPlotCircularBuffer()
{
    delete[] data;
}

void ZelPlotCircularBuffer::write(qreal value)
{
    data[writeIndex] = value;
    writeIndex = wrap(writeIndex + 1);
    if (writeIndex == oldestIndex)
        oldestIndex = wrap(oldestIndex + 1);
    // written stops at cap, so full turns true one write after storedCount has reached its limit
    // of cap - 1.
    if (!full && ++written == cap)
        full = true;
}

bool ZelPlotCircularBuffer::read(qreal& value)
{
    if (readIndex == readEnd)
        return false;
    value = data[readIndex];
    readIndex = wrap(readDirection == Forward ? readIndex + 1 : readIndex - 1);
    return true;
}

void ZelPlotCircularBuffer::setReadDirection(ZelPlotCircularBuffer::ReadDirection direction)
{
    readDirection = direction == Forward ? Forward : Backward;
}

bool ZelPlotCircularBuffer::setStartIndex(quint16 startIndex)
{
    if (startIndex >= storedCount())
        return false;
    // Backward counts from the newest sample: with cap 5, writeIndex 2 and startIndex 3, 2 - 1 - 3
    // = -2 wraps to slot 3.
    readIndex = readDirection == Forward ? wrap(oldestIndex + startIndex)
                                         : wrap(writeIndex - 1 - startIndex);
    return true;
}

// Stored samples from readIndex to the newest (Forward) or to the oldest
// (Backward), both included; 0 when readIndex is not on a stored sample.
quint16 ZelPlotCircularBuffer::availableFromReadIndex() const
{
    const int stored = storedCount();
    const int fromOldest = wrap(readIndex - oldestIndex);
    if (fromOldest >= stored)
        return 0;
    return quint16(readDirection == Forward ? stored - fromOldest : fromOldest + 1);
}

void ZelPlotCircularBuffer::setNumElements(quint16 elements)
{
    // With n equal to cap, readEnd would wrap onto readIndex and the window would look empty.
    const int n = std::min({int(elements), int(written), cap - 1, int(availableFromReadIndex())});
    readEnd = wrap(readDirection == Forward ? readIndex + n : readIndex - n);
}

void ZelPlotCircularBuffer::bufferReset()
{
    writeIndex = oldestIndex = readIndex = readEnd = 0;
    readDirection = Forward;
    written = 0;
    full = false;
}

void ZelPlotCircularBuffer::copyTo(ZelPlotCircularBuffer* target)
{
    target->bufferReset();
    const quint16 stored = storedCount();
    const quint16 k = std::min<int>(stored, target->cap - 1);
    if (k == 0)
        return;
    setReadDirection(Forward);
    // Skips the oldest samples that do not fit: 9 stored and a target of capacity 5 give k = 4 and
    // start 5.
    setStartIndex(stored - k);
    setNumElements(k);
    qreal v;
    while (read(v))
        target->write(v);
}
