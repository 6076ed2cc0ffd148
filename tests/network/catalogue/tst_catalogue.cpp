// The AT-command catalogue: the description-file grammar, the start-up index
// and its look-ups, the lazy shared catalogues, and the shipped files.

#include "../model/CatalogueFixture.h"
#include "core/testutil/CoreTestUtil.h"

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

// The index, the range table and the directory names are static members of atCommandList, shared
// by the tests of this process. A test that uses them therefore begins with a CatalogueFixture or
// with resetCatalogue, and must not count on what an earlier one left.
class CatalogueTest : public QObject
{
    Q_OBJECT
private slots:
    void grammar_data();
    void grammar();
    void categoriesAndOrder();
    void truncatedEntryAtEnd();
    void unreadableLinesAreCollected();
    void hardwareCode_data();
    void hardwareCode();
    void index();
    void indexSkipsWhatIsNotADescription();
    void lazySharedCatalogue();
    void missingFirmwareDirectory();
    void rangeFile();
    void lookups();
    void shippedFiles();
    void shippedFilesPerNodeClass();
    void builtInEntryNumbers_data();
    void builtInEntryNumbers();
};

// A header line for hardware 19 and firmware 21a7. The parser skips the first line of a file, so a
// body needs this in front of it or its own first entry would be lost.
static const QString hdr = CatalogueFixture::header("XBee T", "0x19", "21A7", "ZB API");

