#include "core/log/MessageLogger.h"

#include "core/config/Globals.h"
#include "core/config/ParameterFile.h"
#include "core/log/MessageLoggerMessageBox.h"
#include "core/util/Trace.h"

#include <QDataStream>
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>

MessageLogger globalLogger;

namespace
{

const QString rotationSender = QStringLiteral("Message Logger");
const QString loaderSender = QStringLiteral("MessageLogger::loadParametersFromFile()");
constexpr qint64 defaultLogSize = 1024 * 1024;

QString levelTag(int level)
{
    switch (level) {
    case MessageLogger::ErrorMessage:
        return QStringLiteral("Error");
    case MessageLogger::DiagnosticMessage:
        return QStringLiteral("Diagnostic");
    default:
        return QString();
    }
}

// Text from outside (a node identifier, an answer line) may hold control
// characters: written as they are, a line break would start a line of the
// log that the program never wrote. They are written as escapes instead.
bool isLineSafe(QChar c)
{
    const ushort u = c.unicode();
    if (u >= 0x20 && u < 0x7F)
        return true; // printable ASCII, by far the most common
    if (u < 0x20)
        return u == '\t';
    return u != 0x7F && !(u >= 0x80 && u < 0xA0) && u != 0x2028 && u != 0x2029;
}

QString escapedControls(const QString& text)
{
    if (std::all_of(text.cbegin(), text.cend(), isLineSafe))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (isLineSafe(c))
            out += c;
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c.unicode() < 0x100)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void tellOnStandardError(const QString& text)
{
    qCDebug(lcCore).noquote() << text;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

int thresholdOfMode(const QString& mode)
{
    if (mode == QLatin1String("LogNothing"))
        return 0;
    if (mode == QLatin1String("LogErrors"))
        return 1;
    if (mode == QLatin1String("LogDiagnostic"))
        return 2;
    return 10; // "LogAll", and every other value
}

} // namespace

MessageLogger::MessageLogger()
    : startText(QStringLiteral("Logging started now.")),
      stopText(QStringLiteral("Logging stopped now.")),
      dateTimeFormatText(QStringLiteral("[dd.MM.yy - hh:mm:ss]")),
      fieldDelimiterText(QStringLiteral(" - "))
{
    // The program-wide log has no owner to start it again after a full
    // disk: it waits for room.
    retryIntervalMs = writeRetryIntervalMs;
}

MessageLogger::MessageLogger(int mode, const QString& fileName, const QString& dirName, qint64 size,
                             const QString& name, unsigned maxBackups)
    : MessageLogger()
{
    retryIntervalMs = 0;
    threshold = mode;
    this->fileName = fileName;
    this->dirName = dirName;
    maxSize = size;
    loggerName = name;
    this->maxBackups = maxBackups;
    dir = new QDir(QDir(dirName).absolutePath());
    file = new QFile(dirName + QLatin1Char('/') + fileName);
}

MessageLogger::~MessageLogger()
{
    // globalLogger goes after main has returned, when the debug channel may
    // be gone already: the stop line then reaches only the file.
    stopWatchThread(); // no rotation may reopen the file behind the close
    if (started()) {
        {
            QMutexLocker lock(&writeMutex);
            if (waiting)
                resumeWaitingLog();
            if (DataMessage <= threshold)
                writeRawLine(loggerName, stopText, QString());
        }
        closeAndDropBacklog(false);
    }
    delete file;
    delete dir;
}

QString MessageLogger::logFilePath() const
{
    return file ? QFileInfo(*file).absoluteFilePath() : QString();
}

bool MessageLogger::isFileOpen() const
{
    return started();
}

QString MessageLogger::writeFailure() const
{
    QMutexLocker lock(&writeMutex);
    return failureReason;
}

QString MessageLogger::openFailure() const
{
    QMutexLocker lock(&writeMutex);
    return openFailureReason;
}

QString MessageLogger::startString() const
{
    QMutexLocker lock(&writeMutex);
    return startText;
}

QString MessageLogger::stopString() const
{
    QMutexLocker lock(&writeMutex);
    return stopText;
}

QString MessageLogger::dateTimeFormat() const
{
    QMutexLocker lock(&writeMutex);
    return dateTimeFormatText;
}

QString MessageLogger::fieldDelimiter() const
{
    QMutexLocker lock(&writeMutex);
    return fieldDelimiterText;
}

qint64 MessageLogger::messageLoggerSize() const
{
    return maxSize;
}

void MessageLogger::setWatchPeriodMilliseconds(int ms)
{
    QMutexLocker lock(&watchMutex);
    watchPeriodMs = qMax(1, ms);
}

bool MessageLogger::setWriteRetryInterval(int ms)
{
    if (started())
        return false;
    QMutexLocker lock(&writeMutex);
    retryIntervalMs = ms <= 0 ? 0 : qBound(minWriteRetryIntervalMs, ms, writeRetryIntervalMs);
    return true;
}

bool MessageLogger::setFileName(const QString& fileName)
{
    if (started())
        return false;
    this->fileName = fileName;
    return true;
}

bool MessageLogger::setDirName(const QString& dirName)
{
    if (started())
        return false;
    this->dirName = dirName;
    return true;
}

void MessageLogger::setMessageLoggerSize(qint64 size)
{
    maxSize = size;
}

bool MessageLogger::setTextFileFlag(bool isATextFile)
{
    if (started())
        return false;
    textFile = isATextFile;
    return true;
}

void MessageLogger::setStartString(const QString& string)
{
    QMutexLocker lock(&writeMutex);
    startText = string;
}

void MessageLogger::setStopString(const QString& string)
{
    QMutexLocker lock(&writeMutex);
    stopText = string;
}

void MessageLogger::setDateTimeFormat(const QString& string)
{
    QMutexLocker lock(&writeMutex);
    dateTimeFormatText = string;
}

void MessageLogger::setFieldDelimiter(const QString& string)
{
    QMutexLocker lock(&writeMutex);
    fieldDelimiterText = string;
}

bool MessageLogger::openFile(MessageLogger::ExistingFileMode externalMode)
{
    return openFile(&externalMode);
}

bool MessageLogger::openFile()
{
    return openFile(AppendToFile);
}

bool MessageLogger::openFile(MessageLogger::ExistingFileMode* externalMode)
{
    if (started())
        return false;
    // A rotation that could not reopen the file leaves its watch thread
    // running; it must be gone before the file object changes.
    stopWatchThread();

    const ExistingFileMode mode = externalMode ? *externalMode : AppendToFile;
    const QString absoluteDir = QDir(dirName).absolutePath();
    delete dir;
    dir = new QDir(absoluteDir);
    {
        QMutexLocker lock(&writeMutex);
        delete file;
        file = new QFile(absoluteDir + QLatin1Char('/') + fileName);
        failureReason.clear();
        failureToReport = false;
        openFailureReason.clear();
        if (!dir->exists() && !dir->mkpath(QStringLiteral("."))) {
            openFailureReason = QStringLiteral("Cannot create the folder %1").arg(absoluteDir);
            return false;
        }
    }

    OpenKind kind = OpenKind::Create;
    if (QFileInfo::exists(file->fileName())) {
        switch (mode) {
        case AppendToFile:
            kind = OpenKind::Append;
            break;
        case ReplaceFile:
            kind = OpenKind::Truncate;
            break;
        case AskUser:
        default:
            switch (MessageLoggerMessageBox::ask(file->fileName())) {
            case MessageLoggerMessageBox::Append:
                kind = OpenKind::Append;
                break;
            case MessageLoggerMessageBox::AppendAll:
                if (externalMode)
                    *externalMode = AppendToFile;
                kind = OpenKind::Append;
                break;
            case MessageLoggerMessageBox::Replace:
                kind = OpenKind::Truncate;
                break;
            case MessageLoggerMessageBox::ReplaceAll:
                if (externalMode)
                    *externalMode = ReplaceFile;
                kind = OpenKind::Truncate;
                break;
            default:
                return false;
            }
        }
    }

    const QString sender = escapedControls(loggerName);
    QString startLine;
    bool tellFailure = false;
    {
        QMutexLocker lock(&writeMutex);
        if (!openLogFile(kind)) {
            openFailureReason = file->errorString();
            return false;
        }
        isOpen = true;
        startLine = escapedControls(startText);
        // A log that cannot take its first line and does not wait for room
        // has not started: the caller hears of it as of a file that does not
        // open, with the reason in openFailure, and may tell it with
        // reportWriteFailure. A log that waits for room has started.
        if (DataMessage <= threshold && !writeRawLine(sender, startLine, QString())) {
            openFailureReason = failureReason;
            return false;
        }
        tellFailure = failureToReport;
    }

    {
        QMutexLocker lock(&watchMutex);
        running = true;
    }
    start(QThread::InheritPriority);

    qCDebug(lcCore).noquote() << sender + fieldDelimiter() + startLine;
    if (tellFailure)
        reportWriteFailure();
    return true;
}

bool MessageLogger::openLogFile(OpenKind kind)
{
    QIODevice::OpenMode openMode = QIODevice::WriteOnly;
    if (textFile)
        openMode |= QIODevice::Text;
    if (kind == OpenKind::Append)
        openMode |= QIODevice::Append;
    else
        openMode |= QIODevice::Truncate;
    // Each line goes to the system in its own write, so that a failure shows
    // at the line that met it; no buffer holds lines that can no longer go.
    return file->open(openMode | QIODevice::Unbuffered);
}

bool MessageLogger::closeFile()
{
    // A rotation clears the open flag while it switches the file and sets
    // it again afterwards: the flag is only worth testing once no rotation
    // can run, so the watch thread goes first.
    stopWatchThread();
    QMutexLocker rotation(&rotationMutex);
    if (started()) {
        // A log waiting for room tries once more, so that its waiting lines
        // and its stop line still go in if they can.
        retryNow();
        messageLogger(loggerName, stopString(), DataMessage);
        closeAndDropBacklog(true);
    }
    return true;
}

// Ends a log that may still wait for room: the lines that never found it are
// lost, and with tell that is said on standard error.
void MessageLogger::closeAndDropBacklog(bool tell)
{
    QString text;
    {
        QMutexLocker lock(&writeMutex);
        const quint64 lost = linesLost + backlog.size();
        if (tell && lost > 0)
            text = loggerName + fieldDelimiterText +
                   QStringLiteral("Logging to %1 ended before it could be written again; lines "
                                  "lost: %2.")
                       .arg(file->fileName())
                       .arg(lost);
        backlog.clear();
        backlogBytes = 0;
        linesLost = 0;
        resumedReport.clear();
        file->close();
        isOpen = false;
        waiting = false;
    }
    if (!text.isEmpty())
        tellOnStandardError(text);
}

void MessageLogger::stopWatchThread()
{
    {
        QMutexLocker lock(&watchMutex);
        running = false;
        wakeUp.wakeAll();
    }
    if (QThread::currentThread() != this)
        wait();
}

void MessageLogger::messageLogger(const QString& sender, const QString& messageToBeLogged,
                                  MessageLogger::LogType msgPriority)
{
    const QString safeSender = escapedControls(sender);
    const QString safeText = escapedControls(messageToBeLogged);
    const bool traced = lcCore().isDebugEnabled();
    QString delimiter;
    bool tellFailure = false;
    bool tellResumed = false;
    {
        QMutexLocker lock(&writeMutex);
        if (traced)
            delimiter = fieldDelimiterText;
        if (started() && static_cast<int>(msgPriority) <= threshold) {
            writeRawLine(safeSender, safeText, levelTag(msgPriority));
            tellFailure = failureToReport;
            tellResumed = !resumedReport.isEmpty();
        }
    }
    if (traced)
        qCDebug(lcCore).noquote() << safeSender + delimiter + safeText;
    if (tellResumed)
        reportResumed();
    if (tellFailure)
        reportWriteFailure();
}

void MessageLogger::messageLogger(const QString& sender, const QString& messageToBeLogged)
{
    messageLogger(sender, messageToBeLogged, ErrorMessage);
}

QByteArray MessageLogger::formatLine(const QString& sender, const QString& text,
                                     const QString& tag) const
{
    const QString stamp = QDateTime::currentDateTime().toString(dateTimeFormatText);
    QByteArray line;
    if (textFile) {
        line = (stamp + fieldDelimiterText + sender + fieldDelimiterText + text +
                fieldDelimiterText + tag + QLatin1Char('\n'))
                   .toUtf8();
    } else {
        QDataStream out(&line, QIODevice::WriteOnly);
        out << stamp << fieldDelimiterText << sender << fieldDelimiterText << text
            << fieldDelimiterText << tag.toLatin1().constData() << "\n";
    }
    return line;
}

// Called with writeMutex held, the log started. True: the line is in the
// file, or waits for room with the log's other unwritten lines. False: the
// line could not be written and the log has stopped (stopAfterFailedWrite).
bool MessageLogger::writeRawLine(const QString& sender, const QString& text, const QString& tag)
{
    const QByteArray line = formatLine(sender, text, tag);
    if (waiting && monotonicMs() >= retryDueMs)
        resumeWaitingLog();
    if (waiting) {
        keepForLater(line);
        return true;
    }
    QString reason;
    if (writeWhole(line, &reason))
        return true;
    stopAfterFailedWrite(reason, line);
    return waiting;
}

// Called with writeMutex held, the file open. A write that meets a size
// limit or a full disk may take part of the line; the next one then fails
// and carries the system's reason. The part that reached the file is cut
// off again, so the file ends with its last whole line.
bool MessageLogger::writeWhole(const QByteArray& line, QString* reason)
{
    const qint64 lineStart = file->size();
    for (qint64 written = 0; written < line.size();) {
        const qint64 n = file->write(line.constData() + written, line.size() - written);
        if (n <= 0) {
            if (reason && file->error() != QFileDevice::NoError)
                *reason = file->errorString();
            if (!file->isSequential()) // a device keeps nothing to cut
                file->resize(lineStart);
            return false;
        }
        written += n;
    }
    return true;
}

// Called with writeMutex held, after a line could not be written.
void MessageLogger::stopAfterFailedWrite(const QString& reason, const QByteArray& line)
{
    failureReason = reason.isEmpty() ? QStringLiteral("the line could not be written") : reason;
    file->close();
    waitForRoom(line);
}

// Called with writeMutex held, the file closed after a failure: the log
// stops, or waits for room with the line that did not go in.
void MessageLogger::waitForRoom(const QByteArray& line)
{
    failureToReport = true;
    if (retryIntervalMs > 0) {
        waiting = true;
        keepForLater(line);
        retryDueMs = monotonicMs() + retryIntervalMs;
    }
    isOpen = false;
}

// Called with writeMutex held. The backlog is bounded: the oldest lines go
// first, counted, so that the newest are kept.
void MessageLogger::keepForLater(const QByteArray& line)
{
    if (line.size() > writeBacklogBytes) {
        ++linesLost;
        return;
    }
    backlog.push_back(line);
    backlogBytes += line.size();
    while (backlogBytes > writeBacklogBytes) {
        backlogBytes -= backlog.front().size();
        backlog.pop_front();
        ++linesLost;
    }
}

// Called with writeMutex held, the log waiting. Opens the file again and
// writes the waiting lines in order, then one line saying that logging
// resumed; what went in leaves the backlog, so a try that fails half way
// loses nothing and the next one goes on from there. True once resumed.
bool MessageLogger::resumeWaitingLog()
{
    retryDueMs = monotonicMs() + retryIntervalMs;
    if (!openLogFile(OpenKind::Append)) {
        qCDebug(lcCore) << "still cannot open" << file->fileName() << file->errorString();
        return false;
    }
    for (; !backlog.empty(); backlog.pop_front()) {
        if (!writeWhole(backlog.front(), nullptr)) {
            qCDebug(lcCore) << "still cannot write" << file->fileName();
            file->close();
            return false;
        }
        backlogBytes -= backlog.front().size();
    }
    QString text = QStringLiteral("Logging resumed after a write failure: %1.").arg(failureReason);
    if (linesLost > 0)
        text += QStringLiteral(" Lines lost: %1.").arg(linesLost);
    if (!writeWhole(formatLine(rotationSender, escapedControls(text), QString()), nullptr)) {
        file->close();
        return false;
    }
    resumedReport = loggerName + fieldDelimiterText +
                    QStringLiteral("Logging to %1 resumed.").arg(file->fileName());
    if (linesLost > 0)
        resumedReport += QStringLiteral(" Lines lost: %1.").arg(linesLost);
    linesLost = 0;
    isOpen = true;
    waiting = false;
    return true;
}

// Tries a waiting log's file now, and tells when it resumed.
void MessageLogger::retryNow()
{
    {
        QMutexLocker lock(&writeMutex);
        if (!waiting || !resumeWaitingLog())
            return;
    }
    reportResumed();
}

// Called without the locks: says once, where the stop was said, that a
// waiting log has resumed.
void MessageLogger::reportResumed()
{
    QString text;
    {
        QMutexLocker lock(&writeMutex);
        text.swap(resumedReport);
    }
    if (!text.isEmpty())
        tellOnStandardError(text);
}

// Called without the locks, after a failed write: says once that the log has
// stopped, where the user or a developer will see it even though the log
// itself cannot be written. Nothing when no failure waits to be told.
void MessageLogger::reportWriteFailure()
{
    QString path;
    QString reason;
    QString text;
    bool waits = false;
    {
        QMutexLocker lock(&writeMutex);
        if (!failureToReport)
            return;
        failureToReport = false;
        path = file->fileName();
        reason = failureReason;
        text = loggerName + fieldDelimiterText;
        waits = waiting;
    }
    text += QStringLiteral("Cannot write %1: %2. Logging to this file stopped").arg(path, reason);
    text += waits ? QStringLiteral(" until it can be written again.") : QStringLiteral(".");
    tellOnStandardError(text);
    emit writeFailed(path, reason);
}

void MessageLogger::run()
{
    QString path;
    {
        QMutexLocker lock(&writeMutex);
        path = file ? file->fileName() : QString();
    }
    for (;;) {
        if (waiting && monotonicMs() >= retryDueMs)
            retryNow();
        const qint64 limit = maxSize;
        // A fresh look at the path: the shared QFile may be mid-rotation.
        if (isOpen && limit > 0 && QFileInfo(path).size() > limit)
            backupNow();
        // Whether or not a rotation happened, the next check waits one
        // period, so a limit below the start line's size cannot spin.
        QMutexLocker lock(&watchMutex);
        if (!running)
            return;
        qint64 period = watchPeriodMs;
        if (waiting)
            period = qBound<qint64>(1, retryDueMs - monotonicMs(), period);
        wakeUp.wait(&watchMutex, static_cast<unsigned long>(period));
        if (!running)
            return;
    }
}

void MessageLogger::chooseBackupName(QString& copyPath, QString& archivePath)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    const QString extension = dot < 0 ? QString() : fileName.mid(dot);
    const QString base = dir->absolutePath() + QLatin1Char('/') + stem + QLatin1Char('-');
    const auto copyName = [&](quint32 k) {
        return base + QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0')) + extension;
    };

