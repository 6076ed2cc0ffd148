// Frame builders and parsers against hand-written wire bytes, the escaping rule, reply
// keys, the bounds of builders and parsers, and command-mode packets.

#include "SimWire.h"
#include "link/XBeeFrames.h"

#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>

namespace
{

// Wire bytes are written as hex text whose spaces only group the fields for the reader. They are
// removed before decoding, so "7E 0004" becomes the three bytes 7E 00 04.
QByteArray hx(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Copies n bytes out of a raw array so that a packet's address fields can be compared with hx()
// values and a failed comparison prints the contents. The caller must know n, as nothing here
// bounds it.
QByteArray bytes(const quint8* p, int n)
{
    return QByteArray(reinterpret_cast<const char*>(p), n);
}

// A received frame from its frame data (type byte first): start delimiter, length, data,
// checksum, as the simulated module builds it.
const auto frameOf = &qvsim::wire::frame;

// Feeds one unescaped frame to the factory. The caller owns the result, which is null when the
// factory refuses the frame, so tests of refusal check the pointer itself.
std::unique_ptr<XBeePacket> parse(const QByteArray& frame)
{
    const auto* p = reinterpret_cast<const quint8*>(frame.constData());
    // The length is big-endian and counts only the frame data, so the checksum sits at index 3 +
    // length. For 00 04 that is index 7 of an 8-byte frame. Nothing is checked here: the array
    // must really hold length + 4 bytes.
    quint16 length = quint16(p[1] << 8 | p[2]);
    return std::unique_ptr<XBeePacket>(createReceivedPacket(length, p[3], p[3 + length], p));
}

// Views a packet as the expected class without taking ownership. The pointer dies with the packet,
// so a test that assigns a new parse() result to the same variable has to call as() again before
// using it.
template <class T> T* as(const std::unique_ptr<XBeePacket>& p)
{
    T* t = qobject_cast<T*>(p.get());
    // A null packet also ends here, since qobject_cast of null gives null. The warning tells a
    // refused frame apart from one that was parsed into another class.
    if (!t)
        qWarning() << "unexpected class" << (p ? p->metaObject()->className() : "null");
    return t;
}

const quint8 kAddr64[8] = {0x00, 0x13, 0xA2, 0x00, 0x40, 0xA1, 0xB2, 0xC3};
const quint8 kAddr16[2] = {0xFF, 0xFE};

} // namespace

// QtTest finds the private slots through the meta-object and runs them in declaration order. A
// slot named like another with _data appended is no test itself: it fills the table from which its
// partner runs once per row. Renaming one of the two without the other breaks that link.
class TestFrames : public QObject
{
    Q_OBJECT
private slots:
    void baseStates();
    void builders_data();
    void builders();
    void builderBounds();
    void escaping_data();
    void escaping();
    void unescaperByteByByte();
    void replyKeys();
    void atAnswers();
    void remoteAnswer();
    void dataFrames();
    void ioSamples_data();
    void ioSamples();
    void nodeIdentificationRecord_data();
    void nodeIdentificationRecord();
    void nodeIdentificationIndicator();
    void otaAndRouteRecord();
    void everyReceivedTypeThroughEscaping();
    void shortFramesRefusedOrClamped();
    void lengthTable();
    void commandModePackets();
    void commandModeReplies();
    void classIsKnownByCast();
};

// Pins the state of a packet before anything is put into it, then the two ends of the size range.
// Refused builders are expected to fall back to this same empty state, as builderBounds() checks.
void TestFrames::baseStates()
{
    XBeePacket built;
    QCOMPARE(built.length, quint16(0));
    // An empty frame sums to 0, and the checksum is 0xFF minus the sum, hence 0xFF.
    QCOMPARE(built.checksum, quint8(0xFF));
    // Start delimiter, two length bytes and the checksum make up four bytes even with no frame
    // data.
    QCOMPARE(built.rawSize, 4);
    QCOMPARE(built.rawFrame[0], quint8(0x7E));
    QCOMPARE(built.cursor, 1);
    QCOMPARE(built.frameDataSum(), quint8(0));
    QCOMPARE(built.replyKey, 0u);
    QCOMPARE(built.age, 0);

    // Checksum wraps modulo 256: 08 7D 4E 49 sums to 0x11C.
    QByteArray f = frameOf(hx("087D4E49"));
    // Only the low byte 0x1C of the sum counts, and 0xFF - 0x1C = 0xE3.
    QCOMPARE(quint8(f.at(f.size() - 1)), quint8(0xE3));

    // A frame of length 296 fills rawFrame exactly; the parse constructor clamps 297.
    QByteArray big(296, 'x');
    // The first byte of frame data is the type, so the filler has to be overwritten there for the
    // frame to be taken as a 0x90.
    big[0] = char(0x90);
    QByteArray full = frameOf(big);
    QCOMPARE(full.size(), 300);
    QVERIFY(receivedFrameLengthAcceptable(0x90, 296));
    QVERIFY(!receivedFrameLengthAcceptable(0x90, 297));
    auto p = parse(full);
    QVERIFY(p && p->isValid());
    QCOMPARE(p->rawSize, 300);
    // The 12 bytes taken off are the fixed part of a 0x90: type, 8-byte address, 2-byte address
    // and options. That leaves 284 bytes of payload.
    QCOMPARE(as<ReceiveDataPacket>(p)->payload.size(), 296 - 12);
    // The announced 400 bytes exceed both rawFrame and the 300-byte source. Clamped to 296, the
    // frame data ends at index 298 of the source, so nothing beyond it is needed. The packet stays
    // invalid, which lets a caller notice the clamp.
    XBeePacket clamped(400, 0x90, 0, reinterpret_cast<const quint8*>(full.constData()));
    QCOMPARE(clamped.length, quint16(296));
    QVERIFY(!clamped.isValid());
}

// Each row pairs a new packet with the full frame expected from it. Packets travel as QObject*, a
// pointer type Qt's meta-type system already knows, and builders() takes ownership of the one in
// its row.
void TestFrames::builders_data()
{
    QTest::addColumn<QObject*>("frame");
    QTest::addColumn<QByteArray>("wire");
    const quint8 cluster[2] = {0x00, 0x11};
    const quint8 profile[2] = {0xC1, 0x05};
    // Hops are given in forward order. The 0x21 row expects them reversed on the wire, EEFF CCDD
    // AABB.
    quint8 hops[3][2] = {{0xAA, 0xBB}, {0xCC, 0xDD}, {0xEE, 0xFF}};

    QTest::newRow("0x08 NI id 1") << (QObject*)new AtCommandPacket(1, "NI", {})
                                  << hx("7E 0004 08 01 4E49 5F");
    QTest::newRow("0x09 NI id 1") << (QObject*)new AtCommandQueuePacket(1, "NI", {})
                                  << hx("7E 0004 09 01 4E49 5E");
    // 0x11 belongs to the bytes that escaping replaces, yet it is expected unchanged: builders
    // give the plain frame, and escaping is a separate later step.
    QTest::newRow("0x08 NI id 0x11")
        << (QObject*)new AtCommandPacket(0x11, "NI", {}) << hx("7E 0004 08 11 4E49 4F");
    // The length 8 is made up of type, ID and two command letters plus the four value bytes. The
    // sum is 0x15C, so the checksum is 0xFF - 0x5C = 0xA3.
    QTest::newRow("0x08 DH value") << (QObject*)new AtCommandPacket(0x13, "DH", hx("0013A200"))
                                   << hx("7E 0008 08 13 4448 0013A200 A3");
    // A command of one letter is padded with 0x00, so the value would still start at a fixed
    // place.
    QTest::newRow("0x08 one letter")
        << (QObject*)new AtCommandPacket(2, "N", {}) << hx("7E 0004 08 02 4E00 A7");
    QTest::newRow("0x17 apply") << (QObject*)new RemoteAtCommandPacket(kAddr64, kAddr16, 0x13, "D0",
                                                                       true, hx("04"))
                                << hx("7E 0010 17 13 0013A20040A1B2C3 FFFE 02 4430 04 53");
    // Differs from the row above only in the apply flag: the options byte goes from 02 to 00, and
    // the checksum rises by the same 2, from 53 to 55.
    QTest::newRow("0x17 queue") << (QObject*)new RemoteAtCommandPacket(kAddr64, kAddr16, 0x13, "D0",
                                                                       false, hx("04"))
                                << hx("7E 0010 17 13 0013A20040A1B2C3 FFFE 00 4430 04 55");
    QTest::newRow("0x10") << (QObject*)new TransmitRequestPacket(kAddr64, kAddr16, 0x7D, "TxData",
                                                                 0, 0)
                          << hx("7E 0014 10 7D 0013A20040A1B2C3 FFFE 00 00 547844617461 24");
    QTest::newRow("0x11") << (QObject*)new ExplicitAddressingTxCommandFrame(
                                 kAddr64, kAddr16, 0xE8, 0xE8, cluster, profile, 1, "abc", 0, 0)
                          << hx("7E 0017 11 01 0013A20040A1B2C3 FFFE E8 E8 0011 C105 00 00 616263 "
                                "18");
    QTest::newRow("0x11 empty") << (QObject*)new ExplicitAddressingTxCommandFrame(
                                       kAddr64, kAddr16, 0xE8, 0xE8, cluster, profile, 1, {}, 0, 0)
                                << hx("7E 0014 11 01 0013A20040A1B2C3 FFFE E8 E8 0011 C105 00 00 "
                                      "3E");
    const quint8 dest64[8] = {0x00, 0x13, 0xA2, 0x00, 0x40, 0x40, 0x11, 0x22};
    const quint8 dest16[2] = {0x33, 0x44};
    QTest::newRow("0x21 last first")
        << (QObject*)new CreateSourceRoutePacket(dest64, dest16, 0, 3, hops)
        << hx("7E 0014 21 00 0013A20040401122 3344 00 03 EEFF CCDD AABB 01");
}

// Compares the packet with its row both as a whole and field by field, so that the public members
// can't drift away from the bytes in rawFrame.
void TestFrames::builders()
{
    QFETCH(QObject*, frame);
    QFETCH(QByteArray, wire);
    // The unique_ptr takes over the packet made in builders_data(), so it is freed even when a
    // later check returns early.
    std::unique_ptr<XBeePacket> p(qobject_cast<XBeePacket*>(frame));
    QVERIFY(p);
    QVERIFY(p->isValid());
    // Compared as hex so that a failure shows readable bytes.
    QCOMPARE(p->rawBytes().toHex(), wire.toHex());
    QCOMPARE(int(p->length), wire.size() - 4);
    QCOMPARE(p->rawSize, wire.size());
    QCOMPARE(p->frameType, quint8(wire.at(3)));
    QCOMPARE(p->checksum, quint8(wire.at(wire.size() - 1)));
    // The sum is cut to 8 bits before comparing: frame data and checksum together must give 0xFF
    // modulo 256.
    QCOMPARE(quint8(p->frameDataSum() + p->checksum), quint8(0xFF));
    QCOMPARE(p->replyKey, 0u);
}

// Finds the exact point where each builder stops accepting data. maxPart is 296 minus the fixed
// bytes of the type: 0x08 has 4 of them, so 292 fit; 0x17 has 15, so 281; 0x10 has 14, so 282;
// 0x11 has 20, so 276.
void TestFrames::builderBounds()
{
    const quint8 cluster[2] = {0, 0x11}, profile[2] = {0xC1, 0x05};
    struct Case {
        const char* name;
        int maxPart;
        std::function<XBeePacket*(int)> make;
    } cases[] = {
        // "KY": a value of any length (node names stop at 20 bytes).
        {"0x08", 292, [](int n) { return new AtCommandPacket(1, "KY", QByteArray(n, 'a')); }},
        {"0x09", 292, [](int n) { return new AtCommandQueuePacket(1, "KY", QByteArray(n, 'a')); }},
        {"0x17", 281,
         [](int n) {
             return new RemoteAtCommandPacket(kAddr64, kAddr16, 1, "KY", true, QByteArray(n, 'a'));
         }},
        {"0x10", 282,
         [](int n) {
             return new TransmitRequestPacket(kAddr64, kAddr16, 1, QByteArray(n, 'a'), 0, 0);
         }},
        {"0x11", 276,
         [&](int n) {
             // This lambda captures by reference because it needs the local cluster and profile
             // arrays. It may therefore not outlive this function.
             return new ExplicitAddressingTxCommandFrame(kAddr64, kAddr16, 1, 1, cluster, profile,
                                                         1, QByteArray(n, 'a'), 0, 0);
         }},
        {"0x21 (2 bytes per entry)", 141,
         [](int n) {
             // 255 rows cover every count a quint8 can hold, so the builder can't run past the
             // table whatever n is passed. With 14 fixed bytes, 141 hops give 14 + 282 = 296, and
             // one more gives 298.
             static quint8 hops[255][2] = {};
             return new CreateSourceRoutePacket(kAddr64, kAddr16, 1, quint8(n), hops);
         }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<XBeePacket> fits(c.make(c.maxPart));
        QVERIFY2(fits->isValid(), c.name);
        QCOMPARE(int(fits->length), 296);
        QCOMPARE(fits->rawSize, 300);
        // In a full frame the checksum is the last byte of rawFrame, at index 3 + 296 = 299.
        QCOMPARE(quint8(fits->frameDataSum() + fits->rawFrame[299]), quint8(0xFF));
        std::unique_ptr<XBeePacket> over(c.make(c.maxPart + 1));
        // One unit too many is refused rather than cut short: the packet goes back to length 0 and
        // the four bytes of an empty frame, so no truncated command can be taken for a good one.
        QVERIFY2(!over->isValid(), c.name);
        QCOMPARE(int(over->length), 0);
        QCOMPARE(over->rawSize, 4);
    }
    // Far beyond the frame: nothing written past rawFrame (checked under the sanitizer).
    std::unique_ptr<XBeePacket> huge(new AtCommandPacket(1, "KY", QByteArray(5000, 'a')));
    QVERIFY(!huge->isValid());
}

// An escaped byte becomes 7D followed by the byte XOR 0x20: 7E gives 5E, 7D gives 5D, 11 gives 31
// and 13 gives 33. Several rows carry lengths or checksums that don't fit their data, since both
// conversions look only at byte values.
void TestFrames::escaping_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("NI id 0x11") << hx("7E 0004 08 11 4E49 4F") << hx("7E 0004 08 7D31 4E49 4F");
    QTest::newRow("nothing to escape")
        << hx("7E 0004 08 01 4E49 5F") << hx("7E 0004 08 01 4E49 5F");
    QTest::newRow("length and checksum escaped")
        << hx("7E 0011 90 7E7D1113 00") << hx("7E 00 7D31 90 7D5E 7D5D 7D31 7D33 00");
    // The checksum is escaped like any other byte after the delimiter, so a 7E on the wire can
    // only be the start of a frame.
    QTest::newRow("checksum 0x7E") << hx("7E 0002 8A 03 7E") << hx("7E 0002 8A 03 7D5E");
    QTest::newRow("length 0x13") << hx("7E 0013 AA") << hx("7E 00 7D33 AA");
}

// Runs each row in both directions, so that escaping and unescaping stay exact inverses of each
// other.
void TestFrames::escaping()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, wire);
    QCOMPARE(escapeApiFrame(frame).toHex(), wire.toHex());
    QByteArray back;
    QVERIFY(unescapeApiFrame(wire, back));
    QCOMPARE(back.toHex(), frame.toHex());
    // The start delimiter itself is never escaped.
    QCOMPARE(quint8(escapeApiFrame(frame).at(0)), quint8(0x7E));
}