// Each row is one file body and the entry to look for in it. When present is false, grammar()
// stops after the look-up and the remaining columns are not read.
void CatalogueTest::grammar_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("mnemonic");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("category");
    QTest::addColumn<bool>("notSettable");
    QTest::addColumn<bool>("notReadable");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QStringList>("accepted");
    QTest::addColumn<QStringList>("rejected");

    // Expected choices for entries that are not of type C, which offer no list.
    const QStringList none;
    // The default loses its 0x prefix, and the note is joined to the range for display. The
    // pattern takes one to four hexadecimal digits, so 10000 fails with five and an empty text
    // fails with none.
    QTest::newRow("one-line E with note")
        << "[ID][0x3332][PAN ID][E;0-FFFF;hex][Network identifier]"
        << "ID" << true << "PAN ID"
        << "3332"
        << "0-FFFF<br>(hex)"
        << "" << false << false << none << QStringList{"0", "FFFF", "ab"}
        << QStringList{"10000", "G", ""};
    // Without a note the displayed range stays empty, but the pattern for 0-FFFF still applies:
    // 12345 is one digit too long.
    QTest::newRow("one-line E without note")
        << "[CH][0x0C][Channel][E;0-FFFF][Operating channel]"
        << "CH" << true << "Channel"
        << "0C"
        << ""
        << "" << false << false << none << QStringList{"1a2B"} << QStringList{"12345"};
    // grammar() puts only 0-FFFF in the table, so 0-4 finds no pattern. The entry is kept and
    // takes free text of up to 100 characters, the empty text included.
    QTest::newRow("E with a range missing from the table")
        << "[PL][4][Power][E;0-4][Power level]"
        << "PL" << true << "Power"
        << "4"
        << ""
        << "" << false << false << none << QStringList{"", "anything", QString(100, 'x')}
        << QStringList{QString(101, 'x')};
    QTest::newRow("E without its range element")
        << "[PM][1][Mode][E][Power mode]"
        << "PM" << true << "Mode"
        << "1"
        << ""
        << "" << false << false << none << QStringList{"abc"} << QStringList{QString(101, 'x')};
    // A command of type N cannot be set, so the empty text passes and even a plausible value such
    // as 0 is refused.
    QTest::newRow("N read-only") << "[AI][][Association][N][Association status]"
                                 << "AI" << true << "Association"
                                 << ""
                                 << ""
                                 << "" << true << false << none << QStringList{""}
                                 << QStringList{"0"};
    // The elements after S are the least length, the greatest length and the character set. The x
    // in the default field does not reach defaultValue.
    QTest::newRow("S ASCII") << "[NI][x][Node Identifier][S;1;20;ASCII][Node name]"
                             << "NI" << true << "Node Identifier"
                             << ""
                             << "1 to 20 string of ASCII characters"
                             << "" << false << false << none
                             << QStringList{"A", "ROUTER 1", QString(20, 'z')}
                             << QStringList{"", QString(21, 'z')};
    // A minimum of 0 lets the empty text through. The entry becomes unreadable through the
    // sentence in its description, not through a type letter.
    QTest::newRow("S HEX with min and max, unreadable")
        << "[KY][][Link Key][S;0;32;HEX][Link key. This register can not be read.]"
        << "KY" << true << "Link Key"
        << ""
        << "0 to 32 string of HEX characters"
        << "" << false << true << none << QStringList{"", "0aF9"}
        << QStringList{"xyz", QString(33, 'A')};
    // With the maximum and the character set absent, no length rule is built: the range stays
    // empty and the limit of 100 characters applies.
    QTest::newRow("S with too few elements")
        << "[NK][][Key][S;0][Network key]"
        << "NK" << true << "Key"
        << ""
        << ""
        << "" << false << false << none << QStringList{"abc"} << QStringList{QString(101, 'x')};
    // Options are numbered by position, and NA uses up its number without being offered: Off 0, On
    // 1, NA 2, Max 3. So 2 is refused, and 13 must not pass as a 1 followed by a 3. The prompt in
    // the list is not a value either.
    QTest::newRow("C with NA") << "[EE][0][Encryption][C;Off;On;NA;Max][Encryption enable]"
                               << "EE" << true << "Encryption"
                               << "0"
                               << ""
                               << "" << false << false
                               << QStringList{"Select an option...", "0 - Off", "1 - On", "3 - Max"}
                               << QStringList{"0", "1", "3"}
                               << QStringList{"", " ", "2", "13", "01", "Select an option..."};
    // Option numbers are hexadecimal, in either letter case: k is at position 10 and so is A. The
    // decimal forms 10 and 11 are refused, as is C, one past the last option.
    QTest::newRow("C with twelve options, hexadecimal numbers")
        << "[D0][1][DIO0 Config][C;a;b;c;d;e;f;g;h;i;j;k;l][Pin function]"
        << "D0" << true << "DIO0 Config"
        << "1"
        << ""
        << "" << false << false
        << QStringList{"Select an option...",
                       "0 - a",
                       "1 - b",
                       "2 - c",
                       "3 - d",
                       "4 - e",
                       "5 - f",
                       "6 - g",
                       "7 - h",
                       "8 - i",
                       "9 - j",
                       "A - k",
                       "B - l"}
        << QStringList{"0", "9", "A", "a", "B", "b"} << QStringList{"10", "11", "C", "AA", ""};
    // The unreadable mark affects reading alone; the options are still checked on input.
    QTest::newRow("C unreadable") << "[SC][][Scan][C;x;y][This register can not be read]"
                                  << "SC" << true << "Scan"
                                  << ""
                                  << ""
                                  << "" << false << true
                                  << QStringList{"Select an option...", "0 - x", "1 - y"}
                                  << QStringList{"1"} << QStringList{"2"};
    // A mnemonic alone on its line takes the next four lines as default, name, type and
    // description. Reading then resumes, so the ZZ line is an entry of its own.
    QTest::newRow("several-line entry")
        << "[NJ]\n[0xFF]\n[Node Join Time]\n[E;0-FFFF;x 1 sec]\n[How long joining is "
           "allowed]\n[ZZ][1][After][N][Next line parsed]"
        << "NJ" << true << "Node Join Time"
        << "FF"
        << "0-FFFF<br>(x 1 sec)"
        << "" << false << false << none << QStringList{"FF"} << QStringList{"FFFFF"};
    // The first line gives only the mnemonic: the name comes from the third line, not from the Low
    // beside DL. A field line may lack its opening bracket, or both, and brackets inside the
    // description do not end it.
    QTest::newRow("several-line entry with ] in its text")
        << "[DL][0][Low] [oops]\n0\nDest Low]\nE;0-FFFF\nDestination [low] word"
        << "DL" << true << "Dest Low"
        << "0"
        << ""
        << "" << false << false << none << QStringList{"1"} << QStringList{};
    // H and L lines both open a category, which holds for the commands below it until the next
    // such line. A1 falls under the first, PL under the second.
    QTest::newRow("category lines H and L")
        << "[H][Networking]\n[A1][0][First][N][x]\n[L][RF Interfacing]\n[PL][4][Power][E;0-4][y]"
        << "PL" << true << "Power"
        << "4"
        << ""
        << "RF Interfacing" << false << false << none << QStringList{} << QStringList{};
    // A category does not reach back to commands above it, so A1 keeps an empty one.
    QTest::newRow("command before any category")
        << "[A1][0][First][N][x]\n[H][Networking]"
        << "A1" << true << "First"
        << "0"
        << ""
        << "" << true << false << none << QStringList{} << QStringList{};
    // Only the lower-case 0x is taken off a default. Hardware codes differ: there 0X goes too, as
    // hardwareCode_data shows.
    QTest::newRow("0X prefix kept")
        << "[DF][0X1F][Def][N][x]"
        << "DF" << true << "Def"
        << "0X1F"
        << ""
        << "" << true << false << none << QStringList{} << QStringList{};
    QTest::newRow("duplicate mnemonic: later wins")
        << "[ID][1][First][N][x]\n[ID][2][Second][N][y]"
        << "ID" << true << "Second"
        << "2"
        << ""
        << "" << true << false << none << QStringList{} << QStringList{};
    // A refused several-line entry still owns its four field lines: none of
    // them opens an entry of its own, and the entry after them is read.
    QTest::newRow("refused several-line entry: its field lines stay its own")
        << "[NJX]\n[ZZ][1][Bogus][N][x]\n[Name]\n[N]\n[Desc]\n[OK][1][Fine][N][x]"
        << "ZZ" << false << ""
        << ""
        << ""
        << "" << false << false << none << QStringList{} << QStringList{};
    // The same body as in the row before, now asked for the entry that follows the four skipped
    // lines.
    QTest::newRow("refused several-line entry: the next entry is read")
        << "[NJX]\n[ZZ][1][Bogus][N][x]\n[Name]\n[N]\n[Desc]\n[OK][1][Fine][N][x]"
        << "OK" << true << "Fine"
        << "1"
        << ""
        << "" << true << false << none << QStringList{} << QStringList{};
    // A mnemonic has exactly two characters. IDX is refused as a whole and not shortened to ID.
    QTest::newRow("three-character mnemonic ignored")
        << "[IDX][1][Bad][N][x]"
        << "ID" << false << ""
        << ""
        << ""
        << "" << false << false << none << QStringList{} << QStringList{};
    // An unknown type does not cost the entry: it stays in the catalogue with the free-text limit
    // of 100 characters.
    QTest::newRow("unknown type letter")
        << "[QQ][5][Odd][Z;1][x]"
        << "QQ" << true << "Odd"
        << "5"
        << ""
        << "" << false << false << none << QStringList{"any"} << QStringList{QString(101, 'x')};
    // A line with no closing bracket is dropped alone. It does not claim the four lines after it,
    // as a refused several-line entry does, so OK is still read.
    QTest::newRow("line with [ but no ]")
        << "[NO missing bracket\n[OK][1][Fine][N][x]"
        << "OK" << true << "Fine"
        << "1"
        << ""
        << "" << true << false << none << QStringList{} << QStringList{};
    // The type letter is read without regard to case, so c builds the same option list as C.
    QTest::newRow("lower-case type letter")
        << "[SM][0][Sleep][c;Off;On][x]"
        << "SM" << true << "Sleep"
        << "0"
        << ""
        << "" << false << false << QStringList{"Select an option...", "0 - Off", "1 - On"}
        << QStringList{"1"} << QStringList{"2"};
}

