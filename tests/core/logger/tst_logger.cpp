/*
 * Tests the message logger and the keyed list of loggers: which lines reach the file and the debug
 * output, when the question about an existing file is asked, how parameters load, and what happens
 * when writing fails. Before each test, init picks a new directory name under one temporary
 * directory. The program also plays a second part: the file-size tests start it again with
 * --fill-log or --wait-for-room, and main then runs a child function instead of the tests. The
 * parent judges that child by its exit code, its output and the log file it leaves.
 */
#include "core/config/Globals.h"
#include "core/log/MessageLogger.h"
#include "core/log/MessageLoggerList.h"
#include "core/log/MessageLoggerMessageBox.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "core/testutil/FileSizeLimit.h"
#include "core/testutil/LoggerTestUtil.h"
#include "core/testutil/ModalGuard.h"

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>

using coretest::encryptLines;
using coretest::fileLines;
using coretest::LogCapture;
using coretest::ScriptedAnswers;
using coretest::writeFile;

namespace
{

// Matches a time stamp with its square brackets, such as [01.01.26 - 00:00:00]. It carries no
// anchor, so users put "^" in front.
const QString stamp = QStringLiteral(R"(\[\d\d\.\d\d\.\d\d - \d\d:\d\d:\d\d\])");

} // namespace

// QtTest runs the slots in the order declared here, with initTestCase first and init before each
// test and each data row.
class LoggerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void lineFormat();
    void thresholds_data();
    void thresholds();
    void binaryFile();
    void settersWhileOpen();
    void existingFileChoices();
    void questionBox();
    void listOpenAllSharesAnswer();
    void listRenameAndTexts();
    void listDistinctFiles();
    void listPrefixFromRadio();
    void listAsksInKeyOrder();
    void controlCharactersEscaped();
    void parameterFile_data();
    void parameterFile();
    void parameterFileMissing();
    void shippedParameterFile();
    void fullDeviceStopsTheLog();
    void fileSizeLimitStopsTheLog();
    void programLogWaitsForRoom();
    void roomComesBackUnderLimit_data();
    void roomComesBackUnderLimit();

private:
    // Removed with all its content when the test object is destroyed, so the tests need not clean
    // up their logs.
    QTemporaryDir tmp;
    // Directory of the current test or data row, set by init. It is only a name until a test or a
    // logger creates it.
    QString dir;
};

void LoggerTest::initTestCase()
{
    // A failure here makes QtTest skip all the test functions, which could not write anywhere.
    QVERIFY(tmp.isValid());
    // On Unix QDir::homePath() reads HOME, so the home paths that the parameter file tests expect
    // fall inside the temporary directory.
    qputenv("HOME", tmp.filePath(QStringLiteral("home")).toLocal8Bit());
    QDir().mkpath(tmp.filePath(QStringLiteral("home")));
}

void LoggerTest::init()
{
    // The counter lives across calls, so the names run case1, case2 and so on, and no test meets
    // the files of an earlier one. Data rows count separately.
    static int n = 0;
    dir = tmp.filePath(QStringLiteral("case%1").arg(++n));
}

// Checks whole lines against patterns with the default texts, then against exact strings after
// every configurable part has been replaced.
void LoggerTest::lineFormat()
{
    const QString path = dir + "/nested/diag.log";
    {
        // The inner block ends the logger's life before the file is read again, as the stop line
        // is written by the destructor.
        MessageLogger logger(10, QStringLiteral("diag.log"), dir + "/nested", 0,
                             QStringLiteral("Diag"), 256);
        QVERIFY(!logger.isFileOpen());
        QVERIFY(logger.openFile()); // creates the missing directories
        QVERIFY(logger.isFileOpen());
        QCOMPARE(logger.logFilePath(), path);
        LogCapture capture;
        logger.messageLogger(QStringLiteral("Main"), QStringLiteral("Program Successfully Closed"),
                             MessageLogger::DiagnosticMessage);
        // The type is left out here; the pattern below expects such a report to be marked Error.
        logger.messageLogger(QStringLiteral("Port"), QStringLiteral("Broken"));
        logger.messageLogger(QStringLiteral("Data"), QStringLiteral("1;2;3"),
                             MessageLogger::DataMessage);
        QVERIFY(capture.contains(QStringLiteral("Main - Program Successfully Closed")));
        // The line is in the file at once.
        QCOMPARE(fileLines(path).size(), 4);
    } // the destructor closes with the stop line
    const QStringList lines = fileLines(path);
    // The start line, three reports and the stop line.
    QCOMPARE(lines.size(), 5);
    // Data, start and stop lines carry no type name, yet the delimiter before it is still written,
    // so these patterns end in " - ".
    const QStringList patterns{stamp + " - Diag - Logging started now\\. - $",
                               stamp + " - Main - Program Successfully Closed - Diagnostic$",
                               stamp + " - Port - Broken - Error$", stamp + " - Data - 1;2;3 - $",
                               stamp + " - Diag - Logging stopped now\\. - $"};
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(QRegularExpression("^" + patterns.at(i)).match(lines.at(i)).hasMatch(),
                 qPrintable(lines.at(i)));

    // Changed texts apply from the next line on.
    MessageLogger logger(10, QStringLiteral("custom.log"), dir, 0, QStringLiteral("C"), 0);
    // The start text, date format and delimiter have to be set before openFile, which writes the
    // start line.
    logger.setStartString(QStringLiteral("begin"));
    logger.setStopString(QStringLiteral("end"));
    // A format of the year alone makes the stamp predictable, so the lines can be compared exactly
    // instead of by pattern.
    logger.setDateTimeFormat(QStringLiteral("yyyy"));
    logger.setFieldDelimiter(QStringLiteral(";"));
    QCOMPARE(logger.fieldDelimiter(), QStringLiteral(";"));
    QVERIFY(logger.openFile());
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("t"), MessageLogger::ErrorMessage);
    QVERIFY(logger.closeFile());
    QVERIFY(logger.closeFile()); // closing twice is harmless
    const QString year = QString::number(QDate::currentDate().year());
    QCOMPARE(fileLines(dir + "/custom.log"),
             QStringList({year + ";C;begin;", year + ";S;t;Error", year + ";C;end;"}));
}

