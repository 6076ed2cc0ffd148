// Echo loss of the loopback cluster: lets a test see the link reliability
// settle where the lost share puts it.
#include "SimulatedModule.h"

namespace qvsim
{

bool SimNode::echoLost()
{
    ++echoesSeen;
    return echoLossEvery > 0 && echoesSeen % echoLossEvery == 0;
}

} // namespace qvsim
