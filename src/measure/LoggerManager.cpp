#include "LoggerManager.h"

#include "LoggerSettingsDialog.h"
#include "core/log/MessageLogger.h"
#include "core/log/MessageLoggerList.h"
#include "network/GenericXBeeNode.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextStream>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace
{
const QString managerSender = QStringLiteral("LoggerManager");

// A node's text (its identifier comes from a radio) is written into a line of
// a data file: control characters become blanks, so no text can end a line
// early and forge another.
QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}
} // namespace

LoggerManager::LoggerManager(const QString& fileName, const QString& dirName, qint64 maxFileSize,
                             const QString& name, const QString& settingsGroup, bool logLocalNode,
                             int fileNameMode, QWidget* parent)
    : QObject(parent), logLocalNode(logLocalNode)
{
    settingsDialog = std::make_unique<LoggerSettingsDialog>(fileName, dirName, settingsGroup,
                                                            fileNameMode, parent);
    singleLogger = std::make_unique<MessageLogger>(10, fileName, dirName, maxFileSize, name, 0);
    nodeLoggers = std::make_unique<MessageLoggerList>(10, fileName, dirName, maxFileSize, name, 0);
    applicationName = QCoreApplication::applicationName();
    this->fileNameMode = fileNameMode;
    // Queued: the box comes from the event loop, not from inside the slot
    // that was writing the line.
    connect(singleLogger.get(), &MessageLogger::writeFailed, this,
            &LoggerManager::reportWriteFailure, Qt::QueuedConnection);
    connect(nodeLoggers.get(), &MessageLoggerList::writeFailed, this,
            &LoggerManager::reportWriteFailure, Qt::QueuedConnection);
}

// The dialog first (it saves the settings), then the single log (its stop
// line), then the per-node logs.
LoggerManager::~LoggerManager()
{
    settingsDialog.reset();
    singleLogger.reset();
    nodeLoggers.reset();
}

void LoggerManager::log(const QString& text, int level) const
{
    globalLogger.messageLogger(managerSender, text, MessageLogger::LogType(level));
}

std::function<void(QMessageBox&)> LoggerManager::errorBox;

void LoggerManager::showError(const QString& text, const QString& informativeText) const
{
    QMessageBox box(QMessageBox::Critical, applicationName, text);
    if (applicationName.isEmpty())
        box.setWindowTitle(QString());
    box.setInformativeText(informativeText);
    box.setWindowIcon(QIcon(QStringLiteral(":/icons/logo-birdonly")));
    QPushButton* close = box.addButton(tr("Close"), QMessageBox::AcceptRole);
    box.setDefaultButton(close);
    if (errorBox) {
        errorBox(box);
        return;
    }
    box.exec();
}

// The file and the system's reason of a log that did not open (a full disk
// lets the file open and refuses its first line); empty when there is no
// reason to give, as after a cancelled question.
QString LoggerManager::openFailureText(const MessageLogger* logger)
{
    if (!logger || logger->openFailure().isEmpty())
        return QString();
    return QDir::toNativeSeparators(logger->logFilePath()) + QLatin1Char('\n') +
           logger->openFailure();
}

// The per-node prefix: the 64-bit address, or the node identifier followed by
// the address. An identifier alone would let two nodes that share one NI
// write into one file, and would let a radio choose a file name.
QString LoggerManager::nodePrefix(const GenericXBeeNode* node) const
{
    if (fileNameMode == 0)
        return node->NI + QLatin1Char('_') + node->address64Text();
    return node->address64Text();
}

