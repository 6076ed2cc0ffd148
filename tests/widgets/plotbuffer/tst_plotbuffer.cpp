// Ring buffer against a std::deque model, and the curve around its two
// buffers: pairing, resizing, the time stamp and the windowed read that the
// painter uses.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCircularBuffer.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QtTest>

#include <deque>
#include <memory>

namespace
{
using Dir = ZelPlotCircularBuffer::ReadDirection;

// What a buffer of capacity C must hold: the newest C - 1 samples.
struct Model {
    int capacity;
    std::deque<qreal> stored;
    // Runs up to capacity, one past the most samples that can be stored: with capacity 5, the
    // fifth write leaves four samples stored but brings this to 5, where it stays.
    int written = 0;
    void write(qreal v)
    {
        stored.push_back(v);
        // Trimming after the push also covers capacity 1: the new sample makes the size 1, above
        // 0, and goes at once, so nothing is ever stored.
        if (int(stored.size()) > capacity - 1)
            stored.pop_front();
        written = std::min(written + 1, capacity);
    }
    // Start counts from the oldest sample when reading forward and from the newest when reading
    // backward. With four samples, start 1 gives indices 1, 2, 3 forward and 2, 1, 0 backward.
    QVector<qreal> window(Dir dir, int start, int n) const
    {
        QVector<qreal> out;
        const int size = int(stored.size());
        // Matches the helper below, which returns an empty vector when the buffer refuses the
        // start index. It also keeps size - start above zero for the clamp.
        if (start >= size)
            return out;
        n = std::min({n, written, capacity - 1, size - start});
        for (int i = 0; i < n; ++i)
            out.append(dir == ZelPlotCircularBuffer::Forward ? stored[start + i]
                                                             : stored[size - 1 - start - i]);
        return out;
    }
};

// A window never holds more than capacity - 1 samples: a buffer that reads
// on past that gives one sample too many, which every comparison shows,
// instead of a loop without end.
QVector<qreal> readAll(ZelPlotCircularBuffer& b)
{
    QVector<qreal> out;
    qreal v;
    while (out.size() < b.capacity() && b.read(v))
        out.append(v);
    return out;
}

// Sets up and drains one read. A refused start index returns before the count is set or anything
// is read, so samples left from an earlier window cannot slip into the result.
QVector<qreal> window(ZelPlotCircularBuffer& b, Dir dir, int start, int n)
{
    b.setReadDirection(dir);
    if (!b.setStartIndex(quint16(start)))
        return {};
    b.setNumElements(quint16(n));
    return readAll(b);
}
} // namespace

