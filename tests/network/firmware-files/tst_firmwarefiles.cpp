// Lint of the shipped firmware description files and of the table of input
// patterns, and of the lint itself on small faulty files.

#include "FirmwareLint.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace FirmwareLint;

namespace
{

// Must stay above firmwareSource, which is built from it: constants in one source file are
// initialised in the order they are written.
const QString confSource = QStringLiteral(QV_TEST_CONF_SRC_DIR);
const QString firmwareSource = confSource + QStringLiteral("/xbee_firmware");

// Nine fields, counted from 0: the hardware code is field 2, the version field 4 and the function
// set field 8. It has no line end, so each fixture adds its own.
const char* const header = "[XBee ZB][hardware][0x19][firmware][21A7][family][ZigBee]"
                           "[function set][ZigBee Coordinator API]";

// Lists the files exactly one level below the firmware directory, families in name order. A file
// placed higher or deeper is missed here, which is why everyFileIsIndexed() looks for such files
// separately.
QStringList shippedFiles()
{
    QStringList paths;
    const QDir root(firmwareSource);
    // Without NoDotAndDotDot the entries "." and ".." would count as families, and files from the
    // directory itself and its parent would be listed.
    for (const QString& family : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir dir(root.filePath(family));
        for (const QString& file : dir.entryList({QStringLiteral("*.mxi")}, QDir::Files))
            paths << dir.filePath(file);
    }
    return paths;
}

// Joins the problems found while reading the lines with those found in the commands. The second
// check runs even when the first found something, so one fault can bring several messages.
QStringList lintFile(const QString& path, const RangeTable& ranges)
{
    const FirmwareFile f = readFirmwareFile(path);
    return f.problems + checkCommands(f, ranges);
}

} // namespace

class TestFirmwareFiles : public QObject
{
    Q_OBJECT

private:
    RangeTable ranges;

private slots:
    void initTestCase()
    {
        // Only an empty table stops the run here, because a failure in initTestCase() skips the
        // tests. Faults within the table are left to rangeTableIsSound(), so the other tests still
        // report their own results.
        ranges = readRanges(confSource + QStringLiteral("/range2validator.zel"));
        QVERIFY(!ranges.patterns.isEmpty());
    }

    void rangeTableIsSound() { QCOMPARE(ranges.problems, QStringList()); }

    void catalogueSettingsFileExists()
    {
        QVERIFY(QFile::exists(confSource + QStringLiteral("/ATCommandList.zel")));
    }

