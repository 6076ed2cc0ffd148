/*
 * Lets the user edit where and how data lines are logged. The text of the path line is the working
 * state: directory, file path and name are derived from it on request, and the date and time boxes
 * act by rewriting that text. The boxes' toggled signals fire for code as well as for the user, so
 * whoever sets boxes and path together must set the path after the boxes. The form is kept in
 * QSettings between runs, and a snapshot taken before editing lets a caller undo a cancelled or
 * failed attempt.
 */
#include "LoggerSettingsDialog.h"

#include "core/log/MessageLogger.h"

#include <QCheckBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTime>
#include <QVBoxLayout>

namespace
{
const QString dialogSender = QStringLiteral("LoggerSettingsDialog");
// Every stamp stands before the file's four-character extension (".log").
constexpr int extensionLength = 4;
} // namespace

// Held in a replaceable function so that a path can be supplied without the modal file dialog. An
// empty function or an empty result counts as no choice.
std::function<QString(QWidget*)> LoggerSettingsDialog::fileChooser = [](QWidget* parent) {
    // Picking an existing file brings no overwrite question here; the choice only fills the path
    // line and opens nothing.
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Select Log Filename"),
                                        QDir::currentPath(),
                                        QStringLiteral("Log Files (*.log);;All Files (*.*)"),
                                        nullptr, QFileDialog::DontConfirmOverwrite);
};

// The widgets must exist before they are connected, and the default directory and name must be set
// before defaultPath() joins them.
LoggerSettingsDialog::LoggerSettingsDialog(const QString& defaultFileName,
                                           const QString& defaultDirName,
                                           const QString& settingsGroup, int fileNameMode,
                                           QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), settingsGroup(settingsGroup), fileNameMode(fileNameMode)
{
    buildForm();
    // One text serves as window title and as QSettings group, so changing it also changes where
    // the saved settings are looked up.
    setWindowTitle(settingsGroup);
    connectForm();
    // Made absolute once, so a later change of the working directory does not move the default
    // path.
    defaultDirectory = QDir(QDir(defaultDirName).absolutePath());
    this->defaultFileName = defaultFileName;
    loggingPathDisplay->setReadOnly(false);
    // The connections are already in place, so this also fills the explanatory label through
    // textChanged.
    loggingPathDisplay->setText(defaultPath());
    explicativeLabel->hide();
}

// Saves the form as it stands, accepted or not. The child widgets can still be read here because
// the base class destructor deletes them later.
LoggerSettingsDialog::~LoggerSettingsDialog()
{
    saveSettings();
}

// The widgets that depend on the enable box start disabled, to match that box starting unticked;
// from then on only its toggled signal switches them.
void LoggerSettingsDialog::buildForm()
{
    setObjectName(QStringLiteral("loggerSettingsDialog"));
    resize(550, 384);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Generic, so that it hands back the widget's own type and the result can be assigned straight
    // to the member.
    auto add = [&](auto* widget, const char* name, bool enabled) {
        widget->setObjectName(QLatin1String(name));
        widget->setEnabled(enabled);
        return widget;
    };
    enableLoggingCheckBox =
        add(new QCheckBox(tr("Enable Logging on file")), "enableLoggingCheckBox", true);
    loggingPathLabel = add(new QLabel(tr("Current Logging Filename")), "loggingPathLabel", false);
    loggingPathDisplay = add(new QLineEdit, "loggingPathDisplay", false);
    changePathPushButton = add(new QPushButton(tr("Change...")), "changePathPushButton", false);
    useDefaultPushButton = add(new QPushButton(tr("Use Default")), "useDefaultPushButton", false);
    appendDateCheckBox =
        add(new QCheckBox(tr("Append current date to filename")), "appendDateCheckBox", false);
    appendTimeCheckBox =
        add(new QCheckBox(tr("Append current time to filename")), "appendTimeCheckBox", false);
    logOnDifferentFilesCheckBox = add(new QCheckBox(tr("Log different nodes separately")),
                                      "logOnDifferentFilesCheckBox", false);
    explicativeLabel = add(new QLabel, "explicativeLabel", true);
    buttonBox = add(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel),
                    "buttonBox", true);
    buttonBox->setOrientation(Qt::Horizontal);

    // The two buttons get the dialog as their parent only once this layout is added to the
    // vertical one.
    auto* horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->addWidget(changePathPushButton);
    horizontalLayout->addWidget(useDefaultPushButton);
    verticalLayout->addWidget(enableLoggingCheckBox);
    verticalLayout->addWidget(loggingPathLabel);
    verticalLayout->addWidget(loggingPathDisplay);
    verticalLayout->addLayout(horizontalLayout);
    verticalLayout->addWidget(appendDateCheckBox);
    verticalLayout->addWidget(appendTimeCheckBox);
    verticalLayout->addWidget(logOnDifferentFilesCheckBox);
    verticalLayout->addWidget(explicativeLabel);
    // Takes up the spare height, which keeps the rows at the top and the buttons at the bottom.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void LoggerSettingsDialog::connectForm()
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             loggingPathLabel, changePathPushButton, useDefaultPushButton, appendDateCheckBox,
             appendTimeCheckBox, logOnDifferentFilesCheckBox, loggingPathDisplay})
        connect(enableLoggingCheckBox, &QCheckBox::toggled, w, &QWidget::setEnabled);
    connect(enableLoggingCheckBox, &QCheckBox::toggled, this,
            &LoggerSettingsDialog::hideExplicativeLabelText);
    connect(changePathPushButton, &QPushButton::clicked, this,
            &LoggerSettingsDialog::changePathPressed);
    connect(useDefaultPushButton, &QPushButton::clicked, this,
            &LoggerSettingsDialog::useDefaultPathPressed);
    connect(appendDateCheckBox, &QCheckBox::toggled, this,
            &LoggerSettingsDialog::useCurrentDateChecked);
    connect(appendTimeCheckBox, &QCheckBox::toggled, this,
            &LoggerSettingsDialog::useCurrentTimeChecked);
    // Uses clicked, which setChecked() does not emit: restoring this box from code leaves the
    // label's visibility to the enable box's slot.
    connect(logOnDifferentFilesCheckBox, &QCheckBox::clicked, this,
            &LoggerSettingsDialog::useDifferentLogsChecked);
    connect(loggingPathDisplay, &QLineEdit::textChanged, this,
            &LoggerSettingsDialog::setExplicativeLabelText);
}

