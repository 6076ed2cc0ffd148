/*
 * Adds the ZigBee role and commands to a node, and puts the 16-bit address into its log
 * description.
 */
#include "GenericXBeeZigBeeNode.h"

#include "NodeCommandEntries.h"

GenericXBeeZigBeeNode::GenericXBeeZigBeeNode(int role, QByteArray VR, QByteArray HV, bool isAT)
    : GenericXBeeNode(VR, HV, isAT), zigbeeRole(role)
{
    // Names the class outright, as a derived override cannot be reached during construction.
    GenericXBeeZigBeeNode::addModuleCommands();
}

QString GenericXBeeZigBeeNode::toString() const
{
    return QStringLiteral("64-bit address: %1 - 16-bit address: %2 - NI: %3 - DD: %4")
        .arg(address64Text(), address16Text(), NI, deviceTypeIdentifierText());
}

void GenericXBeeZigBeeNode::addModuleCommands()
{
    offerNodeCommands(commandList, NodeCommands::zigbee);
}
