// The shipped description files as the program reads them: the encrypted
// range table and the copied files under build/bin/conf, loaded through the
// catalogue, agree with the lint's reading; every default and every listed
// option is accepted; the built-in entries of each node class come from the
// class, never from a file.

#include "FirmwareLint.h"

#include "network/AtCommandDescription.h"
#include "network/Coordinator.h"
#include "network/EndDevice.h"
#include "network/GenericXBee868Node.h"
#include "network/GenericXBee900Node.h"
#include "network/NodeCommandEntries.h"
#include "network/Router.h"
#include "network/atCommandList.h"

#include <QRegExpValidator>
#include <QtTest>
#include <memory>

using namespace FirmwareLint;

namespace
{

// This is the built configuration directory. The plain-text table comes from QV_TEST_CONF_SRC_DIR
// instead, so the two forms can be compared.
const QString conf = QStringLiteral(QV_TEST_CONF_DIR);

// Turns the text from selectedClass() into a real node object. A text that matches no branch, such
// as "Generic", gives the base class, so everyShippedFile() rules that text out before it calls
// this.
std::unique_ptr<GenericXBeeNode> nodeOf(const QString& nodeClass, const QByteArray& vr,
                                        const QByteArray& hv)
{
    const bool at = nodeClass.endsWith(QLatin1String(" AT"));
    if (nodeClass.startsWith(QLatin1String("Coordinator")))
        return std::make_unique<Coordinator>(vr, hv, at);
    if (nodeClass.startsWith(QLatin1String("Router")))
        return std::make_unique<Router>(vr, hv, at);
    if (nodeClass.startsWith(QLatin1String("End Device")))
        return std::make_unique<EndDevice>(vr, hv, at);
    if (nodeClass == QLatin1String("868"))
        return std::make_unique<GenericXBee868Node>(vr, hv, false);
    if (nodeClass == QLatin1String("900"))
        return std::make_unique<GenericXBee900Node>(vr, hv, false);
    return std::make_unique<GenericXBeeNode>(vr, hv, false);
}

// Rebuilds the entries expected for a class: the base table, then the tables of its kind. A Router
// gets 8 + 5 = 13 entries, an End Device 8 + 5 + 2 = 15, an 868 node 8 + 9 = 17. The pointers
// refer into the NodeCommands tables.
QList<const NodeCommandEntry*> builtInEntries(const QString& nodeClass)
{
    QList<const NodeCommandEntry*> entries;
    auto add = [&entries](const NodeCommandEntry* list, int count) {
        for (int i = 0; i < count; ++i)
            entries << list + i;
    };
    // The counts are written out by hand here and below. When a table and its node class gain an
    // entry, the count must rise too, or the size comparison in everyShippedFile() fails.
    add(NodeCommands::base, 8);
    if (nodeClass == QLatin1String("868")) {
        add(NodeCommands::xbee868, 9);
    } else if (nodeClass == QLatin1String("900")) {
        add(NodeCommands::xbee900, 7);
    } else if (nodeClass != QLatin1String("Generic")) {
        add(NodeCommands::zigbee, 5);
        if (nodeClass.startsWith(QLatin1String("End Device")))
            add(NodeCommands::endDevice, 2);
    }
    return entries;
}

} // namespace

class TestFirmwareCatalogue : public QObject
{
    Q_OBJECT

private:
    RangeTable ranges;

private slots:
    void initTestCase()
    {
        // A failure in initTestCase() makes Qt Test skip the test functions, so no pattern is
        // compared with a table that has problems.
        ranges = readRanges(QStringLiteral(QV_TEST_CONF_SRC_DIR "/range2validator.zel"));
        QCOMPARE(ranges.problems, QStringList());
    }

    // Runs before each data row, so each file meets a freshly loaded catalogue. The directories
    // are static settings and have to be in place before initializeCommandLists() is called.
    void init()
    {
        atCommandList::resetCatalogue();
        atCommandList::configurationDirName = conf;
        atCommandList::firmwareDirName = conf + QStringLiteral("/xbee_firmware");
        QVERIFY(atCommandList::initializeCommandLists());
    }

    void cleanupTestCase() { atCommandList::resetCatalogue(); }

    void everyShippedFile_data()
    {
        QTest::addColumn<QString>("path");
        // Qt Test calls the data function before init(), so the catalogue is loaded here as well
        // to have firmwareFiles filled for the rows.
        atCommandList::resetCatalogue();
        atCommandList::firmwareDirName = conf + QStringLiteral("/xbee_firmware");
        atCommandList::initializeCommandLists();
        for (const QString& path : atCommandList::firmwareFiles)
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
    }