// Follows the state the unescaper keeps between calls, which is what allows a frame to arrive in
// pieces split at any point.
void TestFrames::unescaperByteByByte()
{
    ApiUnescaper u;
    quint8 out = 0;
    // A false return means that no byte is ready yet: 7D only announces that the next one is
    // changed. Callers must not use out in that case.
    QVERIFY(!u.push(0x7D, out));
    QVERIFY(u.escapePending());
    QVERIFY(u.push(0x5E, out));
    // 0x5E XOR 0x20 = 0x7E. The decoded value is data, although it looks like a start delimiter.
    QCOMPARE(out, quint8(0x7E));
    QVERIFY(!u.push(0x7D, out));
    QVERIFY(u.push(0x31, out));
    QCOMPARE(out, quint8(0x11));
    // After a finished escape the state is cleared, so an ordinary byte passes through unchanged.
    QVERIFY(u.push(0x42, out));
    QCOMPARE(out, quint8(0x42));
    // A wire frame that ends inside an escape is reported.
    QByteArray frame;
    QVERIFY(!unescapeApiFrame(hx("7E 0002 8A 7D"), frame));
}

// A request and its answer meet through this key, so its layout is pinned to exact numbers. For AT
// commands the top byte is the kind (1 local, 2 remote), then come the frame ID and the two
// command letters: "NI" with ID 1 gives 01 01 4E 49. A transmit status has kind 3 and only the ID,
// in the lowest byte.
void TestFrames::replyKeys()
{
    const quint8 other64[8] = {0, 0x13, 0xA2, 0, 0x40, 0x52, 0x2B, 0xAA};
    QCOMPARE(atReplyKey("NI", 1), 0x01014E49u);
    QCOMPARE(transmitStatusReplyKey(1), 0x03000001u);
    QCOMPARE(remoteAtReplyKey("NI", 1, kAddr64), 0x02014E49u);
    // Missing letters count as 0x00, in line with the padding that the one-letter command gets on
    // the wire.
    QCOMPARE(atReplyKey("N", 2), 0x01024E00u);
    QCOMPARE(atReplyKey("", 2), 0x01020000u);
    // Pairs that a 4-bit-shift hash would merge stay apart.
    QVERIFY(atReplyKey("SH", 5) != atReplyKey("CH", 6));
    // The remote key leaves the address to the taker's check.
    QCOMPARE(remoteAtReplyKey("NI", 1, kAddr64), remoteAtReplyKey("NI", 1, other64));
    // The largest ID and the largest letters are tried to show that no field spills into its
    // neighbour or into the top four bits.
    const uint keys[] = {atReplyKey("ZZ", 255), remoteAtReplyKey("\xff\xff", 255, kAddr64),
                         transmitStatusReplyKey(255)};
    for (uint k : keys) {
        QCOMPARE(k & 0xF0000000u, 0u);
        // noReplyKey must stay outside the range of real keys, or a packet that awaits no reply
        // could be matched with one.
        QVERIFY(k != noReplyKey);
    }
    QVERIFY(atReplyKey("NI", 1) != remoteAtReplyKey("NI", 1, kAddr64));
}

