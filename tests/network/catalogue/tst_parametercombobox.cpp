// The parameter box and the validators of the descriptions, on the offscreen
// platform: closed lists with hexadecimal option numbers, and free text.

#include "../model/CatalogueFixture.h"

#include "network/AtCommandDescription.h"
#include "network/ParameterComboBox.h"
#include "network/atCommandList.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

// Checks how a parameter box presents a command read from a catalogue file, and which values the
// command descriptions accept. Qt Test calls init() before each test function and data row and
// cleanup() after it, so the tests share the catalogue rows but no changed state. A test fetches a
// description with command(), hands it to a box together with a current value, then reads back the
// item, the text and the parameter. Both forms of box are covered: closed lists, where the
// parameter is a hexadecimal option number, and free text guarded by a validator.
class ParameterComboBoxTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void descriptionPatterns();
    void closedListSelectsCurrentValue_data();
    void closedListSelectsCurrentValue();
    void closedOptionChosen();
    void freeText();
    void resetAndHighlight();
    void unusedSlots();

private:
    std::unique_ptr<CatalogueFixture> fx;
    std::unique_ptr<atCommandList> list;
    // An unknown mnemonic gives a null pointer, and the callers don't check for it, so ask only
    // for rows written in init().
    AtCommandDescription* command(const char* mnemonic)
    {
        return list->commands.value(QString::fromLatin1(mnemonic));
    }
};

void ParameterComboBoxTest::init()
{
    fx = std::make_unique<CatalogueFixture>();
    // Registered before the list is built, so that the range 0-FF in the CH row has a pattern: one
    // or two hexadecimal digits in either case.
    atCommandList::rangeToValidator.insert("0-FF", "^([0-9]|[A-F]|[a-f]){1,2}$");
    list = std::make_unique<atCommandList>(
        fx->write("zb/t.mxi", CatalogueFixture::header("T", "0x19", "21a7", "T") +
                                  "[D0][1][DIO0][C;a;b;c;d;e;f;g;h;i;j;k;l][Pin function]\n"
                                  "[RO][0][Read only][C;Off;On][x]\n"
                                  "[PL][4][Power][C;Low;NA;High][x]\n"
                                  "[SC][0][Scan][C;x;y][This register can not be read]\n"
                                  "[CH][0x0C][Channel][E;0-FF][Channel]\n"
                                  "[AI][][Association][N][Status]\n"));
    // Set by hand on the description, after parsing; the "not settable" data row depends on it.
    command("RO")->notSettable = true;
}

void ParameterComboBoxTest::cleanup()
{
    // Reverse order of init(): the list was built from the fixture's file, so it goes first.
    list.reset();
    fx.reset();
}

void ParameterComboBoxTest::descriptionPatterns()
{
    // The pattern "NULL" stands for any text of up to 100 characters, the empty one included.
    AtCommandDescription any("XX", "n", "d", "", "NULL", "", "", {}, false, false);
    QVERIFY(any.accepts(QString(100, 'x')));
    QVERIFY(any.accepts(""));
    QVERIFY(!any.accepts(QString(101, 'x')));
    // An empty pattern is not the same as "NULL": it accepts the empty text alone.
    AtCommandDescription empty("XX", "n", "d", "", "", "", "", {}, false, false);
    QVERIFY(empty.accepts(""));
    QVERIFY(!empty.accepts("0"));
    AtCommandDescription caseSensitive("XX", "n", "d", "", "^[A-F]$", "", "", {}, false, false);
    QVERIFY(caseSensitive.accepts("A"));
    QVERIFY(!caseSensitive.accepts("a"));
}

void ParameterComboBoxTest::closedListSelectsCurrentValue_data()
{
    QTest::addColumn<QString>("mnemonic");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("selected"); // empty: no item selected
    QTest::newRow("module answer 0a") << "D0"
                                      << "0a"
                                      << "A - k";
    QTest::newRow("upper-case B") << "D0"
                                  << "B"
                                  << "B - l";
    QTest::newRow("03") << "D0"
                        << "03"
                        << "3 - d";
    QTest::newRow("no such option") << "D0"
                                    << "1f"
                                    << "";
    // Text that is no hexadecimal number counts as 0 and selects the first option, whereas the
    // valid number 1f (31) selects nothing.
    QTest::newRow("not a number") << "D0"
                                  << "zz"
                                  << "0 - a";
    QTest::newRow("empty current value") << "D0"
                                         << ""
                                         << "Select an option...";
    // NA takes up a number without being listed: Low is 0, NA is 1 and High stays 2.
    QTest::newRow("option left out by NA") << "PL"
                                           << "1"
                                           << "";
    QTest::newRow("option after NA") << "PL"
                                     << "2"
                                     << "2 - High";
    QTest::newRow("not settable keeps first") << "RO"
                                              << "1"
                                              << "Select an option...";
}