void LoggerManager::addNode(GenericXBeeNode* node)
{
    if (!node || (node->ImLocal && !logLocalNode))
        return;
    if (nodeLoggers->loggers.contains(node->nodeKey))
        return;
    const QString prefix = nodePrefix(node);
    log(QStringLiteral("Creating a new datalogger file %1")
            .arg(QStringLiteral("%1_").arg(prefix) + settingsDialog->selectedFileName()));
    nodeLoggers->addLogger(node->nodeKey, prefix);
    if (applied != Logging::PerNode)
        return;
    if (nodeLoggers->openFile(node->nodeKey)) {
        log(QStringLiteral("Datalogger correctly opened"), 1);
        return;
    }
    showError(QStringLiteral("Unable to Open Datalogger File"),
              openFailureText(nodeLoggers->failedLogger()));
    log(QStringLiteral("Unable to Open Datalogger File"), 1);
    settingsDialog->reject();
}

int LoggerManager::openFileLoggerSettings(const QObject* sender, const char* signal,
                                          const QObject* receiver, const char* method)
{
    return openFileLoggerSettings(sender, signal, receiver, method, false);
}

int LoggerManager::openFileLoggerSettings(const QObject* sender, const char* signal,
                                          const QObject* receiver, const char* method,
                                          bool automaticallyAccept)
{
    const Connection c{sender, signal, receiver, method};
    log(QStringLiteral("Opening file logger settings"));
    settingsDialog->restoreSettings();
    settingsDialog->takeSnapshot();
    if (!automaticallyAccept && settingsDialog->exec() == QDialog::Rejected) {
        log(QStringLiteral("Cancel/Esc pressed"));
        settingsDialog->restoreSnapshot();
        settingsDialog->saveSettings();
        return 0;
    }
    log(QStringLiteral("OK pressed"));
    if (!settingsDialog->enableLoggingCheckBox->isChecked()) {
        log(QStringLiteral("Logging on file not enabled"));
        stopLogging(c);
        settingsDialog->saveSettings();
        return 1;
    }
    log(QStringLiteral("Logging on file enabled"));
    const Logging previous = applied;
    if (settingsDialog->logOnDifferentFilesCheckBox->isChecked()) {
        log(QStringLiteral("Initializing SEPARATE logs"));
        if (!nodeLoggers->setAllDirFileName(settingsDialog->selectedDirectory(),
                                            settingsDialog->selectedFileName()))
            return failedStart(QStringLiteral("Unable to Set Datalogger File List Parameters"),
                               QStringLiteral("Unable to Set Datalogger File List Parameters"),
                               QString(), previous, c);
        if (!startPerNode())
            return failedStart(QStringLiteral("Unable to Open Datalogger File"),
                               QStringLiteral("Unable to Open Datalogger File List"),
                               openFailureText(nodeLoggers->failedLogger()), previous, c);
    } else if (!startSingle()) {
        return failedStart(QStringLiteral("Unable to Open Datalogger File"),
                           QStringLiteral("Unable to Open Datalogger File"),
                           openFailureText(singleLogger.get()), previous, c);
    }
    log(QStringLiteral("Connecting signal"));
    QObject::connect(sender, signal, receiver, method, Qt::UniqueConnection);
    settingsDialog->saveSettings();
    writeFailureShown = false;
    return 1;
}

// A data file that cannot be written (a full disk, a file-size limit) has
// stopped; the rest goes on. The user is told once per start of logging:
// with one file per node a full disk stops every file, one after another.
void LoggerManager::reportWriteFailure(const QString& filePath, const QString& reason)
{
    log(QStringLiteral("Unable to Write Datalogger File %1: %2. Logging on this file stopped.")
            .arg(filePath, reason),
        1);
    if (writeFailureShown)
        return;
    writeFailureShown = true;
    showError(QStringLiteral("Unable to Write Datalogger File\n%1\n%2\nLogging on this file is "
                             "stopped; Play starts it again.")
                  .arg(QDir::toNativeSeparators(filePath), reason));
}

bool LoggerManager::startPerNode()
{
    if (!nodeLoggers->openAll())
        return false;
    singleLogger->closeFile();
    applied = Logging::PerNode;
    log(QStringLiteral("Datalogger list correctly opened"), 1);
    return true;
}