// Walks 0x88 answers through the parser: type, frame ID, two command letters and status are fixed,
// and whatever follows is the value, possibly nothing.
void TestFrames::atAnswers()
{
    auto p = parse(frameOf(hx("88 01 4E49 00 4E4F444531")));
    auto* a = as<AtResponsePacket>(p);
    QVERIFY(a && a->isValid());
    QCOMPARE(a->frameId, quint8(1));
    QCOMPARE(a->command, QString("NI"));
    QCOMPARE(a->status, quint8(0));
    QCOMPARE(a->statusText, QString("OK"));
    QCOMPARE(a->parameter, QByteArray("NODE1"));
    QCOMPARE(a->valueLength, quint16(5));
    QCOMPARE(a->parameterText(), QByteArray("NODE1"));
    // The parsed answer carries the key that atReplyKey() gives for the same command and ID, so a
    // sender can compute it beforehand.
    QCOMPARE(a->replyKey, atReplyKey("NI", 1));

    // Assigning to p destroys the earlier packet and leaves a dangling, which is why it is fetched
    // again on the next line.
    p = parse(frameOf(hx("88 05 5652 00 21A7")));
    a = as<AtResponsePacket>(p);
    // NI is shown as text, while the value of VR is shown as lower-case hex digits.
    QCOMPARE(a->parameterText(), QByteArray("21a7"));
    p = parse(frameOf(hx("88 05 6E69 00 21A7"))); // "ni" in lower case is shown as hex
    QCOMPARE(as<AtResponsePacket>(p)->parameterText(), QByteArray("21a7"));
    p = parse(frameOf(hx("88 05 5652 01")));
    a = as<AtResponsePacket>(p);
    QCOMPARE(a->valueLength, quint16(0));
    QVERIFY(a->parameter.isEmpty());
    QCOMPARE(a->parameterText(), QByteArray());
    QCOMPARE(a->statusText, QString("ERROR"));
    // A second command byte 0x00 ends the command early and counts as 0x00 in the key.
    p = parse(frameOf(hx("88 02 4E00 00")));
    QCOMPARE(as<AtResponsePacket>(p)->command, QString("N"));
    // The parser and the key function must agree on the padding byte, otherwise answers to
    // one-letter commands would never match.
    QCOMPARE(p->replyKey, atReplyKey("N", 2));

    const char* texts[] = {"OK",
                           "ERROR",
                           "Invalid Command",
                           "Invalid Parameter",
                           "Remote Command Transmission Failed",
                           "Invalid Command Status",
                           "Invalid Command Status"};
    // The last round replaces 6 by 0xFF, so the fallback text is checked both just past the known
    // codes (5) and at the top of the range.
    for (int s = 0; s < 7; ++s)
        QCOMPARE(commandStatusText(quint8(s == 6 ? 0xFF : s)), QString(texts[s]));
}

