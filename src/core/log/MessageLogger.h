#pragma once

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <deque>
#include <functional>

// Writes one line per reported event into a log file (date and time, sender,
// text, level tag) and the same report to the debug output. A thread of the
// logger watches the file's size while it is open and rotates it into a zip
// backup when it grows past the limit. A line that cannot be written (a full
// disk, a file-size limit) stops the log: the file keeps its whole lines and
// the failure is told once (standard error, the debug output and
// writeFailed). A data log then stays stopped until it is opened again (its
// owner tells the user); the program-wide log waits for room instead
// (setWriteRetryInterval): it keeps the lines it could not write and tries
// its file again, until the lines and one line saying it resumed go in.
class MessageLogger : public QThread
{
    Q_OBJECT
public:
    enum LogType { ErrorMessage = 1, DiagnosticMessage = 2, DataMessage = 3 };
    Q_ENUM(LogType)
    enum ExistingFileMode { AskUser = 0, AppendToFile = 1, ReplaceFile = 2 };
    Q_ENUM(ExistingFileMode)

    // How long a log waits for room before it tries its file again.
    static constexpr int writeRetryIntervalMs = 30000;
    static constexpr int minWriteRetryIntervalMs = 10;
    // What a waiting log keeps of the lines it could not write; beyond that
    // the oldest go, and the line that says logging resumed counts them.
    static constexpr int writeBacklogBytes = 256 * 1024;

    // The program-wide log: it waits for room after a failed write.
    MessageLogger();
    // A data log: a failed write stops it.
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
    // could not reopen the file). A log waiting for room counts as open.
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
    // 0: a line that cannot be written stops the log. Otherwise the log
    // waits for room and tries its file again every ms (kept within
    // minWriteRetryIntervalMs and writeRetryIntervalMs; tests shorten it),
    // from its size-watch thread and at the first line reported after that
    // time. False while the log is open.
    bool setWriteRetryInterval(int ms);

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
    bool started() const { return isOpen || waiting; }
    QByteArray formatLine(const QString& sender, const QString& text, const QString& tag) const;
    bool writeRawLine(const QString& sender, const QString& text, const QString& tag);
    bool writeWhole(const QByteArray& line, QString* reason);
    void stopAfterFailedWrite(const QString& reason, const QByteArray& line);
    void waitForRoom(const QByteArray& line);
    void keepForLater(const QByteArray& line);
    bool resumeWaitingLog();
    void retryNow();
    void reportResumed();
    void closeAndDropBacklog(bool tell);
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
    // A log waiting for room: its file is closed (isOpen clear) and the
    // lines it could not write wait in the backlog, oldest first. Changed
    // under writeMutex; isOpen is set before waiting is cleared and waiting
    // set before isOpen is cleared, so a log that runs always shows one.
    std::atomic<bool> waiting{false};
    std::atomic<qint64> retryDueMs{0}; // monotonic clock
    int retryIntervalMs = 0;           // under writeMutex
    std::deque<QByteArray> backlog;    // under writeMutex
    qint64 backlogBytes = 0;           // under writeMutex
    quint64 linesLost = 0;             // under writeMutex
    QString resumedReport;             // under writeMutex; empty when told
    std::atomic<int> threshold{0};
    quint32 maxBackups = 256;
    QString startText;
    QString stopText;
    QString dateTimeFormatText;
    QString fieldDelimiterText;
};

// The program-wide diagnostic log.
extern MessageLogger globalLogger;