    void shippedFile_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList paths = shippedFiles();
        // With no files there would be no rows to check, so a wrong or empty directory has to fail
        // here.
        QVERIFY(!paths.isEmpty());
        for (const QString& path : paths)
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
    }

    void shippedFile()
    {
        QFETCH(QString, path);
        QCOMPARE(lintFile(path, ranges), QStringList());

        // A catalogue a user can work with: every group of commands is there.
        const FirmwareFile f = readFirmwareFile(path);
        QSet<QString> categories;
        for (const Command& c : f.commands)
            categories.insert(c.category);
        // The names are compared exactly, so a category spelled with other capitals counts as
        // missing.
        for (const char* group :
             {"Networking", "Addressing", "Security", "RF Interfacing", "Serial Interfacing",
              "Sleep Modes", "I/O Settings", "Diagnostic"})
            QVERIFY2(categories.contains(QLatin1String(group)), group);
        // A lower bound, not an exact count: it catches a file that has lost many commands but
        // still shows every group.
        QVERIFY(f.commands.size() >= 50);
    }

    // Checks the files against each other, then pins which node classes are shipped. Each class is
    // expected once, so adding or removing a file means changing the list below.
    void shippedSet()
    {
        QList<FirmwareFile> files;
        QStringList classes;
        for (const QString& path : shippedFiles()) {
            files << readFirmwareFile(path);
            classes << files.last().hvCode + QLatin1Char(' ') +
                           selectedClass(files.last().hvCode, files.last().version);
        }
        QCOMPARE(checkSet(files), QStringList());
        // The files arrive in directory order. Sorting makes the result independent of the
        // directory names, and the expected list must be kept in the same order: "API" comes
        // before "AT" because P sorts before T.
        classes.sort();
        QCOMPARE(classes, QStringList({"19 Coordinator API", "19 Coordinator AT",
                                       "19 End Device API", "19 End Device AT", "19 Router API",
                                       "19 Router AT", "1b 900", "1d 868"}));
    }

    // Only files one level below the firmware directory are indexed.
    void everyFileIsIndexed()
    {
        QDirIterator it(firmwareSource, {QStringLiteral("*.mxi")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Rebuilds the path from the firmware directory and the name of the file's own
            // directory. For a/b/x.mxi that gives "b" directly below the root, which differs from
            // the real "a/b", so the deeper file fails.
            QCOMPARE(QFileInfo(path).absoluteDir().absolutePath(),
                     QDir(firmwareSource).absoluteFilePath(QFileInfo(path).dir().dirName()));
        }
        QVERIFY(QDir(firmwareSource).entryList({QStringLiteral("*.mxi")}, QDir::Files).isEmpty());
    }

    // Each faulty row is meant to show one fault, and "expected" is a piece of the message the
    // lint must give for it. Changing the wording of a message in the lint means changing it here
    // too.
    void lintFindsFileFaults_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected"); // empty: no problem
        const QString h = QString::fromLatin1(header) + QStringLiteral("\n[H][Networking]\n");
        // Covers the type letters E, N, S and C, and the form where default, name, type and
        // description follow the mnemonic on lines of their own. Default 3 of EE is sound because
        // the options count from 0: Off, NA, NA, On.
        QTest::newRow("sound file")
            << h + "[ID][0][PAN ID][E;0-0xFFFF;hex][Network identifier.]\n"
                   "[CH][][Channel][N][Operating channel.]\n"
                   "[NI][][Node Identifier][S;0;20;ASCII][Name.]\n"
                   "[EE][3][Encryption][C;Off;NA;NA;On;NA][Encryption.]\n"
                   "[ZZ]\n0x1A\nLong Entry\nE;0-0xFF;hex\nWritten on lines.\n"
            << QString();
        QTest::newRow("blank first line") << "\n" + h << "header must be on line 1";
        QTest::newRow("short header")
            << "[XBee ZB][hardware][0x19][firmware][21A7][family][ZigBee]\n"
            << "fewer than 9";
        // Only the code is replaced, so the header still has its nine fields and the fault lies in
        // the code alone.
        QTest::newRow("letter hardware code")
            << QString::fromLatin1(header).replace("0x19", "y") + "\n"
            << "two hex digits";
        QTest::newRow("] in description")
            << h + "[NT][3C][Timeout][E;0x20-0xFF;x 100 ms][Waits (see NO]) for answers.]\n"
            << "] inside a field";
        QTest::newRow("[ in description")
            << h + "[NT][3C][Timeout][E;0x20-0xFF;x 100 ms][Waits [long for answers.]\n"
            << "not one [field]";
        // Relies on the shipped table having no entry for 0-0x1234. The range itself is readable;
        // only its pattern is missing.
        QTest::newRow("range without validator")
            << h + "[ID][0][PAN ID][E;0-0x1234;hex][Network identifier.]\n"
            << "no validator";
        QTest::newRow("range without note")
            << h + "[ID][0][PAN ID][E;0-0xFF][Network identifier.]\n"
            << "no note";
        // Defaults are hexadecimal: 100 means 256, just past 0xFF = 255. Read as decimal it would
        // fit, so this row also guards the number base.
        QTest::newRow("default out of range")
            << h + "[ID][100][PAN ID][E;0-0xFF;hex][Network identifier.]\n"
            << "not accepted";
        // The options a to k are eleven, one more than maxChoiceOptions.
        QTest::newRow("too many choices") << h + "[BD][0][Rate][C;a;b;c;d;e;f;g;h;i;j;k][Rate.]\n"
                                          << "more than 10";
        // Option 1 of Off, NA, On is the NA, a number that exists in the list but cannot be
        // chosen.
        QTest::newRow("default is NA option")
            << h + "[EE][1][Encryption][C;Off;NA;On][Encryption.]\n"
            << "not a listed option";
        QTest::newRow("empty choice") << h + "[EE][0][Encryption][C;Off;;On][Encryption.]\n"
                                      << "is empty";
        QTest::newRow("duplicate mnemonic") << h + "[ID][0][A][E;0-0xFF;hex][A.]\n"
                                                   "[ID][0][B][E;0-0xFF;hex][B.]\n"
                                            << "duplicate mnemonic";
        // Uses the bare header instead of h, which would already bring a category.
        QTest::newRow("before category")
            << QString::fromLatin1(header) + "\n[ID][0][A][E;0-0xFF;hex][A.]\n"
            << "before any category";
        // Comment lines are accepted in the range table, as lintFindsTableFaults() shows, but not
        // in a description file.
        QTest::newRow("ignored line") << h + "# a comment\n"
                                      << "ignored line";
        // Only the default and the name follow the mnemonic; the type and description lines are
        // missing.
        QTest::newRow("truncated several-line entry") << h + "[SC]\n7FFF\nScan\n"
                                                      << "truncated";
        QTest::newRow("three-letter mnemonic") << h + "[IDX][0][A][E;0-0xFF;hex][A.]\n"
                                               << "not two characters";
        QTest::newRow("string with default") << h + "[NI][ABC][Name][S;0;20;ASCII][Name.]\n"
                                             << "leave it empty";
        QTest::newRow("string of unknown kind") << h + "[NI][][Name][S;0;20;UTF8][Name.]\n"
                                                << "neither ASCII nor HEX";
        QTest::newRow("read-only with default") << h + "[CH][0B][Channel][N][Channel.]\n"
                                                << "no default";
        QTest::newRow("unknown type") << h + "[CH][][Channel][X;1][Channel.]\n"
                                      << "unknown type";
        QTest::newRow("text after last ]") << h + "[ID][0][A][E;0-0xFF;hex][A.]lost\n"
                                           << "text after the last ]";
    }

    void lintFindsFileFaults()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The reader takes the family from the name of the sub-directory, so the fixture is laid
        // out like a shipped file.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("family")));
        const QString path = dir.filePath(QStringLiteral("family/fixture.mxi"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body.toUtf8());
        // Closing flushes the buffered text to disk before the lint opens the file by its path.
        file.close();
        const QStringList problems = lintFile(path, ranges);
        if (expected.isEmpty()) {
            QCOMPARE(problems, QStringList());
        } else {
            // One message containing the expected piece is enough, since a fault may cause further
            // messages. A sound file, by contrast, must give none at all.
            QVERIFY2(!problems.filter(expected).isEmpty(), qPrintable(problems.join('\n')));
        }
    }

    void lintFindsPatternFaults_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        // Takes a real pattern from the shipped table, so that range must remain in it.
        // initTestCase() has filled the table before this data function runs.
        QTest::newRow("sound") << "0x20-0xAF0" << ranges.patterns.value("0x20-0xAF0") << QString();
        QTest::newRow("decimal digits only") << "0-0xFF"
                                             << "^[0-9]{1,2}$"
                                             << "rejects";
        // Two free hexadecimal digits reach FF, so values such as 20 get through although the
        // range ends at 1F.
        QTest::newRow("too wide") << "0-0x1F"
                                  << "^[0-9A-Fa-f]{1,2}$"
                                  << "accepts";
        // Both letter cases must be accepted: this pattern takes "FF" but refuses "ff".
        QTest::newRow("upper case only") << "0-0xFF"
                                         << "^[0-9A-F]{1,2}$"
                                         << "rejects";
        // The value stays in range, but 0* lets any number of zeros stand in front, as in
        // "00000FF".
        QTest::newRow("leading zeros unbounded") << "0-0xFF"
                                                 << "^0*[0-9A-Fa-f]{1,2}$"
                                                 << "accepts";
        // The blank inside the brackets is a character of the class, so a single blank passes as a
        // value.
        QTest::newRow("blank accepted") << "0-1"
                                        << "^[0 1]$"
                                        << "accepts";
        // The upper end is right here; the fault is at the lower end, where 0 to 1F are accepted
        // too.
        QTest::newRow("low end not kept") << "0x20-0xFF"
                                          << "^[0-9A-Fa-f]{1,2}$"
                                          << "accepts";
        QTest::newRow("does not compile") << "0-0xFF"
                                          << "^([0-9$"
                                          << "does not compile";
        QTest::newRow("not anchored") << "0-0xF"
                                      << "[0-9A-Fa-f]"
                                      << "not anchored";
        QTest::newRow("range text unreadable") << "1 to 9"
                                               << "^[1-9]$"
                                               << "<low>-<high>";
        // Both ends are readable numbers, but the low one, 255, is greater than the high one, 0.
        QTest::newRow("range upside down") << "0xFF-0"
                                           << "^.*$"
                                           << "<low>-<high>";
    }

    void lintFindsPatternFaults()
    {
        QFETCH(QString, range);
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        const QStringList problems = checkRangePattern(range, pattern);
        if (expected.isEmpty())
            QCOMPARE(problems, QStringList());
        else
            QVERIFY2(!problems.filter(expected).isEmpty(), qPrintable(problems.join('\n')));
    }

    void lintFindsTableFaults()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("range2validator.zel"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# comment\n\n0-0xF; ^[0-9A-Fa-f]$\n0-0xF; ^[0-9A-Fa-f]$\n"
                   "0-0xFF ^[0-9A-Fa-f]{1,2}$\n0-7; ^[0-7]$; note\n");
        file.close();
        const RangeTable table = readRanges(path);
        QCOMPARE(table.patterns.keys(), QStringList({"0-0xF", "0-7"}));
        QVERIFY2(table.problems.size() == 3, qPrintable(table.problems.join('\n')));
        QVERIFY(table.problems.at(0).contains("line 4: duplicate range"));
        QVERIFY(table.problems.at(1).contains("line 5: no \"; \""));
        QVERIFY(table.problems.at(2).contains("line 6: a second"));
    }

    // Each row describes a second file that is checked beside a fixed first one: hardware 19,
    // version 21a7, Coordinator API.
    void lintFindsSetFaults_data()
    {
        QTest::addColumn<QString>("hv");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("functionSet");
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sound") << "19"
                               << "23a7"
                               << "ZigBee Router API"
                               << "ID" << QString();
        QTest::newRow("same version twice") << "19"
                                            << "21a7"
                                            << "ZigBee Coordinator API"
                                            << "ID"
                                            << "also used by";
        // Version 22a7 selects the AT form of the router, while the function set names the API
        // form.
        QTest::newRow("role differs from header") << "19"
                                                  << "22a7"
                                                  << "ZigBee Router API"
                                                  << "ID"
                                                  << "selects Router AT";
        QTest::newRow("version of no role") << "1a"
                                            << "24a7"
                                            << "ZigBee Router API"
                                            << "ID"
                                            << "selects no ZigBee role";
        QTest::newRow("built-in redefined") << "19"
                                            << "28a7"
                                            << "ZigBee End Device AT"
                                            << "SI"
                                            << "built-in entry";
        QTest::newRow("868 built-in redefined") << "1d"
                                                << "1001"
                                                << "868"
                                                << "R#"
                                                << "built-in entry";
        // The columns equal those of the sound row. The fault is added in lintFindsSetFaults(),
        // which recognises this row by its name, so the two texts must stay the same.
        QTest::newRow("hardware renamed") << "19"
                                          << "23a7"
                                          << "ZigBee Router API"
                                          << "ID"
                                          << "named XBee ZB elsewhere";
        QTest::newRow("family mixes codes") << "1b"
                                            << "8001"
                                            << "900"
                                            << "ID"
                                            << "mixes hardware codes";
    }

    void lintFindsSetFaults()
    {
        QFETCH(QString, hv);
        QFETCH(QString, version);
        QFETCH(QString, functionSet);
        QFETCH(QString, mnemonic);
        QFETCH(QString, expected);
        FirmwareFile first;
        first.path = QStringLiteral("zb/first.mxi");
        first.family = QStringLiteral("zb");
        first.hardwareName = QStringLiteral("XBee ZB");
        first.hvCode = QStringLiteral("19");
        first.version = QStringLiteral("21a7");
        first.functionSet = QStringLiteral("ZigBee Coordinator API");
        // Starting from a copy leaves the hardware name equal, so a row differs from the first
        // file only in what is set below.
        FirmwareFile second = first;
        second.path = QStringLiteral("second.mxi");
        // Only the 1b row shares the first file's family, which puts codes 19 and 1b together. The
        // 1a and 1d rows get another family, so they do not raise that fault as well.
        second.family = hv == QLatin1String("1b") ? first.family : QStringLiteral("other");
        second.hvCode = hv;
        second.version = version;
        second.functionSet = functionSet;
        if (QTest::currentDataTag() == QLatin1String("hardware renamed"))
            second.hardwareName = QStringLiteral("Another name");
        Command c;
        c.line = 3;
        c.mnemonic = mnemonic;
        second.commands << c;
        // checkSet() is given filled structures, so the made-up paths need no files on disk.
        const QStringList problems = checkSet({first, second});
        if (expected.isEmpty())
            QCOMPARE(problems, QStringList());
        else
            QVERIFY2(!problems.filter(expected).isEmpty(), qPrintable(problems.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestFirmwareFiles)
#include "tst_firmwarefiles.moc"