void LoggerSettingsDialog::log(const QString& text) const
{
    globalLogger.messageLogger(dialogSender, text, MessageLogger::DiagnosticMessage);
}

QString LoggerSettingsDialog::defaultPath() const
{
    return defaultDirectory.absolutePath() + QLatin1Char('/') + defaultFileName;
}

// Worked out from the text at each call, so an edit by hand counts at once. A relative path is
// resolved against the current working directory.
QString LoggerSettingsDialog::selectedDirectory() const
{
    return QFileInfo(loggingPathDisplay->text()).absolutePath();
}

QString LoggerSettingsDialog::selectedFilePath() const
{
    return QFileInfo(loggingPathDisplay->text()).absoluteFilePath();
}

QString LoggerSettingsDialog::selectedFileName() const
{
    return QFileInfo(loggingPathDisplay->text()).fileName();
}

// Puts the stamp before the last four characters, whatever they are: "/data/rssi.log" has 14, so
// "_20240131" goes in at 10 and gives "/data/rssi_20240131.log". A shorter text than four is left
// alone.
void LoggerSettingsDialog::insertStamp(const QString& stamp)
{
    QString text = loggingPathDisplay->text();
    if (text.size() < extensionLength)
        return;
    text.insert(text.size() - extensionLength, stamp);
    loggingPathDisplay->setText(text);
}

// Removes "_" and the given number of digits standing right before the
// extension, and only these: a path the user edited since the box was ticked
// may no longer carry the stamp, and is then left whole.
void LoggerSettingsDialog::removeStamp(int digits)
{
    const QString text = loggingPathDisplay->text();
    // The shortest text that can hold a stamp: underscore, digits and extension, 13 characters for
    // a date and 11 for a time.
    if (text.size() < extensionLength + digits + 1)
        return;
    const QString stem = text.left(text.size() - extensionLength);
    static const QRegularExpression dateStamp(QStringLiteral("_\\d{8}$"));
    static const QRegularExpression timeStamp(QStringLiteral("_\\d{6}$"));
    if (!stem.contains(digits == 8 ? dateStamp : timeStamp))
        return;
    // With "rssi_20240131.log" the stem has 13 characters; 13 - 8 - 1 leaves "rssi", and the
    // extension is put back.
    loggingPathDisplay->setText(stem.left(stem.size() - digits - 1) + text.right(extensionLength));
}

void LoggerSettingsDialog::useCurrentDateChecked(bool checked)
{
    const QString stamp =
        QLatin1Char('_') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    if (checked) {
        log(QStringLiteral("Use current date checked"));
        insertStamp(stamp);
        return;
    }
    log(QStringLiteral("Use current date unchecked"));
    // The time stamp stands after the date stamp, and removeStamp() looks only at the end of the
    // stem. Unticking the time box runs its slot at once, so "rssi_20240131_142530.log" loses the
    // time first and the date is then found.
    if (appendTimeCheckBox->isChecked())
        appendTimeCheckBox->setChecked(false);
    // Goes by the number of digits, not today's date, so a stamp from an earlier day is removed
    // too.
    removeStamp(8);
}

void LoggerSettingsDialog::useCurrentTimeChecked(bool checked)
{
    const QString stamp =
        QLatin1Char('_') + QTime::currentTime().toString(QStringLiteral("HHmmss"));
    if (checked) {
        log(QStringLiteral("Use current time checked"));
        // A time stamp is used only along with a date stamp. Ticking the date box inserts its
        // stamp before the time is added, giving the order date, time.
        if (!appendDateCheckBox->isChecked())
            appendDateCheckBox->setChecked(true);
        insertStamp(stamp);
        return;
    }
    log(QStringLiteral("Use current time unchecked"));
    removeStamp(6);
}