// QtTest runs each private slot as a test; a slot whose name ends in _data only fills the table of
// rows for the test it is named after.
class TestPlotBuffer : public QObject
{
    Q_OBJECT
private slots:
    void matchesModelOverRandomOperations_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<quint32>("seed");
        // Capacities 1 and 2 are the edges, storing no sample and one sample. With three seeds
        // each this makes 18 rows, and the row name holds both values needed to repeat a failure.
        for (int c : {1, 2, 3, 5, 17, 1024})
            for (quint32 seed : {1u, 2u, 3u})
                QTest::newRow(qPrintable(QString("cap%1-seed%2").arg(c).arg(seed))) << c << seed;
    }
    void matchesModelOverRandomOperations()
    {
        QFETCH(int, capacity);
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        auto buffer = std::make_unique<ZelPlotCircularBuffer>(quint16(capacity));
        Model model{capacity, {}};
        // Rises with each write and is not set back by a reset or a copy, so a stale, repeated or
        // misplaced sample differs from the expected one.
        qreal next = 0;
        for (int op = 0; op < 3000; ++op) {
            // Out of 100 draws about 55 write, 35 read a window, 5 reset and 5 copy into a buffer
            // of another capacity.
            const int kind = rng.bounded(100);
            if (kind < 55) {
                // The upper bound is exclusive: capacity 5 gives bursts of 1 to 12 samples, long
                // enough to overwrite the whole ring more than once.
                for (int k = rng.bounded(1, 2 * capacity + 3); k > 0; --k) {
                    buffer->write(next);
                    model.write(next);
                    next += 1;
                }
            } else if (kind < 90) {
                const Dir dir = rng.bounded(2) ? ZelPlotCircularBuffer::Forward
                                               : ZelPlotCircularBuffer::Backward;
                // Start and count deliberately run past what can be valid. In a ring of capacity
                // 5, starts go up to 6 while the last stored index is at most 3.
                const int start = rng.bounded(capacity + 2);
                const int n = rng.bounded(capacity + 3);
                QCOMPARE(window(*buffer, dir, start, n), model.window(dir, start, n));
            } else if (kind < 95) {
                buffer->bufferReset();
                model.stored.clear();
                model.written = 0;
            } else {
                // Drawn from the row's capacity, not the current buffer's, so repeated copies do
                // not compound: the largest is 2 * 1024 + 1 = 2049, well within quint16.
                const int newCapacity = rng.bounded(1, 2 * capacity + 2);
                auto bigger = std::make_unique<ZelPlotCircularBuffer>(quint16(newCapacity));
                buffer->copyTo(bigger.get());
                buffer = std::move(bigger);
                // The newest samples that fit are written into the new buffer.
                Model copied{newCapacity, {}};
                const int keep = std::min(int(model.stored.size()), newCapacity - 1);
                // Going through write() restarts the written count too: a full buffer of capacity
                // 5, written 5, copied into capacity 10 ends with both counts at 4.
                for (int k = int(model.stored.size()) - keep; k < int(model.stored.size()); ++k)
                    copied.write(model.stored[k]);
                model = copied;
            }
            QCOMPARE(int(buffer->storedCount()), int(model.stored.size()));
            QCOMPARE(int(buffer->writtenCount()), model.written);
        }
    }

    // The listed cases of a capacity-5 buffer, including the wrap from slot
    // 0 back to slot 4 when reading backward.
    void capacityFiveWalkthrough()
    {
        ZelPlotCircularBuffer b(5);
        for (qreal v : {1, 2, 3, 4})
            b.write(v);
        QCOMPARE(window(b, ZelPlotCircularBuffer::Forward, 0, 100), (QVector<qreal>{1, 2, 3, 4}));
        // Four samples have indices 0 to 3, so 4 is the first index to be refused.
        QVERIFY(!b.setStartIndex(4));
        b.setReadDirection(ZelPlotCircularBuffer::Forward);
        QVERIFY(b.setStartIndex(3));
        b.setNumElements(100);
        QCOMPARE(readAll(b), (QVector<qreal>{4}));
        b.write(5);
        QCOMPARE(window(b, ZelPlotCircularBuffer::Forward, 0, 100), (QVector<qreal>{2, 3, 4, 5}));
        QCOMPARE(int(b.writtenCount()), 5);
        QVERIFY(b.isFull());
        b.write(6);
        QCOMPARE(window(b, ZelPlotCircularBuffer::Forward, 0, 100), (QVector<qreal>{3, 4, 5, 6}));
        QCOMPARE(window(b, ZelPlotCircularBuffer::Backward, 0, 100), (QVector<qreal>{6, 5, 4, 3}));
        QCOMPARE(window(b, ZelPlotCircularBuffer::Forward, 0, 0), QVector<qreal>{});
    }

    void capacityZeroIsAnEmptyBuffer()
    {
        ZelPlotCircularBuffer b(0);
        b.write(1);
        QCOMPARE(int(b.storedCount()), 0);
        QVERIFY(!b.setStartIndex(0));
    }

    void curveKeepsPairsAcrossResize()
    {
        ZelPlot plot;
        ZelPlotCurve* c = plot.addCurve();
        c->setBufferLength(10);
        for (int i = 1; i <= 9; ++i)
            c->writeData(i, 10 * i, false);
        // Length 4 holds three points, so X and Y must both drop their oldest six and still match.
        c->setBufferLength(4);
        QVector<QPointF> pts;
        c->collectPoints(pts);
        QCOMPARE(pts, (QVector<QPointF>{{7, 70}, {8, 80}, {9, 90}}));
        c->setBufferLength(10);
        // Growing again does not bring dropped points back. The vector still holds three points
        // from the last call, so a size of 3 also shows that collectPoints replaces its contents.
        c->collectPoints(pts);
        QCOMPARE(pts.size(), 3);
        QVERIFY(c->resetReading(ZelPlotCircularBuffer::Backward, 0, 2));
        qreal x, y;
        QVERIFY(c->readNextPoint(x, y));
        QCOMPARE(QPointF(x, y), QPointF(9, 90));
        c->clear(false);
        QVERIFY(!c->resetReading(ZelPlotCircularBuffer::Forward, 0, 10));
        QVERIFY(!c->readNextPoint(x, y));
    }

    // The painter's cut to the visible window must keep every point that can
    // touch it: all points inside plus one neighbour each side, and the whole
    // curve as soon as X ever goes down inside the buffer.
    void windowedReadKeepsNeighbours_data()
    {
        QTest::addColumn<QVector<qreal>>("xs");
        QTest::addColumn<qreal>("from");
        QTest::addColumn<qreal>("to");
        QTest::addColumn<QVector<qreal>>("expected");
        const QVector<qreal> sorted{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        // Samples 4 and 5 lie inside; 3 and 6 are the neighbours that let the line run out of the
        // window on both sides.
        QTest::newRow("middle") << sorted << 3.5 << 5.5 << QVector<qreal>{3, 4, 5, 6};
        // Both ends are inclusive: 3 and 5 count as inside, so the neighbours are 2 and 6.
        QTest::newRow("on samples") << sorted << 3.0 << 5.0 << QVector<qreal>{2, 3, 4, 5, 6};
        QTest::newRow("left of data") << sorted << -5.0 << -1.0 << QVector<qreal>{0};
        QTest::newRow("right of data") << sorted << 20.0 << 30.0 << QVector<qreal>{9};
        // No sample is inside, yet the segment from 4 to 5 crosses the window and needs both its
        // ends.
        QTest::newRow("between two") << sorted << 4.2 << 4.8 << QVector<qreal>{4, 5};
        QTest::newRow("repeated x")
            << QVector<qreal>{0, 1, 1, 1, 2, 3} << 1.0 << 1.0 << QVector<qreal>{0, 1, 1, 1, 2};
        // X falls from 5 to 1, so nothing may be cut, although no sample lies between 0.5 and 0.7.
        QTest::newRow("descending: whole")
            << QVector<qreal>{0, 5, 1, 6} << 0.5 << 0.7 << QVector<qreal>{0, 5, 1, 6};
    }
    void windowedReadKeepsNeighbours()
    {
        QFETCH(QVector<qreal>, xs);
        QFETCH(qreal, from);
        QFETCH(qreal, to);
        QFETCH(QVector<qreal>, expected);
        ZelPlot plot;
        ZelPlotCurve* c = plot.addCurve();
        // The buffer length is left at its default, which must hold all ten samples of the longest
        // rows.
        for (qreal x : xs)
            c->writeData(x, -x, false);
        QVector<QPointF> pts;
        c->collectPoints(pts, &from, &to);
        QVector<qreal> got;
        for (const QPointF& p : pts)
            got.append(p.x());
        QCOMPARE(got, expected);
    }

    // A descent that has been pushed out of the ring no longer disables the
    // cut; one still inside does.
    void descentsLeaveWithTheirSamples()
    {
        ZelPlot plot;
        ZelPlotCurve* c = plot.addCurve();
        // Three samples fit, so 5, 1, 2 fill the ring and the fall from 5 to 1 is still inside.
        c->setBufferLength(4);
        for (qreal x : {5.0, 1.0, 2.0})
            c->writeData(x, 0, false);
        QVERIFY(!c->hasNonDecreasingX());
        c->writeData(3, 0, false); // drops 5
        QVERIFY(c->hasNonDecreasingX());
        // Leaves 2, 3 and NaN. NaN has no order against other numbers, so it must disable the cut
        // just as a descent does.
        c->writeData(qQNaN(), 0, false);
        QVERIFY(!c->hasNonDecreasingX());
        c->clear(false);
        QVERIFY(c->hasNonDecreasingX());
    }

    void timeStampIsMillisecondsSincePlotStart()
    {
        ZelPlot plot;
        ZelPlotCurve* c = plot.addCurve();
        // This overload is given only Y and takes X from the clock. Readings before and after the
        // write bracket that X, with equality allowed because all three may fall in one
        // millisecond.
        const qint64 before = QDateTime::currentMSecsSinceEpoch() - plot.startTime();
        c->writeData(-42.0, false);
        const qint64 after = QDateTime::currentMSecsSinceEpoch() - plot.startTime();
        QVector<QPointF> pts;
        c->collectPoints(pts);
        QCOMPARE(pts.size(), 1);
        QVERIFY(pts[0].x() >= before && pts[0].x() <= after);
        QCOMPARE(pts[0].y(), -42.0);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included below; without it the
// members that Q_OBJECT declares would have no definition.
QTEST_MAIN(TestPlotBuffer)
#include "tst_plotbuffer.moc"