// A remote answer has 15 fixed bytes: type, ID, both addresses, command and status. The 19 bytes
// here therefore leave a value of 4.
void TestFrames::remoteAnswer()
{
    auto p = parse(frameOf(hx("97 27 0013A20040522BAA 7D84 5348 00 0013A200")));
    auto* r = as<RemoteCommandResponsePacket>(p);
    QVERIFY(r && r->isValid());
    QCOMPARE(r->frameId, quint8(0x27));
    QCOMPARE(bytes(r->sourceAddress64, 8), hx("0013A20040522BAA"));
    QCOMPARE(bytes(r->sourceAddress16, 2), hx("7D84"));
    QCOMPARE(r->command, QString("SH"));
    QCOMPARE(r->status, quint8(0));
    QCOMPARE(r->parameter, hx("0013A200"));
    QCOMPARE(r->valueLength, quint16(4));
    // The source address is passed along but does not change the key, as replyKeys() shows. Two
    // modules answering the same command and ID give the same key, and only the address field
    // tells them apart.
    QCOMPARE(r->replyKey, remoteAtReplyKey("SH", 0x27, r->sourceAddress64));
}

// Covers the received types that carry data or a status. Frames that end right after their fixed
// part count as complete with an empty payload, not as errors.
void TestFrames::dataFrames()
{
    auto p = parse(frameOf(hx("8B 13 7D84 00 00 02")));
    auto* ts = as<TransmitStatus>(p);
    QVERIFY(ts && ts->isValid());
    QCOMPARE(ts->frameId, quint8(0x13));
    QCOMPARE(bytes(ts->destAddress16, 2), hx("7D84"));
    QCOMPARE(ts->statusSummary(), QString("Delivery: Success - Discovery: Route discovery"));
    QCOMPARE(ts->replyKey, transmitStatusReplyKey(0x13));
    // Same frame ID as before but another address, retry count and outcome. The key must not
    // change, since the sender knows only the ID in advance. It goes into its own variable because
    // p is still needed for the comparison.
    auto p2 = parse(frameOf(hx("8B 13 FFFE 03 01 04")));
    QCOMPARE(p2->replyKey, p->replyKey);
    QCOMPARE(as<TransmitStatus>(p2)->retryCount, quint8(3));
    // Codes 01 and 04 have no text of their own. They get a placeholder, and the packet can still
    // be read.
    QCOMPARE(as<TransmitStatus>(p2)->deliveryStatusText, QString("INVALID STATUS"));
    QCOMPARE(as<TransmitStatus>(p2)->discoveryStatusText, QString("INVALID STATUS"));

    p = parse(frameOf(hx("90 0013A20040A1B2C3 7E11 01 0102030405060708")));
    auto* rx = as<ReceiveDataPacket>(p);
    QVERIFY(rx && rx->isValid());
    QCOMPARE(bytes(rx->sourceAddress64, 8), hx("0013A20040A1B2C3"));
    QCOMPARE(bytes(rx->sourceAddress16, 2), hx("7E11"));
    QCOMPARE(rx->receiveOptions, quint8(1));
    QCOMPARE(rx->payload, hx("0102030405060708"));
    QCOMPARE(rx->payloadLength, quint16(8));
    QCOMPARE(rx->replyKey, 0u);
    // Exactly 12 bytes of frame data, the minimum for a 0x90.
    p = parse(frameOf(hx("90 0013A20040A1B2C3 7E11 01")));
    QVERIFY(as<ReceiveDataPacket>(p)->payload.isEmpty());

    // 18 bytes: the 0x90 fields plus two endpoints, cluster and profile, with nothing behind the
    // options.
    p = parse(frameOf(hx("91 0013A20040A1B2C3 FFFE E6 E8 0013 C105 02")));
    auto* ex = as<ExplicitRxIndicatorPacket>(p);
    QVERIFY(ex && ex->isValid());
    QCOMPARE(ex->sourceEndpoint, quint8(0xE6));
    QCOMPARE(ex->destinationEndpoint, quint8(0xE8));
    QCOMPARE(bytes(ex->clusterId, 2), hx("0013"));
    QCOMPARE(bytes(ex->profileId, 2), hx("C105"));
    QCOMPARE(ex->receiveOptions, quint8(2));
    QVERIFY(ex->payload.isEmpty());
    QCOMPARE(ex->payloadLength, quint16(0));

    auto m = parse(frameOf(hx("8A 06")));
    QCOMPARE(as<ModemStatusPacket>(m)->modemStatusText(), QString("Coordinator Started"));
    m = parse(frameOf(hx("8A 04")));
    QCOMPARE(as<ModemStatusPacket>(m)->modemStatusText(), QString("Packet Error"));
    m = parse(frameOf(hx("8A 02")));
    QCOMPARE(as<ModemStatusPacket>(m)->modemStatusText(), QString("Joined Network"));
}