    quint32 n = backupCounter;
    for (;;) {
        // A number is free only when neither its copy nor its archive exists.
        const QString copy = copyName(n);
        if (!QFileInfo::exists(copy) && !QFileInfo::exists(copy + QStringLiteral(".zip")))
            break;
        if (maxBackups != 0 && n >= maxBackups) {
            n = oldestBackupNumber(copyName);
            break;
        }
        ++n;
    }
    copyPath = copyName(n);
    archivePath = copyPath + QStringLiteral(".zip");
    if (maxBackups != 0)
        n = n >= maxBackups ? 1 : n + 1;
    else
        n = n + 1;
    backupCounter = n;
}

// Every number from the counter up to maxBackups is taken: the backup to
// give up is the oldest one, so that the backups and the log keep the newest
// lines without a gap (a free number below the counter loses nothing and is
// taken first). Equal times go to the first number from the counter on,
// the order in which this run has written them.
quint32 MessageLogger::oldestBackupNumber(const std::function<QString(quint32)>& copyName) const
{
    const quint32 start = qBound<quint32>(1, backupCounter, maxBackups);
    quint32 oldest = start;
    QDateTime oldestTime;
    for (quint32 i = 0; i < maxBackups; ++i) {
        const quint32 k = (start - 1 + i) % maxBackups + 1;
        const QFileInfo copy(copyName(k));
        const QFileInfo archive(copy.filePath() + QStringLiteral(".zip"));
        if (!copy.exists() && !archive.exists())
            return k;
        QDateTime time = copy.exists() ? copy.lastModified() : archive.lastModified();
        if (copy.exists() && archive.exists())
            time = qMax(time, archive.lastModified());
        if (!oldestTime.isValid() || time < oldestTime) {
            oldest = k;
            oldestTime = time;
        }
    }
    return oldest;
}

