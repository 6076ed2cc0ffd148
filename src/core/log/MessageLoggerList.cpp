/*
 * Keeps one logger per 64-bit key and gives them all the same directory, base file name and text
 * settings. addLogger creates a logger under its own file name; openFile or openAll then opens it,
 * and messageLogger passes lines to it by key. The four text setters store their value for loggers
 * added later and also hand it to the present ones. prefixes holds the cleaned name part for the
 * same keys as loggers, while lastFailed only points at one of those loggers and owns nothing.
 */
#include "core/log/MessageLoggerList.h"

#include <algorithm>

namespace
{

// A prefix often is a node's identifier, a text that comes from a radio: it
// becomes part of a file name only without path separators and control
// characters, so that every file stays inside the list's directory.
QString fileNameSafe(const QString& prefix)
{
    QString safe = prefix;
    for (QChar& c : safe) {
        // Replaced one for one, so "A/B" becomes "A_B"; different prefixes can come out equal,
        // which is why addLogger compares the cleaned text.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F)
            c = QLatin1Char('_');
    }
    return safe;
}

} // namespace

MessageLoggerList::MessageLoggerList(int mode, const QString& baseFileName, const QString& dirName,
                                     qint64 size, const QString& name, unsigned maxBackups)
    : mode(mode), dirName(dirName), baseFileName(baseFileName), maxSize(size), loggerName(name),
      maxBackups(maxBackups)
{
}

MessageLoggerList::~MessageLoggerList()
{
    qDeleteAll(loggers);
}

QString MessageLoggerList::fileNameFor(quint64 key) const
{
    return prefixes.value(key) + QLatin1Char('_') + baseFileName;
}

void MessageLoggerList::addLogger(quint64 key, const QString& prefix)
{
    // Must precede the delete, or failedLogger() would go on returning a pointer to a destroyed
    // logger.
    if (lastFailed == loggers.value(key))
        lastFailed = nullptr;
    delete loggers.take(key);
    // The key's old entry goes before the search below, so that adding a key again with the same
    // prefix does not collide with itself.
    prefixes.remove(key);

    QString uniquePrefix = fileNameSafe(prefix);
    bool inUse = false;
    for (auto it = prefixes.cbegin(); it != prefixes.cend(); ++it)
        inUse = inUse || it.value() == uniquePrefix;
    // For key 0x1F the appended text is "_000000000000001f".
    if (inUse)
        uniquePrefix += QStringLiteral("_%1").arg(key, 16, 16, QLatin1Char('0'));
    // fileNameFor reads the prefix from this hash, so the insert has to come before the logger is
    // built.
    prefixes.insert(key, uniquePrefix);

    auto* logger =
        new MessageLogger(mode, fileNameFor(key), dirName, maxSize, loggerName, maxBackups);
    logger->setStartString(startText);
    logger->setStopString(stopText);
    logger->setDateTimeFormat(dateTimeFormatText);
    logger->setFieldDelimiter(fieldDelimiterText);
    connect(logger, &MessageLogger::writeFailed, this, &MessageLoggerList::writeFailed);
    loggers.insert(key, logger);
}

bool MessageLoggerList::openFile(quint64 key)
{
    MessageLogger* logger = loggers.value(key);
    lastFailed = nullptr;
    // An unknown key gives false with lastFailed null, so a caller must test failedLogger() before
    // using it.
    if (!logger)
        return false;
    if (!logger->openFile(MessageLogger::AppendToFile)) {
        lastFailed = logger;
        return false;
    }
    return true;
}

bool MessageLoggerList::closeFile(quint64 key)
{
    MessageLogger* logger = loggers.value(key);
    return logger && logger->closeFile();
}

bool MessageLoggerList::openAll()
{
    // Passed by address to each open below: a mode stored there by one logger holds for the keys
    // after it, and this reset keeps it from reaching the next openAll.
    existingFileMode = MessageLogger::AskUser;
    lastFailed = nullptr;
    // The questions come in the order of the keys, the same from run to run,
    // not in the hash's order.
    QList<quint64> keys = loggers.keys();
    std::sort(keys.begin(), keys.end());
    for (const quint64 key : qAsConst(keys)) {
        MessageLogger* logger = loggers.value(key);
        if (logger->isFileOpen())
            continue;
        // The first failure ends the run; loggers opened before it stay open, and a repeated call
        // skips them.
        if (!logger->openFile(&existingFileMode)) {
            lastFailed = logger;
            return false;
        }
    }
    return true;
}

bool MessageLoggerList::closeAll()
{
    for (MessageLogger* logger : qAsConst(loggers))
        logger->closeFile();
    return true;
}

bool MessageLoggerList::setAllDirFileName(const QString& dirName, const QString& baseFileName)
{
    if (dirName == this->dirName && baseFileName == this->baseFileName)
        return true;
    // Files are closed before their names change, and nothing here opens them again.
    closeAll();
    this->dirName = dirName;
    // Set before the loop, because fileNameFor builds each new name from this member.
    this->baseFileName = baseFileName;
    bool allTaken = true;
    for (auto it = loggers.cbegin(); it != loggers.cend(); ++it) {
        // Both results are stored first, so that a refused directory does not short-circuit the
        // call that sets the file name.
        const bool dirTaken = it.value()->setDirName(dirName);
        const bool nameTaken = it.value()->setFileName(fileNameFor(it.key()));
        allTaken = allTaken && dirTaken && nameTaken;
    }
    return allTaken;
}

void MessageLoggerList::messageLogger(quint64 key, const QString& sender,
                                      const QString& messageToBeLogged,
                                      MessageLogger::LogType msgPriority)
{
    // A line for a key without a logger is dropped silently.
    if (MessageLogger* logger = loggers.value(key))
        logger->messageLogger(sender, messageToBeLogged, msgPriority);
}

void MessageLoggerList::messageLogger(quint64 key, const QString& sender,
                                      const QString& messageToBeLogged)
{
    messageLogger(key, sender, messageToBeLogged, MessageLogger::ErrorMessage);
}

void MessageLoggerList::setStartString(const QString& string)
{
    startText = string;
    for (MessageLogger* logger : qAsConst(loggers))
        logger->setStartString(string);
}

void MessageLoggerList::setStopString(const QString& string)
{
    stopText = string;
    for (MessageLogger* logger : qAsConst(loggers))
        logger->setStopString(string);
}

void MessageLoggerList::setDateTimeFormat(const QString& string)
{
    dateTimeFormatText = string;
    for (MessageLogger* logger : qAsConst(loggers))
        logger->setDateTimeFormat(string);
}

void MessageLoggerList::setFieldDelimiter(const QString& string)
{
    fieldDelimiterText = string;
    for (MessageLogger* logger : qAsConst(loggers))
        logger->setFieldDelimiter(string);
}