// Each sample block is a count, a 2-byte digital mask, a 1-byte analog mask, an optional digital
// word and then one 2-byte value per analog channel. The rows fix how the masks decide what is
// read next.
void TestFrames::ioSamples_data()
{
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<quint32>("digitalSampleBits");
    QTest::addColumn<QList<int>>("analog"); // channel 0..7
    QTest::addColumn<bool>("complete");
    // The mask 0008 names bit 3 only, yet the whole word 025A is kept. The mask decides whether a
    // word is present; it does not filter the bits in it.
    QTest::newRow("digital only") << hx("01 0008 00 025A") << quint32(0x025A)
                                  << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << true;
    // 0x81 sets bits 0 and 7. With an empty digital mask there is no digital word, so 0200 goes
    // straight to channel 0 and 0CE4 to channel 7.
    QTest::newRow("analog 0 and 7") << hx("01 0000 81 0200 0CE4") << quint32(0)
                                    << QList<int>{0x200, 0, 0, 0, 0, 0, 0, 0xCE4} << true;
    // Bit 9 on its own does not bring a digital word along. If it did, 0123 would be taken as
    // digital samples and channel 0 would find nothing.
    QTest::newRow("mask bit 9 only: no sample word")
        << hx("01 0200 01 0123") << quint32(0) << QList<int>{0x123, 0, 0, 0, 0, 0, 0, 0} << true;
    // 0x23 sets bits 0, 1 and 5, but only two values follow. Bit 5 takes none, so the block still
    // counts as complete.
    QTest::newRow("analog bit 5 reads nothing")
        << hx("01 0000 23 0001 0002") << quint32(0) << QList<int>{1, 2, 0, 0, 0, 0, 0, 0} << true;
    // 0001 is used up as the digital word and 0002 goes to channel 0. Nothing is left for channels
    // 1 and 7, which stay 0, and the packet is marked invalid.
    QTest::newRow("masks announce more than present")
        << hx("01 0001 83 0001 0002") << quint32(1) << QList<int>{2, 0, 0, 0, 0, 0, 0, 0} << false;
    // Half a digital word is not used: the samples stay 0 and the packet is invalid.
    QTest::newRow("sample word cut off")
        << hx("01 0001 00 00") << quint32(0) << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << false;
}

void TestFrames::ioSamples()
{
    QFETCH(QByteArray, samples);
    QFETCH(quint32, digitalSampleBits);
    QFETCH(QList<int>, analog);
    QFETCH(bool, complete);
    auto p = parse(frameOf(hx("92 0013A20040522BAA 7D84 01") + samples));
    auto* io = as<ZigBeeIoDataSampleRxIndicatorPacket>(p);
    // The packet object must exist even for incomplete rows. The factory hands it out with the
    // samples it could read, and isValid() alone tells that some are missing.
    QVERIFY(io);
    QCOMPARE(io->isValid(), complete);
    QCOMPARE(io->numberOfSamples, quint8(samples.at(0)));
    // The masks are worked out again from the row's raw bytes, high byte first, so the table need
    // not repeat them.
    const quint16 dmask = quint16(quint8(samples.at(1)) << 8 | quint8(samples.at(2)));
    for (int k = 0; k < 16; ++k) {
        QCOMPARE(io->digitalChannelMask[k], bool((dmask >> k) & 1));
        QCOMPARE(io->digitalSamples[k], bool((digitalSampleBits >> k) & 1));
    }
    for (int k = 0; k < 8; ++k) {
        QCOMPARE(io->analogChannelMask[k], bool((quint8(samples.at(3)) >> k) & 1));
        QCOMPARE(int(io->analogSamples[k]), analog.at(k));
    }
}

// A record is a 2-byte and an 8-byte address, the name of n bytes, a zero, then 8 fixed bytes: 2 +
// 8 + n + 1 + 8 = n + 19. Optional bytes may follow. For NODE1 the shortest accepted record is 24
// bytes.
void TestFrames::nodeIdentificationRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("ni");
    QTest::addColumn<QByteArray>("parent");
    QTest::addColumn<bool>("dtiPresent");
    const QByteArray head = hx("7D84 0013A20040522BAA");
    const QByteArray tail = hx("FFFE 01 00 C105 101E");
    QTest::newRow("n + 19") << head + "NODE1" + '\0' + tail << true << QByteArray("NODE1")
                            << hx("FFFE") << false;
    // A single extra byte is tolerated but is too short for the 4-byte device type identifier, so
    // that is reported as absent.
    QTest::newRow("n + 20") << head + "NODE1" + '\0' + tail + hx("00") << true
                            << QByteArray("NODE1") << hx("FFFE") << false;
    QTest::newRow("n + 23") << head + "NODE1" + '\0' + tail + hx("00030000") << true
                            << QByteArray("NODE1") << hx("FFFE") << true;
    QTest::newRow("empty NI") << head + '\0' + hx("1234 02 00 C105 101E") << true << QByteArray()
                              << hx("1234") << false;
    // The name is cut to what the output buffer holds, but the following fields are still found
    // behind the real terminator. Reading on after 20 bytes would give 'N's as the parent instead
    // of FFFE.
    QTest::newRow("NI of 25 bytes cut to 20") << head + QByteArray(25, 'N') + '\0' + tail << true
                                              << QByteArray(20, 'N') << hx("FFFE") << false;
    QTest::newRow("no terminator in the record")
        << head + "NODE1" << false << QByteArray() << QByteArray() << false;
    // One byte short: the last field has only its first half, making n + 18 bytes.
    QTest::newRow("ends before fixed fields") << head + "NODE1" + '\0' + hx("FFFE 01 00 C105 10")
                                              << false << QByteArray() << QByteArray() << false;
    QTest::newRow("shorter than the addresses")
        << hx("7D84 0013") << false << QByteArray() << QByteArray() << false;
}

