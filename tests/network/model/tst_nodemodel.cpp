// The node model: identity, node key, versions and catalogue, copyFrom, text
// forms, and the built-in command entries each node class adds.

#include "CatalogueFixture.h"
#include "core/testutil/BoundedWait.h"

#include "network/AtCommandDescription.h"
#include "network/Coordinator.h"
#include "network/EndDevice.h"
#include "network/GenericXBee868Node.h"
#include "network/GenericXBee900Node.h"
#include "network/Router.h"

#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

// Exercises the node classes directly, without a manager or port: addresses and keys, the
// attaching of a catalogue once both versions are known, copying, text forms, and the command
// entries that the constructors add to a shared catalogue. Tests that need a catalogue first
// create a CatalogueFixture and call writeFirmwares, since the lookup reads class-wide state that
// the fixture resets. Nodes of one firmware share one atCommandList, so entries added by one node
// are visible through the others. The last two tests run the version setters from two threads at
// once and release them together, to make their steps overlap.
class NodeModelTest : public QObject
{
    Q_OBJECT
private slots:
    void addressAndNodeKey();
    void discoveryNode();
    void textForms();
    void versionsAttachCatalogue();
    void copyFrom();
    void builtInEntriesPerClass();
    void builtInEntriesKeepTheFile();
    void builtInValidators_data();
    void builtInValidators();
    void nodeWithoutCatalogue();
    void lifeCounter();
    void versionsFromTwoThreads();
    void catalogueForTwoNodesAtOnce();
};

namespace
{

// ZigBee hardware 19: a router firmware whose file defines SE itself, and
// an end-device firmware; 868 (1d) and 900 (1b) firmwares with one command.
void writeFirmwares(CatalogueFixture& fx)
{
    // SE gets a default and a description of its own here, so that a built-in SE replacing it
    // would be noticed in builtInEntriesKeepTheFile.
    fx.write("zigbee/router.mxi", CatalogueFixture::header("XBee ZB", "0x19", "23A7", "ROUTER") +
                                      "[H][Addressing]\n[SE][0x10][Source EP][E;0-FF][From file]\n"
                                      "[ID][0][PAN ID][E;0-FF][Pan]\n");
    fx.write("zigbee/end.mxi", CatalogueFixture::header("XBee ZB", "0x19", "29A7", "END") +
                                   "[ID][0][PAN ID][E;0-FF][Pan]\n");
    fx.write("868/f.mxi", CatalogueFixture::header("XBee 868", "0x1D", "8060", "868") +
                              "[ID][0][PAN ID][E;0-FF][Pan]\n");
    fx.write("900/f.mxi", CatalogueFixture::header("XBee 900", "0x1B", "8070", "900") +
                              "[ID][0][PAN ID][E;0-FF][Pan]\n");
    // QVERIFY returns from the function it stands in, so a failure here is recorded but ends this
    // helper only.
    QVERIFY(atCommandList::initializeCommandLists());
}

// Holds each of two threads until both have started, so that their next
// steps run at the same time (not for ever: a partner that never comes
// fails the test at its join).
void together(std::atomic<int>& ready)
{
    // The count only goes up: the first thread makes it 1 and spins, the second makes it 2 and
    // both go on. Each pair of threads therefore needs a fresh counter starting at 0.
    ++ready;
    coretest::spinUntil([&ready] { return ready.load() >= 2; }, coretest::threadEndMs);
}

// Gives an empty list for a node without a catalogue. The expected lists are written or sorted in
// ascending order, because QCOMPARE on string lists also compares positions.
QStringList mnemonicsOf(const atCommandList* list)
{
    return list ? list->commands.keys() : QStringList();
}

// Builds a remote node as a discovery record would; last is the lowest address byte, so 0xC3 gives
// 0013a20040a1b2c3. The byte arrays end with this function, so the node has to keep copies of
// their contents.
std::unique_ptr<GenericXBeeNode> discovered(quint8 last)
{
    quint8 a64[8] = {0x00, 0x13, 0xA2, 0x00, 0x40, 0xA1, 0xB2, last};
    quint8 a16[2] = {0x1A, 0x2B};
    quint8 parent[2] = {0xFF, 0xFE};
    quint8 profile[2] = {0xC1, 0x05};
    quint8 maker[2] = {0x10, 0x1E};
    quint8 dd[4] = {0x00, 0x03, 0x00, 0x00};
    return std::make_unique<GenericXBeeNode>(a64, a16, quint8(1), QStringLiteral("ROUTER1"), parent,
                                             profile, maker, dd);
}

} // namespace

