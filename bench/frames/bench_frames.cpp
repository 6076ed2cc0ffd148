// Frames per second of the frame code alone (the aim for the real path):
//  receive: unescape a mixed stream of escaped frames byte by byte, verify each checksum
//           and parse it into its class;
//  send:    build requests and escape them for the wire.

#include "link/XBeeFrames.h"

#include <QElapsedTimer>
#include <QVector>
#include <cstdio>
#include <memory>

namespace
{

// Wraps frame data as delimiter, two-byte length (high byte first), data and checksum, still
// unescaped. The data 8A 06 becomes 7E 00 02 8A 06 6F.
QByteArray frameOf(const QByteArray& data)
{
    QByteArray f;
    f.append(char(0x7E));
    f.append(char(data.size() >> 8));
    f.append(char(data.size() & 0xFF));
    f.append(data);
    quint8 sum = 0;
    // The sum covers the data only, not the delimiter or the length, and wraps at 256; the receive
    // loop must check over the same range.
    for (char c : data)
        sum = quint8(sum + quint8(c));
    f.append(char(0xFF - sum));
    return f;
}

QByteArray hx(const char* t)
{
    return QByteArray::fromHex(QByteArray(t).replace(' ', ""));
}

} // namespace

// The parsing core alone, for comparison with the real path (bench_receive_path.cpp).
int coreBenchmark()
{
    // Frame data only: frameOf adds the rest. The 60 bytes of 0x7E in one entry each need
    // escaping, while the 40 letters in another need none.
    const QVector<QByteArray> kinds = {
        hx("88 01 4E49 00 4E4F444531"),
        hx("88 7D 4448 00 0013A200"),
        hx("8A 06"),
        hx("8B 13 7D84 00 00 02"),
        hx("90 0013A20040A1B2C3 7E11 01") + QByteArray(40, 'x'),
        hx("91 0013A20040A1B2C3 FFFE E8 E8 0011 C105 01") + QByteArray(60, char(0x7E)),
        hx("92 0013A20040522BAA 7D84 01 01 1C3F 8F 1403 0001 0002 0003 0004 0C11"),
        hx("95 0013A20040522BAA 7D84 02 7D84 0013A20040522BAA 524F5554455200 FFFE 01 01 C105 101E"),
        hx("97 27 0013A20040522BAA 7D84 5348 00 0013A200"),
        hx("A1 0013A20040401122 3344 01 03 EEFF CCDD AABB"),
    };
    // A stream of escaped frames, in rotation.
    QByteArray stream;
    const int framesInStream = 10000;
    // Ten kinds in turn over 10000 frames put each kind in the stream 1000 times. This preparation
    // is done before the timer starts.
    for (int i = 0; i < framesInStream; ++i)
        stream.append(escapeApiFrame(frameOf(kinds[i % kinds.size()])));

    // Receive path.
    const int rounds = 50;
    long long parsed = 0;
    QElapsedTimer t;
    t.start();
    quint8 buffer[XBeePacket::RawFrameSize];
    for (int r = 0; r < rounds; ++r) {
        const auto* s = reinterpret_cast<const quint8*>(stream.constData());
        const int n = stream.size();
        int i = 0;
        ApiUnescaper u;
        while (i < n) {
            // In an escaped stream a bare 0x7E can only start a frame, so skipping to the next one
            // finds the boundary again after a rejected frame.
            if (s[i++] != 0x7E)
                continue;
            // One unescaper serves the whole round, so it is reset at each delimiter to keep an
            // unfinished escape from reaching into the next frame.
            u.reset();
            int pos = 0;
            buffer[pos++] = 0x7E;
            // Delimiter and length come first; once those three bytes are in, the target grows to
            // the full frame size.
            int need = 3;
            while (i < n && pos < need) {
                quint8 b;
                // A byte that yields no output yet, such as an escape mark, uses up input but
                // leaves pos alone, so need counts unescaped bytes.
                if (!u.push(s[i++], b))
                    continue;
                buffer[pos++] = b;
                if (pos == 3) {
                    const int length = buffer[1] << 8 | buffer[2];
                    if (length > XBeePacket::MaxFrameLength)
                        break;
                    // Three header bytes, the data and one checksum byte: a length of 2 gives 6.
                    need = length + 4;
                }
            }
            const quint16 length = quint16(buffer[1] << 8 | buffer[2]);
            quint8 sum = 0;
            for (int k = 3; k < 3 + length; ++k)
                sum = quint8(sum + buffer[k]);
            // Data plus checksum must come to 0xFF in eight bits, as 0x90 + 0x6F does for the data
            // 8A 06.
            if (quint8(sum + buffer[3 + length]) != 0xFF)
                continue;
            // The packet is freed at the end of each pass, so the measured time includes its
            // allocation and destruction.
            std::unique_ptr<XBeePacket> p(
                createReceivedPacket(length, buffer[3], buffer[3 + length], buffer));
            if (p)
                ++parsed;
        }
    }
    const double rxSeconds = t.nsecsElapsed() / 1e9;

    // Send path.
    const quint8 a64[8] = {0x00, 0x13, 0xA2, 0x00, 0x40, 0xA1, 0xB2, 0xC3};
    const quint8 a16[2] = {0xFF, 0xFE};
    const quint8 cluster[2] = {0x00, 0x11}, profile[2] = {0xC1, 0x05};
    // Every byte of this payload needs escaping, so its 40 bytes take 80 on the wire.
    const QByteArray payload(40, char(0x7D));
    const int builds = 300000;
    long long bytes = 0;
    t.restart();
    for (int i = 0; i < builds; ++i) {
        std::unique_ptr<XBeePacket> p;
        // The three request kinds take turns, 100000 builds of each; the frame number passed as
        // quint8(i) wraps round after 255.
        switch (i % 3) {
        case 0:
            p.reset(new AtCommandPacket(quint8(i), QStringLiteral("NI"), QByteArray()));
            break;
        case 1:
            p.reset(new RemoteAtCommandPacket(a64, a16, quint8(i), QStringLiteral("D0"), true,
                                              hx("04")));
            break;
        default:
            p.reset(new ExplicitAddressingTxCommandFrame(a64, a16, 0xE8, 0xE8, cluster, profile,
                                                         quint8(i), payload, 0, 0));
        }
        // Summing the sizes for the final printout keeps the escaped frames in use.
        bytes += escapeApiFrame(p->rawFrame, p->rawSize).size();
    }
    const double txSeconds = t.nsecsElapsed() / 1e9;

    std::printf("receive (unescape + verify + parse): %lld frames in %.3f s = %.0f frames/s\n",
                parsed, rxSeconds, parsed / rxSeconds);
    std::printf("send (build + escape): %d frames in %.3f s = %.0f frames/s (%lld bytes)\n", builds,
                txSeconds, builds / txSeconds, bytes);
    // Success needs all 500000 frames to pass the checksum and yield a packet; a single loss makes
    // the result 1.
    return parsed == (long long)framesInStream * rounds ? 0 : 1;
}
