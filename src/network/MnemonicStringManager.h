#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QDialog;
class GenericXBeeNode;
namespace Ui
{
class mnemonicStringManagerDialog;
}

// Keeps one short text per node (its mnemonic, for instance the node's
// location) in a plain-text file, so that the label a user gives a node
// survives restarts and repeated discoveries. Lines are keyed by the node's
// NI (key mode 0) or by its 64-bit address text (key mode 1). The
// mnemonics read are kept until the file changes (the store's own save, or
// another program: its size or times differ) and rewritten whole,
// atomically, on every save. The file is UTF-8 whatever the locale, so that a mnemonic in any
// script reads back as it was typed. A settings dialog lets the user switch saving off and choose
// the file; the choice is remembered in the settings store.
class MnemonicStringManager : public QObject
{
    Q_OBJECT
public:
    // Whether the store keeps its file choice in the settings group
    // "MnemonicStringManager". That group belongs to the program's one store:
    // a store made for a single view (a node tree given none) keeps nothing,
    // or it would overwrite the file the user chose.
    enum Session { KeepSession, NoSession };

    MnemonicStringManager(QString fileName, QString dirName, QString name, int keyMode,
                          QObject* parent = nullptr, Session session = KeepSession);
    ~MnemonicStringManager() override;

    QString mnemonicName() const { return mnemonicNameText; }
    // The file every operation uses: dirName + "/" + fileName.
    QString filePath() const;
    QString currentFileName() const { return fileName; }
    QString currentDirName() const { return dirName; }
    bool isFileSaveEnabled() const;

    // The settings dialog and its widgets (built once, shown modally).
    QDialog* settingsDialog() const { return dialog.get(); }
    Ui::mnemonicStringManagerDialog* dialogUi() const { return ui.get(); }

signals:
    void NOrdChanged(GenericXBeeNode* node, int nOrd);
    void mnemonicChanged(GenericXBeeNode* node, QString mnemonicString);
    void mnemonicChanged(QString key, QString mnemonicString);

public slots:
    // Order number of the node's line: -1 when the file cannot be read, -2
    // when the node has no line, 0 when the field is not a number.
    int loadNOrd(GenericXBeeNode* node);
    // The node's mnemonic (also stored on the node), empty when there is none.
    QString loadMnemonic(GenericXBeeNode* node);
    // Announces the new mnemonic, then (when saving is on) rewrites the file
    // with it. False when the file could not be written; the old file is
    // then left as it was.
    bool saveMnemonic(GenericXBeeNode* node, QString mnemonicString);
    void openMnemonicFileSaveSettings();
    // Both false, touching nothing, for a store made with NoSession.
    bool saveSession();
    bool restoreSession();

private slots:
    void saveState();
    void restoreState();
    void changePathPressed();
    void useDefaultPathPressed();
    bool updateMnemonics();

private:
    struct Line {
        QString key;
        QString orderNumber;
        QString mnemonic;
        int fieldCount = 0; // 0: comment or empty line
    };
    // The mnemonics of one version of one file: the file's path, size and
    // modification and status change times when it was read.
    struct ReadMnemonics {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed;
        QHash<QString, QString> byKey; // the first data line of each key
    };
    static Line parseLine(const QByteArray& raw);
    static bool sameVersion(const ReadMnemonics& read, const class QFileInfo& info);
    QString keyOf(GenericXBeeNode* node) const;
    bool openForReading(class QFile& file);
    void log(const QString& text, int level);

    std::unique_ptr<Ui::mnemonicStringManagerDialog> ui;
    std::unique_ptr<QDialog> dialog;
    QString defaultFileName;
    QString defaultDirectory;
    QString savedPathText;
    bool savedSaveEnabled = true;
    QString mnemonicNameText;
    QString fileName;
    QString dirName;
    int keyMode;
    Session session;
    QMutex fileMutex;
    ReadMnemonics readMnemonics; // under fileMutex
};