void MessageLogger::backupNow()
{
    QMutexLocker rotation(&rotationMutex);
    if (!isOpen)
        return;
    QString copyPath;
    QString archivePath;
    chooseBackupName(copyPath, archivePath);

    bool copied = false;
    QString name;
    QString delimiter;
    QString stop;
    QString startLine;
    {
        QMutexLocker lock(&writeMutex);
        if (!isOpen)
            return;
        name = loggerName;
        delimiter = fieldDelimiterText;
        stop = stopText;
        startLine = startText;
        writeRawLine(rotationSender, stop, QString());
        if (!isOpen) {
            lock.unlock();
            reportWriteFailure();
            return;
        }
        file->close();
        isOpen = false;
        duringFileSwitch();
        copied = moveToBackup(file->fileName(), copyPath);
        // After a failed copy the log goes on in append mode: nothing of
        // its content is lost.
        if (!openLogFile(copied ? OpenKind::Truncate : OpenKind::Append)) {
            // The log has stopped as surely as at a line it could not
            // write, and is told the same way.
            failureReason = file->errorString();
            waitForRoom(formatLine(rotationSender, startLine, QString()));
            lock.unlock();
            qCDebug(lcCore).noquote() << name + delimiter + stop;
            reportWriteFailure();
            return;
        }
        isOpen = true;
        writeRawLine(rotationSender, startLine, QString());
        if (!isOpen) {
            lock.unlock();
            reportWriteFailure();
            return;
        }
    }
    qCDebug(lcCore).noquote() << name + delimiter + stop;
    qCDebug(lcCore).noquote() << name + delimiter + startLine;
    if (copied)
        packBackup(copyPath, archivePath);
}

