#pragma once

#include <QDialog>
#include <QDir>
#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The data logger's settings: logging on or off, the data file, the date and
// time stamps in its name and one file per node. Its boxes and path field
// are what the data logger starts from; they are kept in the settings group
// given to it and can be put back after Cancel.
class LoggerSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    LoggerSettingsDialog(const QString& defaultFileName, const QString& defaultDirName,
                         const QString& settingsGroup, int fileNameMode, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = Qt::WindowFlags());
    ~LoggerSettingsDialog() override;

    QString selectedDirectory() const;
    QString selectedFilePath() const;
    QString selectedFileName() const;

    void saveSettings();
    void restoreSettings();
    void takeSnapshot();
    void restoreSnapshot();

    // Asks for the data file (the platform's save-file dialog); tests answer
    // in its place. Returns an empty text when nothing was chosen.
    static std::function<QString(QWidget* parent)> fileChooser;

    QCheckBox* enableLoggingCheckBox;
    QLabel* loggingPathLabel;
    QLineEdit* loggingPathDisplay;
    QPushButton* changePathPushButton;
    QPushButton* useDefaultPushButton;
    QCheckBox* appendDateCheckBox;
    QCheckBox* appendTimeCheckBox;
    QCheckBox* logOnDifferentFilesCheckBox;
    QLabel* explicativeLabel;
    QDialogButtonBox* buttonBox;

private slots:
    void changePathPressed();
    void useDefaultPathPressed();
    void useCurrentDateChecked(bool checked);
    void useCurrentTimeChecked(bool checked);
    void useDifferentLogsChecked(bool checked);
    void setExplicativeLabelText(QString filepath);
    void hideExplicativeLabelText(bool enabled);

private:
    struct Snapshot {
        QString path;
        bool enable = false;
        bool appendDate = false;
        bool appendTime = false;
        bool separateFiles = false;
    };

    void buildForm();
    void connectForm();
    QString defaultPath() const;
    void insertStamp(const QString& stamp);
    void removeStamp(int digits);
    void log(const QString& text) const;

    QString defaultFileName;
    QDir defaultDirectory;
    Snapshot snapshot;
    QString settingsGroup;
    int fileNameMode;
};
