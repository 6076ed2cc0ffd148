// The data logger and its settings dialog: stamps in the path, Cancel, the
// logging states and their files, node file names, existing-file questions,
// rotation and the history reader.
#include "core/log/MessageLogger.h"
#include "core/log/MessageLoggerList.h"
#include "core/testutil/CoreTestUtil.h"
#include "core/testutil/FileSizeLimit.h"
#include "core/testutil/LoggerTestUtil.h"
#include "core/testutil/ModalGuard.h"
#include "measure/LoggerManager.h"
#include "measure/LoggerSettingsDialog.h"
#include "measure/testutil/MeasureTestUtil.h"
#include "network/GenericXBeeNode.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <vector>

using coretest::fileLines;
using coretest::ScriptedAnswers;
using coretest::writeFile;

using measuretest::makeNode;

namespace
{

// Serves both as the dialog's title and as the QSettings group its values are stored under, so the
// tests can read those values back directly.
const QString group = QStringLiteral("RSSI File Logger Settings");

// Counts matching lines, not occurrences: a line that holds the text twice adds one. The match is
// a plain substring, so "RSSI: -4" would also count a line with "RSSI: -41"; pass enough of the
// text to tell values apart.
int countContaining(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

} // namespace

// Stands for the link test tab: its RSSI signal and the slot that logs it.
class RssiSource : public QObject
{
    Q_OBJECT
public:
    // Not owned. makeManager() points it at each new manager, and it has to be set before open()
    // or logRSSI() runs.
    LoggerManager* manager = nullptr;
    // Returns 1 when the dialog's settings were applied, which includes switching logging off, and
    // 0 when the dialog was cancelled or a log could not be started. The tests pass true to apply
    // the stored settings, and false to go through the dialog.
    int open(bool automatic)
    {
        // The signal and slot travel as strings, so the manager can make and break the connection
        // itself. The compiler does not check them against the declarations below: after a change
        // of signature there, change these too.
        return manager->openFileLoggerSettings(this, SIGNAL(RSSIChanged(GenericXBeeNode*, int)),
                                               this, SLOT(logRSSI(GenericXBeeNode*, int)),
                                               automatic);
    }
signals:
    void RSSIChanged(GenericXBeeNode* node, int value);
public slots:
    // Runs only while the manager keeps the signal connected to it, so an emission that leaves no
    // line in a file shows that logging was off. The value -40 becomes the text "RSSI: -40", which
    // the tests search for.
    void logRSSI(GenericXBeeNode* node, int value)
    {
        manager->logData(node, node->toString(), QStringLiteral("RSSI: %1").arg(value));
    }
};

// Drives a real LoggerManager through its dialog and through RssiSource, then reads the files it
// wrote. Each test works in a fresh temporary folder that is also the working directory, so
// relative file names mean the data folder. A test calls makeManager(), stores the wanted boxes
// with configure(), applies them with source.open(true) and emits values. Error boxes are not
// shown; their texts collect in errors and details, which init() empties.
class TestDataLogger : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stamps_data();
    void stamps();
    void firstShowingAndExplanation();
    void changePathAndDefault();
    void cancelRestoresAndSaves();
    void stateTransitions();
    void failedStartKeepsOrSwitchesOff();
    void nodeFileNames_data();
    void nodeFileNames();
    void controlCharactersBecomeBlanks();
    void appendAllAnswersEveryNodeFile();
    void nodeFoundWhileSeparateLoggingOpensAtOnce();
    void rotationMakesAValidZip();
    void historyReader();
    void historyReaderBoundsLinesAndEntries();
    void logThatCannotOpenDoesNotStart_data();
    void logThatCannotOpenDoesNotStart();
    void fileSizeLimitStopsTheLogOnce_data();
    void fileSizeLimitStopsTheLogOnce();

private:
    // Mode 1 names a node's file by its address, mode 0 by its identifier and then its address.
    // With logLocalNode false, the local node gets no log of its own.
    LoggerManager& makeManager(int fileNameMode = 1, bool logLocalNode = true);
    // Valid only after makeManager(), since it goes through the current manager.
    LoggerSettingsDialog& dialog() { return *manager->dialog(); }
    void configure(bool enable, bool separate, const QString& path = QString());

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<LoggerManager> manager;
    RssiSource source;
    // Filled by the hook set in initTestCase(). Comparing the whole list checks the number of
    // boxes as well as their text.
    QStringList errors;  // the error boxes' texts
    QStringList details; // and their informative texts
};

void TestDataLogger::initTestCase()
{
    // A default-constructed QSettings finds its file by these two names, so they must be set
    // before the first one is made.
    QCoreApplication::setOrganizationName(QStringLiteral("kestrovane"));
    QCoreApplication::setApplicationName(QStringLiteral("datalogger-test"));
    // The hook takes down the texts and returns without showing the box, so a test that provokes
    // an error does not stop in a modal dialog.
    LoggerManager::errorBox = [this](QMessageBox& box) {
        errors << box.text();
        details << box.informativeText();
    };
}

void TestDataLogger::init()
{
    // Assigning the new folder destroys the previous test's one, which is removed with its files.
    // By then cleanup() has closed the logs and left that folder.
    dir = std::make_unique<QTemporaryDir>();
    // Applies to QSettings objects made from here on, so it has to come before makeManager(). Each
    // test thus starts without stored values and leaves the user's own settings alone.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir->filePath("settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->filePath("settings"));
    QDir(dir->path()).mkpath(QStringLiteral("data"));
    // The managers here get "." as their data folder, so this decides where the logs go. The
    // folder must exist first, or the change of directory fails.
    QDir::setCurrent(dir->filePath("data"));
    errors.clear();
    details.clear();
}