// A report is written when its level is not above the mode: mode 2 lets levels 1 and 2 through and
// holds back 3, while mode 10 lets all three through.
void LoggerTest::thresholds_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<bool>>("written"); // levels 1, 2, 3
    QTest::newRow("LogNothing") << 0 << QList<bool>{false, false, false};
    QTest::newRow("LogErrors") << 1 << QList<bool>{true, false, false};
    QTest::newRow("LogDiagnostic") << 2 << QList<bool>{true, true, false};
    QTest::newRow("LogAll") << 10 << QList<bool>{true, true, true};
}

void LoggerTest::thresholds()
{
    QFETCH(int, mode);
    QFETCH(QList<bool>, written);
    MessageLogger logger(mode, QStringLiteral("t.log"), dir, 0, QStringLiteral("T"), 0);
    // The open succeeds in every row, even with mode 0, where not a single line is written.
    QVERIFY(logger.openFile());
    LogCapture capture;
    // Walks the levels by number, so the text "level 2" identifies the report of level 2 in the
    // file and in the capture.
    for (int level = 1; level <= 3; ++level)
        logger.messageLogger(QStringLiteral("S"), QStringLiteral("level %1").arg(level),
                             static_cast<MessageLogger::LogType>(level));
    // Closing comes before reading, so that a stop line, if the mode allows one, is already in the
    // content.
    logger.closeFile();
    const QString content = fileLines(dir + "/t.log").join('\n');
    for (int level = 1; level <= 3; ++level) {
        QCOMPARE(content.contains(QStringLiteral("level %1").arg(level)), written.at(level - 1));
        // The debug output gets every report.
        QVERIFY(capture.contains(QStringLiteral("S - level %1").arg(level)));
    }
    // Start and stop lines are level 3.
    QCOMPARE(content.contains(QLatin1String("Logging started now.")), written.at(2));
    QCOMPARE(content.contains(QLatin1String("Logging stopped now.")), written.at(2));
}

// Reads a binary log back through QDataStream. Each record holds six strings (stamp, delimiter,
// sender, delimiter, text, delimiter) followed by two C strings, the type name and a newline.
void LoggerTest::binaryFile()
{
    MessageLogger logger(10, QStringLiteral("b.dat"), dir, 0, QStringLiteral("B"), 0);
    // The file kind can be chosen only while the file is closed; settersWhileOpen checks the
    // refusal.
    QVERIFY(logger.setTextFileFlag(false));
    // Quoted text in a date format is copied literally, so each stamp is just "T".
    logger.setDateTimeFormat(QStringLiteral("'T'"));
    QVERIFY(logger.openFile());
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("x"), MessageLogger::ErrorMessage);
    logger.closeFile();
    QFile f(dir + "/b.dat");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QDataStream in(&f);
    QStringList strings;
    QList<QByteArray> tails;
    // Three records: start line, report and stop line, which gives 18 strings and 6 tails in
    // total.
    for (int line = 0; line < 3; ++line) {
        for (int i = 0; i < 6; ++i) {
            QString item;
            in >> item;
            strings << item;
        }
        for (int i = 0; i < 2; ++i) {
            // Reading into a char* allocates the buffer with new[]. It belongs to the caller, so
            // it is copied into a QByteArray and then released with delete[].
            char* raw = nullptr;
            in >> raw;
            tails << QByteArray(raw);
            delete[] raw;
        }
    }
    // A good status together with the end of the file proves that the layout read above accounts
    // for every byte.
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    // Record 1, counted from 0, starts at string 1 * 6 = 6 and at tail 1 * 2 = 2.
    QCOMPARE(strings.mid(6, 6), QStringList({"T", " - ", "S", " - ", "x", " - "}));
    QCOMPARE(tails.mid(2, 2), QList<QByteArray>({"Error", "\n"}));
    // The stop record starts at string 12; index 14 skips its stamp and the first delimiter.
    QCOMPARE(strings.mid(14, 4), QStringList({"B", " - ", "Logging stopped now.", " - "}));
}

// File name, directory and file kind are fixed while the file is open; the setters then return
// false and change nothing. After a close the name can be set again.
void LoggerTest::settersWhileOpen()
{
    MessageLogger logger(10, QStringLiteral("a.log"), dir, 0, QStringLiteral("A"), 0);
    QVERIFY(logger.openFile());
    QVERIFY(!logger.openFile()); // already open
    QVERIFY(!logger.setFileName(QStringLiteral("b.log")));
    QVERIFY(!logger.setDirName(tmp.path()));
    QVERIFY(!logger.setTextFileFlag(false));
    QVERIFY(logger.closeFile());
    QVERIFY(!logger.isFileOpen());
    QVERIFY(logger.setFileName(QStringLiteral("b.log")));
    QVERIFY(logger.openFile());
    // The path shows both results: the new name was taken, and the directory refused earlier did
    // not slip in.
    QCOMPARE(logger.logFilePath(), dir + "/b.log");
    logger.closeFile();
    // Reports after the close reach only the debug output.
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("late"));
    QVERIFY(!fileLines(dir + "/b.log").join('\n').contains(QLatin1String("late")));

    // A file that cannot be opened: a directory stands where it should be.
    QDir().mkpath(dir + "/c.log");
    MessageLogger blocked(10, QStringLiteral("c.log"), dir, 0, QStringLiteral("C"), 0);
    // The path exists, so ReplaceFile is passed to settle the matter without a question box, which
    // would wait for an answer here.
    QVERIFY(!blocked.openFile(MessageLogger::ReplaceFile));
    QVERIFY(!blocked.isFileOpen());
}

