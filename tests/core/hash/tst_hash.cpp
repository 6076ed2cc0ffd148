/*
 * Checks the byte hash, the hash of hexadecimal text and the running 16-bit CRC against fixed
 * values. Each _data slot fills a table, and QtTest runs the slot of the matching name once per
 * row. The hex text test takes its expected values from byteHash, so it relies on the vectors
 * tested before it.
 */
#include "core/util/ByteHash.h"

#include <QtTest>

class HashTest : public QObject
{
    Q_OBJECT
private slots:
    void byteHashVectors_data();
    void byteHashVectors();
    void hexTextDecoding_data();
    void hexTextDecoding();
    void crcCheckValue();
    void crcAgainstReference_data();
    void crcAgainstReference();
};

void HashTest::byteHashVectors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("hash");
    QTest::newRow("empty") << QByteArray() << quint32(0);
    QTest::newRow("abc") << QByteArray("abc") << quint32(0x6783);
    // Shifting left by four and adding each byte gives 0x12345678 after the eighth. The expected
    // value has the top nibble cleared and folded in as 0x20: 0x78 ^ 0x20 is 0x58.
    QTest::newRow("01..08 folds") << QByteArray::fromHex("0102030405060708") << quint32(0x02345658);
    QTest::newRow("eight 0xFF") << QByteArray(8, char(0xFF)) << quint32(0x0FFFDE0F);
}

void HashTest::byteHashVectors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, hash);
    const quint32 h =
        byteHash(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    QCOMPARE(h, hash);
    QCOMPARE(h & 0xF0000000u, 0u);
}

void HashTest::hexTextDecoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << QByteArray("0102030405060708")
                           << QByteArray::fromHex("0102030405060708");
    QTest::newRow("colons skipped")
        << QByteArray("01:02:03:04:05:06:07:08") << QByteArray::fromHex("0102030405060708");
    // With an odd count the first digit stands alone in its byte: 123 reads as 01 23.
    QTest::newRow("odd digits") << QByteArray("123") << QByteArray::fromHex("0123");
    QTest::newRow("upper and lower")
        << QByteArray("0013A200aBcD") << QByteArray::fromHex("0013a200abcd");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("no digits") << QByteArray("xyz:-") << QByteArray();
}

void HashTest::hexTextDecoding()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    const quint32 expected =
        byteHash(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    QCOMPARE(hashOfHexText(text), expected);
    QCOMPARE(hashOfHexText(QString::fromLatin1(text)), expected);
}

void HashTest::crcCheckValue()
{
    // The CRC starts at 0 and is carried from byte to byte; 0x31C3 is the well-known CRC-16/XMODEM
    // check value for these nine digits.
    quint16 crc = 0;
    for (char c : QByteArray("123456789"))
        crc = crc16Update(crc, static_cast<quint8>(c));
    QCOMPARE(crc, quint16(0x31C3));
}

// Pseudo-random bytes; the expected values were computed for the same
// sequence with Python's binascii.crc_hqx(data, 0).
static QByteArray pseudoRandomBytes(quint32 seed, int n)
{
    QByteArray out;
    quint32 x = seed;
    for (int i = 0; i < n; ++i) {
        // Unsigned overflow wraps and the mask keeps 31 bits, so the sequence is reproducible.
        // Seed 1 gives 0x41C67EA6, whose bits 16 to 23 make the first byte 0xC6.
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        out.append(static_cast<char>((x >> 16) & 0xff));
    }
    return out;
}

void HashTest::crcAgainstReference_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("length");
    QTest::addColumn<quint16>("crc");
    QTest::newRow("1 byte") << 1u << 1 << quint16(0xb98a);
    QTest::newRow("xmodem block") << 12345u << 128 << quint16(0x9aa6);
    QTest::newRow("1000 bytes") << 777u << 1000 << quint16(0x1f26);
    QTest::newRow("4096 bytes") << 2026u << 4096 << quint16(0xb1a8);
}

void HashTest::crcAgainstReference()
{
    QFETCH(quint32, seed);
    QFETCH(int, length);
    QFETCH(quint16, crc);
    quint16 value = 0;
    for (char c : pseudoRandomBytes(seed, length))
        value = crc16Update(value, static_cast<quint8>(c));
    QCOMPARE(value, crc);
}

QTEST_GUILESS_MAIN(HashTest)
#include "tst_hash.moc"