void TestDataLogger::cleanup()
{
    // The manager goes first, while the folder its files are in is still there and still the
    // working directory.
    manager.reset();
    QDir::setCurrent(QDir::tempPath());
}

LoggerManager& TestDataLogger::makeManager(int fileNameMode, bool logLocalNode)
{
    manager = std::make_unique<LoggerManager>(
        QStringLiteral("RSSI_logger.log"), QStringLiteral("."), 100000,
        QStringLiteral("RSSI Logger"), group, logLocalNode, fileNameMode, nullptr);
    // The source outlives each manager, so its pointer has to follow the new one.
    source.manager = manager.get();
    return *manager;
}

// What the user would leave in the dialog before pressing OK; stored so that
// the next start (which restores the settings) applies it.
void TestDataLogger::configure(bool enable, bool separate, const QString& path)
{
    dialog().enableLoggingCheckBox->setChecked(enable);
    dialog().logOnDifferentFilesCheckBox->setChecked(separate);
    // An empty path keeps the one already displayed. After a start on a.log, configure(true, true)
    // therefore makes a.log the template, and a node's file is called <address>_a.log.
    if (!path.isEmpty())
        dialog().loggingPathDisplay->setText(path);
    dialog().saveSettings();
}

void TestDataLogger::stamps_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("dateBox");
    QTest::addColumn<bool>("timeBox");
    // D/T tick (+) or untick (-) the date or time box; =text sets the path.
    // {d} and {t} stand for a date and a time stamp.
    QTest::newRow("date") << "D+"
                          << "/l/RSSI_logger{d}.log" << true << false;
    // A time stamp does not stand without a date: ticking only the time box ticks the date box
    // too, and the path gets both stamps.
    QTest::newRow("time ticks date") << "T+"
                                     << "/l/RSSI_logger{d}{t}.log" << true << true;
    QTest::newRow("untick date removes both") << "T+ D-"
                                              << "/l/RSSI_logger.log" << false << false;
    QTest::newRow("untick time keeps date") << "T+ T-"
                                            << "/l/RSSI_logger{d}.log" << true << false;
    // The tick first adds a stamp, then the whole path is replaced by one that has none. Unticking
    // must look for a real stamp; cutting the nine characters of "_" and eight digits blindly
    // would damage the name.
    QTest::newRow("edited path is not cut") << "D+ =/data/measurements.log D-"
                                            << "/data/measurements.log" << false << false;
    QTest::newRow("edited short path") << "D+ =/x/a.dat D-"
                                       << "/x/a.dat" << false << false;
    // A stamp is recognised by its form, even when it was typed in and the extension is not .log:
    // "_20200101" goes and "/d/f.csv" remains.
    QTest::newRow("stamp before other extension") << "D+ =/d/f_20200101.csv D-"
                                                  << "/d/f.csv" << false << false;
    // The box stays ticked though the text has no room for a stamp and is left as it is.
    QTest::newRow("text too short for a stamp") << "=ab D+"
                                                << "ab" << true << false;
}

void TestDataLogger::stamps()
{
    QFETCH(QString, steps);
    QFETCH(QString, expected);
    QFETCH(bool, dateBox);
    QFETCH(bool, timeBox);
    LoggerSettingsDialog d(QStringLiteral("RSSI_logger.log"), QStringLiteral("."), group, 1);
    d.loggingPathDisplay->setText(QStringLiteral("/l/RSSI_logger.log"));
    d.enableLoggingCheckBox->setChecked(true);
    // Steps are separated by single blanks, so a path in a step must not contain one.
    for (const QString& step : steps.split(' ')) {
        if (step.startsWith('='))
            d.loggingPathDisplay->setText(step.mid(1));
        else
            (step[0] == 'D' ? d.appendDateCheckBox : d.appendTimeCheckBox)
                ->setChecked(step[1] == '+');
    }
    // Escaping turns {d} into \{d\}, which is why the replacements look for the escaped form.
    // "/l/RSSI_logger{d}.log" ends up matching "/l/RSSI_logger_20260315.log", whatever day the
    // test runs on.
    QString pattern = QRegularExpression::escape(expected);
    pattern.replace(QStringLiteral("\\{d\\}"), QStringLiteral("_\\d{8}"));
    pattern.replace(QStringLiteral("\\{t\\}"), QStringLiteral("_\\d{6}"));
    const QString path = d.loggingPathDisplay->text();
    // Anchored at both ends, so a stamp added twice or left behind fails the match.
    QVERIFY2(QRegularExpression("^" + pattern + "$").match(path).hasMatch(), qPrintable(path));
    QCOMPARE(d.appendDateCheckBox->isChecked(), dateBox);
    QCOMPARE(d.appendTimeCheckBox->isChecked(), timeBox);
}

