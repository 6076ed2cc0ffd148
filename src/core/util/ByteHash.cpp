#include "core/util/ByteHash.h"

#include <QThread>
#include <array>

namespace
{

// Entry i is the CRC of the single byte i: polynomial 0x1021, most
// significant bit first, start value 0.
constexpr std::array<quint16, 256> makeCrc16Table()
{
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        quint16 c = 0;
        quint16 a = static_cast<quint16>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            if ((a ^ c) & 0x8000)
                c = static_cast<quint16>((c << 1) ^ 0x1021);
            else
                c = static_cast<quint16>(c << 1);
            a = static_cast<quint16>(a << 1);
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<quint16, 256> crc16Table = makeCrc16Table();
static_assert(crc16Table[1] == 0x1021 && crc16Table[2] == 0x2042 && crc16Table[255] == 0x1EF0,
              "CRC-16/XMODEM table");

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

quint32 byteHash(const unsigned char* data, qint32 length)
{
    quint32 h = 0;
    for (qint32 i = 0; i < length; ++i) {
        h = (h << 4) + data[i];
        const quint32 g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 23;
        h &= ~g;
    }
    return h;
}

quint32 hashOfHexText(const QByteArray& hexText)
{
    // Decoded from the last character towards the first, so that an odd
    // number of digits leaves the high nibble of the first byte zero.
    QByteArray bytes;
    int digits = 0;
    for (int i = hexText.size() - 1; i >= 0; --i) {
        const int v = hexDigitValue(hexText.at(i));
        if (v < 0)
            continue;
        if (digits % 2 == 0)
            bytes.prepend(static_cast<char>(v));
        else
            bytes[0] = static_cast<char>(bytes.at(0) | (v << 4));
        ++digits;
    }
    return byteHash(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
}

quint32 hashOfHexText(const QString& hexText)
{
    return hashOfHexText(hexText.toLatin1());
}

quint16 crc16Update(quint16 crc, quint8 byte)
{
    return static_cast<quint16>((crc << 8) ^ crc16Table[((crc >> 8) ^ byte) & 0xFF]);
}

void sleepMilliseconds(qint32 ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}
