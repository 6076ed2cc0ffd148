/*
 * Lints a set of firmware description files and the table of hex ranges they refer to, and reports
 * what it finds as lists of readable problem texts instead of stopping at the first. readRanges
 * loads the table and has checkRangePattern probe each pattern with values inside and outside its
 * range. readFirmwareFile turns one file into a header plus commands; checkCommands then needs
 * that result and the range table, so both readers run before it. checkSet compares the parsed
 * headers with each other and the commands with the mnemonics built into the node class that the
 * header selects. Results travel only through arguments and return values.
 */
#include "FirmwareLint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QRegExpValidator>
#include <QSet>

namespace FirmwareLint
{

namespace
{

// Splits the file by hand so that list index plus one is the line number used in the problem
// texts. Empty lines in the middle are kept for that reason. An empty file gives an empty list
// with ok set to true, so callers must not assume a first line.
QStringList readLines(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok)
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // A file ending in a newline splits into one extra empty piece: "a\nb\n" gives "a", "b", "".
    // Without this the callers would see a line that isn't there.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// Only Acceptable counts. The validator answers Intermediate for text that could still grow into a
// match, such as "1" for a pattern wanting two digits, and that is a refusal here. validate takes
// its text by non-const reference, hence the copy.
bool accepts(const QString& pattern, const QString& text)
{
    QRegExpValidator validator(QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp));
    QString copy = text;
    int pos = 0;
    return validator.validate(copy, pos) == QValidator::Acceptable;
}

// Takes an optional 0x prefix in either case. Sixteen hex digits fill the 64 bits of the result,
// so longer text is refused even when its extra digits are leading zeros. Callers must test the
// return value before using value.
bool parseHex(QString text, quint64& value)
{
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    if (text.isEmpty() || text.size() > 16)
        return false;
    bool ok = false;
    value = text.toULongLong(&ok, 16);
    return ok;
}

// Upper-case digits without a prefix, padded with zeros on the left up to width: hex(0x1A, 4) is
// "001A", while hex(0x1A) is "1A".
QString hex(quint64 value, int width = 0)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

// A field of a bracketed line: "[text" with no other "[" in it.
bool cleanField(const QString& part)
{
    return part.startsWith(QLatin1Char('[')) && part.count(QLatin1Char('[')) == 1;
}

bool isHexText(const QString& text)
{
    return !text.isEmpty() && QRegExp(QStringLiteral("[0-9A-Fa-f]+")).exactMatch(text);
}

// These lists feed builtInMnemonics, which joins the base list with those of the node class. The
// class lists overlap one another but are never all joined together, so a mnemonic added for one
// class has to be added to each class that needs it.
const QStringList baseEntries = {"AC", "WR", "RE", "FR", "ND", "DN", "IS", "CN"};
const QStringList zigbeeEntries = {"CB", "NR", "SE", "DE", "CI"};
const QStringList endDeviceEntries = {"WH", "SI"};
const QStringList entries868 = {"SE", "DE", "CI", "DC", "VL", "TP", "R#", "RC", "TA"};
const QStringList entries900 = {"WH", "CB", "SE", "DE", "CI", "VL", "TP"};

} // namespace

