#include "network/MnemonicStringManager.h"

#include "core/log/MessageLogger.h"
#include "network/GenericXBeeNode.h"
#include "ui_mnemonicStringManagerDialog.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSettings>

#include <utility>
#include <vector>

namespace
{
const char* const senderName = "MnemonicStringManager";
const char* const settingsGroup = "MnemonicStringManager";

// A line of the file without its line end (a carriage return before the
// line feed is dropped as well).
QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
} // namespace

MnemonicStringManager::MnemonicStringManager(QString fileName, QString dirName, QString name,
                                             int keyMode, QObject* parent, Session session)
    : QObject(parent), ui(new Ui::mnemonicStringManagerDialog), dialog(new QDialog),
      keyMode(keyMode), session(session)
{
    ui->setupUi(dialog.get());
    ui->enableFileSaveCheckBox->setText(tr("Enable save of %1 on file").arg(name));

    connect(ui->enableFileSaveCheckBox, &QCheckBox::toggled, ui->pathLabel, &QWidget::setEnabled);
    connect(ui->enableFileSaveCheckBox, &QCheckBox::toggled, ui->changePathPushButton,
            &QWidget::setEnabled);
    connect(ui->enableFileSaveCheckBox, &QCheckBox::toggled, ui->useDefaultPushButton,
            &QWidget::setEnabled);
    connect(ui->enableFileSaveCheckBox, &QCheckBox::toggled, ui->pathDisplay, &QWidget::setEnabled);
    connect(ui->changePathPushButton, &QPushButton::clicked, this,
            &MnemonicStringManager::changePathPressed);
    connect(ui->useDefaultPushButton, &QPushButton::clicked, this,
            &MnemonicStringManager::useDefaultPathPressed);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);

    ui->enableFileSaveCheckBox->setChecked(true);

    mnemonicNameText = name;
    dialog->setWindowTitle(tr("%1 File Settings").arg(name));

    this->fileName = fileName;
    this->dirName = dirName;
    if (!restoreSession()) {
        this->fileName = fileName;
        this->dirName = dirName;
    }

    defaultDirectory = QDir(dirName).absolutePath();
    defaultFileName = fileName;

    ui->pathDisplay->setReadOnly(false);
    ui->pathDisplay->setText(QDir(this->dirName).absolutePath() + "/" + this->fileName);
    saveState();
}

MnemonicStringManager::~MnemonicStringManager()
{
    saveSession();
}

void MnemonicStringManager::log(const QString& text, int level)
{
    globalLogger.messageLogger(senderName, text, static_cast<MessageLogger::LogType>(level));
}

QString MnemonicStringManager::filePath() const
{
    return dirName + "/" + fileName;
}

bool MnemonicStringManager::isFileSaveEnabled() const
{
    return ui->enableFileSaveCheckBox->isChecked();
}

QString MnemonicStringManager::keyOf(GenericXBeeNode* node) const
{
    if (!node)
        return QString();
    if (keyMode == 0)
        return node->NI;
    if (keyMode == 1)
        return node->address64Text();
    return QString();
}

// Reading rules shared by every reader and by the rewrite: the line is
// trimmed; empty lines and "#" lines are no data lines; the fields are split
// at ";" and trimmed. The mnemonic is everything after the second ";", so a
// mnemonic that holds a ";" itself reads back whole.
MnemonicStringManager::Line MnemonicStringManager::parseLine(const QByteArray& raw)
{
    Line line;
    const QString text = QString::fromUtf8(withoutLineEnd(raw)).trimmed();
    if (text.isEmpty() || text.startsWith('#'))
        return line;
    const int first = text.indexOf(';');
    if (first < 0) {
        line.key = text;
        line.fieldCount = 1;
        return line;
    }
    line.key = text.left(first).trimmed();
    const int second = text.indexOf(';', first + 1);
    if (second < 0) {
        line.orderNumber = text.mid(first + 1).trimmed();
        line.fieldCount = 2;
        return line;
    }
    line.orderNumber = text.mid(first + 1, second - first - 1).trimmed();
    line.mnemonic = text.mid(second + 1).trimmed();
    line.fieldCount = 3;
    return line;
}

bool MnemonicStringManager::openForReading(QFile& file)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
    if (!file.exists()) {
        log(QString("File %1 not existing").arg(absolute), 1);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        log(QString("Cannot open file %1").arg(absolute), 1);
        return false;
    }
    return true;
}