// The log becomes the backup copy by a rename, which costs the same for any
// size while every thread that logs waits on writeMutex; a byte copy is the
// fallback where a rename fails (QFile::rename copies across file systems).
bool MessageLogger::moveToBackup(const QString& path, const QString& copyPath)
{
    if (QFileInfo::exists(copyPath))
        QFile::remove(copyPath);
    if (QFile::rename(path, copyPath))
        return true;
    if (!QFile::copy(path, copyPath))
        return false;
    QFile::remove(path);
    return true;
}

// 0 when the archive opens and holds exactly the entry, of the given size.
int MessageLogger::archiveReadBackError(const QString& archivePath, const QString& entryName,
                                        qint64 size)
{
    QuaZip archive(archivePath);
    if (!archive.open(QuaZip::mdUnzip))
        return archive.getZipError() != 0 ? archive.getZipError() : -1;
    QuaZipFileInfo64 info;
    const bool whole = archive.getEntriesCount() == 1 && archive.goToFirstFile() &&
                       archive.getCurrentFileInfo(&info) && info.name == entryName &&
                       info.uncompressedSize == static_cast<quint64>(size);
    archive.close();
    return whole ? 0 : -1;
}

bool MessageLogger::packBackup(const QString& copyPath, const QString& archivePath)
{
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdCreate)) {
        qWarning("testCreate(): zip.open(): %d", zip.getZipError());
        return false;
    }
    QFile inFile(copyPath);
    if (!inFile.open(QIODevice::ReadOnly)) {
        qWarning("testCreate(): inFile.open(): %s", qPrintable(inFile.errorString()));
        return false;
    }
    QuaZipFile outFile(&zip);
    if (!outFile.open(QIODevice::WriteOnly,
                      QuaZipNewInfo(QFileInfo(copyPath).fileName(), copyPath))) {
        qWarning("testCreate(): outFile.open(): %d", outFile.getZipError());
        return false;
    }
    bool writeFailed = false;
    while (!inFile.atEnd()) {
        const QByteArray chunk = inFile.read(64 * 1024);
        if (chunk.isEmpty() || outFile.write(chunk) != chunk.size()) {
            writeFailed = true;
            break;
        }
    }
    if (writeFailed || outFile.getZipError() != 0) {
        qWarning("testCreate(): outFile.putChar(): %d", outFile.getZipError());
        return false;
    }
    outFile.close();
    if (outFile.getZipError() != 0) {
        qWarning("testCreate(): outFile.close(): %d", outFile.getZipError());
        return false;
    }
    const qint64 copySize = inFile.size();
    inFile.close();
    zip.close();
    if (zip.getZipError() != 0) {
        qWarning("testCreate(): zip.close(): %d", zip.getZipError());
        return false;
    }
    // The archive's last bytes (its directory) reach the disk as its file
    // closes, and a failure there (a full disk) reaches no error code: the
    // archive must read back whole before the only other copy goes.
    const int readBack =
        archiveReadBackError(archivePath, QFileInfo(copyPath).fileName(), copySize);
    if (readBack != 0) {
        qWarning("testCreate(): zip.close(): %d", readBack);
        return false;
    }
    // The copy goes only once its archive is complete.
    QFile::remove(copyPath);
    return true;
}