void ParameterComboBoxTest::closedListSelectsCurrentValue()
{
    QFETCH(QString, mnemonic);
    QFETCH(QString, current);
    QFETCH(QString, selected);
    ParameterComboBox box;
    // The temporary byte array lives until the end of this statement, so the pointer passed to
    // command() remains valid during the call.
    box.configureParameterComboBox(command(mnemonic.toLatin1().constData()), current);
    QVERIFY(!box.isEditable());
    QCOMPARE(box.itemText(0), QString("Select an option..."));
    QCOMPARE(box.currentIndex() < 0 ? QString() : box.currentText(), selected);
}

void ParameterComboBoxTest::closedOptionChosen()
{
    ParameterComboBox box;
    box.configureParameterComboBox(command("D0"), "");
    // Attached after the configuration, so the count below covers just the choice made by the
    // test.
    QSignalSpy spy(&box, &ParameterComboBox::closedOptionChosen);
    box.setCurrentIndex(box.findText("A - k"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("A"));
    QCOMPARE(box.parameter, QString("A"));
    QVERIFY(list->isAcceptableValue("D0", "A"));
    // The parameter is the option number, not the position in the box: "2 - c" is item 3, because
    // the prompt takes position 0.
    box.setCurrentIndex(box.findText("2 - c"));
    QCOMPARE(spy.last().at(0).toString(), QString("2"));
    // Going back to the prompt is signalled too, with the prompt's own text, which the list then
    // refuses as a value.
    box.setCurrentIndex(0);
    QCOMPARE(spy.last().at(0).toString(), QString("Select an option..."));
    QVERIFY(!list->isAcceptableValue("D0", box.parameter));
    // Every listed option is acceptable, and nothing else.
    for (int i = 1; i < box.count(); ++i) {
        box.setCurrentIndex(i);
        QVERIFY2(list->isAcceptableValue("D0", box.parameter), qPrintable(box.parameter));
    }
    // Twelve options are numbered 0 to B, so C (12) is the first number past the end.
    QVERIFY(!list->isAcceptableValue("D0", "C"));
    QVERIFY(!list->isAcceptableValue("D0", " "));
}

void ParameterComboBoxTest::freeText()
{
    ParameterComboBox box;
    QVERIFY(box.isEditable());
    QCOMPARE(box.insertPolicy(), QComboBox::NoInsert);
    box.setEnabled(true);
    box.configureParameterComboBox(command("CH"), "0c");
    QVERIFY(box.isEditable());
    QVERIFY(box.isEnabled());
    QCOMPARE(box.currentText(), QString("0c"));
    // Compares pointers: the box uses the description's own validator object, not an equal one.
    QCOMPARE(box.lineEdit()->validator(), command("CH")->validator);
    // The pattern allows two characters, so "0c" has to go before any key can be accepted.
    box.clearEditText();
    // The g is no hexadecimal digit; f and 3 are refused because 1 and 2 already fill both places.
    QTest::keyClicks(box.lineEdit(), "1g2f3");
    QCOMPARE(box.currentText(), QString("12")); // the validator refuses the rest
    QCOMPARE(box.parameter, QString("12"));
    QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    QCOMPARE(box.count(), 0); // typed text never becomes an item

    // Not settable: disabled and without the current value.
    box.configureParameterComboBox(command("AI"), "3");
    QVERIFY(!box.isEnabled());
    QCOMPARE(box.currentText(), QString());
    // Not readable: enabled again.
    box.configureParameterComboBox(command("SC"), "1");
    QVERIFY(box.isEnabled());
    QCOMPARE(box.currentText(), QString("1 - y"));
}

void ParameterComboBoxTest::resetAndHighlight()
{
    ParameterComboBox box;
    box.configureParameterComboBox(command("CH"), "0c");
    // Emitted by hand, as no popup is opened; in a free text box it clears the text.
    emit box.highlighted(0);
    QCOMPARE(box.currentText(), QString());
    box.setEditText("1");
    box.reset();
    QCOMPARE(box.currentText(), QString());
    QCOMPARE(box.count(), 0);

    box.configureParameterComboBox(command("D0"), "05");
    QCOMPARE(box.currentText(), QString("5 - f"));
    // A closed list keeps its items on reset and returns to the prompt: 12 options and the prompt
    // make 13.
    box.reset();
    QCOMPARE(box.currentIndex(), 0);
    QCOMPARE(box.count(), 13);
}

void ParameterComboBoxTest::unusedSlots()
{
    ParameterComboBox box;
    box.configureParameterComboBox(command("D0"), "");
    // Takes the option number as an integer: 11 is shown as B and sits at position 12.
    box.setCurrentOption(11);
    QCOMPARE(box.currentText(), QString("B - l"));
    QCOMPARE(box.parameter, QString("B"));
    // A number without an option clears the selection instead of keeping the previous one.
    box.setCurrentOption(99);
    QCOMPARE(box.currentIndex(), -1);
    box.showInvalidCommand();
    QVERIFY(!box.isEnabled());
    QVERIFY(box.isEditable());
    QCOMPARE(box.currentText(), QString("Invalid AT Command"));
}

QTEST_MAIN(ParameterComboBoxTest)
#include "tst_parametercombobox.moc"