int MnemonicStringManager::loadNOrd(GenericXBeeNode* node)
{
    log(QString("Order Number of node %1 requested").arg(node ? node->address64Text() : QString()),
        2);
    QFile file(filePath());
    if (!openForReading(file))
        return -1;
    const QString key = keyOf(node);
    int result = -2;
    {
        QMutexLocker locker(&fileMutex);
        while (!file.atEnd()) {
            const Line line = parseLine(file.readLine());
            if (line.fieldCount >= 2 && line.key == key) {
                result = line.orderNumber.toInt(); // 0 when not a number
                break;
            }
        }
        file.close();
    }
    return result;
}

// One look at the file (a missing file has no times: it never matches).
bool MnemonicStringManager::sameVersion(const ReadMnemonics& read, const QFileInfo& info)
{
    return read.size == info.size() && read.modified == info.lastModified() &&
           read.changed == info.metadataChangeTime() && read.path == info.absoluteFilePath();
}

// A discovery looks up every node it lists: the file is read once and not
// again while it stays as it was.
QString MnemonicStringManager::loadMnemonic(GenericXBeeNode* node)
{
    log(QString("%1 of node %2 requested")
            .arg(mnemonicNameText, node ? node->address64Text() : QString()),
        2);
    // The file's times and size are taken before it is read: a change
    // while it is read shows at the next look-up.
    const QFileInfo info(filePath());
    QMutexLocker locker(&fileMutex);
    if (!sameVersion(readMnemonics, info)) {
        locker.unlock();
        QFile file(info.filePath());
        if (!openForReading(file))
            return QString();
        ReadMnemonics read;
        read.path = info.absoluteFilePath();
        read.size = info.size();
        read.modified = info.lastModified();
        read.changed = info.metadataChangeTime();
        locker.relock();
        while (!file.atEnd()) {
            const Line line = parseLine(file.readLine());
            if (line.fieldCount >= 3 && !read.byKey.contains(line.key))
                read.byKey.insert(line.key, line.mnemonic);
        }
        file.close();
        readMnemonics = std::move(read);
    }
    const auto found = readMnemonics.byKey.constFind(keyOf(node));
    if (found == readMnemonics.byKey.constEnd())
        return QString();
    const QString result = *found;
    locker.unlock();
    if (node)
        node->setMnemonicString(result);
    return result;
}

bool MnemonicStringManager::updateMnemonics()
{
    log("Mnemonics update", 2);
    QFile file(filePath());
    if (!openForReading(file))
        return false;
    std::vector<std::pair<QString, QString>> entries;
    {
        QMutexLocker locker(&fileMutex);
        while (!file.atEnd()) {
            const Line line = parseLine(file.readLine());
            if (line.fieldCount >= 3)
                entries.emplace_back(line.key, line.mnemonic);
        }
        file.close();
    }
    // Announced only once the file lock is released: a receiver may well
    // read or save the file itself.
    for (const auto& entry : entries)
        emit mnemonicChanged(entry.first, entry.second);
    return true;
}