// Tests the pattern by sample, not by proof: it builds texts that must be accepted and texts that
// must be refused, then runs both through accepts. For range 0-FF the good texts include "0",
// "00", "7F", "7f" and "FF", and the bad ones "000", "0FF" and "100". An empty result means no
// probe failed.
QStringList checkRangePattern(const QString& rangeText, const QString& pattern)
{
    QStringList problems;
    const QString where = QStringLiteral("range %1: ").arg(rangeText);
    const QRegExp rx(pattern, Qt::CaseSensitive, QRegExp::RegExp);
    // Returns at once, since probing a pattern that does not compile would only add misleading
    // messages.
    if (!rx.isValid())
        return {where + QStringLiteral("pattern does not compile: ") + rx.errorString()};
    if (!pattern.startsWith(QLatin1Char('^')) || !pattern.endsWith(QLatin1Char('$')))
        problems << where + QStringLiteral("pattern is not anchored with ^ and $");
    const QStringList bounds = rangeText.split(QLatin1Char('-'));
    quint64 low = 0, high = 0;
    // The probes below are computed from the two bounds, so without a readable low and high there
    // is nothing more to test.
    if (bounds.size() != 2 || !parseHex(bounds.at(0), low) || !parseHex(bounds.at(1), high) ||
        low > high)
        return problems << where + QStringLiteral("range text does not read <low>-<high>");

    // The digit count of the high end is the widest form a value may take, so 0-FF allows "0A" but
    // not "00A".
    const int width = hex(high).size();
    QStringList good, bad;
    // Both ends and the midpoint. Halving the difference, not the sum, keeps the midpoint from
    // overflowing when the bounds are near the 64-bit limit.
    for (const quint64 v : {low, high, low + (high - low) / 2}) {
        good << hex(v) << hex(v).toLower() << hex(v, width);
        bad << QStringLiteral("0") + hex(v, width); // one digit too many
    }
    // At the largest 64-bit value high + 1 would wrap to 0, which may lie inside the range, so
    // that probe is left out. The test on low below does the same for the step under 0.
    if (high < ~quint64(0))
        bad << hex(high + 1);
    if (low > 0)
        bad << hex(low - 1);
    bad << QString() << QStringLiteral("G") << QStringLiteral("-1") << QStringLiteral(" ")
        << hex(low) + QStringLiteral(" ");
    // Small ranges: every value up to twice the high end, in both cases.
    if (high <= 0xFFF) {
        for (quint64 v = 0; v <= 2 * high + 1; ++v) {
            (v >= low && v <= high ? good : bad) << hex(v).toLower();
        }
    }
    // One counterexample is enough, so each of the two loops stops at its first failure. A small
    // range could otherwise yield thousands of messages for one wrong pattern.
    for (const QString& text : good) {
        if (!accepts(pattern, text)) {
            problems << where + QStringLiteral("rejects %1").arg(text);
            break;
        }
    }
    for (const QString& text : bad) {
        if (accepts(pattern, text)) {
            problems << where + QStringLiteral("accepts \"%1\"").arg(text);
            break;
        }
    }
    return problems;
}

// Reads lines of the form "<low>-<high>; <pattern>", skipping empty ones and those starting with
// #. The text before the separator is the lookup key exactly as written, and checkCommands must
// find the same text in a command's type field. A pattern is stored even when problems are
// reported for it.
RangeTable readRanges(const QString& path)
{
    RangeTable table;
    bool ok = false;
    const QStringList lines = readLines(path, &ok);
    if (!ok) {
        table.problems << QStringLiteral("cannot open %1").arg(path);
        return table;
    }
    const QString separator = QStringLiteral("; ");
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        const int first = line.indexOf(separator);
        if (first < 0) {
            table.problems << where + QStringLiteral("no \"; \" between range and pattern");
            continue;
        }
        const int start = first + separator.size();
        // The pattern ends at the next separator, if there is one, so a pattern must not itself
        // contain a semicolon followed by a space.
        const int second = line.indexOf(separator, start);
        if (second >= 0)
            table.problems << where + QStringLiteral("a second \"; \" cuts the pattern short");
        const QString range = line.left(first);
        const QString pattern = second < 0 ? line.mid(start) : line.mid(start, second - start);
        if (table.patterns.contains(range))
            table.problems << where + QStringLiteral("duplicate range %1").arg(range);
        // A repeated range replaces the earlier pattern, so the last one in the file is what
        // checkCommands uses.
        table.patterns.insert(range, pattern);
        for (const QString& p : checkRangePattern(range, pattern))
            table.problems << where + p;
    }
    return table;
}

