// The registers of a module's firmware as its command catalogue lists them
// (conf-src/xbee_firmware/*.mxi): the factory value of each and what a write
// may put into it. The simulated module reads the catalogue with this small
// parser of its own, apart from the program's catalogue code, so that a
// catalogue the program misreads shows up as a difference.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace qvsim
{

struct SimRegister {
    enum Kind { Number, Choice, Text, ReadOnly };
    Kind kind = Number;
    QByteArray factory;       ///< value bytes (empty: none, as for NI or a read-only value)
    quint64 min = 0, max = 0; ///< Number: the range a write must keep to
    int width = 1;            ///< Number: bytes of the value as the module answers it
    QList<bool> choices;      ///< Choice: index -> selectable ("NA" entries are not)
    int maxLength = 0;        ///< Text: most bytes

    /// Status a module answers to a write of `value` (0 OK, 3 bad parameter);
    /// on 0, *stored holds the value as the module keeps it (numbers at their width).
    quint8 check(const QByteArray& value, QByteArray* stored) const;
};

using SimRegisters = QMap<QByteArray, SimRegister>;

/// The registers of firmware `vr` on hardware `hv` (its first byte is the
/// family's hardware code), with the commands every such firmware has beyond
/// what the catalogue shows (SE, DE, CI; "#P" on ZigBee, WH, the diagnostics
/// of the 868 and 900 families). Empty when no catalogue describes that
/// firmware. Thread-safe; files are read once.
SimRegisters catalogueRegisters(const QByteArray& hv, const QByteArray& vr);

/// The folder of the catalogues (default: the source tree's conf-src/xbee_firmware).
QString catalogueDirectory();

} // namespace qvsim