bool MnemonicStringManager::saveMnemonic(GenericXBeeNode* node, QString mnemonicString)
{
    // The file holds one line per node: line breaks (a pasted text may
    // carry them) become blanks, or the rest of the text would stand as a
    // line of its own and the mnemonic read back cut short.
    mnemonicString.replace(QLatin1String("\r\n"), QLatin1String(" "));
    mnemonicString.replace(QLatin1Char('\r'), QLatin1Char(' '));
    mnemonicString.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString key = keyOf(node);
    log(QString("Setting %1 of node %2 to %3")
            .arg(mnemonicNameText, node ? node->address64Text() : QString(), mnemonicString),
        2);
    emit mnemonicChanged(node, mnemonicString);
    emit mnemonicChanged(key, mnemonicString);

    if (!isFileSaveEnabled())
        return true;

    const QString path = filePath();
    const QString absolute = QFileInfo(path).absoluteFilePath();

    // The default directory (".kestrovane" in the home directory for the
    // program's own store) is made when it is missing; a directory the user
    // chose is never created.
    const QString directory = QFileInfo(absolute).absolutePath();
    if (!QDir(directory).exists() && QDir(directory) == QDir(defaultDirectory)) {
        if (QDir().mkpath(directory))
            log(QString("Directory %1 created").arg(directory), 2);
    }

    QFile oldFile(path);
    bool creating = false;
    if (oldFile.exists()) {
        if (!oldFile.open(QIODevice::ReadOnly)) {
            log(QString("Cannot open/create file %1").arg(absolute), 1);
            return false;
        }
    } else {
        log(QString("File %1 not existing, creating new...").arg(absolute), 1);
        creating = true;
    }

    // The new content goes to a temporary file beside the old one, which
    // takes the old one's place only once it is complete: whatever fails,
    // the old file keeps its content.
    QSaveFile newFile(absolute);
    if (!newFile.open(QIODevice::WriteOnly)) {
        log(QString("Cannot create temporary file %1").arg(absolute), 1);
        return false;
    }

    QMutexLocker locker(&fileMutex);
    readMnemonics = ReadMnemonics(); // read again at the next look-up
    QByteArray content;
    const QByteArray keyBytes = key.toUtf8();
    const auto dataLine = [&](const QString& orderNumber) {
        return keyBytes + ";\t" + orderNumber.toUtf8() + ";\t" + mnemonicString.toUtf8() + "\n";
    };
    if (creating) {
        content += QString("#\t%1 %2 File\n").arg("KesTroVane", mnemonicNameText).toUtf8();
        content += QString("#\tAutomatically Saved on %1\n")
                       .arg(QDateTime::currentDateTime().toString(Qt::TextDate))
                       .toUtf8();
        if (keyMode == 1)
            content += QString("#\t64 bit address;\t#ord\t%1\n\n").arg(mnemonicNameText).toUtf8();
        else if (keyMode == 0)
            content += QString("#\tNode Identifier;\t#ord\t%1\n\n").arg(mnemonicNameText).toUtf8();
        if (!key.isEmpty())
            content += dataLine("0");
    } else {
        bool matched = false;
        while (!oldFile.atEnd()) {
            const QByteArray raw = withoutLineEnd(oldFile.readLine());
            const Line line = parseLine(raw);
            if (line.fieldCount >= 2 && !key.isEmpty() && line.key == key) {
                content += dataLine(line.orderNumber);
                matched = true;
            } else {
                content += raw + "\n";
            }
        }
        oldFile.close();
        if (!matched && !key.isEmpty())
            content += dataLine("0");
    }

    // The flush makes a short write (a full disk) show here: a failure in
    // the commit's own flush would go unseen, and the truncated file would
    // take the old one's place.
    if (newFile.write(content) != content.size() || !newFile.flush()) {
        newFile.cancelWriting();
        log(QString("Cannot create temporary file %1").arg(absolute), 1);
        return false;
    }
    if (!newFile.commit()) {
        log(QString("Cannot copy temp file %1 in file %2").arg(newFile.fileName(), absolute), 1);
        return false;
    }
    return true;
}

bool MnemonicStringManager::saveSession()
{
    if (session == NoSession)
        return false;
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.setValue("filename", fileName);
    settings.setValue("dirname", dirName);
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool MnemonicStringManager::restoreSession()
{
    if (session == NoSession)
        return false;
    QSettings settings;
    settings.beginGroup(settingsGroup);
    const QString storedFileName = settings.value("filename", fileName).toString();
    if (storedFileName.isEmpty())
        return false;
    const QString storedDirName = settings.value("dirname", dirName).toString();
    if (storedDirName.isEmpty())
        return false;
    fileName = storedFileName;
    dirName = storedDirName;
    return true;
}

void MnemonicStringManager::openMnemonicFileSaveSettings()
{
    log("Opening mnemonic file save settings", 2);
    saveState();
    if (dialog->exec() == QDialog::Accepted) {
        log("OK pressed", 2);
        const QFileInfo info(ui->pathDisplay->text());
        fileName = info.fileName();
        dirName = info.absolutePath();
        updateMnemonics();
    } else {
        log("Cancel/Esc pressed", 2);
        restoreState();
    }
}

void MnemonicStringManager::saveState()
{
    savedPathText = ui->pathDisplay->text();
    savedSaveEnabled = ui->enableFileSaveCheckBox->isChecked();
}

void MnemonicStringManager::restoreState()
{
    ui->pathDisplay->setText(savedPathText);
    ui->enableFileSaveCheckBox->setChecked(savedSaveEnabled);
}

void MnemonicStringManager::changePathPressed()
{
    log("Change path pressed", 2);
    QString chosen = QFileDialog::getSaveFileName(
        nullptr, tr("Select %1 Filename").arg(mnemonicNameText), QDir::currentPath(),
        tr("ZEL Files (*.zel);;All Files (*.*)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) {
        log("No file selected", 2);
        return;
    }
    log(QString("File selected: %1").arg(chosen), 2);
    if (!chosen.endsWith(".zel"))
        chosen += ".zel";
    ui->pathDisplay->setText(chosen);
}

void MnemonicStringManager::useDefaultPathPressed()
{
    log("Use default path pressed", 2);
    ui->pathDisplay->setText(defaultDirectory + "/" + defaultFileName);
}