// Runs each answer to the existing-file question through two loggers that share one mode variable,
// to see what happens to the file and whether the second logger still asks.
void LoggerTest::existingFileChoices()
{
    QDir().mkpath(dir);
    const QString a = dir + "/a.log";
    const QString b = dir + "/b.log";
    // Supplies the answers in place of a user and records in asked the path of each question.
    ScriptedAnswers script;

    // A missing file is created without a question.
    MessageLogger fresh(10, QStringLiteral("new.log"), dir, 0, QStringLiteral("N"), 0);
    QVERIFY(fresh.openFile(MessageLogger::AskUser));
    fresh.closeFile();
    QCOMPARE(script.asked.size(), 0);

    // One answer with its expected outcome: whether the open succeeds, whether the old content
    // survives, and what the shared mode holds afterwards.
    struct Case {
        MessageLoggerMessageBox::Choice answer;
        bool opened;
        bool oldKept;
        MessageLogger::ExistingFileMode modeAfter;
    };
    // Only the two "all" answers change the mode. Append, Replace and Cancel leave it at AskUser,
    // so they settle one file only.
    const Case cases[] = {
        {MessageLoggerMessageBox::Append, true, true, MessageLogger::AskUser},
        {MessageLoggerMessageBox::AppendAll, true, true, MessageLogger::AppendToFile},
        {MessageLoggerMessageBox::Replace, true, false, MessageLogger::AskUser},
        {MessageLoggerMessageBox::ReplaceAll, true, false, MessageLogger::ReplaceFile},
        {MessageLoggerMessageBox::Cancel, false, true, MessageLogger::AskUser},
    };
    for (const Case& c : cases) {
        // Both files are written afresh for each answer, since the previous round may have
        // appended to them or replaced them.
        writeFile(a, "old line\n");
        writeFile(b, "old line\n");
        script.asked.clear();
        script.answers = {c.answer};
        MessageLogger::ExistingFileMode mode = MessageLogger::AskUser;
        MessageLogger first(10, QStringLiteral("a.log"), dir, 0, QStringLiteral("A"), 0);
        // The mode is passed by address so that openFile can store an "all" answer in it for the
        // next logger.
        QCOMPARE(first.openFile(&mode), c.opened);
        QCOMPARE(script.asked, QStringList{a});
        QCOMPARE(mode, c.modeAfter);
        first.closeFile();
        // A replaced file begins with the logger's start line, so its first line tells whether the
        // old content was kept. value(0) gives an empty string if there is no line.
        QCOMPARE(fileLines(a).value(0) == QLatin1String("old line"), c.oldKept);
        // After Cancel the file must be untouched: neither a start line nor a stop line was added.
        if (!c.opened)
            QCOMPARE(fileLines(a), QStringList{QStringLiteral("old line")});
        // With the same mode variable an "all" answer settles the next file.
        MessageLogger second(10, QStringLiteral("b.log"), dir, 0, QStringLiteral("B"), 0);
        // Cancel is laid ready so that the second open can succeed only if no question is asked.
        // After AppendAll it opens and the count stays 1; after Append it asks, the count becomes
        // 2 and the open fails.
        script.answers = {MessageLoggerMessageBox::Cancel};
        const bool secondOpened = second.openFile(&mode);
        const bool settled = c.modeAfter != MessageLogger::AskUser;
        QCOMPARE(script.asked.size(), settled ? 1 : 2);
        QCOMPARE(secondOpened, settled);
        second.closeFile();
    }
}

// Shows the real question box, presses each button in turn and checks the number that
// clickedChoice reports.
void LoggerTest::questionBox()
{
    MessageLoggerMessageBox probe(QStringLiteral("/x/y.log"));
    QCOMPARE(probe.text(), QStringLiteral("File /x/y.log already exists"));
    QCOMPARE(probe.informativeText(),
             QStringLiteral("You can append new logs to existing file, replace the existing file "
                            "or cancel the operation"));
    QCOMPARE(probe.icon(), QMessageBox::Question);
    const QStringList texts{"Append", "Append all", "Replace", "Replace all"};
    // Rounds 0 to 3 press the buttons named in texts and round 4 presses Cancel. The round number
    // doubles as the expected choice, so the order of texts must match the values of the Choice
    // enumeration.
    for (int i = 0; i <= 4; ++i) {
        MessageLoggerMessageBox box(QStringLiteral("/x/y.log"));
        QList<QAbstractButton*> buttons = box.buttons();
        QCOMPARE(buttons.size(), 5);
        QAbstractButton* target = nullptr;
        // The target is searched for by text or by standard role, as the order of buttons() does
        // not have to match the order of the choices.
        for (QAbstractButton* b : buttons) {
            if (i < 4 && b->text() == texts.at(i))
                target = b;
            if (i == 4 && box.standardButton(b) == QMessageBox::Cancel)
                target = b;
        }
        QVERIFY(target);
        // The click is queued before the box runs and is delivered by the box's own event loop.
        // Called directly, it would come before the box is shown.
        QTimer::singleShot(0, target, &QAbstractButton::click);
        // The time limit turns a button that does not close the box into a failure instead of a
        // hang.
        QVERIFY2(coretest::execWithin(box), qPrintable(target->text() + " did not answer"));
        QCOMPARE(box.clickedChoice(), i);
    }
    // Escape answers Cancel.
    MessageLoggerMessageBox box(QStringLiteral("/x/y.log"));
    // Giving the box as context drops the key press if the box is gone before the timer fires.
    QTimer::singleShot(0, &box, [&box] { QTest::keyClick(&box, Qt::Key_Escape); });
    QVERIFY2(coretest::execWithin(box), "Escape did not answer");
    QCOMPARE(box.clickedChoice(), int(MessageLoggerMessageBox::Cancel));
}

// Round 0 answers "append all" once for three files. Round 1 answers file by file and cancels at
// the second, which must end openAll.
void LoggerTest::listOpenAllSharesAnswer()
{
    QDir().mkpath(dir);
    ScriptedAnswers script;
    for (int round = 0; round < 2; ++round) {
        for (const char* p : {"A", "B", "C"})
            writeFile(dir + "/" + p + "_rssi.log", "old\n");
        // The list puts each logger's prefix and an underscore before this name, which gives
        // A_rssi.log for the prefix A.
        MessageLoggerList list(10, QStringLiteral("rssi.log"), dir, 0, QStringLiteral("L"), 0);
        list.addLogger(1, QStringLiteral("A"));
        list.addLogger(2, QStringLiteral("B"));
        list.addLogger(3, QStringLiteral("C"));
        script.asked.clear();
        if (round == 0) {
            script.answers = {MessageLoggerMessageBox::AppendAll};
            QVERIFY(list.openAll());
            QCOMPARE(script.asked.size(), 1);
        } else {
            // Append opens the first file, Cancel refuses the second, and the third is not asked
            // about: two questions, one open file.
            script.answers = {MessageLoggerMessageBox::Append, MessageLoggerMessageBox::Cancel};
            QVERIFY(!list.openAll());
            QCOMPARE(script.asked.size(), 2);
            int open = 0;
            // qAsConst keeps the loop from detaching the shared container.
            for (MessageLogger* l : qAsConst(list.loggers))
                open += l->isFileOpen();
            QCOMPARE(open, 1);
        }
        list.closeAll();
        // Neither appending nor cancelling removes old content, so the old line comes first in all
        // three files after both rounds.
        for (const char* p : {"A", "B", "C"})
            QCOMPARE(fileLines(dir + "/" + p + "_rssi.log").value(0), QStringLiteral("old"));
    }
}

