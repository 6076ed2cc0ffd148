#pragma once

#include "GenericXBeeNode.h"

// A module of the 868 MHz family.
class GenericXBee868Node : public GenericXBeeNode
{
    Q_OBJECT
public:
    GenericXBee868Node(QByteArray VR, QByteArray HV, bool isAT);
    void addModuleCommands() override;
};