void NodeModelTest::addressAndNodeKey()
{
    GenericXBeeNode node("", "", true);
    QCOMPARE(node.nodeKey, quint64(0));
    QVERIFY(node.ImLocal);
    QVERIFY(node.ImAt);
    // Eight different bytes show up any mistake in their order: the first two digits must land in
    // the highest byte of the key.
    node.setAddress64_hex("0102030405060708");
    QCOMPARE(node.nodeKey, quint64(0x0102030405060708ULL));
    node.setAddress64_hex("0013A20040A1B2C3");
    QCOMPARE(node.address64Text(), QString("0013a20040a1b2c3"));
    QCOMPARE(node.nodeKey, quint64(0x0013A20040A1B2C3ULL));
    // Leading zeros left out: the text is read as a number.
    node.setAddress64_hex("13a20040a1b2c3");
    QCOMPARE(node.address64Text(), QString("0013a20040a1b2c3"));
    QCOMPARE(GenericXBeeNode::nodeKeyOfHex("0013a20040A1B2C3"), node.nodeKey);
    // Modules of one batch whose old hashes collided keep distinct keys.
    QVERIFY(GenericXBeeNode::nodeKeyOfHex("0013a20040000000") !=
            GenericXBeeNode::nodeKeyOfHex("00130000400000f0"));
    // Sets the top bit and the lowest byte, so sign extension or a dropped end byte would change
    // the key.
    quint8 bytes[8] = {0xFF, 0, 0, 0, 0, 0, 0, 1};
    node.setAddress64(bytes);
    QCOMPARE(node.nodeKey, quint64(0xFF00000000000001ULL));
}

void NodeModelTest::discoveryNode()
{
    auto node = discovered(0xC3);
    QCOMPARE(node->nodeKey, quint64(0x0013A20040A1B2C3ULL));
    // A node built from a discovery record starts as remote and not AT, and without versions, so
    // it has no catalogue yet.
    QVERIFY(!node->ImLocal);
    QVERIFY(!node->ImAt);
    QVERIFY(node->VR.isEmpty() && node->HV.isEmpty());
    QCOMPARE(node->commandList, nullptr);
    QCOMPARE(node->deviceType, quint8(1));
    QCOMPARE(node->address16Text(), QString("1a2b"));
    QCOMPARE(node->parentAddress16[0], quint8(0xFF));
    QCOMPARE(node->profileId[1], quint8(0x05));
    QCOMPARE(node->manufacturerId[1], quint8(0x1E));
    QCOMPARE(node->deviceTypeIdentifierText(), QString("00030000"));
}

void NodeModelTest::textForms()
{
    Router router("", "", false);
    // The temporary source lives until the end of the full expression, long enough for copyFrom to
    // read it.
    router.copyFrom(discovered(0xC3).get());
    QCOMPARE(router.toString(), QString("64-bit address: 0013a20040a1b2c3 - 16-bit address: 1a2b - "
                                        "NI: ROUTER1 - DD: 00030000"));
    // The source has a 16-bit address, yet the text of an 868 node leaves it out: the class of the
    // target decides the form.
    GenericXBee868Node n868("", "", false);
    n868.copyFrom(discovered(0xC3).get());
    QCOMPARE(n868.toString(),
             QString("64-bit address: 0013a20040a1b2c3 - NI: ROUTER1 - DD: 00030000"));
    // A call through the base pointer must still reach the ZigBee form, which needs toString to be
    // virtual.
    GenericXBeeNode* asBase = &router;
    QVERIFY(asBase->toString().contains("16-bit address"));
}

void NodeModelTest::versionsAttachCatalogue()
{
    CatalogueFixture fx;
    writeFirmwares(fx);
    auto temp = discovered(0x01);
    // One version alone is not enough for a lookup: the setter returns false and the catalogue
    // stays null until the other version arrives.
    QVERIFY(!temp->setHV("1941"));
    QCOMPARE(temp->commandList, nullptr);
    QVERIFY(temp->setVR("23a7"));
    atCommandList* list = temp->commandList;
    QVERIFY(list);
    // 1941 and 19 lead to the same object, as only the first two hardware digits take part in the
    // lookup.
    QCOMPARE(list, atCommandList::commandListFor("23a7", "19"));
    // The temporary node offered the base entries only.
    QCOMPARE(mnemonicsOf(list),
             (QStringList{"AC", "CN", "DN", "FR", "ID", "IS", "ND", "RE", "SE", "WR"}));
    // The typed node of the same firmware shares the object and adds its own.
    Router router("23a7", "1941", false);
    // The constructor adds its entries to the shared object, so list, fetched before the router
    // existed, now holds NR and CI too.
    QCOMPARE(router.commandList, list);
    QVERIFY(list->commands.contains("NR") && list->commands.contains("CI"));
    QCOMPARE(router.zigbeeRole, 1);
}