bool LoggerManager::startSingle()
{
    if (singleLogger->logFilePath() != settingsDialog->selectedFilePath()) {
        log(QStringLiteral("New datalogger filename requested"));
        singleLogger->closeFile();
        singleLogger->setDirName(settingsDialog->selectedDirectory());
        singleLogger->setFileName(settingsDialog->selectedFileName());
    }
    if (!singleLogger->isFileOpen() && !singleLogger->openFile(MessageLogger::AskUser))
        return false;
    nodeLoggers->closeAll();
    applied = Logging::Single;
    log(QStringLiteral("Datalogger correctly opened: %1").arg(singleLogger->logFilePath()), 1);
    return true;
}

// Switching off closes both kinds of log, whatever the separate box says now:
// the box may have been changed since the running kind was started.
void LoggerManager::stopLogging(const Connection& c)
{
    log(QStringLiteral("Disconnecting signal"));
    QObject::disconnect(c.sender, c.signal, c.receiver, c.method);
    if (settingsDialog->logOnDifferentFilesCheckBox->isChecked())
        log(QStringLiteral("Closing separate logs"));
    else
        log(QStringLiteral("Closing unique log"));
    nodeLoggers->closeAll();
    singleLogger->closeFile();
    applied = Logging::Off;
}

bool LoggerManager::stillApplied(Logging state) const
{
    switch (state) {
    case Logging::Off:
        return true;
    case Logging::Single:
        return singleLogger->isFileOpen();
    case Logging::PerNode:
        for (MessageLogger* logger : qAsConst(nodeLoggers->loggers))
            if (!logger->isFileOpen())
                return false;
        return true;
    }
    return false;
}

// A failed start keeps what ran before when it is still whole (a failed
// switch to the other kind leaves the old files open); when the attempt has
// already closed or renamed the running files, logging is switched off and
// the user is told so, instead of lines silently going nowhere.
int LoggerManager::failedStart(const QString& boxText, const QString& logText,
                               const QString& reason, Logging previous, const Connection& c)
{
    if (previous != Logging::PerNode)
        nodeLoggers->closeAll();
    const bool kept = stillApplied(previous);
    showError(kept ? boxText : boxText + QStringLiteral("\nLogging on file is switched off."),
              reason);
    log(logText, 1);
    if (!kept) {
        QObject::disconnect(c.sender, c.signal, c.receiver, c.method);
        nodeLoggers->closeAll();
        singleLogger->closeFile();
        applied = Logging::Off;
        log(QStringLiteral("Logging on file switched off"), 1);
    }
    settingsDialog->restoreSnapshot();
    settingsDialog->saveSettings();
    return 0;
}

void LoggerManager::clear()
{
    singleLogger->closeFile();
    nodeLoggers->closeAll();
}

void LoggerManager::logData(GenericXBeeNode* node, const QString& sender, const QString& text)
{
    const QString cleanSender = oneLine(sender);
    const QString cleanText = oneLine(text);
    if (applied == Logging::PerNode) {
        if (node)
            nodeLoggers->messageLogger(node->nodeKey, cleanSender, cleanText,
                                       MessageLogger::DataMessage);
    } else if (applied == Logging::Single) {
        singleLogger->messageLogger(cleanSender, cleanText, MessageLogger::DataMessage);
    }
}

void LoggerManager::setLoggingOnFileEnabled(bool enabled)
{
    settingsDialog->enableLoggingCheckBox->setChecked(enabled);
}

void LoggerManager::setAppendDateOnFilenameEnabled(bool enabled)
{
    settingsDialog->appendDateCheckBox->setChecked(enabled);
}

void LoggerManager::setAppendTimeOnFilenameEnabled(bool enabled)
{
    settingsDialog->appendTimeCheckBox->setChecked(enabled);
}

void LoggerManager::setLogNodesSeparatelyEnabled(bool enabled)
{
    settingsDialog->logOnDifferentFilesCheckBox->setChecked(enabled);
}

