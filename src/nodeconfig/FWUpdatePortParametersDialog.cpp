/*
 * Puts a port panel above an upload button and lets the panel's port count enable or disable that
 * button. Pressing it accepts the dialog, and the caller then reads the chosen texts from the
 * panel. A port is preset and locked before the dialog is shown.
 */
#include "FWUpdatePortParametersDialog.h"

#include "shell/PortParameterWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FWUpdatePortParametersDialog::FWUpdatePortParametersDialog(PortManager* portManager,
                                                           QWidget* parent)
    : QDialog(parent), portManager(portManager)
{
    setWindowTitle(QStringLiteral("Firmware Recovery"));
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    header->setSpacing(15);
    header->setContentsMargins(27, 0, 27, 0);
    auto* title = new QLabel(tr("Select bootloader parameters"));
    title->setObjectName(QStringLiteral("sectionTitle"));
    auto* decoration = new QWidget;
    decoration->setObjectName(QStringLiteral("sectionTitleDecoration"));
    decoration->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    header->addWidget(title);
    header->addWidget(decoration);
    outer->addLayout(header);

    auto* body = new QVBoxLayout;
    body->setSpacing(20);
    body->setContentsMargins(27, 20, 27, 24);
    parameterWidget = new PortParameterWidget(portManager, this);
    parameterWidget->setAPImodeHidden(true);
    parameterWidget->setCurrentBaudRate(QStringLiteral("115200"));
    uploadButton = new QPushButton(QStringLiteral("Choose FW file and upload"));
    uploadButton->setObjectName(QStringLiteral("bigButton"));
    // Disabled until portCountChanged brings a count above zero. A signal emitted before the
    // connect below is missed here; both callers in FWUpdater refill the port list after
    // construction.
    uploadButton->setEnabled(false);
    body->addWidget(parameterWidget);
    body->addWidget(uploadButton);
    outer->addLayout(body);

    connect(parameterWidget, &PortParameterWidget::portCountChanged, this,
            &FWUpdatePortParametersDialog::enableUploadButton);
    // Ends exec() with Accepted as soon as the button goes down, without waiting for its release.
    connect(uploadButton, &QPushButton::pressed, this, &QDialog::accept);
}

void FWUpdatePortParametersDialog::enableUploadButton(int count)
{
    uploadButton->setEnabled(count > 0);
}

void FWUpdatePortParametersDialog::presetPort(const QString& name)
{
    // Refilling comes first, so the name is selected in the fresh list.
    parameterWidget->updatePortsInCombo();
    parameterWidget->setCurrentPort(name);
}

void FWUpdatePortParametersDialog::setPortSelectionEnabled(bool enabled)
{
    // The rescan button is locked along with the list, since a rescan could disturb the preset
    // selection.
    parameterWidget->setPortComboEnabled(enabled);
    parameterWidget->setRescanPortsButtonEnabled(enabled);
}
