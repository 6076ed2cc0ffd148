#pragma once

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

class QDataStream;
class QTextStream;

// Writes one line per reported event into a log file (date and time, sender,
// text, level tag) and the same report to the debug output. A thread of the
// logger watches the file's size while it is open and rotates it into a zip
// backup when it grows past the limit.
class MessageLogger : public QThread
{
    Q_OBJECT
public:
    enum LogType { ErrorMessage = 1, DiagnosticMessage = 2, DataMessage = 3 };
    Q_ENUM(LogType)
    enum ExistingFileMode { AskUser = 0, AppendToFile = 1, ReplaceFile = 2 };
    Q_ENUM(ExistingFileMode)

    MessageLogger();
    MessageLogger(int mode, const QString& fileName, const QString& dirName, qint64 size,
                  const QString& name, unsigned maxBackups);
    ~MessageLogger() override;

    QString logFilePath() const;

public slots:
    bool setFileName(const QString& fileName);
    bool setDirName(const QString& dirName);
    void setMessageLoggerSize(qint64 size);
    bool setTextFileFlag(bool isATextFile);
    bool openFile(MessageLogger::ExistingFileMode* externalMode);
    bool openFile(MessageLogger::ExistingFileMode externalMode);
    bool openFile();
    bool closeFile();
    void messageLogger(const QString& sender, const QString& messageToBeLogged,
                       MessageLogger::LogType msgPriority);
    void messageLogger(const QString& sender, const QString& messageToBeLogged);
    void setStartString(const QString& string);
    void setStopString(const QString& string);
    void setDateTimeFormat(const QString& string);
    void setFieldDelimiter(const QString& string);
    void backupNow();
    bool initializeFromParameterFile();

protected:
    void run() override;
};

// The program-wide diagnostic log.
extern MessageLogger globalLogger;
