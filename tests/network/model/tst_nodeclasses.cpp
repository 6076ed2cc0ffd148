// The node class that a module's hardware and firmware versions select, with
// its AT flag and the catalogue it gets.

#include "CatalogueFixture.h"

#include "link/PortManager.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"

#include <QtTest>
#include <memory>

// Creates a node through NetworkManager::createNode for each pair of hardware and firmware version
// texts, then checks the class that comes back, its AT flag and the catalogue attached to it.
// classChoice runs once per row of classChoice_data, and each run writes its own firmware
// directory, loads it and only then creates the node, since the catalogue lookup reads class-wide
// state. The fixture resets that state at both ends of its life, so entries added in one row
// cannot show up in the next.
class NodeClassesTest : public QObject
{
    Q_OBJECT
private slots:
    void classChoice_data();
    void classChoice();
};

// In the coordinator, router and end device rows callerAT is the opposite of the expected isAT, so
// they pass only if the firmware version overrides the caller. In the other rows the two agree.
void NodeClassesTest::classChoice_data()
{
    QTest::addColumn<QByteArray>("HV");
    QTest::addColumn<QByteArray>("VR");
    QTest::addColumn<bool>("callerAT");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("isAT");
    QTest::addColumn<bool>("hasCatalogue");
    QTest::addColumn<QString>("present"); // mnemonics the catalogue holds afterwards
    QTest::addColumn<QString>("absent");  // and mnemonics it lacks

    // No firmware file is written for hardware 2A. Rows without a catalogue must leave present and
    // absent empty, because classChoice would otherwise look up mnemonics through a null list.
    QTest::newRow("unknown hardware") << QByteArray("2A01") << QByteArray("21A7") << true
                                      << "GenericXBeeNode" << true << false << ""
                                      << "";
    QTest::newRow("868") << QByteArray("1D41") << QByteArray("8060") << true << "GenericXBee868Node"
                         << true << true << "ID AC DC TA R#"
                         << "NR WH";
    QTest::newRow("900") << QByteArray("1b02") << QByteArray("8070") << false
                         << "GenericXBee900Node" << false << true << "ID AC WH CB VL"
                         << "NR DC";
    QTest::newRow("coordinator AT") << QByteArray("1947") << QByteArray("20A7") << false
                                    << "Coordinator" << true << true << "ID AC NR CI"
                                    << "WH SI";
    // The lower-case 1a4b and 21a7 must still find the file with 0x1A and 21A7: letter case and
    // the last two hardware digits do not count.
    QTest::newRow("coordinator API on 1A") << QByteArray("1a4b") << QByteArray("21a7") << true
                                           << "Coordinator" << false << true << "AC NR"
                                           << "WH";
    QTest::newRow("router AT") << QByteArray("1947") << QByteArray("22A7") << false << "Router"
                               << true << true << "AC NR SE"
                               << "SI";
    QTest::newRow("router API") << QByteArray("1947") << QByteArray("23A7") << true << "Router"
                                << false << true << "AC NR"
                                << "SI";
    QTest::newRow("end device AT") << QByteArray("1947") << QByteArray("28A7") << false
                                   << "EndDevice" << true << true << "AC NR WH SI"
                                   << "DC";
    QTest::newRow("end device API") << QByteArray("1947") << QByteArray("29A7") << true
                                    << "EndDevice" << false << true << "AC NR WH SI"
                                    << "DC";
    // 24A0 has a file, so the node gets a catalogue, but 24 selects none of the three roles and
    // the plain class is left, without NR, SE or WH.
    QTest::newRow("unrecognised ZigBee firmware")
        << QByteArray("1947") << QByteArray("24A0") << true << "GenericXBeeNode" << true << true
        << "ID AC CN"
        << "NR SE WH";
    QTest::newRow("one-character firmware version")
        << QByteArray("1947") << QByteArray("2") << false << "GenericXBeeNode" << false << false
        << ""
        << "";
    // The class follows from the leading 21, while the catalogue needs the whole version: only
    // 21A7 is on disk, so 21A8 yields a Coordinator without one.
    QTest::newRow("ZigBee firmware without a file")
        << QByteArray("1947") << QByteArray("21A8") << true << "Coordinator" << false << false << ""
        << "";
    QTest::newRow("other known hardware") << QByteArray("1E00") << QByteArray("1000") << true
                                          << "GenericXBeeNode" << true << true << "ID AC"
                                          << "NR";
}

void NodeClassesTest::classChoice()
{
    QFETCH(QByteArray, HV);
    QFETCH(QByteArray, VR);
    QFETCH(bool, callerAT);
    QFETCH(bool, hasCatalogue);
    QFETCH(QString, present);
    QFETCH(QString, absent);
    // Declared first so that it is destroyed last, after the node and the manager that use the
    // catalogue.
    CatalogueFixture fx;
    const char* firmwares[][2] = {{"0x19", "20A7"}, {"0x19", "21A7"}, {"0x19", "22A7"},
                                  {"0x19", "23A7"}, {"0x19", "28A7"}, {"0x19", "29A7"},
                                  {"0x19", "24A0"}, {"0x1A", "21A7"}, {"0x1D", "8060"},
                                  {"0x1B", "8070"}, {"0x1E", "1000"}};
    // Each file defines ID alone, so any other mnemonic a row expects, such as NR for a router,
    // must have been added by the node's class.
    for (const auto& f : firmwares)
        fx.write(QStringLiteral("fam/%1_%2.mxi").arg(f[0], f[1]),
                 CatalogueFixture::header("XBee", f[0], f[1], "FS") +
                     "[ID][0][PAN ID][E;0-FF][Pan]\n");
    QVERIFY(atCommandList::initializeCommandLists());

    PortManager port(0, true);
    NetworkManager network(&port);
    // createNode takes the firmware version before the hardware version, the reverse of the column
    // order. The test owns the node.
    std::unique_ptr<GenericXBeeNode> node(network.createNode(VR, HV, callerAT));
    QTEST(QString(node->metaObject()->className()), "className");
    QTEST(node->ImAt, "isAT");
    QVERIFY(node->ImLocal);
    QCOMPARE(node->commandList != nullptr, hasCatalogue);
    // Compares pointers: the node must hold the shared object that the lookup returns, not a copy
    // of it.
    if (hasCatalogue)
        QCOMPARE(node->commandList, atCommandList::commandListFor(VR, HV));
    for (const QString& m : present.split(' ', Qt::SkipEmptyParts))
        QVERIFY2(node->commandList->commands.contains(m), qPrintable(m));
    for (const QString& m : absent.split(' ', Qt::SkipEmptyParts))
        QVERIFY2(!node->commandList->commands.contains(m), qPrintable(m));
    // The cast gives null for 868, 900 and plain nodes, which skips the role check for them.
    if (auto* zigbee = qobject_cast<GenericXBeeZigBeeNode*>(node.get())) {
        const QString cls = node->metaObject()->className();
        QCOMPARE(zigbee->zigbeeRole, cls == "Coordinator" ? 0 : cls == "Router" ? 1 : 2);
    }
}

QTEST_GUILESS_MAIN(NodeClassesTest)
#include "tst_nodeclasses.moc"
