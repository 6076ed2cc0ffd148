// Fault switches of the simulated module's serial bootloader, and what it
// records of an upload beyond the request log. The module holds one set; tests
// change it with SimulatedModule::changeBootloaderFaults().
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>

namespace qvsim
{

struct SimBootloaderFaults {
    // ---- switches ----
    /// The menu prompt answers a carriage return only from this probe attempt
    /// on (1: at once; 0: never). An attempt is a burst of carriage returns
    /// after at least attemptGapMs of silence.
    int promptFromAttempt = 1;
    int attemptGapMs = 50;
    /// Blocks (1-based, as counted by the module) whose ACK is not sent.
    QSet<int> dropAckOf;
    /// Blocks whose ACK comes as "C" followed by ACK.
    QSet<int> cBeforeAckOf;
    /// Bytes said right before the ACK of a block (by block index), e.g. the
    /// start prompt "C" and NAK once more.
    QHash<int, QByteArray> saidBeforeAckOf;
    /// The bootloader writes each block to its flash for this long before it
    /// answers it; it answers everything in turn (the end of the file after
    /// the last block's answer).
    int blockWriteMs = 0;
    /// Every ACK of a block is said once more this many ms later: a receiver
    /// that repeats itself, an echo on the line (-1: never).
    int repeatAckAfterMs = -1;
    /// What a refused block is answered with (e.g. "C" and NAK).
    QByteArray blockNak = QByteArray(1, '\x15');
    /// Bytes that start no block before the first one (the carriage return
    /// after "1") are answered NAK each, this many ms later, as a receiver
    /// may answer noise (-1: not answered).
    int nakBeforeFirstBlockAfterMs = -1;
    /// Until the first block starts, the start prompt "C" is said again this
    /// often (alone, without the NAK), for about ten seconds; then the
    /// receiver gives up and goes back to its menu.
    int startPromptEveryMs = 1000;
    /// What the end of the file (EOT) is answered with (e.g. a NAK, as
    /// receivers that want the EOT twice say).
    QByteArray eotAnswer = QByteArray(1, '\x06');
    /// Bytes said after every NAK of a block (e.g. a stray ACK: line noise,
    /// a late or repeated one), afterNakDelayMs after the NAK.
    QByteArray afterNak;
    int afterNakDelayMs = 0;
    /// "Serial upload complete" is never said.
    bool uploadCompleteSilent = false;
    /// After a completed upload the menu prompt answers nothing.
    bool noPromptAfterUpload = false;
    /// "2" (run) is not answered with "2" and NUL; the module stays in the bootloader.
    bool noRunAnswer = false;
    /// Bytes the rebooting firmware says after "%P" (written raw, before the
    /// bootloader listens), e.g. a stray 0x7E.
    QByteArray rebootNoise;

    // ---- records ----
    int probeAttempts = 0;   ///< bursts of carriage returns seen at the menu
    int speedAfterB = 0;     ///< line speed when "Serial upload complete" was due
    bool uploadDone = false; ///< an upload completed since the switches were set

    // ---- used by the module (under its lock) ----
    /// A carriage return at the menu: counts attempts; whether the prompt is said.
    bool promptAllowed(qint64 nowMs);
    /// The bytes that acknowledge the block with this index ("" when dropped).
    QByteArray ackFor(int blockIndex) const;

private:
    qint64 lastReturnMs = -1;
};

} // namespace qvsim
