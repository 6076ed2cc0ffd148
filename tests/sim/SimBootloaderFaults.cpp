/*
 * Decides from the fault switches whether a carriage return gets the menu prompt and which bytes
 * acknowledge a block.
 */
#include "SimBootloaderFaults.h"

namespace qvsim
{

bool SimBootloaderFaults::promptAllowed(qint64 nowMs)
{
    // With a gap of 50, returns at 0, 30 and 70 ms are one attempt.
    if (lastReturnMs < 0 || nowMs - lastReturnMs >= attemptGapMs)
        ++probeAttempts;
    lastReturnMs = nowMs;
    if (uploadDone && noPromptAfterUpload)
        return false;
    return promptFromAttempt > 0 && probeAttempts >= promptFromAttempt;
}

QByteArray SimBootloaderFaults::ackFor(int blockIndex) const
{
    const char ack = 0x06;
    if (dropAckOf.contains(blockIndex))
        return QByteArray();
    if (cBeforeAckOf.contains(blockIndex))
        return QByteArray("C") + ack;
    return QByteArray(1, ack);
}

} // namespace qvsim