void TestDataLogger::firstShowingAndExplanation()
{
    makeManager();
    QCOMPARE(dialog().loggingPathDisplay->text(),
             QDir::current().absolutePath() + QStringLiteral("/RSSI_logger.log"));
    QCOMPARE(dialog().windowTitle(), group);
    for (QWidget* w : {(QWidget*)dialog().loggingPathDisplay, (QWidget*)dialog().appendDateCheckBox,
                       (QWidget*)dialog().changePathPushButton})
        QVERIFY(!w->isEnabled());
    QVERIFY(dialog().enableLoggingCheckBox->isEnabled());

    dialog().enableLoggingCheckBox->setChecked(true);
    QVERIFY(dialog().loggingPathDisplay->isEnabled());
    // A check box reacts to a click only on its indicator and label. The default click position,
    // the middle of the widget, can miss both when the box is stretched, so this one lands near
    // the left edge.
    QTest::mouseClick(dialog().logOnDifferentFilesCheckBox, Qt::LeftButton, {},
                      QPoint(5, dialog().logOnDifferentFilesCheckBox->height() / 2));
    QVERIFY(dialog().logOnDifferentFilesCheckBox->isChecked());
    // The dialog is not shown in this test, so isVisible() would be false for every child.
    // isHidden() tells whether the label itself was hidden.
    QVERIFY(!dialog().explicativeLabel->isHidden());
    dialog().loggingPathDisplay->setText(QStringLiteral("/srv/logs/field.log"));
    QCOMPARE(dialog().explicativeLabel->text(),
             QStringLiteral("A log file will be created for each node in the network\n"
                            "Containing folder: /srv/logs\n"
                            "Filename template: <64 bit address>_field.log\n"));
    dialog().enableLoggingCheckBox->setChecked(false);
    QVERIFY(dialog().explicativeLabel->isHidden());
}

void TestDataLogger::changePathAndDefault()
{
    makeManager();
    QString offered;
    // Stands in for the file dialog. It returns what offered holds at the moment of the click, so
    // the test changes the next answer by assigning to offered.
    LoggerSettingsDialog::fileChooser = [&](QWidget*) { return offered; };
    dialog().enableLoggingCheckBox->setChecked(true);
    dialog().appendTimeCheckBox->setChecked(true);
    offered = QStringLiteral("/srv/x/run.LOG");
    dialog().changePathPushButton->click();
    // The check for the extension is case-sensitive: ".LOG" does not count, and ".log" is added
    // after it.
    QCOMPARE(dialog().loggingPathDisplay->text(), QStringLiteral("/srv/x/run.LOG.log"));
    // The chosen path carries no stamps, so both boxes must be unticked to agree with it.
    QVERIFY(!dialog().appendDateCheckBox->isChecked());
    QVERIFY(!dialog().appendTimeCheckBox->isChecked());
    offered.clear(); // nothing chosen: nothing changes
    dialog().changePathPushButton->click();
    QCOMPARE(dialog().loggingPathDisplay->text(), QStringLiteral("/srv/x/run.LOG.log"));
    dialog().appendDateCheckBox->setChecked(true);
    dialog().useDefaultPushButton->click();
    QCOMPARE(dialog().loggingPathDisplay->text(),
             QDir::current().absoluteFilePath("RSSI_logger.log"));
    QVERIFY(!dialog().appendDateCheckBox->isChecked());
    // The hook is static and refers to a local variable of this test, so it must not stay set
    // after the return.
    LoggerSettingsDialog::fileChooser = nullptr;
}

void TestDataLogger::cancelRestoresAndSaves()
{
    makeManager();
    configure(true, false, dir->filePath("a.log"));
    // Queued before open(), which blocks in the dialog. The dialog's own event loop runs it,
    // changes the boxes and the path, and then cancels.
    QTimer::singleShot(0, this, [this] {
        dialog().appendTimeCheckBox->setChecked(true);
        dialog().logOnDifferentFilesCheckBox->setChecked(true);
        dialog().loggingPathDisplay->setText(dir->filePath("b.log"));
        dialog().enableLoggingCheckBox->setChecked(false);
        dialog().reject();
    });
    // Ends the wait if the dialog stays open after reject(), so that the test fails instead of
    // hanging.
    coretest::ModalGuard guard;
    QCOMPARE(source.open(false), 0);
    QVERIFY2(!guard.fired(), "the dialog did not take its Cancel");
    QCOMPARE(dialog().loggingPathDisplay->text(), dir->filePath("a.log"));
    QVERIFY(dialog().enableLoggingCheckBox->isChecked());
    // Only the time box was ticked above, but that ticks the date box too, so Cancel has to undo
    // both.
    QVERIFY(!dialog().appendDateCheckBox->isChecked());
    QVERIFY(!dialog().logOnDifferentFilesCheckBox->isChecked());
    // Cancel must also restore what is stored; otherwise the next start would bring back the edits
    // that were given up.
    QSettings settings;
    settings.beginGroup(group);
    QCOMPARE(settings.value("filename").toString(), dir->filePath("a.log"));
    QCOMPARE(settings.value("enableLoggingState").toBool(), true);
    QCOMPARE(settings.value("appendTimeState").toBool(), false);
    QCOMPARE(settings.value("logOnSeparateFilesState").toBool(), false);
    // configure() only stored the settings. With the dialog cancelled, nothing has been applied
    // yet.
    QCOMPARE(manager->appliedLogging(), LoggerManager::Logging::Off);
}

