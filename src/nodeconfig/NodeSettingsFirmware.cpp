// The tab's firmware update controller, built and started in one place.
#include "nodeconfig/NodeSettingsWidget.h"

#include "app/AppResources.h"
#include "network/GenericXBeeNode.h"
#include "nodeconfig/FWUpdater.h"

#include <QMessageBox>

void NodeSettingsWidget::buildFirmwareUpdater(ApplicationManager* applicationManager)
{
    fwUpdater = new FWUpdater(portManager, networkManager, applicationManager, this);
    connect(fwUpdater, &FWUpdater::aboutToUpdateLocalNodeFirmware, this,
            &NodeSettingsWidget::aboutToUpdateLocalNodeFirmware);
    connect(fwUpdater, &FWUpdater::localNodeFirmwareUpdated, this,
            &NodeSettingsWidget::localNodeFirmwareUpdated);
    connect(fwUpdater, &FWUpdater::aboutToUpdateRemoteNodeFirmware, this,
            &NodeSettingsWidget::aboutToUpdateRemoteNodeFirmware);
    connect(fwUpdater, &FWUpdater::remoteNodeFirmwareUpdated, this,
            &NodeSettingsWidget::remoteNodeFirmwareUpdated);
}

// The local module goes through its serial bootloader; the over-the-air
// procedure is not there yet, so a remote node is told so instead.
void NodeSettingsWidget::startFirmwareUpdate()
{
    if (!currentNode)
        return;
    if (currentNode->ImLocal) {
        fwUpdater->updateFirmware(currentNode);
        return;
    }
    logLine(QStringLiteral("Over-the-air firmware update not available yet"),
            MessageLogger::ErrorMessage);
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/error-icon"),
                    QStringLiteral("Firmware update over the air is not available yet."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
