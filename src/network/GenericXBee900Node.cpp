/*
 * Builds a 900 MHz node and offers that family's commands on top of the base ones.
 */
#include "GenericXBee900Node.h"

#include "NodeCommandEntries.h"

GenericXBee900Node::GenericXBee900Node(QByteArray VR, QByteArray HV, bool isAT)
    : GenericXBeeNode(VR, HV, isAT)
{
    GenericXBee900Node::addModuleCommands();
}

void GenericXBee900Node::addModuleCommands()
{
    offerNodeCommands(commandList, NodeCommands::xbee900);
}
