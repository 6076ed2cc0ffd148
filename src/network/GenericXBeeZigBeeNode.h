#pragma once

#include "GenericXBeeNode.h"

// A module of the ZigBee family.
class GenericXBeeZigBeeNode : public GenericXBeeNode
{
    Q_OBJECT
public:
    // role: 0 coordinator, 1 router, 2 end device.
    GenericXBeeZigBeeNode(int role, QByteArray VR, QByteArray HV, bool isAT);

    QString toString() const override;
    void addModuleCommands() override;

    qint32 zigbeeRole;
};