void NodeModelTest::copyFrom()
{
    CatalogueFixture fx;
    writeFirmwares(fx);
    auto temp = discovered(0x42);
    temp->setVR("29a7");
    temp->setHV("1941");
    temp->setTtl(7);
    temp->setImAt(true);
    // Starts with the AT flag false, so the true found after copyFrom can only come from temp.
    EndDevice typed("29a7", "1941", false);
    // mnemonicString is not part of what copyFrom takes over; the marker text must survive.
    typed.mnemonicString = "kept";
    typed.copyFrom(temp.get());
    QCOMPARE(typed.nodeKey, temp->nodeKey);
    QCOMPARE(typed.NI, QString("ROUTER1"));
    QCOMPARE(typed.address16Text(), QString("1a2b"));
    QCOMPARE(typed.life, 7);
    QVERIFY(typed.ImAt);
    QVERIFY(typed.ImLocal); // the caller clears it for a remote node
    QCOMPARE(typed.zigbeeRole, 2);
    QCOMPARE(typed.mnemonicString, QString("kept"));
    QCOMPARE(typed.commandList, temp->commandList);

    // Copying a node without versions empties both and keeps the catalogue.
    atCommandList* before = typed.commandList;
    // Ends in 0x43 instead of 0x42, so the address check below proves that the second copy took
    // place although the versions were empty.
    auto bare = discovered(0x43);
    typed.copyFrom(bare.get());
    QVERIFY(typed.HV.isEmpty() && typed.VR.isEmpty());
    QCOMPARE(typed.commandList, before);
    QCOMPARE(typed.address64Text(), QString("0013a20040a1b243"));
}

void NodeModelTest::builtInEntriesPerClass()
{
    CatalogueFixture fx;
    writeFirmwares(fx);
    // The eight entries that each node class adds. ID is left out because it comes from the
    // firmware file, and expect appends it.
    const QStringList base{"AC", "CN", "DN", "FR", "IS", "ND", "RE", "WR"};
    // Takes own by value, adds the common entries and sorts, to match the order of the catalogue's
    // keys.
    auto expect = [&](QStringList own) {
        own << base << "ID";
        own.sort();
        return own;
    };
    {
        EndDevice end("29a7", "19", false);
        QCOMPARE(mnemonicsOf(end.commandList), expect({"CB", "NR", "SE", "DE", "CI", "WH", "SI"}));
        const int count = end.commandList->commands.size();
        // One entry from the file, eight common ones, five for ZigBee nodes (CB, NR, SE, DE, CI)
        // and two for end devices (WH, SI), 16 in all.
        QCOMPARE(count, 1 + 8 + 5 + 2);
        // A second node of the same firmware finds its entries already there and must not add them
        // again.
        EndDevice second("29a7", "19", false);
        QCOMPARE(second.commandList, end.commandList);
        QCOMPARE(second.commandList->commands.size(), count);
    }
    GenericXBee868Node n868("8060", "1D", false);
    QCOMPARE(mnemonicsOf(n868.commandList),
             expect({"SE", "DE", "CI", "DC", "VL", "TP", "R#", "RC", "TA"}));
    QCOMPARE(n868.commandList->commands.value("SE")->range, QString("0-0xF0"));
    QCOMPARE(n868.commandList->commands.value("CI")->range, QString("0-0xFF"));
    // Values are read as hexadecimal and the upper bound is included: F0 passes and F1, one above
    // it, does not.
    QVERIFY(n868.commandList->isAcceptableValue("SE", "F0"));
    QVERIFY(!n868.commandList->isAcceptableValue("SE", "F1"));
    QVERIFY(n868.commandList->commands.value("R#")->notSettable);

    GenericXBee900Node n900("8070", "1b", false);
    QCOMPARE(mnemonicsOf(n900.commandList), expect({"WH", "CB", "SE", "DE", "CI", "VL", "TP"}));
    QCOMPARE(n900.commandList->commands.value("SE")->range, QString("0-0xFF"));
    QCOMPARE(n900.commandList->commands.value("CI")->range, QString("0-0xFFFF"));

    // The plain class brings only the eight common entries, but the seven added by n900 remain in
    // the shared object, hence 1 + 8 + 7.
    GenericXBeeNode plain("8070", "1b", false);
    QCOMPARE(plain.commandList, n900.commandList); // adds nothing new
    QCOMPARE(plain.commandList->commands.size(), 1 + 8 + 7);
}

