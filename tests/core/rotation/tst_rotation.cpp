#include "core/log/MessageLogger.h"
#include "core/testutil/FileSizeLimit.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <sys/stat.h>

namespace
{

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The independent check of an archive: unzip -t accepts it, and it holds
// exactly the one entry expected; returns that entry's bytes.
QByteArray checkedEntry(const QString& archive, const QString& entryName)
{
    QProcess test;
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    if (!test.waitForFinished(30000) || test.exitCode() != 0) {
        qWarning() << "unzip -t failed:" << archive << test.readAll();
        return QByteArray("<invalid archive>");
    }
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    if (!list.waitForFinished(30000)) {
        qWarning() << "unzip -Z1 did not finish:" << archive;
        return QByteArray("<unzip did not finish>");
    }
    const QByteArray names = list.readAllStandardOutput().trimmed();
    if (names != entryName.toUtf8()) {
        qWarning() << "entries of" << archive << ":" << names;
        return QByteArray("<wrong entries>");
    }
    QProcess extract;
    extract.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entryName});
    if (!extract.waitForFinished(30000)) {
        qWarning() << "unzip -p did not finish:" << archive;
        return QByteArray("<unzip did not finish>");
    }
    return extract.readAllStandardOutput();
}

int lineCount(const QByteArray& text)
{
    return text.count('\n');
}

ino_t inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

bool setModified(const QString& path, const QDateTime& time)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.setFileTime(time, QFileDevice::FileModificationTime);
}

// Bytes that deflate cannot shrink: the archive is larger than the log.
QByteArray noise(int size)
{
    QByteArray bytes;
    quint32 x = 7;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes.append(static_cast<char>(x >> 24));
    }
    return bytes;
}

// The child side of archiveCloseFailureKeepsCopy: rotates the log of dir
// once (run under a file-size limit) and closes it.
int rotateOnce(const QString& dir)
{
    MessageLogger logger(10, QStringLiteral("diag.log"), dir, 0, QStringLiteral("D"), 0);
    if (!logger.openFile())
        return 2;
    logger.backupNow();
    logger.closeFile();
    return 0;
}

} // namespace

class RotationTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void rotationMakesCheckedArchive();
    void sizeTriggersRotation();
    void noRotationWithoutLimit();
    void backupNames_data();
    void backupNames();
    void fullRingKeepsTheNewestLines();
    void failedCopyKeepsContent();
    void failedArchiveKeepsCopy();
    void concurrentWritersLoseNothing();
    void closeDoesNotWaitForPeriod();
    void closeDuringRotation();
    void oneRotationPerPeriod();
    void archiveCloseFailureKeepsCopy();
    void failedReopenStopsTheLogAndSaysSo();

private:
    QTemporaryDir tmp;
    QString dir;
};

void RotationTest::initTestCase()
{
    QVERIFY(tmp.isValid());
    // The debug copy of every line would flood the test output.
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.core.debug=false"));
}

void RotationTest::init()
{
    static int n = 0;
    dir = tmp.filePath(QStringLiteral("case%1").arg(++n));
    QVERIFY(QDir().mkpath(dir));
}

void RotationTest::rotationMakesCheckedArchive()
{
    MessageLogger logger(10, QStringLiteral("diag.log"), dir, 0, QStringLiteral("Diag"), 256);
    QVERIFY(logger.openFile());
    for (int i = 0; i < 50; ++i)
        logger.messageLogger(QStringLiteral("S"), QStringLiteral("line %1").arg(i),
                             MessageLogger::DiagnosticMessage);
    const QByteArray before = readAll(dir + "/diag.log");
    logger.backupNow();
    QVERIFY(logger.isFileOpen());

    const QByteArray entry =
        checkedEntry(dir + "/diag-001.log.zip", QStringLiteral("diag-001.log"));
    QVERIFY(entry.startsWith(before));
    const QByteArray stopLine = entry.mid(before.size());
    QVERIFY2(stopLine.endsWith(" - Message Logger - Logging stopped now. - \n"), stopLine);
    QCOMPARE(lineCount(stopLine), 1);
    QVERIFY(!QFile::exists(dir + "/diag-001.log")); // the copy is gone once packed

    const QByteArray fresh = readAll(dir + "/diag.log");
    QVERIFY2(fresh.endsWith(" - Message Logger - Logging started now. - \n"), fresh);
    QCOMPARE(lineCount(fresh), 1);
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("after"));
    logger.backupNow();
    QVERIFY(checkedEntry(dir + "/diag-002.log.zip", QStringLiteral("diag-002.log"))
                .contains(" - S - after - Error\n"));
    logger.closeFile();
}