// Parses as much as it can and records problems beside the data, so a file with problems still
// returns the commands that could be read. The family is the name of the directory holding the
// file, which checkSet uses to group files.
FirmwareFile readFirmwareFile(const QString& path)
{
    FirmwareFile f;
    f.path = path;
    f.family = QFileInfo(path).dir().dirName();
    bool ok = false;
    const QStringList lines = readLines(path, &ok);
    if (!ok) {
        f.problems << QStringLiteral("cannot open the file");
        return f;
    }
    auto problem = [&f](int line, const QString& text) {
        f.problems << QStringLiteral("line %1: %2").arg(line).arg(text);
    };

    // Header, on line 1: [name][..][0x<hv>][..][<version>][..][..][..][function set]
    const QString header = lines.value(0).trimmed();
    // Splitting at ] leaves each piece with its opening bracket, and a last piece for whatever
    // follows the final ]. "[a][b]" gives "[a", "[b" and "".
    const QStringList h = header.split(QLatin1Char(']'), Qt::KeepEmptyParts);
    if (header.isEmpty()) {
        problem(1, QStringLiteral("the header must be on line 1"));
    } else if (h.size() < 9) {
        problem(1, QStringLiteral("the header has fewer than 9 fields"));
    } else {
        for (int i = 0; i < 9; ++i) {
            if (!cleanField(h.at(i)))
                problem(1, QStringLiteral("header field %1 is not one [field]").arg(i));
        }
        auto text = [&h](int i) { return QString(h.at(i)).remove(QLatin1Char('[')); };
        f.hardwareName = text(0);
        f.version = text(4).toLower();
        f.functionSet = text(8);
        const QString hv = text(2).toLower();
        // hvCode stays empty when the prefix is missing, and the length test that follows then
        // reports it. "[0x1D" ends up as "1d"; the lower case matters because selectedClass and
        // checkSet compare with lower-case codes.
        if (hv.startsWith(QLatin1String("0x")))
            f.hvCode = hv.mid(2);
        if (f.hvCode.size() != 2 || !isHexText(f.hvCode))
            problem(1, QStringLiteral("the hardware version is not 0x and two hex digits"));
        if (!isHexText(f.version))
            problem(1, QStringLiteral("the firmware version is not hexadecimal"));
        if (f.hardwareName.isEmpty() || f.functionSet.isEmpty())
            problem(1, QStringLiteral("hardware or function-set name is empty"));
    }

    // The current category carries over to the commands after it until the next category line.
    QString category;
    QSet<QString> seen;
    for (int i = 1; i < lines.size(); ++i) {
        const int number = i + 1;
        const QString line = lines.at(i).trimmed();
        if (!line.startsWith(QLatin1Char('['))) {
            problem(number, QStringLiteral("ignored line (empty or not starting with [)"));
            continue;
        }
        const QStringList parts = line.split(QLatin1Char(']'), Qt::KeepEmptyParts);
        if (parts.size() < 2) {
            problem(number, QStringLiteral("no ] in the line"));
            continue;
        }
        if (parts.at(0) == QLatin1String("[H") || parts.at(0) == QLatin1String("[L")) {
            // "[H][Name]" splits into "[H", "[Name" and "", hence three parts with an empty last
            // one. A size below 2 means that only the bracket is left, so the name is empty.
            if (parts.size() != 3 || !parts.at(2).isEmpty() || !cleanField(parts.at(1)) ||
                parts.at(1).size() < 2)
                problem(number, QStringLiteral("a category line reads [H][name]"));
            category = QString(parts.at(1)).remove(QLatin1Char('['));
            continue;
        }
        Command c;
        // Set before the several-line form moves i forward, so problems found later point at the
        // line with the mnemonic.
        c.line = number;
        c.category = category;
        c.mnemonic = QString(parts.at(0)).remove(QLatin1Char('['));
        // Five bracketed fields give six parts, the sixth being the text after the last ].
        if (parts.size() == 6) {
            for (int k = 0; k < 5; ++k) {
                if (!cleanField(parts.at(k)))
                    problem(number, QStringLiteral("field %1 is not one [field]").arg(k));
            }
            if (!parts.at(5).trimmed().isEmpty())
                problem(number, QStringLiteral("text after the last ] is lost"));
            auto text = [&parts](int k) { return QString(parts.at(k)).remove(QLatin1Char('[')); };
            c.defaultValue = text(1);
            c.name = text(2);
            c.typeField = text(3);
            c.description = text(4);
        } else if (parts.size() == 2 && parts.at(1).isEmpty()) {
            // Several-line form: [MN] then default, name, type field, description.
            if (i + 4 >= lines.size()) {
                problem(number, QStringLiteral("truncated several-line entry"));
                break;
            }
            QString fields[4];
            for (QString& field : fields) {
                // Advancing the outer index consumes the field lines, so the main loop goes on
                // after the entry and does not take them for lines of their own.
                field = lines.at(++i).trimmed();
                if (field.contains(QLatin1Char('[')) || field.contains(QLatin1Char(']')))
                    problem(i + 1, QStringLiteral("brackets in a field of a several-line entry"));
                field.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
            }
            c.defaultValue = fields[0];
            c.name = fields[1];
            c.typeField = fields[2];
            c.description = fields[3];
        } else if (parts.size() > 6) {
            problem(number, QStringLiteral("a ] inside a field (the catalogue would read the next "
                                           "four lines as this entry)"));
            continue;
        } else {
            problem(number, QStringLiteral("neither a one-line entry with five fields nor [MN] "
                                           "alone"));
            continue;
        }
        if (c.mnemonic.size() != 2) {
            problem(number, QStringLiteral("mnemonic %1 is not two characters").arg(c.mnemonic));
            continue;
        }
        if (category.isEmpty())
            problem(number, QStringLiteral("command %1 before any category").arg(c.mnemonic));
        // A duplicate is reported but still added to the commands, so checkCommands examines both
        // entries.
        if (seen.contains(c.mnemonic))
            problem(number, QStringLiteral("duplicate mnemonic %1").arg(c.mnemonic));
        seen.insert(c.mnemonic);
        if (c.name.trimmed().isEmpty() || c.description.trimmed().isEmpty())
            problem(number, QStringLiteral("%1 has no name or no description").arg(c.mnemonic));
        f.commands << c;
    }
    return f;
}

