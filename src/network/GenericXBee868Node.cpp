/*
 * Builds an 868 MHz node and offers that family's commands on top of the base ones.
 */
#include "GenericXBee868Node.h"

#include "NodeCommandEntries.h"

GenericXBee868Node::GenericXBee868Node(QByteArray VR, QByteArray HV, bool isAT)
    : GenericXBeeNode(VR, HV, isAT)
{
    GenericXBee868Node::addModuleCommands();
}

void GenericXBee868Node::addModuleCommands()
{
    offerNodeCommands(commandList, NodeCommands::xbee868);
}