void RotationTest::sizeTriggersRotation()
{
    MessageLogger logger(10, QStringLiteral("diag.log"), dir, 0, QStringLiteral("D"), 0);
    logger.setWatchPeriodMilliseconds(5);
    QVERIFY(logger.openFile());
    for (int i = 0; i < 10; ++i)
        logger.messageLogger(QStringLiteral("S"), QStringLiteral("x"));
    // A file exactly at the limit stays; one byte more is rotated.
    logger.setMessageLoggerSize(QFileInfo(dir + "/diag.log").size());
    QTest::qWait(100);
    QVERIFY(!QFile::exists(dir + "/diag-001.log.zip"));
    logger.setMessageLoggerSize(QFileInfo(dir + "/diag.log").size() - 1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + "/diag-001.log.zip"), 10000);
    logger.setMessageLoggerSize(1 << 20);
    logger.closeFile();
    QVERIFY(!checkedEntry(dir + "/diag-001.log.zip", QStringLiteral("diag-001.log")).isEmpty());
}

void RotationTest::noRotationWithoutLimit()
{
    for (qint64 limit : {qint64(0), qint64(-1)}) {
        MessageLogger logger(10, QStringLiteral("d%1.log").arg(-limit), dir, limit,
                             QStringLiteral("D"), 0);
        logger.setWatchPeriodMilliseconds(2);
        QVERIFY(logger.openFile());
        logger.messageLogger(QStringLiteral("S"), QStringLiteral("x"));
        QTest::qWait(50);
        logger.closeFile();
    }
    QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 2);
}

void RotationTest::backupNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<uint>("maxBackups");
    QTest::addColumn<QStringList>("existing");
    // Seconds before the test's start (an even second) of each existing
    // file; none: a minute apart, the first the oldest.
    QTest::addColumn<QList<int>>("ages");
    // A disk that records times in steps of 2 s: the backups this run makes
    // get the same time as the existing files of that step.
    QTest::addColumn<bool>("coarse");
    QTest::addColumn<QStringList>("archives"); // made by two rotations, in order
    const QList<int> spaced;
    QTest::newRow("first two") << "diag.log" << 256u << QStringList() << spaced << false
                               << QStringList{"diag-001.log.zip", "diag-002.log.zip"};
    QTest::newRow("used numbers skipped")
        << "diag.log" << 256u << QStringList{"diag-001.log.zip", "diag-002.log.zip"} << spaced
        << false << QStringList{"diag-003.log.zip", "diag-004.log.zip"};
    QTest::newRow("a leftover copy blocks its number")
        << "diag.log" << 0u << QStringList{"diag-001.log"} << spaced << false
        << QStringList{"diag-002.log.zip", "diag-003.log.zip"};
    // A full ring gives up its oldest backup, whichever number it has.
    QTest::newRow("all used: the oldest is replaced")
        << "diag.log" << 3u
        << QStringList{"diag-001.log.zip", "diag-002.log.zip", "diag-003.log.zip"} << spaced
        << false << QStringList{"diag-001.log.zip", "diag-002.log.zip"};
    QTest::newRow("all used, an earlier run ended at 001")
        << "diag.log" << 3u
        << QStringList{"diag-002.log.zip", "diag-003.log.zip", "diag-001.log.zip"} << spaced
        << false << QStringList{"diag-002.log.zip", "diag-003.log.zip"};
    QTest::newRow("a free number first, then the oldest")
        << "diag.log" << 3u << QStringList{"diag-002.log.zip", "diag-003.log.zip"} << spaced
        << false << QStringList{"diag-001.log.zip", "diag-002.log.zip"};
    // Equal times go to the first number from the counter on: the order in
    // which the numbers were written.
    QTest::newRow("equal times: from the counter on")
        << "diag.log" << 3u
        << QStringList{"diag-001.log.zip", "diag-002.log.zip", "diag-003.log.zip"}
        << QList<int>{2, 2, 2} << false << QStringList{"diag-001.log.zip", "diag-002.log.zip"};
    QTest::newRow("equal times on both sides of the counter")
        << "diag.log" << 3u << QStringList{"diag-001.log.zip", "diag-003.log.zip"}
        << QList<int>{2, 2} << false << QStringList{"diag-002.log.zip", "diag-003.log.zip"};
    QTest::newRow("2 s times: this run's backup ties with the older ones")
        << "diag.log" << 3u << QStringList{"diag-002.log.zip", "diag-003.log.zip"}
        << QList<int>{0, 0} << true << QStringList{"diag-001.log.zip", "diag-002.log.zip"};
    QTest::newRow("2 s times: all tie")
        << "diag.log" << 3u
        << QStringList{"diag-001.log.zip", "diag-002.log.zip", "diag-003.log.zip"}
        << QList<int>{0, 0, 0} << true << QStringList{"diag-001.log.zip", "diag-002.log.zip"};
    QTest::newRow("no dot") << "diaglog" << 256u << QStringList{"diaglog-001.zip"} << spaced
                            << false << QStringList{"diaglog-002.zip", "diaglog-003.zip"};
    QTest::newRow("long extension")
        << "x.textlogfile" << 256u << QStringList() << spaced << false
        << QStringList{"x-001.textlogfile.zip", "x-002.textlogfile.zip"};
}

