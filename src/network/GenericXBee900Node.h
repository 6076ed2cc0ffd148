#pragma once

#include "GenericXBeeNode.h"

// A module of the 900 MHz family.
class GenericXBee900Node : public GenericXBeeNode
{
    Q_OBJECT
public:
    GenericXBee900Node(QByteArray VR, QByteArray HV, bool isAT);
    void addModuleCommands() override;
};