// Follows a list through a change of texts, reports for a key it does not have, and a move to
// another directory and file name.
void LoggerTest::listRenameAndTexts()
{
    MessageLoggerList list(10, QStringLiteral("rssi.log"), dir, 0, QStringLiteral("L"), 0);
    list.addLogger(1, QStringLiteral("Kitchen"));
    list.setStartString(QStringLiteral("go"));
    // Added after the start text was changed: the list has to remember the text for new loggers as
    // well as pass it to those it already holds.
    list.addLogger(2, QStringLiteral("Hall"));
    QCOMPARE(list.loggers.value(1)->startString(), QStringLiteral("go"));
    QCOMPARE(list.loggers.value(2)->startString(), QStringLiteral("go"));
    QVERIFY(list.openFile(1));
    QVERIFY(list.openFile(2));
    // Key 7 was not added. Opening and closing it fail, and a report for it is dropped without
    // creating a logger.
    QVERIFY(!list.openFile(7));
    QVERIFY(!list.closeFile(7));
    list.messageLogger(7, QStringLiteral("S"), QStringLiteral("nobody"));
    QVERIFY(!list.loggers.contains(7));
    list.messageLogger(1, QStringLiteral("S"), QStringLiteral("-70"), MessageLogger::DataMessage);

    // Setting the directory and name already in use counts as success and leaves the files open.
    QVERIFY(list.setAllDirFileName(dir, QStringLiteral("rssi.log")));
    QVERIFY(list.loggers.value(1)->isFileOpen());

    const QString other = dir + "/other";
    // A real change closes every file but does not open the new ones; that takes the openAll
    // below.
    QVERIFY(list.setAllDirFileName(other, QStringLiteral("new.log")));
    QVERIFY(!list.loggers.value(1)->isFileOpen());
    QVERIFY(!list.loggers.value(2)->isFileOpen());
    QVERIFY(list.openAll());
    QCOMPARE(list.loggers.value(1)->logFilePath(), other + "/Kitchen_new.log");
    QCOMPARE(list.loggers.value(2)->logFilePath(), other + "/Hall_new.log");
    QVERIFY(list.closeAll());
    // The old file must be complete, from the changed start text to the stop line, which shows
    // that the move closed it in the normal way.
    const QStringList kitchen = fileLines(dir + "/Kitchen_rssi.log");
    QVERIFY(kitchen.first().endsWith(QLatin1String(" - L - go - ")));
    QVERIFY(kitchen.at(1).endsWith(QLatin1String(" - S - -70 - ")));
    QVERIFY(kitchen.last().endsWith(QLatin1String(" - L - Logging stopped now. - ")));
}

// Two keys with the same prefix must not write into the same file.
void LoggerTest::listDistinctFiles()
{
    MessageLoggerList list(10, QStringLiteral("rssi.log"), dir, 0, QStringLiteral("L"), 0);
    list.addLogger(0x0013A20040A1B2C3ull, QStringLiteral("Node"));
    list.addLogger(0x0013A20040A1B2C4ull, QStringLiteral("Node"));
    // Replacing a key's logger keeps its own prefix free for itself.
    list.addLogger(0x0013A20040A1B2C3ull, QStringLiteral("Node"));
    QVERIFY(list.openAll());
    const QString a = list.loggers.value(0x0013A20040A1B2C3ull)->logFilePath();
    const QString b = list.loggers.value(0x0013A20040A1B2C4ull)->logFilePath();
    QVERIFY(a != b);
    // The key is added to the clashing prefix as 16 lower-case hex digits, leading zeros included.
    QCOMPARE(QFileInfo(b).fileName(), QStringLiteral("Node_0013a20040a1b2c4_rssi.log"));
    list.closeAll();
}

// A prefix is often a node identifier sent by a radio: whatever it holds,
// every file stays directly in the list's directory.
void LoggerTest::listPrefixFromRadio()
{
    MessageLoggerList list(10, QStringLiteral("rssi.log"), dir, 0, QStringLiteral("L"), 0);
    // Used as it stands, this prefix would lead one level up, out of the list's directory.
    list.addLogger(1, QStringLiteral("../escaped"));
    list.addLogger(2, QStringLiteral("a/b"));
    list.addLogger(3, QStringLiteral("a_b")); // the same name once made safe
    // Holds a real newline and a real backslash; the file name checked below has an underscore for
    // each.
    list.addLogger(4, QString::fromLatin1("line\nbreak\\x"));
    QVERIFY(list.openAll());
    const QString expectedDir = QDir(dir).absolutePath();
    QSet<QString> paths;
    for (quint64 key : {1, 2, 3, 4}) {
        const QFileInfo info(list.loggers.value(key)->logFilePath());
        QCOMPARE(info.absolutePath(), expectedDir);
        QVERIFY(QFile::exists(info.absoluteFilePath()));
        paths.insert(info.fileName());
    }
    // The prefixes a/b and a_b both become a_b, so four different names prove that the clash is
    // noticed after the replacement, not before.
    QCOMPARE(paths.size(), 4);
    // Only the slash is replaced. The two dots may stay, as without a separator they are an
    // ordinary part of a name.
    QVERIFY(paths.contains(QStringLiteral(".._escaped_rssi.log")));
    QVERIFY(paths.contains(QStringLiteral("line_break_x_rssi.log")));
    list.closeAll();
    // The place where the first prefix would have landed, as dir lies directly under tmp.
    QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("escaped_rssi.log"))));
}

// openAll must ask about the files in ascending order of key, whatever order the loggers were
// added in.
void LoggerTest::listAsksInKeyOrder()
{
    QDir().mkpath(dir);
    ScriptedAnswers script;
    MessageLoggerList list(10, QStringLiteral("rssi.log"), dir, 0, QStringLiteral("L"), 0);
    QStringList expected;
    // Node keys as they come from radios: far from the order of a hash.
    for (quint64 i = 0; i < 24; ++i) {
        // 7919 and 24 have no common factor, so the remainders are 24 different numbers in another
        // order: 0, 23, 22 and so on. For i = 1 the key is 0x0013A20040170017.
        const quint64 key = 0x0013A20040000000ULL + ((i * 7919) % 24) * 0x10001;
        // Zero padding to 16 digits gives each key a prefix of the same length and a file name of
        // its own.
        const QString prefix = QStringLiteral("%1").arg(key, 16, 16, QLatin1Char('0'));
        writeFile(dir + "/" + prefix + "_rssi.log", "old\n");
        list.addLogger(key, prefix);
    }
    QList<quint64> keys = list.loggers.keys();
    // The expected order is built by sorting, so it does not depend on the order in which the
    // container returns its keys.
    std::sort(keys.begin(), keys.end());
    for (quint64 key : keys)
        expected << list.loggers.value(key)->logFilePath();
    // Append settles one file only, so there must be one answer, and one question, for each of the
    // 24 files.
    for (int i = 0; i < keys.size(); ++i)
        script.answers << MessageLoggerMessageBox::Append;
    QVERIFY(list.openAll());
    QCOMPARE(script.asked, expected);
    list.closeAll();
}

