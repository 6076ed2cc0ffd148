#pragma once

#include "GenericXBeeZigBeeNode.h"

// A ZigBee coordinator (role 0). Adds no command entries of its own.
class Coordinator : public GenericXBeeZigBeeNode
{
    Q_OBJECT
public:
    Coordinator(QByteArray VR, QByteArray HV, bool isAT) : GenericXBeeZigBeeNode(0, VR, HV, isAT) {}
    void addModuleCommands() override {}
};