// Checks the pointer-and-length form on every row and the byte-array form on the accepted ones.
void TestFrames::nodeIdentificationRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, ni);
    QFETCH(QByteArray, parent);
    QFETCH(bool, dtiPresent);
    // The 0xAA values are markers: if they are still there after a refusal, the parser did not
    // write to those outputs.
    quint8 a16[2] = {0xAA, 0xAA}, a64[8] = {}, par[2] = {}, type = 0xAA, status = 0, prof[2] = {},
           manu[2] = {}, dti[4] = {};
    // 20 name bytes and the terminator. The parser is not told this size, so every caller must
    // provide at least that much.
    char niOut[21];
    // With no zero in the buffer beforehand, the comparison of the name works only if the parser
    // writes the terminator itself.
    std::memset(niOut, 'x', sizeof(niOut));
    bool present = false;
    // A heap copy of exactly the record's size lets the sanitizer catch reads past it.
    std::unique_ptr<quint8[]> heap(new quint8[size_t(qMax(1, record.size()))]);
    std::memcpy(heap.get(), record.constData(), size_t(record.size()));
    bool ok = parseNodeIdentificationData(heap.get(), a16, a64, niOut, par, &type, &status, prof,
                                          manu, dti, &present, quint16(record.size()));
    QCOMPARE(ok, accepted);
    // For a refused record the other columns are only placeholders, so the comparison ends here.
    if (!ok) {
        QCOMPARE(a16[0], quint8(0xAA)); // nothing filled
        QCOMPARE(type, quint8(0xAA));
        return;
    }
    QCOMPARE(bytes(a16, 2), hx("7D84"));
    QCOMPARE(bytes(a64, 8), hx("0013A20040522BAA"));
    QCOMPARE(QByteArray(niOut), ni);
    QCOMPARE(bytes(par, 2), parent);
    QCOMPARE(bytes(prof, 2), hx("C105"));
    QCOMPARE(bytes(manu, 2), hx("101E"));
    QCOMPARE(present, dtiPresent);
    if (dtiPresent)
        QCOMPARE(bytes(dti, 4), hx("00030000"));

    // The byte-array form agrees.
    bool present2 = false;
    // A separate buffer, so that the result of the first call can't make the second one pass.
    char ni2[21];
    QVERIFY(parseNodeDiscoveryRecord(record, a16, a64, ni2, par, &type, &status, prof, manu, dti,
                                     &present2));
    QCOMPARE(QByteArray(ni2), ni);
    QCOMPARE(present2, dtiPresent);
}

// A 0x95 holds the same record after 12 bytes of type, addresses and options. The last frame has
// 12 + 10 + 30 = 52 bytes, well above the minimum of 31, so it is the missing terminator and not
// the length that makes the factory refuse it.
void TestFrames::nodeIdentificationIndicator()
{
    auto p = parse(frameOf(hx("95 0013A20040522BAA 7D84 02 7D84 0013A20040522BAA") + "ROUTER" +
                           hx("00 FFFE 01 03 C105 101E 00030000")));
    auto* ni = as<NodeIdentificationIndicator>(p);
    QVERIFY(ni && ni->isValid());
    QCOMPARE(bytes(ni->sourceAddress64, 8), hx("0013A20040522BAA"));
    QCOMPARE(ni->receiveOptions, quint8(2));
    QCOMPARE(QByteArray(ni->nodeIdentifier), QByteArray("ROUTER"));
    QCOMPARE(ni->deviceType, quint8(1));
    QCOMPARE(ni->sourceEvent, quint8(3));
    QVERIFY(ni->deviceTypeIdentifierPresent);
    QCOMPARE(bytes(ni->deviceTypeIdentifier, 4), hx("00030000"));

    // An empty name and no optional bytes: this is exactly the minimum of 31 bytes.
    p = parse(frameOf(hx("95 0013A20040522BAA 7D84 02 7D84 0013A20040522BAA 00 FFFE 02 01 C105 "
                         "101E")));
    QVERIFY(!as<NodeIdentificationIndicator>(p)->deviceTypeIdentifierPresent);
    // NI without terminator inside the frame: no indicator is handed on.
    QVERIFY(!parse(
        frameOf(hx("95 0013A20040522BAA 7D84 02 7D84 0013A20040522BAA") + QByteArray(30, 'N'))));
}

// The OTA status has a fixed layout, while the route record depends on a count byte that must be
// checked against the bytes really present.
void TestFrames::otaAndRouteRecord()
{
    auto p = parse(frameOf(hx("A0 0013A20040401122 3344 01 52 07 0013A20040A1B2C3")));
    auto* ota = as<OTAFirmwareUpdateStatus>(p);
    QVERIFY(ota && ota->isValid());
    QCOMPARE(bytes(ota->sourceAddress64, 8), hx("0013A20040401122"));
    QCOMPARE(bytes(ota->sourceAddress16, 2), hx("3344"));
    QCOMPARE(ota->receiveOptions, quint8(1));
    QCOMPARE(ota->bootloaderMessageType, quint8(0x52));
    QCOMPARE(ota->blockNumber, quint8(7));
    QCOMPARE(bytes(ota->targetAddress64, 8), hx("0013A20040A1B2C3"));

    p = parse(frameOf(hx("A1 0013A20040401122 3344 01 03 EEFF CCDD AABB")));
    auto* rr = as<RouteRecordIndicator>(p);
    QVERIFY(rr && rr->isValid());
    QCOMPARE(rr->numberOfAddresses, quint8(3));
    // The addresses keep their order on the wire; the parser does not turn them round.
    QCOMPARE(rr->addresses, (QList<QByteArray>{hx("EEFF"), hx("CCDD"), hx("AABB")}));
    p = parse(frameOf(hx("A1 0013A20040401122 3344 01 00")));
    QVERIFY(as<RouteRecordIndicator>(p)->addresses.isEmpty());
    // A count beyond the frame is bounded by it.
    p = parse(frameOf(hx("A1 0013A20040401122 3344 01 FF EEFF CC")));
    rr = as<RouteRecordIndicator>(p);
    QVERIFY(!rr->isValid());
    QCOMPARE(rr->numberOfAddresses, quint8(1));
    QCOMPARE(rr->addresses, QList<QByteArray>{hx("EEFF")});
}