// Checks each command's default against its type field, whose first element picks the rule: N, E,
// S or C in either case. The problems that readFirmwareFile stored in the file are not repeated
// here.
QStringList checkCommands(const FirmwareFile& file, const RangeTable& ranges)
{
    QStringList problems;
    for (const Command& c : file.commands) {
        auto problem = [&](const QString& text) {
            problems << QStringLiteral("line %1: %2: %3").arg(c.line).arg(c.mnemonic, text);
        };
        QString defaultValue = c.defaultValue;
        if (defaultValue.startsWith(QLatin1String("0x")))
            defaultValue.remove(0, 2);
        // With empty parts kept, the split yields at least one element even for an empty type
        // field, so reading element 0 is valid.
        const QStringList typeParts = c.typeField.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        const QString type = typeParts.at(0).toUpper();
        if (type == QLatin1String("N")) {
            if (typeParts.size() != 1)
                problem(QStringLiteral("an N type has no further elements"));
            if (!defaultValue.isEmpty())
                problem(QStringLiteral("a read-only command has no default"));
        } else if (type == QLatin1String("E")) {
            const QString range = typeParts.value(1).trimmed();
            if (range.isEmpty()) {
                problem(QStringLiteral("an E type needs a range"));
                continue;
            }
            if (typeParts.size() < 3 || typeParts.at(2).trimmed().isEmpty())
                problem(QStringLiteral("range %1 has no note, so no range is shown").arg(range));
            // Without a pattern the default cannot be judged, so the command is left after this
            // one message.
            if (!ranges.patterns.contains(range)) {
                problem(QStringLiteral("no validator for range %1").arg(range));
                continue;
            }
            if (!accepts(ranges.patterns.value(range), defaultValue))
                problem(QStringLiteral("default \"%1\" not accepted by range %2")
                            .arg(defaultValue, range));
        } else if (type == QLatin1String("S")) {
            // A missing or non-numeric element makes toInt clear its flag, so the two flags cover
            // short type fields as well as bad numbers.
            bool okMin = false, okMax = false;
            const int min = typeParts.value(1).toInt(&okMin);
            const int max = typeParts.value(2).toInt(&okMax);
            if (typeParts.size() != 4 || !okMin || !okMax || min < 0 || min > max)
                problem(QStringLiteral("an S type reads S;<min>;<max>;ASCII|HEX"));
            else if (typeParts.at(3) != QLatin1String("ASCII") &&
                     typeParts.at(3) != QLatin1String("HEX"))
                problem(
                    QStringLiteral("string kind %1 is neither ASCII nor HEX").arg(typeParts.at(3)));
            if (!defaultValue.isEmpty())
                problem(QStringLiteral("a string command's default is dropped: leave it empty"));
        } else if (type == QLatin1String("C")) {
            const QStringList options = typeParts.mid(1);
            if (options.size() > maxChoiceOptions)
                problem(QStringLiteral("%1 choices, more than %2")
                            .arg(options.size())
                            .arg(maxChoiceOptions));
            // Holds the positions that can be chosen. NA keeps its position without being
            // selectable, so "C;Off;NA;On" lists 0 and 2: default 2 passes and default 1 is
            // reported.
            QSet<quint64> listed;
            for (int i = 0; i < options.size(); ++i) {
                const QString option = options.at(i).trimmed();
                if (option.isEmpty())
                    problem(QStringLiteral("choice %1 is empty (write NA)").arg(i));
                else if (option != QLatin1String("NA"))
                    listed.insert(quint64(i));
            }
            if (listed.size() < 2)
                problem(QStringLiteral("a choice list offers fewer than two options"));
            quint64 value = 0;
            // The default is the option's position in hex, counted from 0, so "A" means the
            // eleventh option. An empty default does not parse and is reported too.
            if (!parseHex(defaultValue, value) || !listed.contains(value))
                problem(QStringLiteral("default \"%1\" is not a listed option").arg(defaultValue));
        } else {
            problem(QStringLiteral("unknown type %1").arg(type));
        }
    }
    return problems;
}

