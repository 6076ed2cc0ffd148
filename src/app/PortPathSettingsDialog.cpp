/*
 * Puts a multi-line text edit for port path patterns in front of the user and moves its content to
 * and from QSettings. The edit itself holds the only copy in memory, so saving and loading go
 * straight between it and the store.
 */
#include "PortPathSettingsDialog.h"

#include "ui_PortPathSettingsDialog.h"

#include <QSettings>

static const QString settingsGroup = QStringLiteral("Port Path Definition");
static const QString pathKey = QStringLiteral("pathString");

PortPathSettingsDialog::PortPathSettingsDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::PortPathSettingsDialog)
{
    ui->setupUi(this);
    ui->infoLabel->setText(
        QStringLiteral("Insert port path prefixes separeted by semicolons\nYou can use the "
                       "wildcards * (any string) and ? (any character)"));
    setWindowTitle(QStringLiteral("Port path settings"));
}

PortPathSettingsDialog::~PortPathSettingsDialog()
{
    delete ui;
}

void PortPathSettingsDialog::setPathText(QString text)
{
    ui->pathTextEdit->setPlainText(text);
}

QString PortPathSettingsDialog::pathText() const
{
    return ui->pathTextEdit->toPlainText();
}

bool PortPathSettingsDialog::savePathText()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.setValue(pathKey, pathText());
    settings.endGroup();
    // Writes the change out now instead of at some later moment, so that the status read next also
    // covers a failed write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool PortPathSettingsDialog::loadPathText()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    const QString stored = settings.value(pathKey, QString()).toString();
    settings.endGroup();
    // A missing key and a stored empty text both arrive here as an empty string.
    if (stored.isEmpty())
        return false;
    ui->pathTextEdit->setPlainText(stored);
    return true;
}