void LoggerManager::setStartString(QString string)
{
    singleLogger->setStartString(string);
    nodeLoggers->setStartString(string);
}

void LoggerManager::setStopString(QString string)
{
    singleLogger->setStopString(string);
    nodeLoggers->setStopString(string);
}

void LoggerManager::setDateTimeFormat(QString string)
{
    singleLogger->setDateTimeFormat(string);
    nodeLoggers->setDateTimeFormat(string);
}

void LoggerManager::setFieldDelimiter(QString string)
{
    singleLogger->setFieldDelimiter(string);
    nodeLoggers->setFieldDelimiter(string);
}

// The data log's own files: the single log, the per-node logs
// ("<prefix>_<name>") and the zip backups of either ("<stem>-NNN<ext>.zip").
// Anything else in the folder is not read.
bool LoggerManager::isOwnDataFile(const QString& fileName) const
{
    const QFileInfo base(settingsDialog->selectedFileName());
    const QString stem = QRegularExpression::escape(base.completeBaseName());
    const QString extension =
        base.suffix().isEmpty() ? QString() : QRegularExpression::escape("." + base.suffix());
    const QRegularExpression own(
        QStringLiteral("^(.+_)?%1(-\\d{3,})?%2(\\.zip)?$").arg(stem, extension));
    return own.match(fileName).hasMatch();
}

bool LoggerManager::loadHistory(History& history, QDateTime fromDateTime, QDateTime toDateTime)
{
    const QString directory = settingsDialog->selectedDirectory();
    log(QStringLiteral("Loading History from %1").arg(directory));
    if (toDateTime < fromDateTime) {
        log(QStringLiteral("Switching fromDateTime and toDateTime"));
        std::swap(fromDateTime, toDateTime);
    }
    const QFileInfoList files =
        QDir(directory).entryInfoList({QStringLiteral("*.log"), QStringLiteral("*.zip")},
                                      QDir::Files, QDir::Time | QDir::Reversed);
    qint64 budget = historyByteCap;
    for (const QFileInfo& file : files) {
        if (!isOwnDataFile(file.fileName()))
            continue;
        if (budget <= 0) {
            log(QStringLiteral("History size limit reached. Skipping remaining files."), 1);
            break;
        }
        log(QStringLiteral("Treating file %1").arg(file.fileName()));
        if (file.suffix() == QLatin1String("zip")) {
            log(QStringLiteral("This is a zip file"));
            parseZipFile(history, file.absoluteFilePath(), fromDateTime, toDateTime, budget);
            continue;
        }
        log(QStringLiteral("This is a log file"));
        QFile plain(file.absoluteFilePath());
        if (!plain.open(QIODevice::ReadOnly | QIODevice::Text)) {
            log(QStringLiteral("Unable to open file. Skipping file."), 1);
            continue;
        }
        QTextStream stream(&plain);
        stream.setCodec("UTF-8");
        budget -= parseLogStream(history, stream, fromDateTime, toDateTime, budget);
    }
    log(QStringLiteral("History correctly loaded"));
    return true;
}

