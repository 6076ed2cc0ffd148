// Our builders and parsers against frames built and parsed by an independent
// implementation (the npm package xbee-api 0.6.0, API modes 1 and 2); the vectors and the
// script that made them are in vectors/.

#include "link/XBeeFrames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

namespace
{

// Turns a hex string of the vectors into bytes: "0013a200" gives the four bytes 00 13 A2 00. A key
// missing from the JSON arrives as an undefined value and gives an empty array, so a vector
// without a parameter yields an empty one.
QByteArray hx(const QJsonValue& v)
{
    return QByteArray::fromHex(v.toString().toLatin1());
}

// Writes n bytes as lower-case hex, two digits each with leading zeros kept: 00 13 becomes "0013".
// The comparisons are between texts, so the vectors must use the same lower-case form.
QString hexOf(const quint8* p, int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(p), n).toHex());
}

// Reads and parses the vector file anew on each call; its path is the string literal
// QV_XBEE_API_VECTORS. A file that can't be opened or isn't valid JSON gives an empty object,
// which the size checks in both tests turn into a failure.
QJsonObject vectors()
{
    QFile f(QStringLiteral(QV_XBEE_API_VECTORS));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

// The two slots share no state and can run alone. Q_OBJECT inside a .cpp file is why the .moc file
// is included at the end.
class TestXBeeApiVectors : public QObject
{
    Q_OBJECT
private slots:
    void builds();
    void parses();
};

// Builds each frame from the JSON fields with our packet class and compares the bytes with the
// recorded wire form. QVERIFY, QCOMPARE and QFAIL return from the function, so the first mismatch
// ends the slot and later vectors aren't tried.
void TestXBeeApiVectors::builds()
{
    const QJsonArray cases = vectors().value("build").toArray();
    // Without this lower bound, a missing or emptied file would leave the loop with nothing to do
    // and the test would pass.
    QVERIFY(cases.size() >= 20);
    for (const QJsonValue& v : cases) {
        const QJsonObject c = v.toObject();
        const QJsonObject f = c.value("frame").toObject();
        const int mode = c.value("mode").toInt();
        const int type = f.value("type").toInt();
        const quint8 id = quint8(f.value("id").toInt());
        const QByteArray d64 = hx(f.value("destination64"));
        const QByteArray d16 = hx(f.value("destination16"));
        // Both pointers refer into d64 and d16, which are declared before p and so outlive it. For
        // the types without addresses the arrays are empty and the pointers aren't passed on.
        const auto* a64 = reinterpret_cast<const quint8*>(d64.constData());
        const auto* a16 = reinterpret_cast<const quint8*>(d16.constData());
        std::unique_ptr<XBeePacket> p;
        switch (type) {
        case 0x08:
            p.reset(new AtCommandPacket(id, f.value("command").toString(),
                                        hx(f.value("commandParameter"))));
            break;
        case 0x09:
            p.reset(new AtCommandQueuePacket(id, f.value("command").toString(),
                                             hx(f.value("commandParameter"))));
            break;
        case 0x17:
            // The options number is reduced to a truth value: 2 gives true, anything else, also an
            // absent key, gives false.
            p.reset(new RemoteAtCommandPacket(a64, a16, id, f.value("command").toString(),
                                              f.value("remoteCommandOptions").toInt() == 2,
                                              hx(f.value("commandParameter"))));
            break;
        case 0x10:
            p.reset(new TransmitRequestPacket(a64, a16, id, hx(f.value("data")),
                                              quint8(f.value("broadcastRadius").toInt()),
                                              quint8(f.value("options").toInt())));
            break;
        case 0x11: {
            const QByteArray cluster = hx(f.value("clusterId"));
            const QByteArray profile = hx(f.value("profileId"));
            // cluster and profile end with this block while p lives on to rawBytes() below, so the
            // constructor must be done with these two pointers when it returns.
            p.reset(new ExplicitAddressingTxCommandFrame(
                a64, a16, quint8(f.value("sourceEndpoint").toInt()),
                quint8(f.value("destinationEndpoint").toInt()),
                reinterpret_cast<const quint8*>(cluster.constData()),
                reinterpret_cast<const quint8*>(profile.constData()), id, hx(f.value("data")),
                quint8(f.value("broadcastRadius").toInt()), quint8(f.value("options").toInt())));
            break;
        }
        case 0x21: {
            // The library writes the hops in its order; ours writes the given ones last first.
            const QJsonArray hops = f.value("addresses").toArray();
            // Like the arrays of the case above, this table is gone once the block ends, before
            // the frame bytes are asked for.
            quint8 entries[16][2];
            const int n = hops.size();
            for (int i = 0; i < n; ++i) {
                // Mirrors the index: with three hops, i = 0 takes hop 2 and i = 2 takes hop 0.
                const int a = hops.at(n - 1 - i).toInt();
                // High byte first: 0x1234 is stored as 12 34.
                entries[i][0] = quint8(a >> 8);
                entries[i][1] = quint8(a);
            }
            p.reset(new CreateSourceRoutePacket(a64, a16, id, quint8(n), entries));
            break;
        }
        default:
            // A type added to the vectors needs its own case. Returning here also keeps the empty
            // p from being dereferenced below.
            QFAIL("type without builder in the vectors");
        }
        QVERIFY(p->isValid());
        const QByteArray raw = p->rawBytes();
        // Escaping is the last step, on the complete frame, so length and checksum are those of
        // the unescaped bytes. A mode other than 2 is compared as built.
        const QByteArray wire = mode == 2 ? escapeApiFrame(raw) : raw;
        QCOMPARE(QString::fromLatin1(wire.toHex()), c.value("wire").toString());
    }
}

// Runs the opposite way: wire bytes are unescaped, checked as a frame, turned into a packet object
// by createReceivedPacket, and its fields are compared with what the library decoded.
void TestXBeeApiVectors::parses()
{
    const QJsonArray cases = vectors().value("parse").toArray();
    QVERIFY(cases.size() >= 40);
    for (const QJsonValue& v : cases) {
        const QJsonObject c = v.toObject();
        const QJsonObject f = c.value("fields").toObject();
        // A vector on which the library itself recorded errors is no reference to compare with.
        QVERIFY(c.value("errors").toArray().isEmpty());
        QByteArray frame = hx(c.value("wire"));
        if (c.value("mode").toInt() == 2) {
            QByteArray plain;
            QVERIFY(unescapeApiFrame(frame, plain));
            frame = plain;
        }
        // Checks the unescaping on its own, so a fault there isn't mistaken for a parsing fault.
        // From here on frame must stay unchanged, since b points into it.
        QCOMPARE(frame, hx(c.value("frame")));
        const auto* b = reinterpret_cast<const quint8*>(frame.constData());
        const quint16 length = quint16(b[1] << 8 | b[2]);
        // The 4 bytes beyond the frame data are the start delimiter, two length bytes and the
        // checksum: length 5 means 9 bytes. This has to come before the sum, which indexes up to
        // b[3 + length].
        QCOMPARE(int(length) + 4, frame.size());
        // Verify as the reader does: sum of frame data plus checksum is 0xFF.
        quint8 sum = 0;
        // The cast keeps the sum modulo 256. For the data 08 01 4E 49 it is A0, so the checksum
        // must be 5F.
        for (int i = 3; i < 3 + length; ++i)
            sum = quint8(sum + b[i]);
        QCOMPARE(quint8(sum + b[3 + length]), quint8(0xFF));

        // b[3], the first byte of the frame data, is the frame type that selects the class. The
        // null check must come before p is used.
        std::unique_ptr<XBeePacket> p(createReceivedPacket(length, b[3], b[3 + length], b));
        QVERIFY(p);
        QVERIFY(p->isValid());
        const int type = f.value("type").toInt();
        QCOMPARE(int(p->frameType), type);
        const QString ctx = c.value("wire").toString();

        // The casts go by the object's actual class, so a factory that returned the wrong class
        // would have its fields read under the wrong names and fail.
        if (auto* a = qobject_cast<AtResponsePacket*>(p.get())) {
            QCOMPARE(int(a->frameId), f.value("id").toInt());
            QCOMPARE(a->command, f.value("command").toString());
            QCOMPARE(int(a->status), f.value("commandStatus").toInt());
            // The library decodes a discovery answer into named fields, whereas our packet keeps
            // the record as raw parameter bytes; the record parser is therefore run on them here.
            if (f.contains("nodeIdentification")) {
                const QJsonObject ni = f.value("nodeIdentification").toObject();
                quint8 a16[2], a64[8], par[2], dt, st, prof[2], manu[2], dti[4];
                char text[21];
                bool present = false;
                QVERIFY(parseNodeDiscoveryRecord(a->parameter, a16, a64, text, par, &dt, &st, prof,
                                                 manu, dti, &present));
                QCOMPARE(hexOf(a16, 2), ni.value("remote16").toString());
                QCOMPARE(hexOf(a64, 8), ni.value("remote64").toString());
                // fromLatin1 reads up to a zero byte, so the parser has to leave text terminated.
                QCOMPARE(QString::fromLatin1(text), ni.value("nodeIdentifier").toString());
                QCOMPARE(hexOf(par, 2), ni.value("remoteParent16").toString());
                QCOMPARE(int(dt), ni.value("deviceType").toInt());
                QCOMPARE(int(st), ni.value("sourceEvent").toInt());
                QCOMPARE(hexOf(prof, 2), ni.value("digiProfileID").toString());
                QCOMPARE(hexOf(manu, 2), ni.value("digiManufacturerID").toString());
            } else {
                // Other answers are compared as raw hex. An answer without data matches an absent
                // commandData, as both give an empty string.
                QCOMPARE(QString::fromLatin1(a->parameter.toHex()),
                         f.value("commandData").toString());
            }
        } else if (auto* r = qobject_cast<RemoteCommandResponsePacket*>(p.get())) {
            QCOMPARE(int(r->frameId), f.value("id").toInt());
            QCOMPARE(hexOf(r->sourceAddress64, 8), f.value("remote64").toString());
            QCOMPARE(hexOf(r->sourceAddress16, 2), f.value("remote16").toString());
            QCOMPARE(r->command, f.value("command").toString());
            QCOMPARE(int(r->status), f.value("commandStatus").toInt());
            QCOMPARE(QString::fromLatin1(r->parameter.toHex()), f.value("commandData").toString());
        } else if (auto* m = qobject_cast<ModemStatusPacket*>(p.get())) {
            QCOMPARE(int(m->modemStatus), f.value("modemStatus").toInt());
        } else if (auto* t = qobject_cast<TransmitStatus*>(p.get())) {
            QCOMPARE(int(t->frameId), f.value("id").toInt());
            QCOMPARE(hexOf(t->destAddress16, 2), f.value("remote16").toString());
            QCOMPARE(int(t->retryCount), f.value("transmitRetryCount").toInt());
            QCOMPARE(int(t->deliveryStatus), f.value("deliveryStatus").toInt());
            QCOMPARE(int(t->discoveryStatus), f.value("discoveryStatus").toInt());
        } else if (auto* rx = qobject_cast<GenericRxPacket*>(p.get())) {
            QCOMPARE(hexOf(rx->sourceAddress64, 8), f.value("remote64").toString());
            QCOMPARE(hexOf(rx->sourceAddress16, 2), f.value("remote16").toString());
            QCOMPARE(int(rx->receiveOptions), f.value("receiveOptions").toInt());
            QCOMPARE(QString::fromLatin1(rx->payload.toHex()), f.value("data").toString());
            // Explicit frames pass the common checks above first, then these. Their endpoints are
            // hex strings here, not numbers as in the build vectors, hence the one-byte hexOf
            // calls.
            if (auto* ex = qobject_cast<ExplicitRxIndicatorPacket*>(p.get())) {
                QCOMPARE(hexOf(&ex->sourceEndpoint, 1), f.value("sourceEndpoint").toString());
                QCOMPARE(hexOf(&ex->destinationEndpoint, 1),
                         f.value("destinationEndpoint").toString());
                QCOMPARE(hexOf(ex->clusterId, 2), f.value("clusterId").toString());
                QCOMPARE(hexOf(ex->profileId, 2), f.value("profileId").toString());
            }
        } else if (auto* io = qobject_cast<ZigBeeIoDataSampleRxIndicatorPacket*>(p.get())) {
            QCOMPARE(hexOf(io->sourceAddress64, 8), f.value("remote64").toString());
            QCOMPARE(int(io->numberOfSamples), f.value("numSamples").toInt());
            const QJsonObject dig = f.value("digitalSamples").toObject();
            for (int k = 0; k < 16; ++k) {
                const QString name = QStringLiteral("DIO%1").arg(k);
                // A digital channel the library didn't report is skipped, so its value in our
                // packet isn't checked.
                if (dig.contains(name))
                    QCOMPARE(int(io->digitalSamples[k]), dig.value(name).toInt());
            }
            const QJsonObject an = f.value("analogSamples").toObject();
            for (int k = 0; k < 4; ++k) {
                const QString name = QStringLiteral("AD%1").arg(k);
                // Analog channels are stricter: one that the library didn't report must read 0 in
                // our packet.
                QCOMPARE(int(io->analogSamples[k]), an.value(name).toInt(0));
            }
            // The library reports channel 7 as SUPPLY.
            QCOMPARE(int(io->analogSamples[7]), an.value("SUPPLY").toInt(0));
        } else if (auto* ni = qobject_cast<NodeIdentificationIndicator*>(p.get())) {
            QCOMPARE(hexOf(ni->sourceAddress64, 8), f.value("sender64").toString());
            QCOMPARE(hexOf(ni->sourceAddress16, 2), f.value("sender16").toString());
            QCOMPARE(int(ni->receiveOptions), f.value("receiveOptions").toInt());
            QCOMPARE(hexOf(ni->address16, 2), f.value("remote16").toString());
            QCOMPARE(hexOf(ni->address64, 8), f.value("remote64").toString());
            QCOMPARE(QString::fromLatin1(ni->nodeIdentifier), f.value("nodeIdentifier").toString());
            QCOMPARE(hexOf(ni->parentAddress16, 2), f.value("remoteParent16").toString());
            QCOMPARE(int(ni->deviceType), f.value("deviceType").toInt());
            QCOMPARE(int(ni->sourceEvent), f.value("sourceEvent").toInt());
            QCOMPARE(hexOf(ni->profileId, 2), f.value("digiProfileID").toString());
            QCOMPARE(hexOf(ni->manufacturerId, 2), f.value("digiManufacturerID").toString());
        } else if (auto* rr = qobject_cast<RouteRecordIndicator*>(p.get())) {
            QCOMPARE(hexOf(rr->sourceAddress64, 8), f.value("remote64").toString());
            QCOMPARE(int(rr->numberOfAddresses), f.value("hopCount").toInt());
            const QJsonArray hops = f.value("addresses").toArray();
            // Both the count field and the list itself must match; the list's size is checked
            // before it is indexed.
            QCOMPARE(rr->addresses.size(), hops.size());
            for (int i = 0; i < hops.size(); ++i) {
                const QByteArray e = rr->addresses.at(i);
                // The quint8 casts prevent sign extension of char: bytes FF FE must give 65534,
                // not a negative number. The hops are compared in the library's order, without the
                // reversal done when building.
                QCOMPARE(quint8(e.at(0)) << 8 | quint8(e.at(1)), hops.at(i).toInt());
            }
        } else {
            // A packet class without a branch fails instead of passing unchecked; the wire bytes
            // in the message identify the vector.
            QFAIL(qPrintable("no check for " + ctx));
        }
    }
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestXBeeApiVectors)
#include "tst_xbeeapi_vectors.moc"