void TestDataLogger::stateTransitions()
{
    makeManager();
    auto node = makeNode(0x0013A20040A1B2C3ull, "N1");
    manager->addNode(node.get());
    const QString single = QDir::current().absoluteFilePath("RSSI_logger.log");
    const QString perNode = QDir::current().absoluteFilePath("0013a20040a1b2c3_RSSI_logger.log");

    // The boxes to set, then the state and open files expected once they are applied.
    struct Row {
        bool enable, separate;
        LoggerManager::Logging state;
        bool singleOpen, nodeOpen;
    };
    // The rows run in order on one manager, so each is a transition from the row above it.
    // Reordering them changes the counts of start and stop lines and of questions checked below.
    const Row rows[] = {
        {true, false, LoggerManager::Logging::Single, true, false},
        {true, false, LoggerManager::Logging::Single, true, false}, // Play again
        {true, true, LoggerManager::Logging::PerNode, false, true},
        {true, false, LoggerManager::Logging::Single, true, false},
        {false, false, LoggerManager::Logging::Off, false, false},
        {true, true, LoggerManager::Logging::PerNode, false, true},
        {false, false, LoggerManager::Logging::Off, false, false}, // box changed since: both close
    };
    ScriptedAnswers answers;
    answers.fallback = MessageLoggerMessageBox::Append;
    // Decremented before each emission, so the row can be read from the value: the first row logs
    // -41 and the seventh -47.
    int value = -40;
    for (const Row& row : rows) {
        configure(row.enable, row.separate);
        QCOMPARE(source.open(true), 1);
        QCOMPARE(manager->appliedLogging(), row.state);
        QCOMPARE(manager->single()->isFileOpen(), row.singleOpen);
        // The node's logger exists in every state, even when logging is off; only its file opens
        // and closes.
        QCOMPARE(manager->perNode()->loggers.value(node->nodeKey)->isFileOpen(), row.nodeOpen);
        emit source.RSSIChanged(node.get(), --value);
    }
    QVERIFY(errors.isEmpty());
    // Each value went exactly once into the file that was open for it.
    const QStringList s = fileLines(single), n = fileLines(perNode);
    QCOMPARE(countContaining(s, "RSSI: -41"), 1);
    // This value comes from the repeated Play. A second connection made there would write the line
    // twice.
    QCOMPARE(countContaining(s, "RSSI: -42"), 1);
    QCOMPARE(countContaining(n, "RSSI: -43"), 1);
    QCOMPARE(countContaining(s, "RSSI: -44"), 1);
    QCOMPARE(countContaining(s + n, "RSSI: -45"), 0);
    QCOMPARE(countContaining(n, "RSSI: -46"), 1);
    QCOMPARE(countContaining(s + n, "RSSI: -47"), 0);
    // Rows one and four open the single file; the repeated Play in row two adds no start line.
    // Rows three and five close it. The node file closes in rows four and seven.
    QCOMPARE(countContaining(s, "Logging started now."), 2);
    QCOMPARE(countContaining(s, "Logging stopped now."), 2);
    QCOMPARE(countContaining(n, "Logging stopped now."), 2);

    // Asked when the single file and the node file were opened again.
    QCOMPARE(answers.asked.size(), 2);

    // clear() closes the files; values that arrive then go nowhere, quietly.
    configure(true, false);
    QCOMPARE(source.open(true), 1);
    manager->clear();
    emit source.RSSIChanged(node.get(), -60);
    QCOMPARE(countContaining(fileLines(single), "RSSI: -60"), 0);
    QVERIFY(errors.isEmpty());
}

void TestDataLogger::failedStartKeepsOrSwitchesOff()
{
    makeManager();
    auto node = makeNode(0x0013A20040A1B2C3ull, "N1");
    manager->addNode(node.get());
    const QString a = dir->filePath("data/a.log");
    configure(true, false, a);
    QCOMPARE(source.open(true), 1);

    // A switch to per-node files whose question is cancelled: the single
    // file stays open and connected.
    writeFile(dir->filePath("data/0013a20040a1b2c3_RSSI_logger.log"), "old\n");
    writeFile(dir->filePath("data/0013a20040a1b2c3_a.log"), "old\n");
    // Given no answers and no fallback, it cancels each question, which is what the failed starts
    // below rely on.
    ScriptedAnswers answers;
    configure(true, true);
    QCOMPARE(source.open(true), 0);
    QCOMPARE(errors, QStringList{"Unable to Open Datalogger File"});
    QCOMPARE(manager->appliedLogging(), LoggerManager::Logging::Single);
    QVERIFY(manager->single()->isFileOpen());
    emit source.RSSIChanged(node.get(), -50);
    QCOMPARE(countContaining(fileLines(a), "RSSI: -50"), 1);

    // A new single file that exists, question cancelled: the old file was
    // already closed, so logging is off, and the box says so.
    errors.clear();
    const QString b = dir->filePath("data/b.log");
    writeFile(b, "old\n");
    configure(true, false, b);
    QCOMPARE(source.open(true), 0);
    QCOMPARE(errors.size(), 1);
    // The text differs from the other failures because here one single file replaces another:
    // a.log is closed before b.log is asked about, so there is nothing to fall back to.
    QVERIFY(errors.at(0).contains("switched off"));
    QCOMPARE(manager->appliedLogging(), LoggerManager::Logging::Off);
    emit source.RSSIChanged(node.get(), -51);
    QCOMPARE(countContaining(fileLines(a) + fileLines(b), "RSSI: -51"), 0);

    // From per-node files back to one file whose question is cancelled: the
    // per-node files stay open and connected.
    errors.clear();
    // The path is still b.log, so the node file is 0013a20040a1b2c3_b.log. It does not exist yet,
    // so no question comes up and the start succeeds.
    configure(true, true);
    QCOMPARE(source.open(true), 1);
    QCOMPARE(manager->appliedLogging(), LoggerManager::Logging::PerNode);
    configure(true, false, b);
    QCOMPARE(source.open(true), 0);
    QCOMPARE(errors, QStringList{"Unable to Open Datalogger File"});
    QCOMPARE(manager->appliedLogging(), LoggerManager::Logging::PerNode);
    QVERIFY(manager->perNode()->loggers.value(node->nodeKey)->isFileOpen());
    emit source.RSSIChanged(node.get(), -52);
    QCOMPARE(countContaining(fileLines(dir->filePath("data/0013a20040a1b2c3_b.log")), "RSSI: -52"),
             1);
}