// Text from a radio must not forge log lines: control characters of the
// sender and the text are written as escapes, in the file and the debug copy.
void LoggerTest::controlCharactersEscaped()
{
    MessageLogger logger(10, QStringLiteral("esc.log"), dir, 0, QStringLiteral("E"), 0);
    QVERIFY(logger.openFile());
    LogCapture capture;
    // Looks like a complete log line. After an unescaped newline a reader could not tell it from a
    // real one.
    const QString forged = QStringLiteral("[01.01.26 - 00:00:00] - Main - Fake - Error");
    logger.messageLogger(QStringLiteral("Node\r\nX"),
                         QStringLiteral("NI\n") + forged +
                             QStringLiteral("\x07\x1b\x7f\u2028\tend"),
                         MessageLogger::DiagnosticMessage);
    logger.closeFile();
    const QString escaped = QStringLiteral("Node\\r\\nX - NI\\n") + forged +
                            QStringLiteral("\\x07\\x1b\\x7f\\u2028\tend");
    const QStringList lines = fileLines(dir + "/esc.log");
    // Start line, report and stop line; a newline that got through would raise the count.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(1).endsWith(" - " + escaped + " - Diagnostic"), qPrintable(lines.at(1)));
    QVERIFY(capture.contains(escaped));
}

// Each row is the content of one parameter file with the expected result. Where loading fails,
// path stays empty and the size is the fallback of 1024.
void LoggerTest::parameterFile_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("path"); // relative to HOME when not absolute; "" fallback
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("errorLine");

    const QString err = QStringLiteral("MessageLogger::loadParametersFromFile() - Error converting "
                                       "parameter LOGGER_FILE_SIZE from %1 to UInt");
    QTest::newRow("complete") << QStringList{"LOGGER_FILENAME = diag.log",
                                             "LOGGER_DIRECTORY = logs", "LOGGER_FILE_SIZE = 2048",
                                             "LOGGER_MODE = LogErrors", "LOGGER_NAME = Diag"}
                              << true << "logs/diag.log" << qint64(2048) << QString();
    // A missing size is no error: loading succeeds with 1048576 bytes. The doubled slash that this
    // path causes is removed by cleanPath.
    QTest::newRow("size absent: 1 MiB") << QStringList{"LOGGER_FILENAME = diag.log"} << true
                                        << "/diag.log" << qint64(1024 * 1024) << QString();
    // A number with a suffix is refused as a whole, not read as 12. This row and the next two
    // expect the error line to quote the refused value.
    QTest::newRow("12k") << QStringList{"LOGGER_FILENAME = diag.log", "LOGGER_FILE_SIZE = 12k"}
                         << false << "" << qint64(1024) << err.arg("12k");
    QTest::newRow("zero") << QStringList{"LOGGER_FILENAME = diag.log", "LOGGER_FILE_SIZE = 0"}
                          << false << "" << qint64(1024) << err.arg("0");
    QTest::newRow("negative") << QStringList{"LOGGER_FILENAME = diag.log", "LOGGER_FILE_SIZE = -5"}
                              << false << "" << qint64(1024) << err.arg("-5");
    // An empty file name makes loading fail without a message about the size, so errorLine is
    // empty and that check is left out.
    QTest::newRow("empty file name") << QStringList{"LOGGER_FILENAME = ", "LOGGER_MODE = LogAll"}
                                     << false << "" << qint64(1024) << QString();
    QTest::newRow("absolute directory")
        << QStringList{"LOGGER_FILENAME = diag.log", "LOGGER_DIRECTORY = /abs/logs"} << true
        << "/abs/logs/diag.log" << qint64(1024 * 1024) << QString();
}

// Writes the row's lines as an encrypted parameter file, loads it into a default logger and
// compares path, size and error report.
void LoggerTest::parameterFile()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, loaded);
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(QString, errorLine);
    QDir().mkpath(dir);
    QVERIFY(encryptLines(dir + "/MessageLogger.zel", lines));
    // A global that tells the logger where to find its parameter file. It keeps its value after
    // the test, so each test that loads parameters sets it first.
    messageLoggerConfigurationDirectory = dir;
    // Must exist before the load, or the error line would be missed.
    LogCapture capture;
    MessageLogger logger;
    QCOMPARE(logger.initializeFromParameterFile(), loaded);
    QCOMPARE(logger.messageLoggerSize(), size);
    const QString home = QDir::homePath();
    if (!loaded) {
        // After a failed load the file name is a time stamp such as 01.01.26-00.00.00.log, in the
        // working directory.
        QVERIFY(QRegularExpression(R"(^\d\d\.\d\d\.\d\d-\d\d\.\d\d\.\d\d\.log$)")
                    .match(QFileInfo(logger.logFilePath()).fileName())
                    .hasMatch());
        QCOMPARE(QFileInfo(logger.logFilePath()).absolutePath(), QDir::currentPath());
    } else if (path.startsWith(QLatin1String("/abs"))) {
        QCOMPARE(logger.logFilePath(), path);
    } else {
        // A relative directory is taken from the home directory: logs/diag.log becomes
        // logs/diag.log below HOME.
        QCOMPARE(logger.logFilePath(), QDir::cleanPath(home + "/" + path));
    }
    if (!errorLine.isEmpty())
        QVERIFY2(capture.contains(errorLine), qPrintable(capture.messages().join('\n')));
}

