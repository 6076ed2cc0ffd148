// The tab's firmware update controller, built and started in one place.
#include "nodeconfig/NodeSettingsWidget.h"

#include "network/GenericXBeeNode.h"
#include "nodeconfig/FWUpdater.h"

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

// The local module goes through its serial bootloader, a remote node over the
// air; the updater asks before either.
void NodeSettingsWidget::startFirmwareUpdate()
{
    if (currentNode)
        fwUpdater->updateFirmware(currentNode);
}