void TestDataLogger::nodeFileNames_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ni");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address") << 1 << "Lab"
                             << "0013a20040a1b2c3_RSSI_logger.log";
    QTest::newRow("identifier and address") << 0 << "Lab"
                                            << "Lab_0013a20040a1b2c3_RSSI_logger.log";
    // Slashes become underscores while the dots stay: "../../etc/x" turns into ".._.._etc_x", one
    // plain file name that cannot leave the data folder.
    QTest::newRow("identifier with a path") << 0 << "../../etc/x"
                                            << ".._.._etc_x_0013a20040a1b2c3_RSSI_logger.log";
}

void TestDataLogger::nodeFileNames()
{
    QFETCH(int, mode);
    QFETCH(QString, ni);
    QFETCH(QString, expected);
    makeManager(mode);
    auto node = makeNode(0x0013A20040A1B2C3ull, ni);
    // With equal identifiers only the address keeps the two files apart, so it must be part of the
    // name in both modes.
    auto twin = makeNode(0x0013A20040A1B2C4ull, ni); // same identifier, other module
    manager->addNode(node.get());
    manager->addNode(twin.get());
    configure(true, true);
    QCOMPARE(source.open(true), 1);
    QCOMPARE(manager->perNode()->loggers.value(node->nodeKey)->logFilePath(),
             QDir::current().absoluteFilePath(expected));
    QVERIFY(manager->perNode()->loggers.value(twin->nodeKey)->logFilePath() !=
            manager->perNode()->loggers.value(node->nodeKey)->logFilePath());
    QVERIFY(QFileInfo::exists(expected));
}

void TestDataLogger::controlCharactersBecomeBlanks()
{
    makeManager();
    // Written as it stands, the line feed would split the record, and its second half would look
    // like a record with a date of its own.
    auto node = makeNode(0x0013A20040A1B2C3ull, "a\n[01.01.20 - 00:00:00] - forged");
    manager->addNode(node.get());
    configure(true, false);
    QCOMPARE(source.open(true), 1);
    emit source.RSSIChanged(node.get(), -40);
    const QStringList lines = fileLines(QDir::current().absoluteFilePath("RSSI_logger.log"));
    QCOMPARE(lines.size(), 2); // start line and one data line
    QVERIFY(lines.at(1).contains("NI: a [01.01.20"));
}

void TestDataLogger::appendAllAnswersEveryNodeFile()
{
    makeManager();
    std::vector<std::unique_ptr<GenericXBeeNode>> nodes;
    // The digit goes into the file name in decimal while the address is written in hexadecimal.
    // The two agree only up to 9.
    for (quint64 a : {0x1ull, 0x2ull, 0x3ull}) {
        nodes.push_back(makeNode(0x0013A20040000000ull + a, "N"));
        manager->addNode(nodes.back().get());
        writeFile(QStringLiteral("0013a2004000000%1_RSSI_logger.log").arg(a), "kept\n");
    }
    ScriptedAnswers answers;
    // One answer for three existing files. Were the choice not remembered, a second question would
    // be asked, and the count of one below would fail.
    answers.answers = {MessageLoggerMessageBox::AppendAll};
    configure(true, true);
    QCOMPARE(source.open(true), 1);
    QCOMPARE(answers.asked.size(), 1);
    for (quint64 a : {0x1ull, 0x2ull, 0x3ull})
        QCOMPARE(fileLines(QStringLiteral("0013a2004000000%1_RSSI_logger.log").arg(a)).value(0),
                 QStringLiteral("kept"));
}

void TestDataLogger::nodeFoundWhileSeparateLoggingOpensAtOnce()
{
    makeManager(1, false);
    auto local = makeNode(0x0013A20040000009ull, "local");
    // Must be set before addNode(), which decides there whether the node gets a log.
    local->setImLocal(true);
    manager->addNode(local.get());
    QVERIFY(manager->perNode()->loggers.isEmpty()); // no log for the local node here
    configure(true, true);
    QCOMPARE(source.open(true), 1);
    // Added after the start and with no further open(): addNode() itself has to open the file,
    // because per-node logging is the applied state.
    auto late = makeNode(0x0013A2004000000Aull, "late");
    manager->addNode(late.get());
    QVERIFY(manager->perNode()->loggers.value(late->nodeKey)->isFileOpen());
    // Boxes edited but not applied do not change where lines go.
    dialog().logOnDifferentFilesCheckBox->setChecked(false);
    emit source.RSSIChanged(late.get(), -33);
    QCOMPARE(countContaining(fileLines("0013a2004000000a_RSSI_logger.log"), "RSSI: -33"), 1);
}

void TestDataLogger::rotationMakesAValidZip()
{
    makeManager();
    auto node = makeNode(0x0013A20040A1B2C3ull, "N1");
    configure(true, false);
    QCOMPARE(source.open(true), 1);
    for (int i = 0; i < 50; ++i)
        emit source.RSSIChanged(node.get(), -40 - i % 50);
    manager->single()->backupNow();
    const QStringList zips = QDir::current().entryList({"*.zip"});
    QCOMPARE(zips.size(), 1);
    QProcess unzip;
    // The archive is checked by another program, not by the library used elsewhere in these tests.
    // It needs the unzip command on the path; -t reads each entry and compares its checksum.
    unzip.start("unzip", {"-t", zips.at(0)});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
}