void LoggerSettingsDialog::useDefaultPathPressed()
{
    log(QStringLiteral("Use default path pressed"));
    // Unticking the date box also unticks the time box. Both slots edit the old path, which the
    // default then replaces, so the boxes and the unstamped path agree.
    if (appendDateCheckBox->isChecked())
        appendDateCheckBox->setChecked(false);
    loggingPathDisplay->setText(defaultPath());
}

void LoggerSettingsDialog::changePathPressed()
{
    log(QStringLiteral("Change path pressed"));
    QString path = fileChooser ? fileChooser(this) : QString();
    if (path.isEmpty()) {
        log(QStringLiteral("No Log file selected"));
        return;
    }
    log(QStringLiteral("Log file selected: %1").arg(path));
    // Ensures the four-character extension the stamps rely on. The test is case-sensitive: "a.LOG"
    // becomes "a.LOG.log".
    if (!path.endsWith(QLatin1String(".log")))
        path += QLatin1String(".log");
    // Done before the new path is set; afterwards, the removal could cut digits that belong to the
    // chosen name.
    if (appendDateCheckBox->isChecked())
        appendDateCheckBox->setChecked(false);
    loggingPathDisplay->setText(path);
}

void LoggerSettingsDialog::useDifferentLogsChecked(bool checked)
{
    log(checked ? QStringLiteral("Use different logs checked")
                : QStringLiteral("Use different logs unchecked"));
    explicativeLabel->setVisible(checked);
}

// Despite its name it also shows the label: it is visible only while logging and separate files
// are both ticked.
void LoggerSettingsDialog::hideExplicativeLabelText(bool enabled)
{
    explicativeLabel->setVisible(enabled && logOnDifferentFilesCheckBox->isChecked());
}

void LoggerSettingsDialog::setExplicativeLabelText(QString filepath)
{
    const QFileInfo file(filepath);
    const QString nodePart =
        fileNameMode == 0 ? QStringLiteral("<NodeIdentifier>") : QStringLiteral("<64 bit address>");
    explicativeLabel->setText(
        QStringLiteral("A log file will be created for each node in the network\n") +
        QStringLiteral("Containing folder: %1\n").arg(file.absolutePath()) +
        QStringLiteral("Filename template: %1_%2\n").arg(nodePart, file.fileName()));
}

void LoggerSettingsDialog::takeSnapshot()
{
    // Filled by position, and the four flags share a type, so a swapped pair would still compile.
    snapshot = {loggingPathDisplay->text(), enableLoggingCheckBox->isChecked(),
                appendDateCheckBox->isChecked(), appendTimeCheckBox->isChecked(),
                logOnDifferentFilesCheckBox->isChecked()};
}

// The boxes first (their reactions edit the path), then the path itself,
// which wins, then the enable box.
void LoggerSettingsDialog::restoreSnapshot()
{
    appendDateCheckBox->setChecked(snapshot.appendDate);
    appendTimeCheckBox->setChecked(snapshot.appendTime);
    logOnDifferentFilesCheckBox->setChecked(snapshot.separateFiles);
    loggingPathDisplay->setText(snapshot.path);
    enableLoggingCheckBox->setChecked(snapshot.enable);
}

void LoggerSettingsDialog::saveSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.setValue(QStringLiteral("filename"), loggingPathDisplay->text());
    settings.setValue(QStringLiteral("enableLoggingState"), enableLoggingCheckBox->isChecked());
    settings.setValue(QStringLiteral("appendDateState"), appendDateCheckBox->isChecked());
    settings.setValue(QStringLiteral("appendTimeState"), appendTimeCheckBox->isChecked());
    settings.setValue(QStringLiteral("logOnSeparateFilesState"),
                      logOnDifferentFilesCheckBox->isChecked());
    settings.endGroup();
    // Writes the values out now instead of waiting for a later event loop pass.
    settings.sync();
}

void LoggerSettingsDialog::restoreSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    const QString path = settings.value(QStringLiteral("filename")).toString();
    // Nothing saved yet, or an empty path saved: the form keeps what it shows.
    if (path.isEmpty())
        return;
    appendDateCheckBox->setChecked(settings.value(QStringLiteral("appendDateState")).toBool());
    appendTimeCheckBox->setChecked(settings.value(QStringLiteral("appendTimeState")).toBool());
    logOnDifferentFilesCheckBox->setChecked(
        settings.value(QStringLiteral("logOnSeparateFilesState")).toBool());
    // The saved path already holds its stamps. Ticking the boxes above may have inserted today's,
    // and this overwrites them, so a file stamped 20240131 keeps that date on later days.
    loggingPathDisplay->setText(path);
    // Comes last because its slot reads the separate-files box to decide whether the label shows.
    enableLoggingCheckBox->setChecked(
        settings.value(QStringLiteral("enableLoggingState")).toBool());
}