// Without a parameter file both load calls return false, yet the logger stays usable with its
// fallback settings. The second half covers a file whose mode is absent or not recognised.
void LoggerTest::parameterFileMissing()
{
    messageLoggerConfigurationDirectory = dir; // holds no file
    MessageLogger logger;
    QVERIFY(!logger.loadParametersFromFile());
    QVERIFY(!logger.initializeFromParameterFile());
    // The fallback logs everything (threshold 10) into the working directory.
    QDir::setCurrent(tmp.path());
    QVERIFY(logger.openFile());
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("data"), MessageLogger::DataMessage);
    logger.closeFile();
    const QStringList lines = fileLines(logger.logFilePath());
    // Start line, data line and stop line. Data is the least urgent level here, so its presence
    // shows that nothing is filtered out.
    QVERIFY(lines.size() == 3);
    QVERIFY(lines.first().contains(QLatin1String(" - Message Logger - Logging started now.")));
    QFile::remove(logger.logFilePath());

    // Without LOGGER_MODE, and with a wrong-case mode, every level is written.
    for (const QString& modeLine : {QString(), QStringLiteral("LOGGER_MODE = logall")}) {
        QDir().mkpath(dir);
        QStringList lines2{QStringLiteral("LOGGER_FILENAME = m.log"),
                           QStringLiteral("LOGGER_DIRECTORY = ") + dir};
        // The empty entry stands for a parameter file without any LOGGER_MODE line.
        if (!modeLine.isEmpty())
            lines2 << modeLine;
        QVERIFY(encryptLines(dir + "/MessageLogger.zel", lines2));
        MessageLogger configured;
        QVERIFY(configured.initializeFromParameterFile());
        // In the second round m.log exists already. Replacing it avoids the question and removes
        // the first round's data line, which would satisfy the check below by itself.
        QVERIFY(configured.openFile(MessageLogger::ReplaceFile));
        configured.messageLogger(QStringLiteral("S"), QStringLiteral("data"),
                                 MessageLogger::DataMessage);
        configured.closeFile();
        QVERIFY(fileLines(dir + "/m.log").join('\n').contains(QLatin1String(" - S - data - ")));
    }
}

// Loads the parameter file from the directory that the build passes in QV_TEST_CONF_DIR. It checks
// the resulting path and size only and opens no log.
void LoggerTest::shippedParameterFile()
{
    messageLoggerConfigurationDirectory = QStringLiteral(QV_TEST_CONF_DIR);
    MessageLogger logger;
    QVERIFY(logger.initializeFromParameterFile());
    QCOMPARE(QFileInfo(logger.logFilePath()).absolutePath(), QDir::homePath() + "/.kestrovane");
    QCOMPARE(logger.messageLoggerSize(), qint64(1024 * 1024));
}

// A log on a full device. Its start line cannot be written, so it does not
// start; a log without start line opens, and the first line it cannot write
// stops it, told once, however many lines follow.
void LoggerTest::fullDeviceStopsTheLog()
{
    {
        // Directory and name together give /dev/full, a Linux device on which each write fails for
        // lack of space.
        MessageLogger logger(10, QStringLiteral("full"), QStringLiteral("/dev"), 0,
                             QStringLiteral("Diag"), 0);
        // The spy has to be connected before the open, or an early signal would go unseen.
        QSignalSpy failed(&logger, &MessageLogger::writeFailed);
        QVERIFY(!logger.openFile());
        QVERIFY(!logger.isFileOpen());
        QVERIFY2(logger.writeFailure().contains("No space left on device"),
                 qPrintable(logger.writeFailure()));
        QCOMPARE(logger.openFailure(), logger.writeFailure());
        QCOMPARE(failed.size(), 0); // the caller hears of it from the open
    }
    // Mode 2 holds back the start line, which is level 3. The open therefore writes nothing and
    // succeeds, and the failure comes with the first report.
    MessageLogger logger(2, QStringLiteral("full"), QStringLiteral("/dev"), 0,
                         QStringLiteral("Diag"), 0);
    QSignalSpy failed(&logger, &MessageLogger::writeFailed);
    QVERIFY(logger.openFile());
    for (int i = 0; i < 2000; ++i)
        logger.messageLogger(QStringLiteral("S"), QStringLiteral("line %1").arg(i),
                             MessageLogger::DiagnosticMessage);
    QVERIFY(!logger.isFileOpen());
    // One signal for 2000 reports, carrying the path and the system's reason.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("/dev/full"));
    QVERIFY(failed.at(0).at(1).toString().contains("No space left on device"));
}

// The child of fileSizeLimitStopsTheLog, under a file-size limit: logs until
// the limit stops the log, goes on logging, then lifts the limit and opens
// the log again.
static int fillLogUnderLimit(const QString& dir)
{
    // No retry interval is set, so this logger closes its file at the first failed write. The exit
    // code names the step that went wrong: 2 the first open, 3 the limit not met, 4 the lifting or
    // the second open.
    MessageLogger logger(10, QStringLiteral("diag.log"), dir, 0, QStringLiteral("Diag"), 0);
    if (!logger.openFile())
        return 2;
    // A line takes about 50 bytes, so 500 of them come to some 25,000, far more than the limit of
    // the test needs. The loop ends as soon as the logger has closed its file.
    for (int i = 0; i < 500 && logger.isFileOpen(); ++i)
        logger.messageLogger(QStringLiteral("S"), QStringLiteral("line %1").arg(i),
                             MessageLogger::DiagnosticMessage);
    if (logger.isFileOpen())
        return 3; // the limit was never met
    // These meet a closed file. The parent checks that the word does not turn up in the log and
    // that the failure is not told again.
    for (int i = 0; i < 100; ++i)
        logger.messageLogger(QStringLiteral("S"), QStringLiteral("lost"),
                             MessageLogger::DiagnosticMessage);
    // Lifting the limit alone does not bring this logger back; it has to be opened again, which
    // writes a second start line.
    if (!coretest::liftFileSizeLimit() || !logger.openFile())
        return 4;
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("after the limit"),
                         MessageLogger::DiagnosticMessage);
    logger.closeFile();
    return 0;
}