void TestDataLogger::historyReader()
{
    makeManager();
    // Between 10:00 and 12:00 only the two RSSI lines of 10:15:01 count. The logger's own start
    // and stop lines, the line without a second delimiter, the impossible date and the 23:00 line
    // must all be left out.
    const QByteArray lines = "[15.03.26 - 10:15:00] - RSSI Logger - Logging started now. - \n"
                             "[15.03.26 - 10:15:01] - 64-bit address: 0013a20040a1b2c3 - NI: A - "
                             "DD: 00030000 - RSSI: -40 - \n"
                             "[15.03.26 - 10:15:01] - 64-bit address: 0013a20040a1b2c3 - NI: A - "
                             "DD: 00030000 - RSSI: -41 - \n"
                             "[15.03.26 - 10:15:02] - no second delimiter\n"
                             "[99.99.26 - 10:15:03] - bad date - RSSI: -1 - \n"
                             "[15.03.26 - 23:00:00] - late sender - RSSI: -2 - \n"
                             "[15.03.26 - 10:15:04] - RSSI Logger - Logging stopped now. - \n";
    writeFile("RSSI_logger.log", lines);
    // Well formed and inside the window, but its name is not that of the log, so its sender must
    // not appear.
    writeFile("elsewhere.log", "[15.03.26 - 10:15:05] - foreign - RSSI: -3 - \n");
    writeFile("backup.txt", "[15.03.26 - 10:16:00] - zipped - RSSI: -4 - \n");
    writeFile("second.txt", "x\n");
    QProcess zip;
    // The entry is called backup.txt, not like the log: the reader must go by the archive's name.
    // This needs the zip command on the path.
    zip.start("zip", {"-q", "RSSI_logger-001.log.zip", "backup.txt"});
    QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
    zip.start("zip", {"-q", "RSSI_logger-002.log.zip", "backup.txt", "second.txt"});
    QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);

    LoggerManager::History history;
    // Reversed bounds are swapped.
    QVERIFY(manager->loadHistory(history, QDateTime(QDate(2026, 3, 15), QTime(12, 0)),
                                 QDateTime(QDate(2026, 3, 15), QTime(10, 0))));
    // The sender itself contains " - ", so the reader cannot simply cut at the first delimiter
    // after the stamp. Everything before the RSSI part belongs to the sender.
    const QString sender = "64-bit address: 0013a20040a1b2c3 - NI: A - DD: 00030000";
    QCOMPARE(history.keys(), (QStringList{sender, "zipped"}));
    QCOMPARE(history[sender].size(), 2); // same second, both kept
    QCOMPARE(history[sender].values(QDateTime(QDate(2026, 3, 15), QTime(10, 15, 1))).size(), 2);
    QCOMPARE(history["zipped"].first(), QStringLiteral("RSSI: -4 - "));

    // The size cap: a stream is read no further than its budget.
    LoggerManager::History capped;
    QTextStream stream(lines);
    // With a budget of 100 the first line takes 62 characters, so the second, of 95, is still read
    // and brings the total to 157. That is past the budget, so the third line, with -41, is left.
    const qint64 read = manager->parseLogStream(capped, stream, QDate(2026, 1, 1).startOfDay(),
                                                QDate(2027, 1, 1).startOfDay(), 100);
    QVERIFY(read >= 100 && read < 200);
    QCOMPARE(capped[sender].size(), 1);
}

// The history reader's bounds: a line far longer than a data line is
// skipped (the next one is read), and an archive whose entry unpacks to more
// than the budget is skipped without reading it, so the files after it are
// still read.
void TestDataLogger::historyReaderBoundsLinesAndEntries()
{
    makeManager();
    {
        QuaZip zip(QStringLiteral("RSSI_logger-001.log.zip"));
        QVERIFY(zip.open(QuaZip::mdCreate));
        QuaZipFile entry(&zip);
        QVERIFY(entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("RSSI_logger.log"))));
        // Repeated bytes compress to very little, so the archive stays small on disk although its
        // entry unpacks to more than the budget.
        const QByteArray chunk(1024 * 1024, 'y'); // no line feed anywhere
        // The loop still writes when n equals the cap, so the entry ends one chunk above it, at
        // the size the log message below must name.
        for (qint64 n = 0; n <= LoggerManager::historyByteCap; n += chunk.size())
            QCOMPARE(entry.write(chunk), qint64(chunk.size()));
        // The entry is finished before the archive, whose closing writes the directory of entries.
        // Only then does the error code cover the whole file.
        entry.close();
        zip.close();
        QCOMPARE(zip.getZipError(), 0);
    }
    // The long line must be skipped up to its line feed. If reading resumed in the middle of it,
    // the rest would be taken for further lines.
    writeFile("RSSI_logger.log", "[15.03.26 - 10:15:00] - long - " +
                                     QByteArray(LoggerManager::historyLineCap * 3, 'x') +
                                     " - \n[15.03.26 - 10:15:01] - node - RSSI: -40 - \n");
    // The archive is the older file, read first.
    QFile archive(QStringLiteral("RSSI_logger-001.log.zip"));
    QVERIFY(archive.open(QIODevice::ReadWrite));
    // The file has to be open for its time to be set. Ten minutes are plenty to make it older than
    // the log just written, whatever the resolution of the file system's times.
    QVERIFY(archive.setFileTime(QDateTime::currentDateTime().addSecs(-600),
                                QFileDevice::FileModificationTime));
    archive.close();

    coretest::LogCapture capture;
    LoggerManager::History history;
    QVERIFY(manager->loadHistory(history, QDate(2026, 1, 1).startOfDay(),
                                 QDate(2027, 1, 1).startOfDay()));
    QCOMPARE(history.keys(), QStringList{"node"});
    QCOMPARE(history["node"].first(), QStringLiteral("RSSI: -40 - "));
    const QString messages = capture.messages().join('\n');
    QVERIFY2(messages.contains(QStringLiteral("Line longer than %1 characters. Skipping line.")
                                   .arg(LoggerManager::historyLineCap)),
             qPrintable(messages));
    QVERIFY(messages.contains(QStringLiteral("Zip file entry of %1 bytes exceeds")
                                  .arg(LoggerManager::historyByteCap + 1024 * 1024)));
}

