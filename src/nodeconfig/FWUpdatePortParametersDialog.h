#pragma once

#include <QDialog>
#include <QString>

class PortManager;
class PortParameterWidget;
class QPushButton;

// The modal dialog in which the user chooses the port and serial parameters
// the bootloader dialogue uses. The upload button is usable only while the
// port list holds a port.
class FWUpdatePortParametersDialog : public QDialog
{
    Q_OBJECT
public:
    FWUpdatePortParametersDialog(PortManager* portManager, QWidget* parent = nullptr);

    PortParameterWidget* parameters() const { return parameterWidget; }
    QPushButton* upload() const { return uploadButton; }

    // Refills the port list and selects the port named `name`.
    void presetPort(const QString& name);
    void setPortSelectionEnabled(bool enabled);

public slots:
    void enableUploadButton(int count);

private:
    PortManager* portManager;
    PortParameterWidget* parameterWidget;
    QPushButton* uploadButton;
};