void CatalogueTest::grammar()
{
    QFETCH(QString, body);
    QFETCH(QString, mnemonic);
    QFETCH(bool, present);
    CatalogueFixture fx;
    // Filled before the list is built, since parsing an E entry looks up its range here.
    atCommandList::rangeToValidator.insert("0-FFFF", "^([0-9]|[A-F]|[a-f]){1,4}$");
    // This constructor parses the given file directly, so neither the index nor the hardware code
    // plays a part in these rows.
    atCommandList list(fx.write("zb/t.mxi", hdr + body + "\n"));
    QCOMPARE(list.commands.contains(mnemonic), present);
    // For an absent entry value() below would give a null pointer, so the row ends here.
    if (!present)
        return;
    const AtCommandDescription* d = list.commands.value(mnemonic);
    QCOMPARE(d->mnemonic, mnemonic);
    QTEST(d->name, "name");
    QTEST(d->defaultValue, "defaultValue");
    QTEST(d->range, "range");
    QTEST(d->category, "category");
    QTEST(d->notSettable, "notSettable");
    QTEST(d->notReadable, "notReadable");
    QTEST(d->choices, "choices");
    QFETCH(QStringList, accepted);
    QFETCH(QStringList, rejected);
    for (const QString& v : accepted)
        QVERIFY2(list.isAcceptableValue(mnemonic, v), qPrintable("should accept: " + v));
    for (const QString& v : rejected)
        QVERIFY2(!list.isAcceptableValue(mnemonic, v), qPrintable("should reject: " + v));
}