    void everyShippedFile()
    {
        QFETCH(QString, path);
        const FirmwareFile f = readFirmwareFile(path);
        QCOMPARE(f.problems, QStringList());
        // The lint keeps two digits of the hardware code, while the node is given four: "1b"
        // becomes "1B41".
        const QByteArray hv = f.hvCode.toUpper().toLatin1() + "41";
        const QByteArray vr = f.version.toUpper().toLatin1();
        QCOMPARE(atCommandList::productNameFor(hv), f.hardwareName);
        QCOMPARE(atCommandList::functionSetNameFor(vr.toLower()), f.functionSet);

        // The node of the class these versions select finds the catalogue.
        const QString nodeClass = selectedClass(f.hvCode, f.version);
        QVERIFY(nodeClass != QLatin1String("Generic"));
        const std::unique_ptr<GenericXBeeNode> node = nodeOf(nodeClass, vr, hv);
        atCommandList* list = node->commandList;
        QVERIFY(list);
        QCOMPARE(list->ignoredLines, QStringList());

        // What the file defines, the catalogue holds as the lint read it.
        QStringList fileMnemonics;
        for (const Command& c : f.commands) {
            fileMnemonics << c.mnemonic;
            const AtCommandDescription* d = list->commands.value(c.mnemonic, nullptr);
            QVERIFY2(d, qPrintable(c.mnemonic));
            QCOMPARE(d->name, c.name);
            QCOMPARE(d->category, c.category);
            QCOMPARE(d->description, c.description);
            const QString type = c.typeField.left(1).toUpper();
            if (type == QLatin1String("E")) {
                QVERIFY2(list->isAcceptableValue(c.mnemonic, c.defaultValue),
                         qPrintable(c.mnemonic + " " + c.defaultValue));
                QVERIFY2(!d->range.isEmpty(), qPrintable(c.mnemonic));
                // The pattern came through the encrypted table unchanged.
                const QString range = c.typeField.section(QLatin1Char(';'), 1, 1).trimmed();
                // The key is the second part of the type field: "E;0-0xFFFF;hex" gives "0-0xFFFF".
                QCOMPARE(d->validator->regExp().pattern(), ranges.patterns.value(range));
                QVERIFY(!list->isAcceptableValue(c.mnemonic, QStringLiteral("G")));
            } else if (type == QLatin1String("C")) {
                QVERIFY2(list->isAcceptableValue(c.mnemonic, c.defaultValue),
                         qPrintable(c.mnemonic + " " + c.defaultValue));
                // Every listed option and nothing else.
                const QStringList options = c.typeField.split(QLatin1Char(';')).mid(1);
                // With "C;Off;NA;NA;On;NA" the options are Off, NA, NA, On, NA, so 0 and 3 must be
                // accepted and the other values up to f refused. Running to 15 also tries numbers
                // past the end of the list.
                for (int i = 0; i < 16; ++i) {
                    const bool listed =
                        i < options.size() && options.at(i).trimmed() != QLatin1String("NA");
                    QCOMPARE(list->isAcceptableValue(c.mnemonic, QString::number(i, 16)), listed);
                }
                QVERIFY(!list->isAcceptableValue(c.mnemonic, QString()));
                // There is one choice more than the usable options: five options with three NA
                // give 1 + 5 - 3 = 3.
                QCOMPARE(d->choices.size(), 1 + options.size() - options.count("NA"));
            } else if (type == QLatin1String("N")) {
                QVERIFY(d->notSettable);
            }
            // Compared both ways: the flag must be set when the description has this sentence and
            // clear when it has not.
            QCOMPARE(d->notReadable,
                     c.description.contains(QLatin1String("This register can not be read")));
        }

        // The rest is the node class's own entries, exactly as the class has them.
        const QList<const NodeCommandEntry*> builtIns = builtInEntries(nodeClass);
        // The file's commands were found above and the built-in entries are looked up below, so
        // equal sizes leave no room for an extra entry. A mnemonic repeated in the file, or shared
        // with the class, would make the sum larger than the map.
        QCOMPARE(list->commands.size(), f.commands.size() + builtIns.size());
        for (const NodeCommandEntry* e : builtIns) {
            QVERIFY2(!fileMnemonics.contains(QLatin1String(e->mnemonic)), e->mnemonic);
            const AtCommandDescription* d = list->commands.value(QLatin1String(e->mnemonic));
            QVERIFY2(d, e->mnemonic);
            QCOMPARE(d->name, QLatin1String(e->name));
            QCOMPARE(d->category, QLatin1String(e->category));
        }
    }
};

QTEST_GUILESS_MAIN(TestFirmwareCatalogue)
#include "tst_firmwarecatalogue.moc"
