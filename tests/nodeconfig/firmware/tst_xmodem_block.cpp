// The XModem-CRC block of the local upload.
#include "core/util/ByteHash.h"
#include "nodeconfig/LocalNodeFirmwareUpdater.h"

#include <QtTest>

// Checks the 133-byte XModem-CRC block that the updater builds. One test pins the CRC step to
// literal values, so the other can use the same helper to work out the CRC bytes it expects. Each
// block row gives a piece, the counter before the call and the block number due after it.
class TestXModemBlock : public QObject
{
    Q_OBJECT
private slots:
    void crcTable_data();
    void crcTable();
    void block_data();
    void block();
};

static quint16 crcOf(const QByteArray& bytes)
{
    // Starting from 0, zero bytes leave the CRC at 0.
    quint16 crc = 0;
    for (char b : bytes)
        crc = crc16Update(crc, quint8(b));
    return crc;
}

void TestXModemBlock::crcTable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");
    QTest::newRow("check value") << QByteArray("123456789") << 0x31C3;
    QTest::newRow("128 zeros") << QByteArray(128, '\0') << 0x0000;
    QTest::newRow("one byte A") << QByteArray("A") << 0x58E5;
}

void TestXModemBlock::crcTable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    QCOMPARE(int(crcOf(bytes)), crc);
}

void TestXModemBlock::block_data()
{
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("counterBefore");
    QTest::addColumn<int>("number");
    QByteArray full(128, '\0');
    // Runs from 0xFF down to 0x80, no two bytes equal, so misplaced data shows.
    for (int i = 0; i < 128; ++i)
        full[i] = char(0xFF - i);
    QTest::newRow("first block, 128 bytes") << full << 0 << 1;
    QTest::newRow("72-byte piece padded with 0x00") << QByteArray(72, '\x1A') << 1 << 2;
    QTest::newRow("block 256 is numbered 0") << full << 255 << 0;
}

void TestXModemBlock::block()
{
    QFETCH(QByteArray, piece);
    QFETCH(int, counterBefore);
    QFETCH(int, number);
    quint8 counter = quint8(counterBefore);
    const QByteArray block = LocalNodeFirmwareUpdater::buildXModemBlock(piece, counter);
    // The call itself advances the counter, and quint8 wraps it: 255 becomes 0.
    QCOMPARE(int(counter), number);
    QCOMPARE(block.size(), 133);
    QCOMPARE(quint8(block.at(0)), quint8(0x01));
    QCOMPARE(quint8(block.at(1)), quint8(number));
    // The complement of the number: block 2 carries 0xFD.
    QCOMPARE(quint8(block.at(2)), quint8(0xFF - number));
    const QByteArray data = block.mid(3, 128);
    QCOMPARE(data, piece + QByteArray(128 - piece.size(), '\0'));
    // Covers the padding but not the three header bytes; the high byte is sent first.
    const quint16 crc = crcOf(data);
    QCOMPARE(quint8(block.at(131)), quint8(crc >> 8));
    QCOMPARE(quint8(block.at(132)), quint8(crc & 0xFF));
}

QTEST_APPLESS_MAIN(TestXModemBlock)
#include "tst_xmodem_block.moc"