void CatalogueTest::categoriesAndOrder()
{
    CatalogueFixture fx;
    // Serial appears twice, ZZ stands before any category, and the DIO numbers run against the
    // mnemonics. Each of these makes one of the orders checked below differ from plain file order.
    atCommandList list(fx.write("zb/t.mxi", hdr + "[ZZ][0][Last][N][x]\n"
                                                  "[H][Serial]\n[BD][3][Baud][N][x]\n"
                                                  "[H][Networking]\n[AA][0][A][N][x]\n"
                                                  "[H][Serial]\n[AP][1][API][N][x]\n"
                                                  "[H][I/O]\n[D2][0][DIO2][N][x]\n"
                                                  "[D1][0][DIO12 Config][N][x]\n"
                                                  "[P1][0][DIO1 Config][N][x]\n"
                                                  "[P9][0][DIO Misc][N][x]\n"));
    // Map order is by mnemonic, stable from run to run.
    QCOMPARE(list.commands.keys(), (QStringList{"AA", "AP", "BD", "D1", "D2", "P1", "P9", "ZZ"}));
    // Categories come in the order in which they first appear when the commands are walked by
    // mnemonic: AA gives Networking, AP Serial, D1 I/O and ZZ the empty one. File order would
    // start with the empty one, alphabetical order would put I/O before Networking.
    QCOMPARE(list.categoriesOf(), (QStringList{"Networking", "Serial", "I/O", ""}));
    QStringList serial;
    for (auto* d : list.commandsOfCategory("Serial"))
        serial << d->mnemonic;
    // The two Serial sections count as one category, and AP precedes BD although the file has them
    // the other way round.
    QCOMPARE(serial, (QStringList{"AP", "BD"}));
    // Category names must match in letter case, unlike the mnemonic passed to hasCommand below.
    QVERIFY(list.commandsOfCategory("serial").isEmpty());
    QStringList dio;
    for (auto* d : list.dioCommands())
        dio << d->name;
    // Sorted by the number in the name, so 2 comes before 12, where a text sort would put DIO12
    // first. DIO Misc has no number and is left out.
    QCOMPARE(dio, (QStringList{"DIO1 Config", "DIO2", "DIO12 Config"}));
    QVERIFY(list.hasCommand("bd"));
    QVERIFY(!list.hasCommand("XX"));
    // An unknown command refuses even the empty text, which a known one that cannot be set would
    // accept.
    QVERIFY(!list.isAcceptableValue("XX", ""));
    QVERIFY(!list.commands.contains("XX")); // a failed look-up adds nothing
}

void CatalogueTest::truncatedEntryAtEnd()
{
    CatalogueFixture fx;
    // NJ needs four field lines and the file ends after two, so no half-filled entry may appear.
    atCommandList list(fx.write("zb/t.mxi", hdr + "[ID][0][PAN][N][x]\n[NJ]\n[0xFF]\n[Join]"));
    QCOMPARE(list.commands.keys(), QStringList{"ID"});
    // Only the opening line is reported; the two field lines it had claimed are not listed
    // separately.
    QCOMPARE(list.ignoredLines, QStringList{"[NJ]"});
    // No line end after the last field at all.
    atCommandList list2(fx.write("zb/u.mxi", hdr + "[NJ]\n[FF]\n[Join]\n[N]\n[desc]"));
    // All four fields are there, so the missing line end must not make the entry count as
    // truncated.
    QVERIFY(list2.commands.contains("NJ"));
    QCOMPARE(list2.commands.value("NJ")->description, QString("desc"));
}

void CatalogueTest::unreadableLinesAreCollected()
{
    CatalogueFixture fx;
    // A leading blank line: the index still finds the header; the parser
    // skips the blank first line and reads the header as a line of its own,
    // a refused several-line entry that takes its four field lines along.
    atCommandList list(fx.write("zb/t.mxi", "\n" + hdr +
                                                "[f1]\n[f2]\n[f3]\n[f4]\n"
                                                "free text\n[XYZ][1][Bad][N][x]\n[NO bracket\n"
                                                "\r\n  [ID][1][PAN][N][x]  \r\n"));
    // ID is found in spite of the blanks around it and the CR LF line ends.
    QCOMPARE(list.commands.keys(), QStringList{"ID"});
    // The lines f1 to f4 are absent because the refused header had claimed them, and blank lines
    // are not reported at all.
    QCOMPARE(list.ignoredLines,
             (QStringList{hdr.trimmed(), "free text", "[XYZ][1][Bad][N][x]", "[NO bracket"}));
}

// The field arrives with its opening bracket still on it, as the inputs show. The result is
// lower-case hexadecimal without a prefix.
void CatalogueTest::hardwareCode_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("0x19") << "[0x19" << QByteArray("19");
    QTest::newRow("0X1A") << "[0X1A" << QByteArray("1a");
    // A single letter stands for its place in the alphabet, written in hexadecimal: j is the
    // tenth, so a, and Q the seventeenth, so 11.
    QTest::newRow("letter j") << "[j" << QByteArray("a");
    QTest::newRow("letter Q") << "[Q" << QByteArray("11");
    // The letter sum applied to the character 1 gives 49 - 97 + 1 = -47, which is -2f in
    // hexadecimal.
    QTest::newRow("digit") << "[1" << QByteArray("-2f");
    // Nothing is cut off here; the look-ups are what reduce a longer code to its first two digits.
    QTest::newRow("long code") << "[0x1941" << QByteArray("1941");
    // An empty field gives an empty code, and index() leaves out a file whose header has none.
    QTest::newRow("empty") << "[" << QByteArray();
}

void CatalogueTest::hardwareCode()
{
    QFETCH(QString, field);
    QTEST(atCommandList::hardwareCodeOf(field), "code");
}

