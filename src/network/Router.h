#pragma once

#include "GenericXBeeZigBeeNode.h"

// A ZigBee router (role 1). Adds no command entries of its own.
class Router : public GenericXBeeZigBeeNode
{
    Q_OBJECT
public:
    Router(QByteArray VR, QByteArray HV, bool isAT) : GenericXBeeZigBeeNode(1, VR, HV, isAT) {}
    void addModuleCommands() override {}
};