// A data file that cannot be opened, or that opens on a full device and
// cannot take its start line: logging does not start, nothing is connected,
// and the box names the file and the system's reason, for the single file,
// the per-node files, and the file of a node found while per-node logging
// runs.
void TestDataLogger::logThatCannotOpenDoesNotStart_data()
{
    QTest::addColumn<QString>("kind");
    // full: the file is a full device (it opens, its first line fails);
    // directory: a folder stands where the file should be; folder: a plain
    // file stands where its folder should be. All three hold for root.
    QTest::addColumn<QString>("cause");
    QTest::newRow("one file, full device") << "single"
                                           << "full";
    QTest::newRow("one file per node, full device") << "per-node"
                                                    << "full";
    QTest::newRow("node found later, full device") << "found"
                                                   << "full";
    QTest::newRow("one file, a folder in its place") << "single"
                                                     << "directory";
    QTest::newRow("one file per node, a folder in its place") << "per-node"
                                                              << "directory";
    QTest::newRow("node found later, a folder in its place") << "found"
                                                             << "directory";
    QTest::newRow("one file, its folder cannot be made") << "single"
                                                         << "folder";
    // There is no "found" row for this cause: the folder is shared by all node files, so the start
    // for the first node would already fail.
    QTest::newRow("one file per node, its folder cannot be made") << "per-node"
                                                                  << "folder";
}

void TestDataLogger::logThatCannotOpenDoesNotStart()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    makeManager();
    auto node = makeNode(0x0013A20040A1B2C3ull, "N1");
    auto late = makeNode(0x0013A20040A1B2C4ull, "N2");
    manager->addNode(node.get());
    ScriptedAnswers answers;
    answers.fallback = MessageLoggerMessageBox::Append; // the device or folder "exists"
    const QDir data = QDir::current();
    QString folder = data.absolutePath();
    QString path; // what the dialog names, for a start on one file
    QString reason;
    if (cause == "folder") {
        writeFile(data.absoluteFilePath("plain"), "a file, not a folder");
        folder = data.absoluteFilePath("plain/sub");
        path = folder + "/RSSI_logger.log";
        reason = "Cannot create the folder " + folder;
    }
    // The file the error box must name. For "found" it carries the address of the late node,
    // ending in c4, because the first node's file opens without trouble.
    QString file = kind == "single"  ? folder + "/RSSI_logger.log"
                   : kind == "found" ? folder + "/0013a20040a1b2c4_RSSI_logger.log"
                                     : folder + "/0013a20040a1b2c3_RSSI_logger.log";
    if (cause == "full") {
        reason = "No space left on device";
        if (kind == "single")
            file = path = QStringLiteral("/dev/full");
        else // the node's file is the device, through a link in the data folder
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), file));
    } else if (cause == "directory") {
        // The system's own wording, as is "No space left on device" above, so the test expects
        // English messages.
        reason = "Is a directory";
        QVERIFY(QDir().mkpath(file));
        path = file;
    }
    if (kind == "single") {
        configure(true, false, path);
        QCOMPARE(source.open(true), 0);
        QVERIFY(!manager->single()->isFileOpen());
    } else {
        // For the other causes the path stays at its default. Passing a node's file here would
        // make it the template, and the address would be put in front a second time.
        configure(true, true, cause == "folder" ? path : QString());
        if (kind == "found") {
            // Only the late node's file is blocked, so logging starts, and it must stay in the
            // per-node state after that one file fails.
            QCOMPARE(source.open(true), 1);
            manager->addNode(late.get());
            QCOMPARE(manager->appliedLogging(), LoggerManager::Logging::PerNode);
            QVERIFY(!manager->perNode()->loggers.value(late->nodeKey)->isFileOpen());
        } else {
            QCOMPARE(source.open(true), 0);
            QVERIFY(!manager->perNode()->loggers.value(node->nodeKey)->isFileOpen());
        }
    }
    if (kind != "found")
        QCOMPARE(manager->appliedLogging(), LoggerManager::Logging::Off);
    QCOMPARE(errors, QStringList{"Unable to Open Datalogger File"});
    // One entry only: the file on the first line and the reason on the second.
    QCOMPARE(details, QStringList{file + "\n" + reason});
}