void CatalogueTest::index()
{
    CatalogueFixture fx;
    // These two files share a hardware code but not a firmware version. The second also has an
    // upper-case extension and an upper-case 0X, neither of which may hide it.
    fx.write("zigbee/b.mxi", CatalogueFixture::header("XBee B", "0x19", "21A7", "ZB COORD API"));
    fx.write("zigbee/A.MXI", CatalogueFixture::header("XBee A", "0X19", "23a7", "ZB ROUTER API"));
    // A hardware letter instead of a number: Q becomes 11, so this file is indexed as 111001.
    fx.write("xtend/x.mxi", CatalogueFixture::header("XBee Q", "[Q", "1001", "LETTER"));
    // Blank lines before the header must not keep the index from finding it.
    fx.write("868/z.mxi", "\n\n" + CatalogueFixture::header("XBee 868", "0x1D", "8060", "868"));
    // The same firmware twice: the later one in scanning order wins.
    fx.write("zz/dup.mxi", CatalogueFixture::header("XBee Later", "0x19", "21a7", "LATER"));
    // The scan runs here, so the files have to be on disk before this call.
    QVERIFY(atCommandList::initializeCommandLists());
    QCOMPARE(atCommandList::currentFirmwareDirName, atCommandList::firmwareDirName);

    // Three files carry hardware 19, yet it is listed once.
    QCOMPARE(atCommandList::knownHardware, (QSet<QByteArray>{"19", "11", "1d"}));
    // The first two digits decide, in either letter case: 1941 is known through 19, 1D4A through
    // 1d.
    QVERIFY(atCommandList::isKnownHardware("1941"));
    QVERIFY(atCommandList::isKnownHardware("1D4A"));
    QVERIFY(!atCommandList::isKnownHardware("1E00"));
    QVERIFY(!atCommandList::isKnownHardware(""));
    // The product name goes by hardware code alone, so among the files for 19 the last one
    // scanned, in zz, provides it.
    QCOMPARE(atCommandList::productNameFor("1941"), QString("XBee Later"));
    QCOMPARE(atCommandList::productNameFor("1d00"), QString("XBee 868"));
    QCOMPARE(atCommandList::productNameFor("ff00"), QString());
    // Function sets go by firmware version alone. LATER has replaced the name that b.mxi gave to
    // 21a7.
    QCOMPARE(atCommandList::functionSetNameFor("21a7"), QString("LATER"));
    QCOMPARE(atCommandList::functionSetNameFor("23a7"), QString("ZB ROUTER API"));
    QCOMPARE(atCommandList::functionSetNameFor("21A7"), QString()); // keys are lower case
    // A key is the two-digit hardware code followed by the firmware version in lower case, and its
    // value is the absolute path of the file.
    QCOMPARE(atCommandList::firmwareFiles.value("1921a7"),
             QFileInfo(fx.dir.filePath("conf/xbee_firmware/zz/dup.mxi")).absoluteFilePath());
    // Five files give four keys, because b.mxi and dup.mxi share 1921a7.
    QCOMPARE(atCommandList::firmwareFiles.keys(),
             (QList<QByteArray>{"111001", "1921a7", "1923a7", "1d8060"}));
}

// Every file with a header has codes of its own, so one that was indexed by mistake would show up
// by its key in the final comparison.
void CatalogueTest::indexSkipsWhatIsNotADescription()
{
    CatalogueFixture fx;
    // Files count only when they lie exactly one directory below the firmware directory. This one
    // is too high and the next too deep.
    fx.write("top.mxi", CatalogueFixture::header("Top", "0x11", "1111", "TOP"));
    fx.write("fam/deeper/d.mxi", CatalogueFixture::header("Deep", "0x12", "1212", "DEEP"));
    fx.write(".hidden/h.mxi", CatalogueFixture::header("Hidden", "0x13", "1313", "HIDDEN"));
    fx.write("fam/.h.mxi", CatalogueFixture::header("Hidden", "0x14", "1414", "HIDDEN"));
    fx.write("fam/notes.txt", CatalogueFixture::header("Txt", "0x15", "1515", "TXT"));
    // The header has too few parts to be split into the fields that the index needs.
    fx.write("fam/short.mxi", "[a][b][0x16][c][1616][d][e]\n"); // 8 parts
    fx.write("fam/empty.mxi", "\n  \n");
    fx.write("fam/nocode.mxi", CatalogueFixture::header("NoCode", "", "1717", "NOCODE"));
    fx.write("fam/good.mxi", CatalogueFixture::header("Good", "0x18", "1818", "GOOD"));
    QVERIFY(atCommandList::initializeCommandLists());
    // Only good.mxi is left: hardware 18 followed by firmware 1818.
    QCOMPARE(atCommandList::firmwareFiles.keys(), QList<QByteArray>{"181818"});
}