void RotationTest::backupNames()
{
    QFETCH(QString, fileName);
    QFETCH(uint, maxBackups);
    QFETCH(QStringList, existing);
    QFETCH(QList<int>, ages);
    QFETCH(bool, coarse);
    QFETCH(QStringList, archives);
    QDateTime start = QDateTime::currentDateTime();
    start = start.addMSecs(-(start.toMSecsSinceEpoch() % 2000));
    for (int i = 0; i < existing.size(); ++i) {
        writeFile(dir + "/" + existing.at(i), "old");
        const int age = ages.isEmpty() ? 60 * (existing.size() - i) : ages.at(i);
        QVERIFY(setModified(dir + "/" + existing.at(i), start.addSecs(-age)));
    }
    MessageLogger logger(10, fileName, dir, 0, QStringLiteral("D"), maxBackups);
    QVERIFY(logger.openFile());
    for (int i = 0; i < 2; ++i) {
        const QString marker = QStringLiteral("rotation %1").arg(i);
        logger.messageLogger(QStringLiteral("S"), marker);
        logger.backupNow();
        const QString archive = archives.at(i);
        const QString entry = archive.left(archive.size() - 4);
        QVERIFY2(checkedEntry(dir + "/" + archive, entry).contains(marker.toUtf8()),
                 qPrintable(archive + " does not hold " + marker));
        if (coarse)
            QVERIFY(setModified(dir + "/" + archive, start));
    }
    logger.closeFile();
}

// Numbered lines through many rotations with a ring of four backups, in
// two runs of the program (the second starts with its counter at 1 and the
// ring full): the backups, read oldest first, and then the log hold the
// newest lines without a gap and in order; only the oldest are gone.
void RotationTest::fullRingKeepsTheNewestLines()
{
    const quint32 ring = 4;
    const int linesPerFile = 37;
    int next = 0;
    QList<int> fileStarts{0}; // the first number of each file, the log's last
    for (const int rotations : {13, 2}) {
        MessageLogger logger(10, QStringLiteral("diag.log"), dir, 0, QStringLiteral("D"), ring);
        QVERIFY(logger.openFile());
        for (int r = 0; r < rotations; ++r) {
            for (int i = 0; i < linesPerFile; ++i)
                logger.messageLogger(QStringLiteral("S"), QStringLiteral("n%1").arg(next++),
                                     MessageLogger::DiagnosticMessage);
            logger.backupNow();
            fileStarts << next;
            // Apart by more than a file time's step: the next run finds
            // the oldest backup by its time.
            QTest::qWait(30);
        }
        for (int i = 0; i < 5; ++i)
            logger.messageLogger(QStringLiteral("S"), QStringLiteral("n%1").arg(next++),
                                 MessageLogger::DiagnosticMessage);
        logger.closeFile();
    }

    QFileInfoList archives =
        QDir(dir).entryInfoList({QStringLiteral("diag-*")}, QDir::Files, QDir::Name);
    QCOMPARE(archives.size(), int(ring));
    std::stable_sort(archives.begin(), archives.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    QByteArray all;
    for (const QFileInfo& archive : archives) {
        QVERIFY2(archive.fileName().endsWith(QLatin1String(".log.zip")),
                 qPrintable(archive.fileName()));
        all += checkedEntry(archive.filePath(), archive.fileName().chopped(4));
    }
    all += readAll(dir + "/diag.log");
    const QRegularExpression numbered(QStringLiteral(" - S - n(\\d+) - Diagnostic$"));
    QList<int> kept;
    for (const QByteArray& line : all.split('\n')) {
        const QRegularExpressionMatch m = numbered.match(QString::fromUtf8(line));
        if (m.hasMatch())
            kept << m.captured(1).toInt();
    }
    QVERIFY(!kept.isEmpty());
    QCOMPARE(kept.last(), next - 1);
    for (int i = 1; i < kept.size(); ++i)
        QVERIFY2(kept.at(i) == kept.at(i - 1) + 1,
                 qPrintable(QStringLiteral("n%1 follows n%2").arg(kept.at(i)).arg(kept.at(i - 1))));
    // From the first line of the fourth newest backup on.
    QCOMPARE(kept.first(), fileStarts.at(fileStarts.size() - 1 - int(ring)));
}

void RotationTest::failedCopyKeepsContent()
{
    // A directory where the copy must go (root-safe): the copy fails, the
    // log goes on in append mode with nothing lost.
    QVERIFY(QDir().mkpath(dir + "/diag-001.log"));
    MessageLogger logger(10, QStringLiteral("diag.log"), dir, 0, QStringLiteral("D"), 1);
    QVERIFY(logger.openFile());
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("precious"));
    logger.backupNow();
    QVERIFY(logger.isFileOpen());
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("later"));
    logger.closeFile();
    const QByteArray content = readAll(dir + "/diag.log");
    QVERIFY(content.contains(" - S - precious - Error\n"));
    QVERIFY(content.contains(" - S - later - Error\n"));
    QVERIFY(content.indexOf("precious") < content.indexOf("later"));
    QVERIFY(!QFile::exists(dir + "/diag-001.log.zip"));
}