// At a file-size limit the log stops at its last whole line, says so once
// on standard error with the system's reason, the process goes on, and the
// log opens again once there is room.
void LoggerTest::fileSizeLimitStopsTheLog()
{
    QVERIFY(QDir().mkpath(dir));
    const coretest::LimitedRun run =
        coretest::runSelfWithFileSizeLimit({QStringLiteral("--fill-log"), dir}, 2000);
    // The child's output is shown on failure, as it is the only trace of what went wrong there.
    QVERIFY2(run.finished, run.output);
    QCOMPARE(run.exitCode, 0);
    // Counted separately from the full text below, so a second notice with other wording would be
    // found too.
    QCOMPARE(run.output.count("Cannot write"), 1);
    QVERIFY2(run.output.contains("Cannot write " + QFile::encodeName(dir + "/diag.log") +
                                 ": File too large. Logging to this file stopped."),
             run.output);

    QFile file(dir + "/diag.log");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.endsWith('\n'));
    // The text part admits no "[". A line cut off at the limit and followed by the stamp of the
    // next line would therefore not match.
    const QRegularExpression whole("^" + stamp + " - (S|Diag) - [^\\[]+ - (Diagnostic)?$");
    const QStringList lines = QString::fromUtf8(content).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines.size() > 10);
    QVERIFY(!content.contains("lost"));
    // The last three lines come from the second opening: start line, one report, stop line.
    QVERIFY(lines.at(lines.size() - 3).endsWith("Diag - Logging started now. - "));
    QVERIFY(lines.at(lines.size() - 2).contains(" - S - after the limit - Diagnostic"));
}

namespace
{

// Gives an empty array if the file cannot be opened. Callers can therefore poll a file that does
// not exist yet and simply not find their text.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a report that numberedLines can recognise: 7 gives "S - n7 - Diagnostic".
void logNumbered(MessageLogger& logger, int n)
{
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("n%1").arg(n),
                         MessageLogger::DiagnosticMessage);
}

// The sender in this line is "Message Logger", not the name given to the logger. The reason for
// the failure follows the colon.
const QString resumedLine =
    QStringLiteral(" - Message Logger - Logging resumed after a write failure: ");

// The numbers of the lines "S - n<k>" in the order they stand, and where
// the line saying that logging resumed stands among them (-1: nowhere, -2:
// more than once).
QList<int> numberedLines(const QStringList& lines, int* resumedAt)
{
    const QRegularExpression numbered(QStringLiteral(" - S - n(\\d+) - Diagnostic$"));
    QList<int> numbers;
    *resumedAt = -1;
    // The position is the count of numbered lines seen so far: n0, n1, the resumed line and n2
    // give the numbers 0, 1, 2 and the position 2.
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = numbered.match(line);
        if (m.hasMatch())
            numbers << m.captured(1).toInt();
        else if (line.contains(resumedLine))
            *resumedAt = *resumedAt == -1 ? numbers.size() : -2;
    }
    return numbers;
}

} // namespace

// The program-wide log, on a full device from the start (its file a link to
// /dev/full): it opens all the same and waits for room. Once the link is
// gone, its file is made on the next try, without a line being reported:
// the start line and every line reported meanwhile go in, in order, then
// one line saying that logging resumed, then the lines that follow.
void LoggerTest::programLogWaitsForRoom()
{
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/diag.log";
    // The first argument is the target and the second the new link, so diag.log leads to the full
    // device.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    QVERIFY(encryptLines(dir + "/MessageLogger.zel",
                         {"LOGGER_FILENAME = diag.log", "LOGGER_DIRECTORY = " + dir,
                          "LOGGER_MODE = LogAll", "LOGGER_NAME = Diag"}));
    messageLoggerConfigurationDirectory = dir;
    {
        // A logger set up from the parameter file opens although its start line cannot be written,
        // unlike the directly built one in fullDeviceStopsTheLog.
        MessageLogger program; // as it is built, without a shorter retry
        QVERIFY(program.initializeFromParameterFile());
        QVERIFY2(program.openFile(), qPrintable(program.openFailure()));
        QVERIFY(program.isFileOpen());
    }
    // Created after the first logger is gone, so that logger's messages do not count in the checks
    // for exactly one notice.
    LogCapture capture;
    MessageLogger logger;
    QVERIFY(logger.initializeFromParameterFile());
    // Tries again every 50 ms, to keep the test short.
    QVERIFY(logger.setWriteRetryInterval(50));
    QVERIFY(logger.openFile());
    for (int n = 0; n < 10; ++n)
        logNumbered(logger, n);
    QVERIFY(logger.isFileOpen());
    // Waits with the event loop running, which lets the retries happen.
    QTest::qWait(200); // several tries, all on the full device
    // Removes the link, not the device behind it. The path is then free for an ordinary file.
    QVERIFY(QFile::remove(path));
    QTRY_VERIFY2_WITH_TIMEOUT(readAll(path).contains(resumedLine.toUtf8()),
                              "the log did not resume within 20 s of its file being writable",
                              20000);
    for (int n = 10; n < 15; ++n)
        logNumbered(logger, n);
    logger.closeFile();

    const QStringList lines = fileLines(path);
    QVERIFY2(lines.value(0).endsWith(" - Diag - Logging started now. - "),
             qPrintable(lines.value(0)));
    QVERIFY2(lines.value(11).endsWith(resumedLine + "No space left on device. - "),
             qPrintable(lines.value(11)));
    QVERIFY2(lines.last().endsWith(" - Diag - Logging stopped now. - "), qPrintable(lines.last()));
    int resumedAt = 0;
    const QList<int> numbers = numberedLines(lines, &resumedAt);
    QCOMPARE(numbers, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // Ten numbered lines stand before the resumed line, exactly those reported while the device
    // was full.
    QCOMPARE(resumedAt, 10);
    QCOMPARE(lines.size(), 18);
    const QStringList told = capture.messages();
    // Ten reports and several retries failed, but the failure is told once, and so is the
    // resumption.
    QCOMPARE(told.filter("Cannot write " + path +
                         ": No space left on device. Logging to this "
                         "file stopped until it can be written again.")
                 .size(),
             1);
    QCOMPARE(told.filter("Diag - Logging to " + path + " resumed.").size(), 1);
}