void CatalogueTest::lazySharedCatalogue()
{
    CatalogueFixture fx;
    fx.write("zb/a.mxi", hdr + "[ID][0][PAN][N][x]\n");
    fx.write("zb/gone.mxi", CatalogueFixture::header("X", "0x19", "2300", "R"));
    QVERIFY(atCommandList::initializeCommandLists());
    // The firmware version is known but not with hardware 1a. The pair must match, or the answer
    // is null.
    QCOMPARE(atCommandList::commandListFor("21a7", "1a00"), nullptr);
    // Upper-case letters and the extra hardware digits are reduced to the key 1921a7 before the
    // look-up.
    atCommandList* a = atCommandList::commandListFor("21A7", "1941");
    QVERIFY(a);
    QVERIFY(a->commands.contains("ID"));
    // Both hardware values begin with 19, so they get the very same object. Callers share it, and
    // a change made through one shows for the other.
    QCOMPARE(atCommandList::commandListFor("21a7", "19ff"), a);
    // Building a catalogue takes its file out of the index, so firmwareFiles holds only those not
    // yet loaded. Code that walks it while asking for catalogues needs a copy.
    QVERIFY(!atCommandList::firmwareFiles.contains("1921a7"));

    // A file that disappeared after start-up gives an empty catalogue, once.
    QVERIFY(QFile::remove(atCommandList::firmwareFiles.value("192300")));
    // A failed read does not give null, so a caller cannot tell a vanished file from one without
    // commands by the pointer alone.
    atCommandList* gone = atCommandList::commandListFor("2300", "19");
    QVERIFY(gone);
    QVERIFY(gone->commands.isEmpty());
    // The empty catalogue is kept like any other, so the file is not tried again.
    QCOMPARE(atCommandList::commandListFor("2300", "19"), gone);
}

void CatalogueTest::missingFirmwareDirectory()
{
    CatalogueFixture fx;
    atCommandList::firmwareDirName = fx.dir.filePath("nowhere");
    QVERIFY(!atCommandList::initializeCommandLists());
    QVERIFY(atCommandList::knownHardware.isEmpty());
    // The directory is recorded even when the scan fails.
    QCOMPARE(atCommandList::currentFirmwareDirName, atCommandList::firmwareDirName);
    // Neither configuration file exists here: both loaders report it.
    QVERIFY(!atCommandList::loadParametersFromFile());
    QVERIFY(!atCommandList::loadRangesFromFile());
    atCommandList::resetCatalogue();
    // A reset puts the current directory back to a dot, the state before any start-up.
    QCOMPARE(atCommandList::currentFirmwareDirName, QString("."));
}

void CatalogueTest::rangeFile()
{
    CatalogueFixture fx;
    const QString conf = atCommandList::configurationDirName;
    // The loaders read encrypted files, which this test makes with a separate program, so it is
    // skipped where that was not built.
    if (!QFileInfo::exists(QStringLiteral(QV_TEST_BIN_DIR "/qv-encrypt")))
        QSKIP("the configuration encrypter is not built");
    // Comment and blank lines are skipped, and the parts of a line are split at a semicolon
    // followed by a blank. A third part is dropped, and the second 0-FF line replaces the first.
    QVERIFY(coretest::encryptLines(conf + "/range2validator.zel",
                                   {"# range; expression", "", "0-FF; ^[0-9]$",
                                    "0-FFFF; ^x$; a comment", "no separator", "1 - 5; ^[1-5]$",
                                    "0-FF; ^([0-9]|[A-F]|[a-f]){1,2}$", " 0-7;^[0-7]$"}));
    // The parameter file has to exist for its loader to succeed, but it need not set anything.
    QVERIFY(coretest::encryptLines(conf + "/ATCommandList.zel", {"# nothing used", "A = 1"}));
    QVERIFY(atCommandList::loadParametersFromFile());
    QVERIFY(atCommandList::loadRangesFromFile());
    // The last two kinds of line show the separator rule: with no semicolon and blank together,
    // the whole line becomes the key, leading blank included, and its pattern is empty.
    QMap<QString, QString> expected{{"0-FF", "^([0-9]|[A-F]|[a-f]){1,2}$"},
                                    {"0-FFFF", "^x$"},
                                    {"no separator", ""},
                                    {"1 - 5", "^[1-5]$"},
                                    {" 0-7;^[0-7]$", ""}};
    // Comparing the whole map also shows that no comment or blank line became a key: eight lines
    // leave five entries.
    QCOMPARE(atCommandList::rangeToValidator, expected);

    // An E command takes its pattern from the table by its trimmed range text.
    atCommandList list(fx.write("zb/t.mxi", hdr + "[PL][4][Power][E; 1 - 5 ][x]\n"));
    QVERIFY(list.isAcceptableValue("PL", "5"));
    // The refusal proves that the pattern was found, since without one the entry would take any
    // short text.
    QVERIFY(!list.isAcceptableValue("PL", "6"));
}