void TestFrames::everyReceivedTypeThroughEscaping()
{
    // One frame of each received type, full of bytes of the escape set: escaped on the
    // wire, taken back byte by byte, it parses into the same object as the plain frame.
    const QByteArray frames[] = {
        hx("88 11 4E49 00 7E7D1113"),
        hx("8A 13"),
        hx("8B 7E 7D11 13 7D 11"),
        hx("90 0013A2004011137E 7D11 13 7E7E"),
        hx("91 0013A2004011137E 7D11 11 13 7E7D 1311 13 7D"),
        hx("92 0013A2004011137E 7D11 01 01 0011 81 0013 7E7D 1311"),
        hx("95 0013A2004011137E 7D11 02 7D11 0013A2004011137E 7E1100 7E7D 01 13 C105 101E"),
        hx("97 7D 0013A2004011137E 7D11 4E49 00 7E7D"),
        hx("A0 0013A2004011137E 7D11 01 13 7E 0013A2004011137E"),
        hx("A1 0013A2004011137E 7D11 01 02 7E7D 1113"),
    };
    for (const QByteArray& data : frames) {
        const QByteArray plain = frameOf(data);
        const QByteArray wire = escapeApiFrame(plain);
        // Makes sure that each sample really contains something to escape; otherwise the round
        // trip would prove nothing.
        QVERIFY(wire.size() > plain.size());
        QByteArray back;
        // The delimiter is never escaped, so it is copied directly and the unescaper starts with
        // the byte after it.
        back.append(wire.at(0));
        ApiUnescaper u;
        for (int i = 1; i < wire.size(); ++i) {
            quint8 b;
            // b holds a value only when push() returns true, hence the append inside the
            // condition.
            if (u.push(quint8(wire.at(i)), b))
                back.append(char(b));
        }
        QCOMPARE(back.toHex(), plain.toHex());
        auto a = parse(plain);
        auto b = parse(back);
        QVERIFY2(a && b && a->isValid(), data.toHex().constData());
        // Both the class and the reply key are compared, because those two decide where a packet
        // goes after parsing.
        QCOMPARE(QByteArray(a->metaObject()->className()),
                 QByteArray(b->metaObject()->className()));
        QCOMPARE(b->rawBytes(), plain);
        QCOMPARE(b->replyKey, a->replyKey);
    }
}

void TestFrames::shortFramesRefusedOrClamped()
{
    // Every received type, with a valid checksum and each length below its fixed part:
    // the factory refuses it; the parse constructors themselves never read past the frame.
    const quint8 types[] = {0x88, 0x8A, 0x8B, 0x90, 0x91, 0x92, 0x95, 0x97, 0xA0, 0xA1};
    for (quint8 t : types) {
        const int min = minimumFrameDataLength(t);
        // An unknown type gives -1, with which the loop below would not run at all and the test
        // would pass without checking anything.
        QVERIFY(min > 0);
        for (int len = 1; len < min; ++len) {
            QByteArray data(len, char(0x7E));
            data[0] = char(t);
            QByteArray f = frameOf(data);
            // Exact-size heap copy so that any overread is caught.
            std::unique_ptr<quint8[]> heap(new quint8[size_t(f.size())]);
            std::memcpy(heap.get(), f.constData(), size_t(f.size()));
            // The checksum passed is the right one for the data, so only the length can be the
            // reason for the refusal.
            QVERIFY(!createReceivedPacket(quint16(len), t, heap[size_t(3 + len)], heap.get()));
            std::unique_ptr<XBeePacket> direct;
            // There is no default branch. A type added to the list above needs its own case here,
            // or direct stays null and the check after the switch dereferences it.
            switch (t) {
            case 0x88:
                direct.reset(new AtResponsePacket(quint16(len), t, 0, heap.get()));
                break;
            case 0x8A:
                direct.reset(new ModemStatusPacket(quint16(len), t, 0, heap.get()));
                break;
            case 0x8B:
                direct.reset(new TransmitStatus(quint16(len), t, 0, heap.get()));
                break;
            case 0x90:
                direct.reset(new ReceiveDataPacket(quint16(len), t, 0, heap.get()));
                break;
            case 0x91:
                direct.reset(new ExplicitRxIndicatorPacket(quint16(len), t, 0, heap.get()));
                break;
            case 0x92:
                direct.reset(
                    new ZigBeeIoDataSampleRxIndicatorPacket(quint16(len), t, 0, heap.get()));
                break;
            case 0x95:
                direct.reset(new NodeIdentificationIndicator(quint16(len), t, 0, heap.get()));
                break;
            case 0x97:
                direct.reset(new RemoteCommandResponsePacket(quint16(len), t, 0, heap.get()));
                break;
            case 0xA0:
                direct.reset(new OTAFirmwareUpdateStatus(quint16(len), t, 0, heap.get()));
                break;
            case 0xA1:
                direct.reset(new RouteRecordIndicator(quint16(len), t, 0, heap.get()));
                break;
            }
            // The constructor can't refuse, so a frame that is too short must be visible through
            // isValid().
            QVERIFY2(!direct->isValid(), qPrintable(QString::number(t, 16)));
        }
        // An empty frame with its correct checksum 0xFF: it has no type byte of its own, so it is
        // refused whatever type is claimed.
        QVERIFY(!createReceivedPacket(0, t, 0xFF, reinterpret_cast<const quint8*>("\x7e\0\0\xff")));
    }
    // 0x88 of length 5 has an empty value; 0x90 of length 12 an empty payload.
    auto p = parse(frameOf(hx("88 01 4E49 00")));
    QVERIFY(p && p->isValid() && as<AtResponsePacket>(p)->parameter.isEmpty());
}

// 5 is type, ID, two letters and status. 31 is the 12 bytes ahead of the identification record
// plus its 19 with an empty name. Types that are only sent, such as 0x08, give -1.
void TestFrames::lengthTable()
{
    QCOMPARE(minimumFrameDataLength(0x88), 5);
    QCOMPARE(minimumFrameDataLength(0x95), 31);
    QCOMPARE(minimumFrameDataLength(0x08), -1);
    QVERIFY(!isReceivedFrameType(0x8C));
    QVERIFY(!receivedFrameLengthAcceptable(0x8C, 10));
    QVERIFY(receivedFrameLengthAcceptable(0x8A, 2));
    QVERIFY(!receivedFrameLengthAcceptable(0x8A, 1));
}