// The child of fileSizeLimitStopsTheLogOnce, under a file-size limit: logging
// to one file, or to one file per node for two nodes, runs into the limit,
// values keep coming, then the limit is lifted and Play starts logging again.
static int logUnderLimit(const QString& path, bool perNode)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path + "/settings");
    QDir::setCurrent(path);
    QCoreApplication::setOrganizationName(QStringLiteral("kestrovane"));
    QCoreApplication::setApplicationName(QStringLiteral("datalogger-child"));
    // The parent reads the boxes from this process's output. Line feeds become bars so that each
    // box stays on one line, and the flush gets it out even if the process ends early.
    LoggerManager::errorBox = [](QMessageBox& box) {
        std::printf("BOX:%s\n", qPrintable(box.text().replace('\n', '|')));
        std::fflush(stdout);
    };
    LoggerManager manager(QStringLiteral("RSSI_logger.log"), QStringLiteral("."), 0,
                          QStringLiteral("RSSI Logger"), group, true, 1, nullptr);
    RssiSource source;
    source.manager = &manager;
    std::vector<std::unique_ptr<GenericXBeeNode>> nodes;
    nodes.push_back(makeNode(0x0013A20040A1B2C3ull, "N1"));
    if (perNode)
        nodes.push_back(makeNode(0x0013A20040A1B2C4ull, "N2"));
    for (auto& node : nodes)
        manager.addNode(node.get());
    manager.dialog()->enableLoggingCheckBox->setChecked(true);
    manager.dialog()->logOnDifferentFilesCheckBox->setChecked(perNode);
    manager.dialog()->saveSettings();
    // Each failure has its own exit code, so the parent's comparison with 0 tells which step went
    // wrong.
    if (source.open(true) != 1)
        return 2;
    // With one file per node, logging counts as running while any file is open, so the check below
    // passes only when all of them have stopped.
    const auto logging = [&] {
        if (!perNode)
            return manager.single()->isFileOpen();
        for (MessageLogger* logger : qAsConst(manager.perNode()->loggers))
            if (logger->isFileOpen())
                return true;
        return false;
    };
    // Even without the sender a line has 37 characters, so 300 of them come to more than 11000,
    // far past the 3000 the parent sets.
    for (int i = 0; i < 300; ++i)
        for (auto& node : nodes)
            emit source.RSSIChanged(node.get(), -40 - i % 50);
    QCoreApplication::processEvents(); // the reports are queued
    if (logging())
        return 3; // the limit was never met
    // -1 lies outside the range -40 to -89 sent before, so the parent can tell that nothing was
    // written after the stop.
    for (int i = 0; i < 100; ++i)
        for (auto& node : nodes)
            emit source.RSSIChanged(node.get(), -1);
    // A second report caused by these values would be delivered here and raise the parent's count
    // of boxes above one.
    QCoreApplication::processEvents();
    ScriptedAnswers answers;
    answers.fallback = MessageLoggerMessageBox::Append;
    // The limit has to go first, since the files are already full and could not take a new start
    // line. They exist by now, hence the scripted Append.
    if (!coretest::liftFileSizeLimit() || source.open(true) != 1)
        return 4;
    // Marks the lines of the new start. Returning then destroys the manager, which closes the
    // files after this value.
    for (auto& node : nodes)
        emit source.RSSIChanged(node.get(), -99);
    return 0;
}

// At a file-size limit each data file stops at its last whole line, the user
// gets one box with the system's reason (one in all, though with one file
// per node every file meets the limit), the program goes on, and Play
// starts logging again once there is room.
void TestDataLogger::fileSizeLimitStopsTheLogOnce_data()
{
    QTest::addColumn<bool>("perNode");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("one file") << false << QStringList{"RSSI_logger.log"};
    QTest::newRow("one file per node")
        << true
        << QStringList{"0013a20040a1b2c3_RSSI_logger.log", "0013a20040a1b2c4_RSSI_logger.log"};
}

void TestDataLogger::fileSizeLimitStopsTheLogOnce()
{
    QFETCH(bool, perNode);
    QFETCH(QStringList, files);
    const QString path = dir->filePath(perNode ? "limited-per-node" : "limited");
    QVERIFY(QDir().mkpath(path));
    QStringList arguments{QStringLiteral("--log-under-limit"), path};
    if (perNode)
        arguments << QStringLiteral("per-node");
    // Runs this same executable again; main() sees the first argument and goes to logUnderLimit()
    // instead of the tests. The limit holds for the child, not for this process.
    const coretest::LimitedRun run = coretest::runSelfWithFileSizeLimit(arguments, 3000);
    QVERIFY2(run.finished, run.output);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output.count("BOX:"), 1);
    // The first node's value is sent first in each round and the lines of both nodes are equally
    // long, so its file is the first to meet the limit and the one the box names.
    QVERIFY2(run.output.contains("BOX:Unable to Write Datalogger File|" +
                                 QFile::encodeName(path + "/" + files.first()) +
                                 "|File too large|"),
             run.output);

    for (const QString& name : files) {
        QFile file(path + "/" + name);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        const QByteArray content = file.readAll();
        QVERIFY(content.endsWith('\n'));
        // No second "[" is allowed within a line. A record cut off at the limit and continued by
        // the next start line would contain one and fail here.
        const QRegularExpression whole(R"(^\[\d\d\.\d\d\.\d\d - \d\d:\d\d:\d\d\] - [^\[]+ - $)");
        const QStringList lines = QString::fromUtf8(content).split('\n', Qt::SkipEmptyParts);
        for (const QString& line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(countContaining(lines, "RSSI: -1 "), 0);
        // Shows that real logging came before the limit, and keeps the indexes counted from the
        // end valid.
        QVERIFY(lines.size() > 10);
        // Counted from the end: the start line of the second Play, then the -99, then the line
        // written as the manager closes.
        QVERIFY(lines.at(lines.size() - 3).contains("RSSI Logger - Logging started now."));
        QVERIFY(lines.at(lines.size() - 2).contains("RSSI: -99 - "));
    }
}

// Written out instead of QTEST_MAIN because the executable has two roles. The child's arguments
// must be caught before QTest, which would reject them.
int main(int argc, char** argv)
{
    // A fourth argument selects one file per node; its mere presence counts, not its text.
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "--log-under-limit") == 0) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return logUnderLimit(QString::fromLocal8Bit(argv[2]), argc == 4);
    }
    QApplication app(argc, argv);
    TestDataLogger test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_datalogger.moc"