// The child of roomComesBackUnderLimit, under a file-size limit: logs until
// a line fails, logs `held` more, lifts the limit, waits (reporting nothing)
// until the log has resumed, logs five more and closes. Prints how many
// numbered lines it reported.
static int waitForRoomUnderLimit(const QString& dir, int held)
{
    // Prints the reason for the parent to show and returns the child's exit code.
    const auto failed = [](const char* what) {
        std::printf("CHILD FAILED: %s\n", what);
        return 2;
    };
    MessageLogger logger(10, QStringLiteral("diag.log"), dir, 0, QStringLiteral("Diag"), 0);
    // The retry interval is what sets this child apart from fillLogUnderLimit: with it the logger
    // stays open after a failed write and keeps the lines.
    if (!logger.setWriteRetryInterval(50) || !logger.openFile())
        return failed("the log did not open");
    int n = 0;
    // The line that meets the limit is counted as well. It was reported, so it belongs to the
    // lines that wait.
    while (n < 500 && logger.writeFailure().isEmpty())
        logNumbered(logger, n++);
    if (logger.writeFailure().isEmpty())
        return failed("500 lines went in under the limit");
    if (!logger.isFileOpen())
        return failed("the log stopped instead of waiting for room");
    for (int i = 0; i < held; ++i)
        logNumbered(logger, n++);
    if (!coretest::liftFileSizeLimit())
        return failed("the limit could not be lifted");
    const QString path = dir + "/diag.log";
    // Nothing is reported during the wait, so the resumption must come from the logger's own retry
    // and not from a new line.
    if (!coretest::spinUntil([&] { return readAll(path).contains(resumedLine.toUtf8()); }, 30000))
        return failed("the log did not resume within 30 s of the limit being lifted");
    for (int i = 0; i < 5; ++i)
        logNumbered(logger, n++);
    logger.closeFile();
    // The parent looks for this mark to learn how many numbered lines to expect.
    std::printf("LINES:%d\n", n);
    return 0;
}

// A log that met a full disk while it ran (here a file-size limit) keeps the
// lines it cannot write and waits for room: once there is room again, every
// line that could be kept is in the file, in order, then one line saying
// that logging resumed (with the number of lines lost when more came than
// the backlog holds: the oldest of them), and the lines that follow. The
// stop and the resumption are each told once on standard error.
void LoggerTest::roomComesBackUnderLimit_data()
{
    QTest::addColumn<int>("held"); // lines reported while the log waits
    QTest::addColumn<bool>("overflows");
    QTest::newRow("a few lines") << 40 << false;
    // Each line takes more than 40 bytes, so this many lines come to more than twice the size of
    // the backlog and the oldest must be dropped.
    QTest::newRow("more than the backlog holds")
        << 2 * MessageLogger::writeBacklogBytes / 40 << true;
}

// Runs the child under the limit, then checks its notices and reads the numbers in the log to find
// out which lines were kept, in what order and how many were lost.
void LoggerTest::roomComesBackUnderLimit()
{
    QFETCH(int, held);
    QFETCH(bool, overflows);
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/diag.log";
    const coretest::LimitedRun run = coretest::runSelfWithFileSizeLimit(
        {QStringLiteral("--wait-for-room"), dir, QString::number(held)}, 2000);
    QVERIFY2(run.finished, run.output);
    QVERIFY2(run.exitCode == 0, run.output);
    const QRegularExpressionMatch reported =
        QRegularExpression(QStringLiteral("LINES:(\\d+)")).match(QString::fromUtf8(run.output));
    QVERIFY2(reported.hasMatch(), run.output);
    // Lines are numbered from 0, so the last one reported is total - 1.
    const int total = reported.captured(1).toInt();
    QCOMPARE(run.output.count("Diag - Cannot write " + QFile::encodeName(path) +
                              ": File too large. Logging to this file stopped until it can be "
                              "written again."),
             1);
    QCOMPARE(run.output.count("Diag - Logging to " + QFile::encodeName(path) + " resumed."), 1);

    const QByteArray content = readAll(path);
    QVERIFY(content.endsWith('\n'));
    const QStringList lines = QString::fromUtf8(content).split('\n', Qt::SkipEmptyParts);
    // As in fileSizeLimitStopsTheLog, with "Message Logger" added for the line that tells of the
    // resumption.
    const QRegularExpression whole("^" + stamp +
                                   " - (S|Diag|Message Logger) - [^\\[]+ - (Diagnostic)?$");
    for (const QString& line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    int resumedAt = 0;
    const QList<int> numbers = numberedLines(lines, &resumedAt);
    QVERIFY2(resumedAt >= 0, "the line saying that logging resumed is not there once");
    // In order, ending with the last line reported; a gap only where the
    // oldest waiting lines were dropped.
    QCOMPARE(numbers.last(), total - 1);
    // Index of the first number after the gap, or -1 while none has been found. The loop allows a
    // single gap and only forwards, so a repeated, swapped or second missing stretch fails.
    int gapAt = -1;
    for (int i = 1; i < numbers.size(); ++i) {
        if (numbers.at(i) == numbers.at(i - 1) + 1)
            continue;
        QVERIFY2(gapAt < 0 && numbers.at(i) > numbers.at(i - 1),
                 qPrintable(
                     QStringLiteral("n%1 follows n%2").arg(numbers.at(i)).arg(numbers.at(i - 1))));
        gapAt = i;
    }
    // Lines written before the limit was met are not part of the backlog and must survive an
    // overflow.
    QCOMPARE(numbers.first(), 0);
    QCOMPARE(resumedAt, numbers.size() - 5); // after every waiting line, before the five after
    const QString resumed = lines.filter(resumedLine).value(0);
    QVERIFY2(resumed.contains(": File too large."), qPrintable(resumed));
    if (overflows) {
        QVERIFY2(gapAt > 0, "no waiting line was dropped");
        // If n120 follows n50, the lines n51 to n119 are missing: 120 - 50 - 1 = 69. The resumed
        // line must name the same number.
        const int lost = numbers.at(gapAt) - numbers.at(gapAt - 1) - 1;
        QVERIFY2(resumed.endsWith(QStringLiteral("Lines lost: %1. - ").arg(lost)),
                 qPrintable(resumed));
    } else {
        // Without an overflow every reported line is present, and the resumed line says nothing of
        // lost ones.
        QCOMPARE(gapAt, -1);
        QCOMPARE(numbers.size(), total);
        QVERIFY2(!resumed.contains("Lines lost"), qPrintable(resumed));
    }
}

// Written out instead of using a QtTest macro, because the arguments must be looked at before the
// tests start.
int main(int argc, char** argv)
{
    // The children use QCoreApplication, as they show no widgets and need no display.
    if (argc == 3 && qstrcmp(argv[1], "--fill-log") == 0) {
        QCoreApplication app(argc, argv);
        return fillLogUnderLimit(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 4 && qstrcmp(argv[1], "--wait-for-room") == 0) {
        QCoreApplication app(argc, argv);
        return waitForRoomUnderLimit(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    // The tests need a full QApplication because questionBox shows real message boxes.
    QApplication app(argc, argv);
    LoggerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logger.moc"