// The hardware code decides first; the version counts only for the ZigBee codes, where its first
// two digits give the role. Hardware 19 with version 21a7 gives Coordinator API, while hardware 1d
// gives 868 whatever the version. Anything not listed becomes Generic.
QString selectedClass(const QString& hvCode, const QString& version)
{
    const QString hv2 = hvCode.left(2).toLower();
    const QString vr2 = version.left(2).toLower();
    if (hv2 == QLatin1String("1d"))
        return QStringLiteral("868");
    if (hv2 == QLatin1String("1b"))
        return QStringLiteral("900");
    static const QStringList zigbeeHardware = {"17", "18", "19", "1a"};
    if (!zigbeeHardware.contains(hv2))
        return QStringLiteral("Generic");
    static const QMap<QString, QString> roles = {
        {"20", "Coordinator AT"}, {"21", "Coordinator API"}, {"22", "Router AT"},
        {"23", "Router API"},     {"28", "End Device AT"},   {"29", "End Device API"}};
    return roles.value(vr2, QStringLiteral("Generic"));
}

// Takes the names returned by selectedClass. The prefix tests let the AT and API variants of a
// role share one list, and Generic falls through to the base entries, so renaming a class there
// means changing the tests here.
QStringList builtInMnemonics(const QString& nodeClass)
{
    if (nodeClass == QLatin1String("868"))
        return baseEntries + entries868;
    if (nodeClass == QLatin1String("900"))
        return baseEntries + entries900;
    if (nodeClass.startsWith(QLatin1String("End Device")))
        return baseEntries + zigbeeEntries + endDeviceEntries;
    if (nodeClass.startsWith(QLatin1String("Coordinator")) ||
        nodeClass.startsWith(QLatin1String("Router")))
        return baseEntries + zigbeeEntries;
    return baseEntries;
}

// Finds conflicts that no single file shows. The maps fill as the loop runs, so each file is
// compared with those before it and the message names the later file; the order of the list
// decides which one that is.
QStringList checkSet(const QList<FirmwareFile>& files)
{
    QStringList problems;
    QMap<QString, QString> versionFile, hardwareName, familyCode;
    for (const FirmwareFile& f : files) {
        const QString name = QFileInfo(f.path).fileName();
        if (versionFile.contains(f.version))
            problems << QStringLiteral("%1: version %2 also used by %3")
                            .arg(name, f.version, versionFile.value(f.version));
        versionFile.insert(f.version, name);
        if (hardwareName.contains(f.hvCode) && hardwareName.value(f.hvCode) != f.hardwareName)
            problems << QStringLiteral("%1: hardware %2 named %3 elsewhere")
                            .arg(name, f.hvCode, hardwareName.value(f.hvCode));
        // Overwrites the earlier name, so the next file is compared with the latest one seen.
        // Names A, B, B under one code give one message, while A, B, A give two.
        hardwareName.insert(f.hvCode, f.hardwareName);
        if (familyCode.contains(f.family) && familyCode.value(f.family) != f.hvCode)
            problems << QStringLiteral("%1: family %2 mixes hardware codes").arg(name, f.family);
        familyCode.insert(f.family, f.hvCode);

        const QString nodeClass = selectedClass(f.hvCode, f.version);
        // Must stay equal to the list in selectedClass. Only then does Generic mean an unlisted
        // version; a code present here alone would have its files reported as having no role.
        static const QStringList zigbeeHardware = {"17", "18", "19", "1a"};
        if (zigbeeHardware.contains(f.hvCode)) {
            if (nodeClass == QLatin1String("Generic"))
                problems
                    << QStringLiteral("%1: version %2 selects no ZigBee role").arg(name, f.version);
            else if (!f.functionSet.endsWith(nodeClass))
                problems << QStringLiteral("%1: version %2 selects %3, the header says %4")
                                .arg(name, f.version, nodeClass, f.functionSet);
        }
        // Looked up per file, because the same mnemonic can be built in for one class and free for
        // another: WH is reported for an End Device but not for a Router.
        const QStringList builtIns = builtInMnemonics(nodeClass);
        for (const Command& c : f.commands) {
            if (builtIns.contains(c.mnemonic))
                problems << QStringLiteral("%1: line %2: %3 is a built-in entry of the %4 node")
                                .arg(name)
                                .arg(c.line)
                                .arg(c.mnemonic, nodeClass);
        }
    }
    return problems;
}

} // namespace FirmwareLint
