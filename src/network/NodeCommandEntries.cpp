/*
 * Holds constant tables of AT commands, with help text, range, validator pattern and default, and
 * merges them into a firmware's command catalogue. offerNodeCommands walks one table under the
 * catalogue mutex, skips the mnemonics already present and turns each remaining row into an
 * AtCommandDescription. What is in the catalogue first therefore wins, be it from elsewhere or
 * from a table offered earlier. The range text is more than display: isNumberRange reads it to
 * decide whether the value is treated as a number.
 */
#include "NodeCommandEntries.h"

#include "AtCommandDescription.h"
#include "atCommandList.h"

#include <QStringList>

#include <cctype>

namespace
{

const char* const execution = "Execution Commands";
const char* const atOptions = "AT Command Options";
const char* const addressing = "Addressing";
const char* const sleepModes = "Sleep Modes";
const char* const diagnostic = "Diagnostic";

// The patterns take bare hexadecimal digits, although the range texts write 0x: E8 fits, 0xE8 and
// an empty text do not.
const char* const hexByte = "^([0-9]|[A-F]|[a-f]){1,2}$";
const char* const hexWord = "^([0-9]|[A-F]|[a-f]){1,4}$";
// Two-digit values from 00 to EF share one branch, whose first digit stops at E; F0, the top of
// the range, is spelled out in both cases.
const char* const upToF0 =
    "(^[0-9]|[A-F]|[a-f]$)|(^([0-9]|[a-e]|[A-E])([0-9]|[A-F]|[a-f])$)|(^F0$)|(^f0$)";

// The help texts defined here are each used by more than one table, so a change shows in all of
// them. Those of SE, DE and CI also name the default, which has to agree with the rows' default
// field.
#define SE_HELP                                                                                    \
    "Source endpoint of the data sent when application-layer addressing is on.\n"                  \
    "Only AT firmware uses it; the default 0xE8 is the data endpoint."
#define DE_HELP                                                                                    \
    "Destination endpoint of the data sent when application-layer addressing is on.\n"             \
    "Only AT firmware uses it; the default 0xE8 is the data endpoint."
#define CI_HELP                                                                                    \
    "Cluster identifier of the data sent when application-layer addressing is on.\n"               \
    "Only AT firmware uses it; the default 0x11 is the transparent-data cluster."
#define WH_HELP                                                                                    \
    "Time in milliseconds the module waits after waking before it sends serial data or an IO "     \
    "sample.\nSerial characters received from the host end the wait."
#define CB_HELP "Simulates the given number of presses of the commissioning pushbutton."
#define VL_HELP "Detailed version information, with the build date and time of the firmware."
// For the range 0xFF74-0x0258 in the tables this means 0xFF74 - 0x10000 = -140 up to 600.
#define TP_HELP                                                                                    \
    "Temperature of the module in degrees Celsius.\nNegative values are given in two's "           \
    "complement."

// "0-0xFF", "1-9": two numbers, each hexadecimal with an optional "0x". Read
// by hand: nodes found at once fill the catalogue from several threads, and a
// QRegExp would share Qt's global engine cache between them.
bool isNumberRange(const QString& range)
{
    // "0-0xFF" gives "0" and "0xFF" and passes. An empty range gives a single part and fails here;
    // DN's "up to 20-Byte printable ASCII string" also splits in two, but fails on its letters and
    // spaces.
    const QStringList ends = range.split(QLatin1Char('-'));
    if (ends.size() != 2)
        return false;
    // Each end is a copy, so cutting off its prefix leaves the list alone.
    for (QString end : ends) {
        if (end.startsWith(QLatin1String("0x")))
            end.remove(0, 2);
        if (end.isEmpty())
            return false;
        // isxdigit is defined only for unsigned char values and EOF, so larger characters have to
        // be ruled out before it is called.
        for (const QChar c : end)
            if (c.unicode() > 0x7F || !isxdigit(c.unicode()))
                return false;
    }
    return true;
}

} // namespace

