#pragma once

#include <QDialog>
#include <QString>

namespace Ui
{
class PortPathSettingsDialog;
}

// Lets the user enter the prefixes of the serial-port paths to consider
// (separated by semicolons, with the wildcards * and ?) and keeps the text in
// the settings store, group "Port Path Definition", key "pathString".
class PortPathSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PortPathSettingsDialog(QWidget* parent = nullptr);
    ~PortPathSettingsDialog() override;

    QString pathText() const;
    // Stores the edit's text; true when the settings store reports no error.
    bool savePathText();
    // Shows the stored text; false (edit unchanged) when none or empty is stored.
    bool loadPathText();

public slots:
    void setPathText(QString text);

private:
    Ui::PortPathSettingsDialog* ui;
};
