#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <functional>
#include <memory>

class GenericXBeeNode;
class LoggerSettingsDialog;
class MessageLogger;
class MessageLoggerList;
class QMessageBox;
class QTextStream;
class QWidget;

// Writes the link test's RSSI values to data files: one file for all nodes
// (single) or one per node. While logging runs it keeps a caller's signal
// connected to a caller's slot that ends in logData. Its settings dialog is
// the editor of what the next start applies; what was applied last is kept
// here, so a cancelled or failed start never leaves the files and the
// dialog's boxes telling different stories.
class LoggerManager : public QObject
{
    Q_OBJECT
public:
    enum class Logging { Off, Single, PerNode };

    LoggerManager(const QString& fileName, const QString& dirName, qint64 maxFileSize,
                  const QString& name, const QString& settingsGroup, bool logLocalNode,
                  int fileNameMode, QWidget* parent);
    ~LoggerManager() override;

    void logData(GenericXBeeNode* node, const QString& sender, const QString& text);

    using History = QMap<QString, QMultiMap<QDateTime, QString>>;
    bool loadHistory(History& history, QDateTime fromDateTime, QDateTime toDateTime);
    // Reads at most maxBytes characters of the stream; returns how many it read.
    qint64 parseLogStream(History& history, QTextStream& stream, const QDateTime& fromDateTime,
                          const QDateTime& toDateTime, qint64 maxBytes);

    Logging appliedLogging() const { return applied; }
    LoggerSettingsDialog* dialog() const { return settingsDialog.get(); }
    MessageLogger* single() const { return singleLogger.get(); }
    MessageLoggerList* perNode() const { return nodeLoggers.get(); }

    // Shows the error box, built; tests take it in place of its modal run.
    static std::function<void(QMessageBox& box)> errorBox;

    // The history reader stops after this many bytes of data files, and
    // skips a line longer than historyLineCap characters.
    static constexpr qint64 historyByteCap = 64 * 1024 * 1024;
    static constexpr int historyLineCap = 64 * 1024;

public slots:
    void addNode(GenericXBeeNode* node);
    int openFileLoggerSettings(const QObject* sender, const char* signal, const QObject* receiver,
                               const char* method, bool automaticallyAccept);
    int openFileLoggerSettings(const QObject* sender, const char* signal, const QObject* receiver,
                               const char* method);
    void clear();
    void setLoggingOnFileEnabled(bool enabled);
    void setAppendDateOnFilenameEnabled(bool enabled);
    void setAppendTimeOnFilenameEnabled(bool enabled);
    void setLogNodesSeparatelyEnabled(bool enabled);
    void setStartString(QString string);
    void setStopString(QString string);
    void setDateTimeFormat(QString string);
    void setFieldDelimiter(QString string);

private slots:
    void reportWriteFailure(const QString& filePath, const QString& reason);

private:
    struct Connection {
        const QObject* sender;
        const char* signal;
        const QObject* receiver;
        const char* method;
    };

    bool startPerNode();
    bool startSingle();
    void stopLogging(const Connection& c);
    int failedStart(const QString& boxText, const QString& logText, const QString& reason,
                    Logging previous, const Connection& c);
    static QString openFailureText(const MessageLogger* logger);
    bool stillApplied(Logging state) const;
    QString nodePrefix(const GenericXBeeNode* node) const;
    bool isOwnDataFile(const QString& fileName) const;
    qint64 skipRestOfLine(QTextStream& stream, qint64 maxBytes);
    bool parseZipFile(History& history, const QString& path, const QDateTime& from,
                      const QDateTime& to, qint64& budget);
    void showError(const QString& text, const QString& informativeText = QString()) const;
    void log(const QString& text, int level = 2) const;

    std::unique_ptr<LoggerSettingsDialog> settingsDialog;
    std::unique_ptr<MessageLogger> singleLogger;
    std::unique_ptr<MessageLoggerList> nodeLoggers;
    QString applicationName;
    bool logLocalNode;
    int fileNameMode;
    Logging applied = Logging::Off;
    bool writeFailureShown = false;
};