bool MessageLogger::loadParametersFromFile()
{
    const QString path = messageLoggerConfigurationDirectory + QStringLiteral("/MessageLogger.zel");
    qCDebug(lcCore).noquote() << QFileInfo(path).absoluteFilePath();

    QString newFileName;
    QString directoryValue;
    bool haveDirectory = false;
    qint64 newSize = defaultLogSize;
    QString mode;
    QString name;
    const bool read = ParameterFile::readKeyValues(path, [&](const QString& key,
                                                             const QString& value) {
        if (key == QLatin1String("LOGGER_FILENAME")) {
            newFileName = value;
        } else if (key == QLatin1String("LOGGER_DIRECTORY")) {
            directoryValue = value;
            haveDirectory = true;
        } else if (key == QLatin1String("LOGGER_FILE_SIZE")) {
            uint size = 0;
            if (!ParameterFile::toUInt(loaderSender, key, value, size))
                return false;
            if (size == 0) {
                globalLogger.messageLogger(
                    loaderSender,
                    QStringLiteral("Error converting parameter %1 from %2 to UInt").arg(key, value),
                    ErrorMessage);
                return false;
            }
            newSize = size;
        } else if (key == QLatin1String("LOGGER_MODE")) {
            mode = value;
        } else if (key == QLatin1String("LOGGER_NAME")) {
            name = value;
        }
        return true;
    });
    if (!read)
        return false;
    if (newFileName.isEmpty()) {
        globalLogger.messageLogger(
            loaderSender, QStringLiteral("Parameter LOGGER_FILENAME is empty"), ErrorMessage);
        return false;
    }

    if (!haveDirectory)
        directoryValue.clear();
    fileName = newFileName;
    dirName = QDir::isAbsolutePath(directoryValue)
                  ? directoryValue
                  : QDir::homePath() + QLatin1Char('/') + directoryValue;
    maxSize = newSize;
    threshold = thresholdOfMode(mode);
    loggerName = name;
    return true;
}

bool MessageLogger::initializeFromParameterFile()
{
    // The file objects must not change under an open log.
    if (started())
        return false;
    stopWatchThread();
    const bool loaded = loadParametersFromFile();
    if (!loaded) {
        fileName = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yy-hh.mm.ss")) +
                   QStringLiteral(".log");
        dirName = QDir::currentPath();
        threshold = 10;
        maxSize = 1024;
        loggerName = QStringLiteral("Message Logger");
    }
    QMutexLocker lock(&writeMutex);
    delete dir;
    dir = new QDir(QDir(dirName).absolutePath());
    delete file;
    file = new QFile(dirName + QLatin1Char('/') + fileName);
    return loaded;
}