namespace NodeCommands
{

// The size is repeated in the header's extern declaration, and the template overload takes its
// count from there. A size above the number of rows would leave a row of null pointers, which
// would enter the catalogue under an empty mnemonic.
const NodeCommandEntry base[8] = {
    {"AC", "Apply Changes",
     "Applies the queued parameter changes at once.\nChanges queued with queued AT commands or "
     "waiting for the exit from command mode (CN) take effect too.",
     "", "", "", execution, false, true},
    {"WR", "Write",
     "Stores the parameter values in the module's non-volatile memory, so that they survive a "
     "reset.\nSend nothing more until the module answers. The memory allows a limited number of "
     "writes.",
     "", "", "", execution, false, true},
    {"RE", "Restore Defaults", "Restores the module's factory default parameters.", "", "", "",
     execution, false, true},
    {"FR", "Software Reset",
     "Resets the module by software.\nThe module answers at once and resets about 2 seconds "
     "later.",
     "", "", "", execution, false, true},
    {"ND", "Node Discover",
     "Discovers the modules of the network and reports, for each, its 16-bit address, its 64-bit "
     "address (high and low halves), node identifier, parent address, device type, status, "
     "profile id and manufacturer id.\nThe discovery ends after NT times 100 ms. With a node "
     "identifier as parameter only the matching module answers.",
     "", "", "", execution, false, true},
    {"DN", "Destination Node",
     "Resolves a node identifier (case-sensitive) to the addresses of that module.\nWith AT "
     "firmware it sets the destination address and leaves command mode; with API firmware it "
     "answers with the 16-bit and 64-bit addresses.",
     "up to 20-Byte printable ASCII string", "^.{0,20}$", "", execution, false, true},
    {"IS", "Force Sample", "Forces a read of all enabled digital and analog input lines.", "", "",
     "", execution, false, true},
    {"CN", "Exit Command Mode", "Leaves the AT command mode.", "", "", "", atOptions, true, false},
};

// The same mnemonic can have other limits in another table: CI goes up to 0xFFFF here and up to
// 0xFF in xbee868. If both were offered to one catalogue, the first would decide.
const NodeCommandEntry zigbee[5] = {
    {"CB", "Commissioning Pushbutton", CB_HELP, "1-9", "[1-9]", "1", execution, false, true},
    {"NR", "Network Reset",
     "Resets the network layer: on this node (0) or on every node of the network (1).\nThe "
     "network restarts and its routing information is lost.",
     "0-1", "^[01]$", "", execution, false, true},
    {"SE", "Source Endpoint", SE_HELP, "0-0xFF", hexByte, "E8", addressing, false, false},
    {"DE", "Destination Endpoint", DE_HELP, "0-0xFF", hexByte, "E8", addressing, false, false},
    {"CI", "Cluster Identifier", CI_HELP, "0-0xFFFF", hexWord, "11", addressing, false, false},
};

const NodeCommandEntry endDevice[2] = {
    {"WH", "Wake Host", WH_HELP, "0-0xFFFF", hexWord, "", sleepModes, false, false},
    {"SI", "Sleep Immediately", "Sends a cyclic-sleep module to sleep at once.", "", "", "",
     execution, false, true},
};

// DC ends at 0x64, which is 100 per cent; its pattern takes two digits from 00 to 5F and then 60
// to 64. The range of R# is a list of reasons without a dash, so it does not count as a number.
const NodeCommandEntry xbee868[9] = {
    {"SE", "Source Endpoint", SE_HELP, "0-0xF0", upToF0, "E8", addressing, false, false},
    {"DE", "Destination Endpoint", DE_HELP, "0-0xF0", upToF0, "E8", addressing, false, false},
    {"CI", "Cluster Identifier", CI_HELP, "0-0xFF", hexByte, "11", addressing, false, false},
    {"DC", "Duty Cycle",
     "Share of the 10 % duty cycle used over the last hour, in per cent of that share.", "0-0x64",
     "(^[0-9]|[A-F]|[a-f]$)|(^[0-5]([0-9]|[A-F]|[a-f])$)|(^6[0-4]$)", "", diagnostic, true, false},
    {"VL", "Versione Long", VL_HELP, "", "", "", diagnostic, true, false},
    {"TP", "Temperature", TP_HELP, "0xFF74-0x0258", "", "", diagnostic, true, false},
    {"R#", "Reset Number", "Reason of the last reset of the module.",
     "0 = Power up reset \n 2 = Watchdog reset \n 3 = Software reset \n 4 = Reset line reset \n "
     "5 = Brownout reset",
     "", "", diagnostic, true, false},
    {"RC", "RSSI for Channel", "Signal level in dBm on the given channel.", "0-11",
     "(^[0-9]|[A-F]|[a-f]$)|(^1[0-1]$)", "", diagnostic, true, false},
    {"TA", "Transmit Acknowledgement Errors", "Number of acknowledgement retries that failed.",
     "0-0xFFFF", hexWord, "", diagnostic, true, false},
};

// WH, CB, SE, DE and CI repeat the rows of endDevice and zigbee; a change there does not reach
// these copies.
const NodeCommandEntry xbee900[7] = {
    {"WH", "Wake Host", WH_HELP, "0-0xFFFF", hexWord, "", sleepModes, false, false},
    {"CB", "Commissioning Pushbutton", CB_HELP, "1-9", "[1-9]", "1", execution, false, true},
    {"SE", "Source Endpoint", SE_HELP, "0-0xFF", hexByte, "E8", addressing, false, false},
    {"DE", "Destination Endpoint", DE_HELP, "0-0xFF", hexByte, "E8", addressing, false, false},
    {"CI", "Cluster Identifier", CI_HELP, "0-0xFFFF", hexWord, "11", addressing, false, false},
    {"VL", "Versione Long", VL_HELP, "", "", "", diagnostic, true, false},
    {"TP", "Temperature", TP_HELP, "0xFF74-0x0258", "", "", diagnostic, true, false},
};

} // namespace NodeCommands

void offerNodeCommands(atCommandList* list, const NodeCommandEntry* entries, int count)
{
    if (!list)
        return;
    // Held over the whole loop, so that no other thread holding this mutex can add a mnemonic
    // between the test and addCommand.
    QMutexLocker locker(&atCommandList::catalogueMutex());
    for (int i = 0; i < count; ++i) {
        const NodeCommandEntry& e = entries[i];
        const QString mnemonic = QString::fromLatin1(e.mnemonic);
        // The present entry keeps its own texts and limits; nothing is merged into it.
        if (list->commands.contains(mnemonic))
            continue;
        auto* entry = new AtCommandDescription(
            mnemonic, QString::fromUtf8(e.name), QString::fromUtf8(e.description),
            QString::fromUtf8(e.range), QString::fromUtf8(e.expression),
            QString::fromUtf8(e.defaultValue), QString::fromUtf8(e.category), QStringList(),
            e.notSettable, e.notReadable);
        // A text command's range may read as two hexadecimal words: its value
        // is still text.
        entry->number =
            isNumberRange(entry->range) && !AtCommandDescription::isTextValued(mnemonic);
        // Added last, when number is set, so the catalogue receives a finished entry.
        list->addCommand(entry);
    }
}
