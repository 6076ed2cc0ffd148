#pragma once
// A remote node as node discovery would list it, for the link test's and
// the data logger's tests.
#include "network/GenericXBeeNode.h"

#include <memory>

namespace measuretest
{

inline std::unique_ptr<GenericXBeeNode> makeNode(quint64 address, const QString& ni = "N")
{
    quint8 a64[8];
    for (int i = 0; i < 8; ++i)
        a64[i] = quint8(address >> (56 - 8 * i));
    quint8 a16[2] = {0x12, 0x34}, parent[2] = {0xFF, 0xFE}, profile[2] = {0xC1, 0x05},
           manufacturer[2] = {0x10, 0x1E}, type[4] = {0, 3, 0, 0};
    auto node =
        std::make_unique<GenericXBeeNode>(a64, a16, 1, ni, parent, profile, manufacturer, type);
    node->setAddress64(a64);
    return node;
}

} // namespace measuretest
