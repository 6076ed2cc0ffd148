// The tab's firmware update controller, built and started in one place.
#include "nodeconfig/NodeSettingsWidget.h"

#include "app/AppResources.h"
#include "core/log/MessageLogger.h"
#include "network/GenericXBeeNode.h"

#include <QMessageBox>

void NodeSettingsWidget::buildFirmwareUpdater(ApplicationManager*) {}

void NodeSettingsWidget::startFirmwareUpdate()
{
    if (!currentNode)
        return;
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/error-icon"),
                    QStringLiteral("Firmware update is not available yet."));
    box.setStandardButtons(QMessageBox::Close);
    box.exec();
}
