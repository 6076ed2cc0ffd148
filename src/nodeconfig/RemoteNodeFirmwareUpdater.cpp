#include "RemoteNodeFirmwareUpdater.h"

#include "FWUpdater.h"
#include "link/PortManager.h"
#include "network/NetworkManager.h"

RemoteNodeFirmwareUpdater::RemoteNodeFirmwareUpdater(FWUpdater* controller)
    : controller(controller)
{
}

void RemoteNodeFirmwareUpdater::run()
{
    emit logLine(QStringLiteral("Remote FW Update Started"));
    emit controller->remoteNodeFirmwareUpdated(controller->targetNode);
    QObject::connect(controller->portManager, &PortManager::remoteNodeAlive,
                     controller->networkManager,
                     &NetworkManager::managePortManagerRemoteNodeAlive, Qt::UniqueConnection);
}
