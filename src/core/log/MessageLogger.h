#pragma once

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>

// Writes one line per reported event into a log file (date and time, sender,
// text, level tag) and the same report to the debug output. A thread of the
// logger watches the file's size while it is open and rotates it into a zip
// backup when it grows past the limit. A line that cannot be written (a full
// disk, a file-size limit) stops the log: the file keeps its whole lines, the
// failure is told once (standard error, the debug output and writeFailed)
// and reports reach only the debug output until the log is opened again.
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
    // The system's reason why the log stopped (a line that could not be
    // written, or a file a rotation could not open again); empty while every
    // line since the last open was written.
    QString writeFailure() const;
    // The system's reason why the last openFile failed: the file or its
    // directory could not be made or opened, or its first line could not be
    // written. Empty after a successful open and after a cancelled question.
    QString openFailure() const;
    // Tells once, on standard error, the debug output and writeFailed, that a
    // line could not be written and the log stopped. The log does so itself
    // when a line fails; after an openFile that failed at its first line
    // the owner chooses whether to.
    void reportWriteFailure();
    // True from a successful openFile until closeFile (or a rotation that
    // could not reopen the file).
    bool isFileOpen() const;
    QString startString() const;
    QString stopString() const;
    QString dateTimeFormat() const;
    QString fieldDelimiter() const;
    qint64 messageLoggerSize() const;

    // Reads "MessageLogger.zel" from messageLoggerConfigurationDirectory.
    bool loadParametersFromFile();

    // Seconds between two size checks (10); tests shorten it.
    void setWatchPeriodMilliseconds(int ms);

signals:
    // A line could not be written and the log stopped (emitted once per
    // open, in the thread that wrote the line).
    void writeFailed(const QString& filePath, const QString& reason);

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
    // Called by a rotation while the file is closed for the switch (under
    // the write lock, the open flag clear). Tests use it to meet that moment.
    virtual void duringFileSwitch() {}

private:
    enum class OpenKind { Create, Append, Truncate };
    bool openLogFile(OpenKind kind);
    bool writeRawLine(const QString& sender, const QString& text, const QString& tag);
    void stopAfterFailedWrite(qint64 lineStart);
    void stopWatchThread();
    static bool moveToBackup(const QString& path, const QString& copyPath);
    bool packBackup(const QString& copyPath, const QString& archivePath);
    static int archiveReadBackError(const QString& archivePath, const QString& entryName,
                                    qint64 size);
    void chooseBackupName(QString& copyPath, QString& archivePath);
    quint32 oldestBackupNumber(const std::function<QString(quint32)>& copyName) const;

    // The size-watch thread runs while `running` is set; it tests the flag
    // and starts its timed wait under watchMutex, so a stop wakes it at once.
    QMutex watchMutex;
    bool running = false;
    int watchPeriodMs = 10000;
    QWaitCondition wakeUp;

    QMutex rotationMutex; // one rotation at a time
    quint32 backupCounter = 1;
    std::atomic<qint64> maxSize{0};
    bool textFile = true;
    std::atomic<bool> isOpen{false};
    QString fileName;
    QString loggerName;
    QFile* file = nullptr;
    QString dirName;
    QDir* dir = nullptr;
    mutable QMutex writeMutex;
    QString failureReason;        // under writeMutex
    QString openFailureReason;    // under writeMutex
    bool failureToReport = false; // under writeMutex
    std::atomic<int> threshold{0};
    quint32 maxBackups = 256;
    QString startText;
    QString stopText;
    QString dateTimeFormatText;
    QString fieldDelimiterText;
};

// The program-wide diagnostic log.
extern MessageLogger globalLogger;