void CatalogueTest::lookups()
{
    // Before start-up nothing is known.
    atCommandList::resetCatalogue();
    // Asking too early gives null, false or an empty name, so callers must be ready for these
    // answers.
    QCOMPARE(atCommandList::commandListFor("21a7", "19"), nullptr);
    QVERIFY(!atCommandList::isKnownHardware("19"));
    QCOMPARE(atCommandList::functionSetNameFor("21a7"), QString());
}

static QString shippedConf()
{
    return QStringLiteral(QV_TEST_CONF_DIR);
}

void CatalogueTest::shippedFiles()
{
    // Clears what earlier tests left in the static members before the shipped directories are set.
    atCommandList::resetCatalogue();
    atCommandList::configurationDirName = shippedConf();
    atCommandList::firmwareDirName = shippedConf() + "/xbee_firmware";
    if (!QFileInfo::exists(atCommandList::firmwareDirName))
        QSKIP("no firmware description files in this build");
    QVERIFY(atCommandList::initializeCommandLists());
    // The start-up call is expected to load the range table along with the index; the checks of
    // default values below depend on it.
    QVERIFY(!atCommandList::rangeToValidator.isEmpty());
    // A copy, because commandListFor removes each loaded file from firmwareFiles, which would
    // upset an iterator over the original.
    const auto files = atCommandList::firmwareFiles;
    QVERIFY(!files.isEmpty());
    for (auto it = files.begin(); it != files.end(); ++it) {
        // The key is cut back into its parts: 1921a7 gives hardware 19 and firmware 21a7.
        const QByteArray hv = it.key().left(2);
        const QByteArray vr = it.key().mid(2);
        atCommandList* list = atCommandList::commandListFor(vr, hv);
        QVERIFY(list);
        // The parser passes over lines it cannot read, so this is where a typing error in a
        // shipped file comes to light, named with its path.
        QVERIFY2(list->ignoredLines.isEmpty(),
                 qPrintable(it.value() + ": " + list->ignoredLines.join(" | ")));
        // A floor that catches a file which was hardly read, not an exact count.
        QVERIFY2(list->commands.size() >= 10, qPrintable(it.value()));
        QVERIFY(!atCommandList::functionSetNameFor(vr).isEmpty());
        QVERIFY(!atCommandList::productNameFor(hv).isEmpty());
        for (const AtCommandDescription* d : list->commands) {
            const QString where = it.value() + " " + d->mnemonic;
            // An invalid QRegExp matches nothing, so the command would refuse every text without
            // saying why.
            QVERIFY2(d->validator->regExp().isValid(), qPrintable(where));
            // The grammar allows a command without a category, but the shipped files are held to
            // have one for each.
            QVERIFY2(!d->category.isEmpty(), qPrintable(where));
            QVERIFY2(!d->name.isEmpty(), qPrintable(where));
            // A command that cannot be set accepts just the empty text, so its default would fail
            // here without being wrong.
            if (!d->defaultValue.isEmpty() && !d->notSettable)
                QVERIFY2(list->isAcceptableValue(d->mnemonic, d->defaultValue),
                         qPrintable(where + " default " + d->defaultValue));
        }
    }
}

// The node classes that the network manager builds for the shipped
// firmwares each find their catalogue (ZigBee 19 by the first two digits of
// the firmware version; 868 MHz 1d; 900 MHz 1b).
void CatalogueTest::shippedFilesPerNodeClass()
{
    atCommandList::resetCatalogue();
    atCommandList::configurationDirName = shippedConf();
    atCommandList::firmwareDirName = shippedConf() + "/xbee_firmware";
    if (!QFileInfo::exists(atCommandList::firmwareDirName))
        QSKIP("no firmware description files in this build");
    QVERIFY(atCommandList::initializeCommandLists());
    // The first digits of hardware and firmware, and the class expected for them. An empty vr2
    // takes any firmware of that hardware.
    struct Row {
        const char* hv;
        const char* vr2;
        const char* className;
    };
    const Row rows[] = {{"19", "20", "Coordinator"},      {"19", "21", "Coordinator"},
                        {"19", "22", "Router"},           {"19", "23", "Router"},
                        {"19", "28", "EndDevice"},        {"19", "29", "EndDevice"},
                        {"1d", "", "GenericXBee868Node"}, {"1b", "", "GenericXBee900Node"}};
    // Taken once before the loop, since building a node's catalogue removes its file from the
    // index.
    const auto keys = atCommandList::firmwareFiles.keys();
    for (const Row& row : rows) {
        const QByteArray prefix = QByteArray(row.hv) + row.vr2;
        QByteArray vr;
        // Keys come sorted and the loop runs on to the end, so the highest matching version is
        // used.
        for (const QByteArray& key : keys) {
            if (key.startsWith(prefix))
                vr = key.mid(2);
        }
        QVERIFY2(!vr.isEmpty(),
                 qPrintable(QString("no firmware for ") + row.className + " " + prefix));
        std::unique_ptr<GenericXBeeNode> node;
        // Upper case and two further digits, as in 1D41, so that the node has to find its
        // catalogue through the same reduction as the look-ups.
        const QByteArray hv = QByteArray(row.hv).toUpper() + "41";
        const QString cls = row.className;
        // The second digit of vr2 sets the flag passed to the three ZigBee classes. It may be read
        // only in those branches, because vr2 is empty in the 868 and 900 rows.
        if (cls == "Coordinator")
            node = std::make_unique<Coordinator>(vr.toUpper(), hv, row.vr2[1] == '0');
        else if (cls == "Router")
            node = std::make_unique<Router>(vr, hv, row.vr2[1] == '2');
        else if (cls == "EndDevice")
            node = std::make_unique<EndDevice>(vr, hv, row.vr2[1] == '8');
        else if (cls == "GenericXBee868Node")
            node = std::make_unique<GenericXBee868Node>(vr, hv, false);
        else
            node = std::make_unique<GenericXBee900Node>(vr, hv, false);
        QVERIFY2(node->commandList, qPrintable(cls + " " + vr));
        // The node must hold the shared catalogue itself, not an equal one of its own.
        QCOMPARE(node->commandList, atCommandList::commandListFor(vr, hv));
        // Asked through the base pointer, the meta object still names the class that was built,
        // provided that class has its own Q_OBJECT.
        QCOMPARE(QString(node->metaObject()->className()), cls);
        // Every built-in entry of the classes is there, from the file or added.
        for (const char* m : {"AC", "WR", "RE", "FR", "ND", "DN", "IS", "CN"})
            QVERIFY2(node->commandList->commands.contains(m), m);
    }
}