void RotationTest::failedArchiveKeepsCopy()
{
    QVERIFY(QDir().mkpath(dir + "/diag-001.log.zip"));
    MessageLogger logger(10, QStringLiteral("diag.log"), dir, 0, QStringLiteral("D"), 1);
    QVERIFY(logger.openFile());
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("precious"));
    const ino_t logInode = inodeOf(dir + "/diag.log");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^testCreate\\(\\): zip\\.open\\(\\): "));
    logger.backupNow();
    // The log became the copy by a rename (the same file), not by a byte
    // copy made while every thread that logs waits.
    QVERIFY(logInode != 0);
    QCOMPARE(inodeOf(dir + "/diag-001.log"), logInode);
    QVERIFY(logger.isFileOpen());
    logger.closeFile();
    QVERIFY(readAll(dir + "/diag-001.log").contains(" - S - precious - Error\n"));
    QVERIFY(!readAll(dir + "/diag.log").contains("precious"));
}

void RotationTest::concurrentWritersLoseNothing()
{
    const int threads = 4;
    const int perThread = 3000;
    MessageLogger logger(10, QStringLiteral("load.log"), dir, 16 * 1024, QStringLiteral("L"), 0);
    logger.setWatchPeriodMilliseconds(2);
    QVERIFY(logger.openFile());
    QList<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers << QThread::create([&logger, t] {
            for (int i = 0; i < perThread; ++i) {
                logger.messageLogger(QStringLiteral("W"), QStringLiteral("t%1-%2").arg(t).arg(i),
                                     MessageLogger::DataMessage);
                if (i % 200 == 0)
                    QThread::msleep(1); // let the watch thread look in
            }
        });
        workers.last()->start();
    }
    for (QThread* w : workers) {
        QVERIFY(w->wait(120000));
        delete w;
    }
    logger.closeFile();

    QByteArray all = readAll(dir + "/load.log");
    int archives = 0;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.zip")}, QDir::Files)) {
        all += checkedEntry(dir + "/" + name, name.left(name.size() - 4));
        ++archives;
    }
    QVERIFY2(archives >= 3, qPrintable(QString::number(archives)));
    QCOMPARE(QDir(dir).entryList({QStringLiteral("load-*.log")}, QDir::Files), QStringList());
    QSet<QString> seen;
    int written = 0;
    for (const QByteArray& line : all.split('\n')) {
        const int at = line.indexOf(" - W - ");
        if (at < 0)
            continue;
        const QString id = QString::fromUtf8(line.mid(at + 7)).section(QLatin1Char(' '), 0, 0);
        QVERIFY2(!seen.contains(id), qPrintable(id));
        seen.insert(id);
        ++written;
    }
    QCOMPARE(written, threads * perThread);
}

void RotationTest::closeDoesNotWaitForPeriod()
{
    MessageLogger logger(10, QStringLiteral("quick.log"), dir, 1 << 20, QStringLiteral("Q"), 0);
    QVERIFY(logger.openFile()); // default period: 10 s
    QTest::qWait(20);
    QElapsedTimer timer;
    timer.start();
    logger.closeFile();
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!logger.isRunning());
}

// A logger whose rotation stays a while in its file switch and says when
// it got there.
class SlowSwitchLogger : public MessageLogger
{
public:
    using MessageLogger::MessageLogger;
    std::atomic<bool> switching{false};

protected:
    void duringFileSwitch() override
    {
        switching = true;
        QThread::msleep(100);
    }
};