bool LoggerManager::parseZipFile(History& history, const QString& path, const QDateTime& from,
                                 const QDateTime& to, qint64& budget)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip)) {
        log(QStringLiteral("Unable to open zip file. Error code: %1. Skipping file.")
                .arg(zip.getZipError()),
            1);
        return false;
    }
    if (zip.getEntriesCount() != 1) {
        log(QStringLiteral("Zip file contains %1 files. Skipping file.").arg(zip.getEntriesCount()),
            1);
        zip.close();
        return false;
    }
    if (!zip.goToFirstFile()) {
        log(QStringLiteral("Unable to go to first file. Error code: %1. Skipping file.")
                .arg(zip.getZipError()),
            1);
        zip.close();
        return false;
    }
    // A small archive may unpack to gigabytes: its entry is weighed against
    // what is left of the budget before a byte of it is read.
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info) ||
        info.uncompressedSize > quint64(qMax<qint64>(budget, 0))) {
        log(QStringLiteral("Zip file entry of %1 bytes exceeds the %2 bytes left to read. "
                           "Skipping file.")
                .arg(info.uncompressedSize)
                .arg(budget),
            1);
        zip.close();
        return false;
    }
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text)) {
        log(QStringLiteral("Unable to go to open first file. Error code: %1. Skipping file.")
                .arg(zip.getZipError()),
            1);
        zip.close();
        return false;
    }
    QTextStream stream(&entry);
    stream.setCodec("UTF-8");
    budget -= parseLogStream(history, stream, from, to, budget);
    entry.close();
    if (entry.getZipError() != 0)
        log(QStringLiteral("Error closing inner file. Error code: %1. Temporary uncompressed file "
                           "should be ok.")
                .arg(zip.getZipError()),
            1);
    zip.close();
    if (zip.getZipError() != 0)
        log(QStringLiteral("Error closing zip file. Error code: %1. Temporary uncompressed file "
                           "should be ok.")
                .arg(zip.getZipError()),
            1);
    return true;
}

// The rest of a line that was cut at historyLineCap + 1 characters, read in
// chunks of that size and dropped: a chunk that comes back shorter ended at
// the line feed (or at the end of the stream). Returns the characters read.
qint64 LoggerManager::skipRestOfLine(QTextStream& stream, qint64 maxBytes)
{
    qint64 read = 0;
    QString chunk;
    do {
        if (read >= maxBytes || !stream.readLineInto(&chunk, historyLineCap + 1))
            break;
        read += chunk.size();
    } while (chunk.size() > historyLineCap);
    return read;
}

// A line is "<date><d><sender><d><text><d><tag>". The sender is a node's
// text and may itself hold the delimiter, so the line is split from the
// right: the last two delimiters bound the text and the tag.
qint64 LoggerManager::parseLogStream(History& history, QTextStream& stream,
                                     const QDateTime& fromDateTime, const QDateTime& toDateTime,
                                     qint64 maxBytes)
{
    const QString start = singleLogger->startString();
    const QString stop = singleLogger->stopString();
    const QString format = singleLogger->dateTimeFormat();
    const QString delimiter = singleLogger->fieldDelimiter();
    qint64 read = 0;
    QString line;
    while (read < maxBytes && stream.readLineInto(&line, historyLineCap + 1)) {
        read += line.size() + 1;
        if (line.size() > historyLineCap) {
            read += skipRestOfLine(stream, maxBytes - read);
            log(QStringLiteral("Line longer than %1 characters. Skipping line.")
                    .arg(historyLineCap),
                1);
            continue;
        }
        if (line.contains(start) || line.contains(stop))
            continue;
        const QString dateText = line.left(format.size());
        QDateTime when = QDateTime::fromString(dateText, format);
        if (!when.isValid()) {
            log(QStringLiteral("Conversion of Date string %1 not valid according to format %2. "
                               "Skipping line.")
                    .arg(dateText, format),
                1);
            continue;
        }
        if (when.date().year() < 2000)
            when = when.addYears(100);
        if (when < fromDateTime || when > toDateTime) {
            log(QStringLiteral("Date and time lies outside desired interval. Skipping line."));
            continue;
        }
        const QString rest = line.mid(format.size() + delimiter.size());
        const int tagDelimiter = rest.lastIndexOf(delimiter);
        const int textDelimiter =
            tagDelimiter > 0 ? rest.lastIndexOf(delimiter, tagDelimiter - 1) : -1;
        if (textDelimiter < 0) {
            log(QStringLiteral("Sender separator not found in line %1. Skipping line.").arg(rest),
                1);
            continue;
        }
        history[rest.left(textDelimiter)].insert(when, rest.mid(textDelimiter + delimiter.size()));
    }
    return read;
}
