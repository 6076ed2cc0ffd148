#pragma once

#include "GenericXBeeZigBeeNode.h"

// A ZigBee end device (role 2).
class EndDevice : public GenericXBeeZigBeeNode
{
    Q_OBJECT
public:
    EndDevice(QByteArray VR, QByteArray HV, bool isAT);
    void addModuleCommands() override;
};
