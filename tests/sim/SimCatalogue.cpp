/*
 * Reads the firmware catalogues into register tables and judges the values written to those
 * registers. The first lookup parses the catalogue folder and keeps the result for the life of the
 * process; a lookup then picks the entry whose hardware and firmware codes match and returns a
 * copy, extended by commands the pages lack. Numbers are kept as big-endian bytes at the width
 * their maximum needs. A register line that cannot be parsed is skipped, while a file without a
 * valid first line is dropped whole.
 */
#include "SimCatalogue.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <mutex>

namespace qvsim
{

namespace
{

// Fills from the last byte backwards, so 0x1234 at width 2 gives 12 34; at width 1 the high byte
// is lost.
QByteArray bigEndianBytes(quint64 v, int width)
{
    QByteArray b(width, '\0');
    for (int i = width - 1; i >= 0; --i, v >>= 8)
        b[i] = char(v & 0xFF);
    return b;
}

// Smallest byte count that holds the value: 0xFF gives 1, 0x100 gives 2, and 0 still gives 1.
// Stopping at 8 keeps the shift below 64 bits, where it would be undefined.
int widthOf(quint64 max)
{
    int w = 1;
    while (w < 8 && (max >> (8 * w)) != 0)
        ++w;
    return w;
}

// Decimal unless prefixed with 0x. Empty text sets *ok to false, which is how a range with a
// missing end gets refused.
quint64 number(const QString& text, bool* ok)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return t.mid(2).toULongLong(ok, 16);
    return t.toULongLong(ok, 10);
}

// "[ID][0][Extended PAN ID][E;0-0xFFFF;unit][help]"
bool parseRegister(const QStringList& f, QByteArray* command, SimRegister* r)
{
    // On false, *command and *r may be partly filled and must be discarded.
    if (f.size() < 4 || f.at(0).size() != 2)
        return false;
    const QStringList type = f.at(3).split(';');
    const QString kind = type.value(0);
    *command = f.at(0).toLatin1();
    bool ok = true;
    if (kind == QLatin1String("E")) {
        const QStringList range = type.value(1).split('-');
        r->kind = SimRegister::Number;
        r->min = number(range.value(0), &ok);
        bool okMax = true;
        r->max = number(range.value(1), &okMax);
        if (!ok || !okMax)
            return false;
        r->width = widthOf(r->max);
        // The factory field is hexadecimal even without 0x, unlike the range: 10 here means 16.
        if (!f.at(1).isEmpty())
            r->factory = bigEndianBytes(f.at(1).toULongLong(&ok, 16), r->width);
    } else if (kind == QLatin1String("C")) {
        r->kind = SimRegister::Choice;
        // Entries count from 0 after the kind, so in "C;Off;NA;On" index 1 cannot be chosen and
        // index 2 can.
        for (int i = 1; i < type.size(); ++i)
            r->choices << (type.at(i) != QLatin1String("NA"));
        if (!f.at(1).isEmpty())
            r->factory = QByteArray(1, char(f.at(1).toUInt(&ok, 16)));
    } else if (kind == QLatin1String("S")) {
        r->kind = SimRegister::Text;
        r->maxLength = type.value(2).toInt();
        // The limit then counts hex digits, two to a byte: 32 becomes 16 bytes.
        if (type.value(3) == QLatin1String("HEX"))
            r->maxLength /= 2;
        r->factory = f.at(1).toLatin1();
    } else if (kind == QLatin1String("N")) {
        r->kind = SimRegister::ReadOnly;
    } else {
        return false;
    }
    return ok;
}

struct Catalogue {
    quint8 hardware = 0;
    quint16 firmware = 0;
    SimRegisters registers;
};

QList<Catalogue> readCatalogues(const QString& folder)
{
    // An empty pair of brackets still counts as a field, so later fields keep their positions.
    static const QRegularExpression field(QStringLiteral("\\[([^\\]]*)\\]"));
    QList<Catalogue> out;
    QDirIterator it(folder, {QStringLiteral("*.mxi")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        Catalogue c;
        bool header = true;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            QStringList f;
            for (auto m = field.globalMatch(line); m.hasNext();)
                f << m.next().captured(1);
            // The first line must give the hardware and firmware codes; if it does not, header
            // stays true and the file adds nothing to the list.
            if (header) {
                bool okHw = false, okFw = false;
                c.hardware = quint8(number(f.value(2), &okHw));
                c.firmware = quint16(f.value(4).toUInt(&okFw, 16));
                if (f.value(1) != QLatin1String("hardware") || !okHw || !okFw)
                    break;
                header = false;
                continue;
            }
            QByteArray command;
            SimRegister r;
            if (parseRegister(f, &command, &r))
                c.registers.insert(command, r);
        }
        if (!header)
            out << c;
    }
    return out;
}

SimRegister numberRegister(quint64 factory, quint64 max)
{
    SimRegister r;
    r.max = max;
    r.width = widthOf(max);
    r.factory = bigEndianBytes(factory, r.width);
    return r;
}

SimRegister reported(const QByteArray& value)
{
    SimRegister r;
    r.kind = SimRegister::ReadOnly;
    r.factory = value;
    return r;
}

// What every such firmware has though no catalogue page shows it: the
// explicit addressing defaults, the diagnostics and, on ZigBee, the
// bootloader's output power and an end device's wake time.
void addFirmwareCommands(SimRegisters& registers, quint8 hardware, quint16 firmware)
{
    const bool xbee868 = hardware == 0x1D;
    registers.insert("SE", numberRegister(0xE8, xbee868 ? 0xF0 : 0xFF));
    registers.insert("DE", numberRegister(0xE8, xbee868 ? 0xF0 : 0xFF));
    registers.insert("CI", numberRegister(0x11, xbee868 ? 0xFF : 0xFFFF));
    // The high byte decides: 0x2947 counts as an end device, 0x21A7 does not.
    const bool endDevice = hardware == 0x19 && (firmware & 0xFF00) >= 0x2800;
    if (hardware == 0x19)
        registers.insert("#P", numberRegister(0x0007, 0xFFFF));
    if (endDevice || hardware == 0x1B)
        registers.insert("WH", numberRegister(0, 0xFFFF));
    if (hardware == 0x19)
        return;
    const QByteArray version = QByteArray::number(firmware, 16).toUpper();
    registers.insert("VL", reported("Version " + version + ", simulated"));
    registers.insert("TP", reported(bigEndianBytes(0x19, 2)));
    if (!xbee868)
        return;
    registers.insert("DC", reported(QByteArray(1, char(0x03))));
    registers.insert("R#", reported(QByteArray(1, '\0')));
    registers.insert("RC", reported(QByteArray(1, char(0x4A))));
    registers.insert("TA", reported(bigEndianBytes(0, 2)));
}

} // namespace

