#include "core/log/MessageLogger.h"

#include "core/config/Globals.h"
#include "core/config/ParameterFile.h"
#include "core/log/MessageLoggerMessageBox.h"
#include "core/util/Trace.h"

#include <QDataStream>
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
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
}

MessageLogger::MessageLogger(int mode, const QString& fileName, const QString& dirName, qint64 size,
                             const QString& name, unsigned maxBackups)
    : MessageLogger()
{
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
    if (isOpen) {
        QMutexLocker lock(&writeMutex);
        if (isOpen && DataMessage <= threshold)
            writeRawLine(loggerName, stopText, QString());
        file->close();
        isOpen = false;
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
    return isOpen;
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

bool MessageLogger::setFileName(const QString& fileName)
{
    if (isOpen)
        return false;
    this->fileName = fileName;
    return true;
}

bool MessageLogger::setDirName(const QString& dirName)
{
    if (isOpen)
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
    if (isOpen)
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
    if (isOpen)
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
    {
        QMutexLocker lock(&writeMutex);
        if (!openLogFile(kind)) {
            openFailureReason = file->errorString();
            return false;
        }
        isOpen = true;
        startLine = escapedControls(startText);
        // A log that cannot take its first line has not started: the caller
        // hears of it as of a file that does not open, with the reason in
        // openFailure, and may tell it with reportWriteFailure.
        if (DataMessage <= threshold && !writeRawLine(sender, startLine, QString())) {
            openFailureReason = failureReason;
            return false;
        }
    }

    {
        QMutexLocker lock(&watchMutex);
        running = true;
    }
    start(QThread::InheritPriority);

    qCDebug(lcCore).noquote() << sender + fieldDelimiter() + startLine;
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
    if (isOpen) {
        messageLogger(loggerName, stopString(), DataMessage);
        QMutexLocker lock(&writeMutex);
        file->close();
        isOpen = false;
    }
    return true;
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
    bool failed = false;
    {
        QMutexLocker lock(&writeMutex);
        if (traced)
            delimiter = fieldDelimiterText;
        if (isOpen && static_cast<int>(msgPriority) <= threshold)
            failed = !writeRawLine(safeSender, safeText, levelTag(msgPriority));
    }
    if (traced)
        qCDebug(lcCore).noquote() << safeSender + delimiter + safeText;
    if (failed)
        reportWriteFailure();
}

void MessageLogger::messageLogger(const QString& sender, const QString& messageToBeLogged)
{
    messageLogger(sender, messageToBeLogged, ErrorMessage);
}

// Called with writeMutex held, the file open. False: the line could not be
// written whole, and the log has stopped (stopAfterFailedWrite).
bool MessageLogger::writeRawLine(const QString& sender, const QString& text, const QString& tag)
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
    const qint64 lineStart = file->size();
    // A write that meets a size limit or a full disk may take part of the
    // line; the next one then fails and carries the system's reason.
    for (qint64 written = 0; written < line.size();) {
        const qint64 n = file->write(line.constData() + written, line.size() - written);
        if (n <= 0) {
            stopAfterFailedWrite(lineStart);
            return false;
        }
        written += n;
    }
    return true;
}

// Called with writeMutex held. The part of a line that reached the file is
// cut off again, so the file ends with its last whole line.
void MessageLogger::stopAfterFailedWrite(qint64 lineStart)
{
    failureReason = file->errorString();
    if (failureReason.isEmpty() || file->error() == QFileDevice::NoError)
        failureReason = QStringLiteral("the line could not be written");
    file->resize(lineStart);
    file->close();
    isOpen = false;
    failureToReport = true;
}

// Called without the locks, after a failed write: says once that the log has
// stopped, where the user or a developer will see it even though the log
// itself cannot be written. Nothing when no failure waits to be told.
void MessageLogger::reportWriteFailure()
{
    QString path;
    QString reason;
    QString text;
    {
        QMutexLocker lock(&writeMutex);
        if (!failureToReport)
            return;
        failureToReport = false;
        path = file->fileName();
        reason = failureReason;
        text = loggerName + fieldDelimiterText;
    }
    text += QStringLiteral("Cannot write %1: %2. Logging to this file stopped.").arg(path, reason);
    qCDebug(lcCore).noquote() << text;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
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
        const qint64 limit = maxSize;
        // A fresh look at the path: the shared QFile may be mid-rotation.
        if (isOpen && limit > 0 && QFileInfo(path).size() > limit)
            backupNow();
        // Whether or not a rotation happened, the next check waits one
        // period, so a limit below the start line's size cannot spin.
        QMutexLocker lock(&watchMutex);
        if (!running)
            return;
        wakeUp.wait(&watchMutex, static_cast<unsigned long>(watchPeriodMs));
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
        if (!writeRawLine(rotationSender, stop, QString())) {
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
            failureToReport = true;
            lock.unlock();
            qCDebug(lcCore).noquote() << name + delimiter + stop;
            reportWriteFailure();
            return;
        }
        isOpen = true;
        if (!writeRawLine(rotationSender, startLine, QString())) {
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
    if (isOpen)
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