void NodeModelTest::builtInEntriesKeepTheFile()
{
    CatalogueFixture fx;
    writeFirmwares(fx);
    // A Coordinator is built on router firmware on purpose: zigbeeRole is 0 below, so the role
    // follows the class and not the version.
    Coordinator router("23a7", "19", false);
    const AtCommandDescription* se = router.commandList->commands.value("SE");
    QCOMPARE(se->description, QString("From file"));
    QCOMPARE(se->category, QString("Addressing"));
    // The file says 0x10; the prefix is dropped when the default is stored.
    QCOMPARE(se->defaultValue, QString("10"));
    // The file has no DE, so the built-in entry fills the gap, while the SE it does define is
    // kept.
    QVERIFY(router.commandList->commands.contains("DE"));
    QCOMPARE(router.zigbeeRole, 0);
    const AtCommandDescription* ac = router.commandList->commands.value("AC");
    QCOMPARE(ac->category, QString("Execution Commands"));
    // AC and CN are opposites: AC can be set but not read, CN can be read but not set.
    QVERIFY(ac->notReadable && !ac->notSettable);
    const AtCommandDescription* cn = router.commandList->commands.value("CN");
    QCOMPARE(cn->category, QString("AT Command Options"));
    QVERIFY(cn->notSettable && !cn->notReadable);
    QVERIFY(!ac->description.isEmpty());
}

void NodeModelTest::builtInValidators_data()
{
    QTest::addColumn<QString>("mnemonic");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("NR 0") << "NR"
                          << "0" << true;
    QTest::newRow("NR 1") << "NR"
                          << "1" << true;
    // A single space, unlike the next row's empty text; neither counts as a number.
    QTest::newRow("NR blank") << "NR"
                              << " " << false;
    QTest::newRow("NR empty") << "NR"
                              << "" << false;
    QTest::newRow("NR 2") << "NR"
                          << "2" << false;
    QTest::newRow("CB 9") << "CB"
                          << "9" << true;
    QTest::newRow("CB 0") << "CB"
                          << "0" << false;
    QTest::newRow("CI ffff") << "CI"
                             << "ffff" << true;
    // 10000 is hexadecimal, one above the limit FFFF.
    QTest::newRow("CI 5 digits") << "CI"
                                 << "10000" << false;
    // DN is limited by length, not by a numeric range: 20 characters pass and 21 do not.
    QTest::newRow("DN 20") << "DN" << QString(20, 'n') << true;
    QTest::newRow("DN 21") << "DN" << QString(21, 'n') << false;
    // AC takes no parameter, so empty text is its one acceptable value here, whereas NR refuses
    // it.
    QTest::newRow("AC empty") << "AC"
                              << "" << true;
    QTest::newRow("AC value") << "AC"
                              << "1" << false;
    QTest::newRow("WH E8") << "WH"
                           << "E8" << true;
}

void NodeModelTest::builtInValidators()
{
    QFETCH(QString, mnemonic);
    QFETCH(QString, value);
    CatalogueFixture fx;
    writeFirmwares(fx);
    // An end device is used because its catalogue holds every mnemonic in the table, including WH,
    // which a router lacks.
    EndDevice end("29a7", "19", false);
    QTEST(end.commandList->isAcceptableValue(mnemonic, value), "acceptable");
}

void NodeModelTest::nodeWithoutCatalogue()
{
    CatalogueFixture fx;
    writeFirmwares(fx);
    // No file has version 9999, so the constructor must cope with a null catalogue when it comes
    // to adding its entries.
    EndDevice unknown("9999", "19", true);
    QCOMPARE(unknown.commandList, nullptr);
    auto temp = discovered(0x05);
    QVERIFY(!temp->setVR("9999"));
    // True although no catalogue is found: the result tells that both versions are now set, not
    // that the lookup succeeded.
    QVERIFY(temp->setHV("19"));
    QCOMPARE(temp->commandList, nullptr);
    // Emptying one version makes the pair incomplete again, so the result is false.
    QVERIFY(!temp->setVR(""));
}

