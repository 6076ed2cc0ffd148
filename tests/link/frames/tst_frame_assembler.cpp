// The frame assembler the reader drives, on one table of byte streams fed in
// pieces of 1, 2, 7 and 4096 bytes: every piece size gives the same frames,
// rejections and bytes outside frames (the bytes of a rejected frame are
// looked at again, so they come out as bytes outside frames). Frames are built by the simulated
// module's own wire code.
#include "link/FrameAssembler.h"

#include "SimWire.h"
#include <QtTest>

namespace
{

namespace wire = qvsim::wire;

// What FrameAssembler::feed reports.
struct Collected {
    QList<QByteArray> frames; // unescaped, start delimiter through checksum
    int rejections = 0;
    QByteArray outsideBytes;

    void frame(const FrameAssembler& a)
    {
        frames << QByteArray(reinterpret_cast<const char*>(a.frame()), a.length() + 4);
    }
    void rejected() { ++rejections; }
    void outside(quint8 b) { outsideBytes.append(char(b)); }
};

Collected feedInPieces(const QByteArray& stream, bool escaped, int piece)
{
    FrameAssembler assembler;
    assembler.setEscaped(escaped);
    Collected collected;
    for (int at = 0; at < stream.size(); at += piece) {
        const QByteArray part = stream.mid(at, piece);
        assembler.feed(reinterpret_cast<const quint8*>(part.constData()), part.size(), collected);
    }
    return collected;
}

QByteArray answer(quint8 id, const QByteArray& value)
{
    return wire::frame(wire::atResponse(id, "NI", 0, value));
}

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestFrameAssembler : public QObject
{
    Q_OBJECT
private slots:
    void streams_data();
    void streams();
    void frameSplitAtEveryPosition();
    void keptBytesOfAFrameRefusedLater();
};

void TestFrameAssembler::streams_data()
{
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<QByteArray>("outside");

    // Frame ids 0x7D, 0x7E, 0x11, 0x13 are escaped on the wire.
    const QByteArray a = answer(0x7D, "ROUTER");
    const QByteArray b = answer(0x7E, QByteArray(3, char(0x7E)));
    const QByteArray c = answer(0x13, "END");
    const QByteArray big = wire::frame(
        wire::receivePacket(0x0013A20040A1B2C3ull, 0x7E11, 1, QByteArray(280, char(0x7D))));
    QByteArray badSum = answer(0x02, "X");
    badSum[badSum.size() - 1] = char(badSum.at(badSum.size() - 1) + 1);
    const QByteArray ea = wire::escape(a), eb = wire::escape(b), ec = wire::escape(c);

    QTest::newRow("escaped frames back to back")
        << true << ea + eb + ec + wire::escape(big) << QList<QByteArray>{a, b, c, big} << 0
        << QByteArray();
    QTest::newRow("junk between frames")
        << true << QByteArray("junk") + ea + QByteArray("\r\nOK\r") + eb << QList<QByteArray>{a, b}
        << 0 << QByteArray("junk\r\nOK\r");
    QTest::newRow("start byte inside an escaped frame: cut frame rejected, next one read")
        << true << ea.left(7) + eb << QList<QByteArray>{b} << 1 << ea.mid(1, 6);
    QTest::newRow("bad checksum rejected, next frame read")
        << true << wire::escape(badSum) + ec << QList<QByteArray>{c} << 1
        << wire::escape(badSum).mid(1);
    QTest::newRow("impossible length rejected, its bytes looked at again")
        << true << QByteArray::fromHex("7e012d") + ea << QList<QByteArray>{a} << 1
        << QByteArray::fromHex("012d");
    QTest::newRow("length zero passes the checksum")
        << true << QByteArray::fromHex("7e0000ff") + ec
        << QList<QByteArray>{QByteArray::fromHex("7e0000ff"), c} << 0 << QByteArray();
    QTest::newRow("unescaped: 0x7D and 0x7E are data")
        << false << a + b + c << QList<QByteArray>{a, b, c} << 0 << QByteArray();
    QTest::newRow("unescaped: bad checksum, a frame found among its bytes")
        << false << badSum.left(4) + c << QList<QByteArray>{c} << 1 << badSum.mid(1, 3);
}

void TestFrameAssembler::streams()
{
    QFETCH(bool, escaped);
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, rejected);
    QFETCH(QByteArray, outside);
    for (int piece : {1, 2, 7, 4096}) {
        const Collected got = feedInPieces(stream, escaped, piece);
        QCOMPARE(got.frames, frames);
        QCOMPARE(got.rejections, rejected);
        QCOMPARE(got.outsideBytes.toHex(), outside.toHex());
    }
}

void TestFrameAssembler::frameSplitAtEveryPosition()
{
    // A read boundary at every position of a frame full of escapes, the
    // position right after an escape byte included.
    const QByteArray f = answer(0x7D, QByteArray::fromHex("7e7d1113") + "NODE");
    const QByteArray w = wire::escape(f);
    for (int split = 1; split < w.size(); ++split) {
        FrameAssembler assembler;
        Collected got;
        assembler.feed(reinterpret_cast<const quint8*>(w.constData()), split, got);
        QVERIFY(got.frames.isEmpty());
        assembler.feed(reinterpret_cast<const quint8*>(w.constData()) + split, w.size() - split,
                       got);
        QCOMPARE(got.frames, QList<QByteArray>{f});
    }
}

void TestFrameAssembler::keptBytesOfAFrameRefusedLater()
{
    // The reader refuses a whole frame that cannot be right for its type: the
    // bytes after its start delimiter come back, and a frame among them is read.
    const QByteArray inner = answer(0x01, "N");
    const QByteArray outer = wire::frame(QByteArray::fromHex("88") + inner);
    FrameAssembler assembler;
    assembler.setEscaped(false);
    QList<QByteArray> frames;
    QByteArray outside;
    int i = 0;
    // Each byte is pushed once from the wire and at most once more from the
    // replay: an assembler that kept replaying would never let the loop end.
    for (int pushed = 0;; ++pushed) {
        if (pushed > 2 * outer.size())
            QFAIL("the assembler replays bytes without end");
        quint8 byte;
        if (!assembler.takeReplayed(byte)) {
            if (i >= outer.size())
                break;
            byte = quint8(outer.at(i++));
        }
        const FrameAssembler::Result r = assembler.push(byte);
        if (r == FrameAssembler::Outside)
            outside.append(char(byte));
        if (r != FrameAssembler::Complete)
            continue;
        frames << QByteArray(reinterpret_cast<const char*>(assembler.frame()),
                             assembler.length() + 4);
        if (frames.size() == 1) {
            QCOMPARE(assembler.wireBytes(), outer);
            assembler.giveBack();
        }
    }
    QCOMPARE(frames, (QList<QByteArray>{outer, inner}));
    QCOMPARE(outside.toHex(), (outer.mid(1, 3) + outer.right(1)).toHex());
}

QTEST_MAIN(TestFrameAssembler)
#include "tst_frame_assembler.moc"