// In command mode the text itself is what goes out: rawBytes() has no delimiter, length or
// checksum around it, so rawSize equals length instead of exceeding it by 4. Values follow a
// space, NI and DN as plain text and DH as lower-case hex digits.
void TestFrames::commandModePackets()
{
    struct Case {
        XBeePacket* packet;
        QByteArray text;
        quint8 type;
    } cases[] = {
        {new TransparentModeATInitializer('+'), "+++", 0x00},
        {new TransparentAtCommandPacket("VR", 5, {}), "ATVR\r", 0x08},
        {new TransparentAtCommandPacket("DH", 1, hx("0013A200")), "ATDH 0013a200\r", 0x08},
        {new TransparentAtCommandPacket("NI", 1, "My Node"), "ATNI My Node\r", 0x08},
        {new TransparentAtCommandPacket("DN", 1, "Other"), "ATDN Other\r", 0x08},
        {new TransparentModeATExit, "ATCN\r", 0x08},
        {new TransparentSerialDataTxPacket("\x7e\x11raw"), "\x7e\x11raw", 0x00},
    };
    for (const Case& c : cases) {
        // Takes over the packet of the current case. The later cases are still raw pointers until
        // their turn comes.
        std::unique_ptr<XBeePacket> p(c.packet);
        QVERIFY(p->isValid());
        QCOMPARE(p->rawBytes(), c.text);
        QCOMPARE(p->rawSize, c.text.size());
        QCOMPARE(int(p->length), c.text.size());
        QCOMPARE(p->frameType, c.type);
        QCOMPARE(p->checksum, quint8(0));
        QCOMPARE(p->replyKey, 0u);
    }
    TransparentAtCommandPacket vr("VR", 5, {});
    // The ID does not appear in the text sent, but the object keeps it, so that a reply can be
    // given the same one.
    QCOMPARE(vr.frameId, quint8(5));
    QCOMPARE(vr.command, QString("VR"));
    // Limits: 300 bytes of text (a node name stops at 20 bytes long before).
    QVERIFY(TransparentAtCommandPacket("KY", 1, QByteArray(147, 'a')).isValid());
    // The text is AT, two letters, a space, two hex digits per value byte and a carriage return.
    // 147 bytes give 4 + 1 + 294 + 1 = 300, and 148 would give 302.
    QVERIFY(!TransparentAtCommandPacket("KY", 1, QByteArray(148, 'a')).isValid());
    QVERIFY(TransparentSerialDataTxPacket(QByteArray(300, 'a')).isValid());
    TransparentSerialDataTxPacket tooLong(QByteArray(301, 'a'));
    QVERIFY(!tooLong.isValid());
    // A refused text packet is empty, with size 0 and not the 4 bytes that an empty API frame has.
    QCOMPARE(tooLong.rawSize, 0);
}

// A text reply is turned into the same kind of object as a 0x88 answer, with the value converted
// from text to bytes, so that code handling answers need not know which mode is in use.
void TestFrames::commandModeReplies()
{
    TransparentAtCommandReply vr("VR", 7, 0, "21A7");
    QCOMPARE(vr.parameter, hx("21A7"));
    QCOMPARE(vr.parameterText(), QByteArray("21a7"));
    QCOMPARE(vr.replyKey, atReplyKey("VR", 7));
    QCOMPARE(vr.frameType, quint8(0x88));
    // The fields are set directly and no API frame is built behind them, so length and rawSize
    // keep the values of an empty packet.
    QCOMPARE(vr.length, quint16(0));
    QCOMPARE(vr.rawSize, 4);
    QCOMPARE(vr.statusText, QString("OK"));
    QCOMPARE(vr.valueLength, quint16(2));
    QVERIFY(qobject_cast<AtResponsePacket*>(&vr));

    // An odd number of digits gets a leading zero: FFE becomes 0F FE. Without it the digits would
    // pair up from the wrong end.
    QCOMPARE(TransparentAtCommandReply("SH", 1, 0, "FFE").parameter, hx("0FFE"));
    // Spaces and the carriage return are dropped before the digits are paired.
    QCOMPARE(TransparentAtCommandReply("SH", 1, 0, "13A200 40\r").parameter, hx("13A20040"));
    QCOMPARE(TransparentAtCommandReply("SH", 1, 0, "xyz").parameter, QByteArray());
    TransparentAtCommandReply ni("NI", 1, 0, "My Node");
    QCOMPARE(ni.parameter, QByteArray("My Node"));
    QCOMPARE(ni.parameterText(), QByteArray("My Node"));
    // The value of DN is kept as the characters 41 42 and not read as the single hex byte AB, but
    // unlike NI it is displayed as hex.
    TransparentAtCommandReply dn("DN", 1, 0, "AB");
    QCOMPARE(dn.parameter, QByteArray("AB"));
    QCOMPARE(dn.parameterText(), QByteArray("4142"));
    TransparentAtCommandReply err("VR", 1, 1, {});
    QCOMPARE(err.statusText, QString("ERROR"));
    QVERIFY(err.parameter.isEmpty());
}

// The type byte can't tell an API command from its text form, as both have 0x08. Code that must
// know which one it holds has to cast.
void TestFrames::classIsKnownByCast()
{
    std::unique_ptr<XBeePacket> api(new AtCommandPacket(1, "VR", {}));
    std::unique_ptr<XBeePacket> text(new TransparentAtCommandPacket("VR", 1, {}));
    std::unique_ptr<XBeePacket> queued(new AtCommandQueuePacket(1, "VR", {}));
    QCOMPARE(api->frameType, text->frameType);
    QVERIFY(qobject_cast<AtCommandPacket*>(api.get()));
    QVERIFY(!qobject_cast<AtCommandPacket*>(text.get()));
    // The queued form is a sibling and not a subclass of AtCommandPacket, so a cast to that class
    // doesn't catch it. The common base of both is GenericAtCommandPacket.
    QVERIFY(!qobject_cast<AtCommandPacket*>(queued.get()));
    QVERIFY(qobject_cast<TransparentAtCommandPacket*>(text.get()));
    QVERIFY(qobject_cast<GenericAtCommandPacket*>(queued.get()));
    QCOMPARE(QString(text->metaObject()->className()), QString("TransparentAtCommandPacket"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