void NodeModelTest::lifeCounter()
{
    GenericXBeeNode node("", "", false);
    QCOMPARE(node.incrementLife(), 1);
    QCOMPARE(node.incrementLife(), 2);
    // setTtl writes the same counter that incrementLife raises and resetLife clears.
    node.setTtl(9);
    QCOMPARE(node.life, 9);
    node.resetLife();
    QCOMPARE(node.life, 0);
}

// The probe's answers may set HV and VR of one node from two threads: each
// setter sees the other's text, so the catalogue is always found. copyFrom
// reads a node whose versions change meanwhile under that node's locks
// (the races show under ThreadSanitizer, which CI runs this test with).
void NodeModelTest::versionsFromTwoThreads()
{
    CatalogueFixture fx;
    writeFirmwares(fx);
    // Fetched before the threads start, so each round can compare its node with this one object.
    atCommandList* expected = atCommandList::commandListFor("23a7", "19");
    QVERIFY(expected);
    // Whether the two setters really overlap depends on scheduling, so the attempt is repeated
    // with a new node and counter each time.
    for (int round = 0; round < 300; ++round) {
        auto node = discovered(0x10);
        std::atomic<int> ready{0};
        // A std::thread inside: its join is visible to ThreadSanitizer.
        coretest::BoundedThread hv(
            [&] {
                together(ready);
                // Whichever setter comes second must see the text stored by the first. If both
                // missed it, neither would look up the catalogue and commandList would stay null.
                node->setHV("1941");
            },
            "setHV");
        coretest::BoundedThread vr(
            [&] {
                together(ready);
                node->setVR("23a7");
            },
            "setVR");
        QVERIFY2(hv.join() && vr.join(), "a setter did not return (a lock never let go)");
        // Read only after both joins, when no thread can still be changing the node.
        QVERIFY2(node->commandList == expected, qPrintable(QString::number(round)));
    }

    // Without a hardware version no catalogue is looked up: only the texts
    // are shared between the threads.
    auto source = discovered(0x11);
    GenericXBeeNode copy("", "", false);
    std::atomic<bool> done{false};
    coretest::BoundedThread changer(
        [&] {
            // Alternates between two versions of equal length, starting with 29a7, until the main
            // thread sets done.
            for (int i = 0; !done; ++i)
                source->setVR(i % 2 ? "23a7" : "29a7");
        },
        "the changer");
    // Failures are collected rather than checked inside the loop, because QVERIFY would return
    // from the test while the changer still runs and done is false.
    bool allWhole = true;
    for (int i = 0; i < 2000; ++i) {
        copy.copyFrom(source.get());
        // Empty is allowed, since the first copies may happen before the changer has set any
        // version. Any other text would be a torn or mixed read.
        allWhole = allWhole && (copy.VR == "23a7" || copy.VR == "29a7" || copy.VR.isEmpty());
    }
    // Must come before the join, as the changer's loop ends only when it sees this flag.
    done = true;
    QVERIFY2(changer.join(), "the changer did not end");
    QVERIFY(allWhole);
}

// Two nodes of one firmware answer the probe in two threads at the same
// time: the first lookup loads the catalogue, and both get that one object.
void NodeModelTest::catalogueForTwoNodesAtOnce()
{
    CatalogueFixture fx;
    writeFirmwares(fx);
    for (int round = 0; round < 100; ++round) {
        // Drops the loaded catalogue so that each round tests a first lookup again; without this,
        // later rounds would merely find the existing object.
        atCommandList::resetCatalogue();
        QVERIFY(atCommandList::initializeCommandLists());
        auto first = discovered(0x20);
        auto second = discovered(0x21);
        // Both hardware versions are set before the threads start. No lookup happens yet, so it
        // falls to the two setVR calls, which run at the same time.
        first->setHV("1941");
        second->setHV("1941");
        std::atomic<int> ready{0};
        coretest::BoundedThread a(
            [&] {
                together(ready);
                first->setVR("23a7");
            },
            "the first lookup");
        coretest::BoundedThread b(
            [&] {
                together(ready);
                second->setVR("23a7");
            },
            "the second lookup");
        QVERIFY2(a.join() && b.join(), "a lookup did not return (a lock never let go)");
        // The null check comes first because two failed lookups would also compare equal.
        QVERIFY2(first->commandList && first->commandList == second->commandList,
                 qPrintable(QString::number(round)));
    }
}

// Runs the tests with a core application, without a GUI. The moc output is included below because
// the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(NodeModelTest)
#include "tst_nodemodel.moc"