quint8 SimRegister::check(const QByteArray& value, QByteArray* stored) const
{
    switch (kind) {
    case ReadOnly:
        return 3;
    case Text:
        if (value.size() > maxLength)
            return 3;
        *stored = value;
        return 0;
    case Choice: {
        if (value.size() > 8)
            return 3;
        quint64 v = 0;
        // An empty value folds to index 0, unlike a Number, which refuses it.
        for (char c : value)
            v = (v << 8) | quint8(c);
        if (v >= quint64(choices.size()) || !choices.at(int(v)))
            return 3;
        *stored = QByteArray(1, char(v));
        return 0;
    }
    case Number:
        break;
    }
    if (value.isEmpty() || value.size() > 8)
        return 3;
    quint64 v = 0;
    for (char c : value)
        v = (v << 8) | quint8(c);
    // The written length need not match the register: with a maximum of 0xFFFF, both 05 and 00 00
    // 05 are stored as 00 05.
    if (v < min || v > max)
        return 3;
    *stored = bigEndianBytes(v, width);
    return 0;
}

QString catalogueDirectory()
{
    // The environment variable beats the compiled-in path, but has to be set before the first
    // register lookup, as the folder is read only then.
    const QByteArray env = qgetenv("QV_SIM_CATALOGUE_DIR");
    return env.isEmpty() ? QStringLiteral(QV_SIM_CATALOGUE_DIR) : QString::fromLocal8Bit(env);
}

SimRegisters catalogueRegisters(const QByteArray& hv, const QByteArray& vr)
{
    static std::mutex m;
    static QList<Catalogue> catalogues;
    static bool read = false;
    if (hv.isEmpty() || vr.size() != 2)
        return {};
    std::lock_guard<std::mutex> l(m);
    if (!read) {
        catalogues = readCatalogues(catalogueDirectory());
        // Set even when nothing was found, so an empty or missing folder is not read again.
        read = true;
    }
    const quint8 hardware = quint8(hv.at(0));
    const quint16 firmware = quint16(quint8(vr.at(0)) << 8 | quint8(vr.at(1)));
    for (const Catalogue& c : qAsConst(catalogues)) {
        if (c.hardware != hardware || c.firmware != firmware)
            continue;
        // A copy, so the commands added here do not change the cached catalogue.
        SimRegisters registers = c.registers;
        addFirmwareCommands(registers, hardware, firmware);
        return registers;
    }
    return {};
}

} // namespace qvsim