// A close that comes while a rotation switches the file must still close
// it: never true with the log left open or its watch thread gone.
void RotationTest::closeDuringRotation()
{
    SlowSwitchLogger logger(10, QStringLiteral("busy.log"), dir, 1, QStringLiteral("B"), 3);
    logger.setWatchPeriodMilliseconds(1);
    QVERIFY(logger.openFile()); // the start line is over the limit: a rotation comes
    QTRY_VERIFY_WITH_TIMEOUT(logger.switching.load(), 10000);
    QVERIFY(logger.closeFile());
    QVERIFY(!logger.isFileOpen());
    QVERIFY(!logger.isRunning());
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("after the close"));
    QVERIFY(!readAll(dir + "/busy.log").contains("after the close"));
}

// A limit below the start line's size: every check after a rotation finds
// the fresh file too large again, so the watch waits a period each time
// instead of rotating without end.
void RotationTest::oneRotationPerPeriod()
{
    MessageLogger logger(10, QStringLiteral("tiny.log"), dir, 1, QStringLiteral("T"), 0);
    logger.setWatchPeriodMilliseconds(200);
    QVERIFY(logger.openFile());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + "/tiny-001.log.zip"), 10000);
    QTest::qWait(600);
    logger.closeFile();
    const int archives = QDir(dir).entryList({QStringLiteral("*.zip")}, QDir::Files).size();
    QVERIFY2(archives <= 8, qPrintable(QString::number(archives)));
}

// The copy goes only once its archive was closed without error: a full disk
// while the archive's directory is written keeps the copy (the child run has
// a file-size limit just below the archive's size).
void RotationTest::archiveCloseFailureKeepsCopy()
{
    const QByteArray content = noise(3000);
    // The archive's size, from an unlimited rotation of the same content.
    const QString probe = dir + "/probe";
    QVERIFY(QDir().mkpath(probe));
    writeFile(probe + "/diag.log", content);
    QCOMPARE(rotateOnce(probe), 0);
    const qint64 archiveSize = QFileInfo(probe + "/diag-001.log.zip").size();
    QVERIFY(archiveSize > content.size());

    writeFile(dir + "/diag.log", content);
    const coretest::LimitedRun run = coretest::runSelfWithFileSizeLimit(
        {QStringLiteral("--rotate-once"), dir}, archiveSize - 10);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains("testCreate(): zip.close(): "), run.output);
    QFile copy(dir + "/diag-001.log");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll().startsWith(content));
}

// A logger whose directory is replaced by a plain file while the rotation
// has the log closed: the log can be neither moved nor opened again.
class LostDirectoryLogger : public MessageLogger
{
public:
    using MessageLogger::MessageLogger;
    QString directory;

protected:
    void duringFileSwitch() override
    {
        QDir().rename(directory, directory + "-moved");
        QFile plain(directory);
        plain.open(QIODevice::WriteOnly);
    }
};

// A rotation that cannot open the log again leaves it stopped; that is told
// once, with the system's reason, as a line that cannot be written is.
void RotationTest::failedReopenStopsTheLogAndSaysSo()
{
    QVERIFY(QDir().mkpath(dir));
    LostDirectoryLogger logger(10, QStringLiteral("diag.log"), dir, 1, QStringLiteral("D"), 0);
    logger.directory = dir;
    std::atomic<int> told{0};
    QMutex toldMutex;
    QString toldReason;
    connect(
        &logger, &MessageLogger::writeFailed, this,
        [&](const QString&, const QString& reason) {
            QMutexLocker lock(&toldMutex);
            toldReason = reason;
            ++told;
        },
        Qt::DirectConnection);
    logger.setWatchPeriodMilliseconds(1);
    QVERIFY(logger.openFile()); // the start line is over the limit: a rotation comes
    QTRY_COMPARE_WITH_TIMEOUT(told.load(), 1, 10000);
    QVERIFY(!logger.isFileOpen());
    QVERIFY2(logger.writeFailure().contains("Not a directory"), qPrintable(logger.writeFailure()));
    {
        QMutexLocker lock(&toldMutex);
        QCOMPARE(toldReason, logger.writeFailure());
    }
    logger.messageLogger(QStringLiteral("S"), QStringLiteral("after the stop"));
    QTest::qWait(50);
    QCOMPARE(told.load(), 1);
    logger.closeFile();
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--rotate-once") == 0) {
        QCoreApplication app(argc, argv);
        return rotateOnce(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    RotationTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_rotation.moc"
