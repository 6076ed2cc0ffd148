/*
 * Builds a node with ZigBee role 2 and offers its own commands to the catalogue.
 */
#include "EndDevice.h"

#include "NodeCommandEntries.h"

EndDevice::EndDevice(QByteArray VR, QByteArray HV, bool isAT)
    : GenericXBeeZigBeeNode(2, VR, HV, isAT)
{
    EndDevice::addModuleCommands();
}

void EndDevice::addModuleCommands()
{
    offerNodeCommands(commandList, NodeCommands::endDevice);
}
