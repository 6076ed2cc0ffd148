#pragma once

#include "core/log/MessageLogger.h"

#include <QHash>
#include <QObject>
#include <QString>

// One MessageLogger per key (the node key: the whole 64-bit address), all
// sharing one directory, base file name and settings; each file is named
// prefix + "_" + base file name.
class MessageLoggerList : public QObject
{
    Q_OBJECT
public:
    MessageLoggerList(int mode, const QString& baseFileName, const QString& dirName, qint64 size,
                      const QString& name, unsigned maxBackups);
    ~MessageLoggerList() override;

    // Creates the key's logger (closed). A prefix that another key already
    // uses gets "_" + the key's 16 hexadecimal digits appended, so that two
    // loggers never share one file. A logger already under the key is
    // closed and replaced.
    void addLogger(quint64 key, const QString& prefix);

    QString startString() const { return startText; }
    QString stopString() const { return stopText; }
    QString dateTimeFormat() const { return dateTimeFormatText; }
    QString fieldDelimiter() const { return fieldDelimiterText; }

    // The logger whose open made the last openFile or openAll fail (its
    // openFailure tells why); null after a success.
    MessageLogger* failedLogger() const { return lastFailed; }

    QHash<quint64, MessageLogger*> loggers;

signals:
    // One of the list's loggers could not write a line and stopped.
    void writeFailed(const QString& filePath, const QString& reason);

public slots:
    bool openFile(quint64 key);
    bool closeFile(quint64 key);
    bool openAll();
    bool closeAll();
    bool setAllDirFileName(const QString& dirName, const QString& baseFileName);
    void messageLogger(quint64 key, const QString& sender, const QString& messageToBeLogged,
                       MessageLogger::LogType msgPriority);
    void messageLogger(quint64 key, const QString& sender, const QString& messageToBeLogged);
    void setStartString(const QString& string);
    void setStopString(const QString& string);
    void setDateTimeFormat(const QString& string);
    void setFieldDelimiter(const QString& string);

private:
    QString fileNameFor(quint64 key) const;

    MessageLogger::ExistingFileMode existingFileMode = MessageLogger::AskUser;
    MessageLogger* lastFailed = nullptr;
    int mode;
    QString dirName;
    QString baseFileName;
    QHash<quint64, QString> prefixes;
    qint64 maxSize;
    QString loggerName;
    unsigned maxBackups;
    QString startText = QStringLiteral("Logging started now.");
    QString stopText = QStringLiteral("Logging stopped now.");
    QString dateTimeFormatText = QStringLiteral("[dd.MM.yy - hh:mm:ss]");
    QString fieldDelimiterText = QStringLiteral(" - ");
};