// A built-in entry is a number when its range reads as two hexadecimal
// numbers and its command does not take text: a number's leading zeros do
// not count, up to 16 digits; a text is judged as typed.
void CatalogueTest::builtInEntryNumbers_data()
{
    QTest::addColumn<QString>("mnemonic");
    QTest::addColumn<QString>("range"); // empty: the shipped entry of DN
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // At most four digits, so the 16-digit number in the first row passes only because its leading
    // zeros are removed first, leaving 11.
    const QString hexWord = "^([0-9]|[A-F]|[a-f]){1,4}$";
    const QString upTo20 = "^.{0,20}$";
    QTest::newRow("number, 16 digits") << "CI"
                                       << "0-0xFFFF" << hexWord << "0000000000000011" << true;
    // One digit more and the text is refused, although its value is still 11: the limit counts the
    // digits typed, zeros included.
    QTest::newRow("number, 17 digits") << "CI"
                                       << "0-0xFFFF" << hexWord << "00000000000000011" << false;
    QTest::newRow("number, 18 digits") << "CI"
                                       << "0-0xFFFF" << hexWord << "000000000000000011" << false;
    // The range needs no 0x to read as two numbers. The pattern takes a single digit, which 0003
    // meets once reduced to 3.
    QTest::newRow("number without 0x") << "CB"
                                       << "1-9"
                                       << "[1-9]"
                                       << "0003" << true;
    // DN takes text, so its 18 characters are not held to the 16-digit limit that refused the
    // number above.
    QTest::newRow("shipped DN: text") << "DN"
                                      << ""
                                      << ""
                                      << "000000000000000001" << true;
    // The range contains 20-B, which alone would look like two hexadecimal numbers. Read as a
    // whole it is words, so the entry is text.
    QTest::newRow("text range of words")
        << "ZZ"
        << "up to 20-Byte printable ASCII string" << upTo20 << "000000000000000001" << true;
    // Here the range does read as two numbers, and only the command's being one that takes text
    // keeps the zeros: 18 characters fit the pattern's limit of 20.
    QTest::newRow("text command, range of two hex words")
        << "NI"
        << "1-14" << upTo20 << "000000000000000001" << true;
}

void CatalogueTest::builtInEntryNumbers()
{
    QFETCH(QString, mnemonic);
    QFETCH(QString, range);
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    CatalogueFixture fx;
    // The file has a header and nothing else, so whatever the catalogue holds below came from
    // offerNodeCommands.
    atCommandList list(fx.write("zb/t.mxi", hdr));
    if (range.isEmpty()) {
        offerNodeCommands(&list, NodeCommands::base);
    } else {
        // Kept in named variables because the entry stores bare pointers into them; temporaries
        // would be gone before the call that reads the entry.
        const QByteArray m = mnemonic.toLatin1(), r = range.toLatin1(), p = pattern.toLatin1();
        const NodeCommandEntry entry = {m.constData(), "Name",        "Help.",
                                        r.constData(), p.constData(), "",
                                        "Category",    false,         false};
        offerNodeCommands(&list, &entry, 1);
    }
    QVERIFY(list.commands.contains(mnemonic));
    QTEST(list.isAcceptableValue(mnemonic, text), "accepted");
}

// No widget is created in these tests, so a core application is enough and they run without a
// display.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
