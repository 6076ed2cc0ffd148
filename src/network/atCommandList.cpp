/*
 * Builds the catalogue of commands that each firmware offers from description files on disk.
 * initializeCommandLists reads just the header of each file and notes its path under hardware code
 * plus version; commandListFor parses the file at the first request and moves it from that index
 * to the cache. The ranges have to be loaded before a list is parsed, since parse looks up the
 * patterns of its numeric commands in rangeToValidator. The maps are static and shared by all
 * lists, and commandListFor and resetCatalogue hold catalogueMutex while they change the cache and
 * the index.
 */
#include "atCommandList.h"
#include "core/util/KeptUntilExit.h"
#include "core/util/Trace.h"

#include "AtCommandDescription.h"
#include "core/config/Globals.h"
#include "core/config/ParameterFile.h"
#include "core/log/MessageLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTextStream>

// References to the global settings, not copies: a directory assigned to the global later is the
// one the loaders use.
QString& atCommandList::configurationDirName = catalogueConfigurationDirectory;
QString& atCommandList::firmwareDirName = catalogueFirmwareDirectory;
QString atCommandList::currentFirmwareDirName = QStringLiteral(".");
// Range text as it stands in a description file, mapped to the regular expression that checks it.
QMap<QString, QString> atCommandList::rangeToValidator;
QMap<QByteArray, QString> atCommandList::hardwareNames;
QSet<QByteArray> atCommandList::knownHardware;
QMap<QByteArray, QString> atCommandList::functionSetNames;
// Paths of the files not yet parsed, keyed by lower-case hardware code followed by version;
// commandListFor removes an entry once its list is in the cache.
QMap<QByteArray, QString> atCommandList::firmwareFiles;
QMap<QByteArray, atCommandList*> atCommandList::commandListCache;

namespace
{

const QString initSender = QStringLiteral("atCommandList initialization procedure");

void logError(const QString& sender, const QString& text)
{
    globalLogger.messageLogger(sender, text, MessageLogger::ErrorMessage);
}

QString withoutOpenBrackets(QString text)
{
    // Splitting a line at ']' leaves each field with its '[' in front. Every '[' goes, including
    // one inside the text.
    return text.remove(QLatin1Char('['));
}

QString element(const QStringList& list, int index)
{
    // Gives an empty string past the end, where at() would be out of bounds; a type specification
    // may have fewer fields than expected.
    return index < list.size() ? list.at(index) : QString();
}

// A hexadecimal option number as a pattern that takes its letters in either
// case ("1A" -> "1[Aa]").
QString optionPattern(const QString& hexNumber)
{
    QString pattern;
    for (const QChar c : hexNumber) {
        if (c.isLetter())
            pattern += QStringLiteral("[%1%2]").arg(c.toUpper()).arg(c.toLower());
        else
            pattern += c;
    }
    return pattern;
}

// The description file's reader: trimmed lines, CR LF or LF line ends.
class LineReader
{
public:
    // The stream only borrows the file, which must stay open and outlive the reader.
    explicit LineReader(QFile* file) : stream(file) { stream.setCodec("UTF-8"); }
    bool next(QString& line)
    {
        if (stream.atEnd())
            return false;
        line = stream.readLine().trimmed();
        return true;
    }

private:
    QTextStream stream;
};

} // namespace

atCommandList::atCommandList(const QString& path)
{
    parse(path);
}

atCommandList::~atCommandList()
{
    // The list owns its descriptions, so pointers handed out by the look-ups die with it.
    qDeleteAll(commands);
}

// Reads category lines and command entries. An entry is either one line with five bracketed fields
// (mnemonic, default, name, type, description) or a line with the mnemonic followed by four lines
// with the other fields. Lines that fit neither form are kept in ignoredLines.
void atCommandList::parse(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logError(QStringLiteral("atCommandList Constructor"),
                 QStringLiteral("Unable to load file %1").arg(QFileInfo(path).fileName()));
        return;
    }
    const QString sender = QStringLiteral("atCommandList()");
    LineReader reader(&file);
    QString line;
    // Passed over because initializeCommandLists takes the header's fields. Read as an entry, a
    // bracketed header of nine parts would swallow the next four lines as its own fields.
    reader.next(line); // the header
    QString category;
    while (reader.next(line)) {
        if (line.isEmpty())
            continue;
        if (!line.startsWith(QLatin1Char('['))) {
            ignoredLines << line;
            continue;
        }
        // Empty parts are kept so that an empty field does not shift those after it. Five closed
        // fields give six parts, the last being what follows the final ']'.
        const QStringList parts = line.split(QLatin1Char(']'), Qt::KeepEmptyParts);
        if (parts.size() < 2) {
            logError(sender,
                     QStringLiteral("Error parsing string %1 of file %2. Wrong number of fields")
                         .arg(line, path));
            ignoredLines << line;
            continue;
        }
        if (parts.at(0) == QLatin1String("[H") || parts.at(0) == QLatin1String("[L")) {
            // Holds for all commands up to the next category line; commands before the first one
            // get an empty category.
            category = withoutOpenBrackets(parts.at(1));
            continue;
        }
        const QString mnemonic = withoutOpenBrackets(parts.at(0));
        QString defaultValue, name, typeSpec, description;
        if (parts.size() == 6) {
            defaultValue = withoutOpenBrackets(parts.at(1));
            name = withoutOpenBrackets(parts.at(2));
            typeSpec = withoutOpenBrackets(parts.at(3));
            description = withoutOpenBrackets(parts.at(4));
        } else {
            QString fields[4];
            int read = 0;
            // Blank lines are not skipped here: one counts as an empty field, which keeps the four
            // fields in their places.
            while (read < 4 && reader.next(fields[read])) {
                fields[read].remove(QLatin1Char('[')).remove(QLatin1Char(']'));
                ++read;
            }
            if (read < 4) {
                logError(
                    sender,
                    QStringLiteral("Incomplete command %1 at the end of file %2").arg(line, path));
                ignoredLines << line;
                // The reader has reached the end of the file, so there is nothing left to resume
                // with.
                break;
            }
            defaultValue = fields[0];
            name = fields[1];
            typeSpec = fields[2];
            description = fields[3];
        }
        // Tested only now: the field lines of a refused several-line entry
        // are its own, and read on their own one of them (a default value
        // such as "[0]") could open a bogus entry.
        if (mnemonic.size() != 2) {
            ignoredLines << line;
            continue;
        }
        // Values are written in hexadecimal without a prefix, so "0x1F" is stored as "1F".
        if (defaultValue.startsWith(QLatin1String("0x")))
            defaultValue.remove(0, 2);

        // The first field is the type letter and the meaning of the rest depends on it. Even an
        // empty specification yields one field, so at(0) exists and the entry ends in the last
        // branch.
        const QStringList typeFields = typeSpec.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        const QString type = typeFields.at(0).toUpper();
        const bool unreadableText =
            description.contains(QLatin1String("This register can not be read"));
        QString range;
        QString pattern;
        QStringList choices;
        bool notSettable = false;
        bool notReadable = false;
        if (type == QLatin1String("N")) {
            notSettable = true;
        } else if (type == QLatin1String("E")) {
            const QString rangeText = element(typeFields, 1).trimmed();
            // The range must equal a key of the range file exactly, apart from blanks at its ends.
            // "NULL" marks a range that is not listed, as opposed to one listed without a pattern,
            // which gives an empty string.
            pattern = rangeToValidator.value(rangeText, QStringLiteral("NULL"));
            if (typeFields.size() > 2)
                range = QStringLiteral("%1<br>(%2)").arg(rangeText, typeFields.at(2));
        } else if (type == QLatin1String("S")) {
            // The fields are minimum length, maximum length and character set; the default is
            // dropped for text. "S;0;20;ASCII" gives the range "0 to 20 string of ASCII
            // characters" and the pattern "^.{0,20}$".
            defaultValue.clear();
            notReadable = unreadableText;
            if (typeFields.size() < 4) {
                pattern = QStringLiteral("NULL");
            } else {
                range = QStringLiteral("%1 to %2 string of %3 characters")
                            .arg(typeFields.at(1), typeFields.at(2), typeFields.at(3));
                if (typeFields.at(3) == QLatin1String("ASCII"))
                    pattern = QStringLiteral("^.{%1,%2}$").arg(typeFields.at(1), typeFields.at(2));
                else if (typeFields.at(3) == QLatin1String("HEX"))
                    pattern = QStringLiteral("^([0-9]|[A-F]|[a-f]){%1,%2}$")
                                  .arg(typeFields.at(1), typeFields.at(2));
                else
                    pattern = QStringLiteral("NULL");
            }
        } else if (type == QLatin1String("C")) {
            notReadable = unreadableText;
            // Makes the list non-empty even without a usable option, so ParameterComboBox shows a
            // closed list. It has no number and is not among the alternatives of the pattern.
            choices << QStringLiteral("Select an option...");
            QStringList alternatives;
            // The number of an option is its position, so a skipped "NA" still uses one up:
            // "C;Off;NA;On" gives "0 - Off" and "2 - On" with the pattern "^(0|2)$". Renumbering
            // the remaining options would send wrong values.
            for (int i = 0; i + 1 < typeFields.size(); ++i) {
                const QString text = typeFields.at(i + 1).trimmed();
                if (text == QLatin1String("NA"))
                    continue;
                const QString number = QString::number(i, 16).toUpper();
                choices << QStringLiteral("%1 - %2").arg(number, text);
                alternatives << optionPattern(number);
            }
            // Without this test an empty list would give "^()$", a pattern that matches only empty
            // text.
            if (!alternatives.isEmpty())
                pattern = QStringLiteral("^(%1)$").arg(alternatives.join(QLatin1Char('|')));
        } else {
            pattern = QStringLiteral("NULL");
        }
        auto* entry =
            new AtCommandDescription(mnemonic, name, description, range, pattern, defaultValue,
                                     category, choices, notSettable, notReadable);
        entry->number = type == QLatin1String("E");
        // Hands over ownership. If a mnemonic occurs twice in the file, the later entry replaces
        // the earlier one.
        addCommand(entry);
    }
}

void atCommandList::addCommand(AtCommandDescription* description)
{
    // A reference into the map: a new mnemonic starts with a null pointer, which delete ignores.
    // The comparison keeps a description that is added again from being destroyed and then stored.
    // Pointers to a replaced description become invalid.
    AtCommandDescription*& slot = commands[description->mnemonic];
    if (slot != description)
        delete slot;
    slot = description;
}

QStringList atCommandList::categoriesOf() const
{
    QStringList result;
    // Categories are gathered from the commands, so a category line with no command under it does
    // not show up.
    for (const AtCommandDescription* d : commands) {
        if (!result.contains(d->category))
            result << d->category;
    }
    return result;
}

QList<AtCommandDescription*> atCommandList::commandsOfCategory(const QString& category) const
{
    QList<AtCommandDescription*> result;
    for (AtCommandDescription* d : commands) {
        if (d->category == category)
            result << d;
    }
    return result;
}

bool atCommandList::isAcceptableValue(const QString& mnemonic, const QString& text) const
{
    const AtCommandDescription* d = commands.value(mnemonic, nullptr);
    // A mnemonic that is not in the list refuses every text.
    return d && d->accepts(text);
}

bool atCommandList::hasCommand(const QString& mnemonic) const
{
    return commands.contains(mnemonic.toUpper());
}

QList<AtCommandDescription*> atCommandList::dioCommands() const
{
    QList<AtCommandDescription*> remaining;
    for (AtCommandDescription* d : commands) {
        if (d->name.contains(QLatin1String("DIO")))
            remaining << d;
    }
    QList<AtCommandDescription*> result;
    // Goes from high to low because "DIO1" is also contained in "DIO12": by the time 1 is searched
    // for, the command for 12 has been taken out of remaining. Prepending turns the result back
    // into ascending order. Each number takes at most one command, and names without a number from
    // 0 to 20 are left out.
    for (int n = 20; n >= 0; --n) {
        const QString tag = QStringLiteral("DIO%1").arg(n);
        for (int i = 0; i < remaining.size(); ++i) {
            if (remaining.at(i)->name.contains(tag)) {
                result.prepend(remaining.takeAt(i));
                break;
            }
        }
    }
    return result;
}

// Accepts two spellings of the code. "0x19" gives "19"; otherwise the first letter counts by its
// place in the alphabet, written in hexadecimal, so "X" is 24 and gives "18". A character below
// 'a' by one or more than one place, such as a digit, gives zero or a negative number. An empty
// field gives an empty code, which initializeCommandLists reports as an error.
QByteArray atCommandList::hardwareCodeOf(const QString& headerField)
{
    QString text = headerField.toLower().remove(QLatin1Char('['));
    if (text.startsWith(QLatin1String("0x")))
        return text.remove(QLatin1String("0x")).toLatin1();
    if (text.isEmpty())
        return QByteArray();
    const int value = int(text.at(0).unicode()) - 96;
    return value < 0 ? "-" + QByteArray::number(-value, 16) : QByteArray::number(value, 16);
}

bool atCommandList::initializeCommandLists()
{
    // A failure to load the parameters or the ranges is logged and does not stop the set-up; only
    // a missing firmware directory makes the result false.
    ParameterFile::logLoadResult(loadParametersFromFile(), initSender);
    if (loadRangesFromFile())
        globalLogger.messageLogger(initSender, QStringLiteral("Range file correctly loaded"),
                                   MessageLogger::DiagnosticMessage);
    else
        logError(initSender, QStringLiteral("Cannot load range file."));

    currentFirmwareDirName = firmwareDirName;
    const QDir firmwareDir(firmwareDirName);
    // The empty name is tested by itself because QDir takes it as the working directory, which
    // would pass exists().
    if (firmwareDirName.isEmpty() || !firmwareDir.exists()) {
        logError(initSender, QStringLiteral("AT command file directory %1 not found")
                                 .arg(firmwareDir.absolutePath()));
        return false;
    }
    // Only files one level down are found, not those directly in the firmware directory. Sorting
    // by name fixes which file wins when two have the same code and version: the last one read.
    const QStringList families =
        firmwareDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& family : families) {
        const QDir familyDir(firmwareDir.filePath(family));
        const QFileInfoList files = familyDir.entryInfoList({QStringLiteral("*.mxi")}, QDir::Files,
                                                            QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& info : files) {
            const QString path = info.absoluteFilePath();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            LineReader reader(&file);
            QString header;
            bool found = false;
            // Blank lines before the header are allowed.
            while (reader.next(header)) {
                if (!header.isEmpty()) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                logError(initSender,
                         QStringLiteral("Error parsing file %1. No header line").arg(path));
                continue;
            }
            const QStringList parts = header.split(QLatin1Char(']'), Qt::KeepEmptyParts);
            // Nine parts are needed because index 8 is read below. A short header gives an empty
            // code, so both errors end in the same branch.
            const QByteArray code = parts.size() >= 9 ? hardwareCodeOf(parts.at(2)) : QByteArray();
            if (code.isEmpty()) {
                logError(
                    initSender,
                    QStringLiteral("Error parsing string %1 of file %2. Wrong number of fields")
                        .arg(header, path));
                continue;
            }
            // Lower case, to match the keys that commandListFor builds.
            const QByteArray version = withoutOpenBrackets(parts.at(4)).toLower().toLatin1();
            hardwareNames[code] = withoutOpenBrackets(parts.at(0));
            knownHardware.insert(code);
            // Keyed by version alone, so files of different hardware with the same version share
            // one name, that of the last file read.
            functionSetNames[version] = withoutOpenBrackets(parts.at(8));
            firmwareFiles[code + version] = path;
        }
    }
    // Also reached when no usable file was found; the catalogue is then empty.
    return true;
}

bool atCommandList::loadParametersFromFile()
{
    const QString fileName = QStringLiteral("ATCommandList.zel");
    const QString path = QStringLiteral("%1/%2").arg(configurationDirName, fileName);
    qCDebug(lcNetwork) << fileName;
    if (!QFile::exists(path)) {
        logError(QStringLiteral("atCommandList::loadParametersFromFile"),
                 QStringLiteral("Unable to open file %1").arg(fileName));
        return false;
    }
    // The file holds no setting the catalogue uses; it is read to the end.
    return ParameterFile::readLines(path, [](const QString&) { return true; });
}

bool atCommandList::loadRangesFromFile()
{
    const QString fileName = QStringLiteral("range2validator.zel");
    const QString path = QStringLiteral("%1/%2").arg(configurationDirName, fileName);
    qCDebug(lcNetwork) << fileName;
    if (!QFile::exists(path)) {
        logError(QStringLiteral("atCommandList::loadRangesFromFile"),
                 QStringLiteral("Unable to open file %1").arg(fileName));
        return false;
    }
    // The blank is part of the separator, so a ';' without one stays inside its field. Of "0-FF;
    // ^.$; note" the key is "0-FF" and the pattern "^.$"; what follows the second separator is
    // ignored.
    const QString separator = QStringLiteral("; ");
    return ParameterFile::readLines(path, [&separator](const QString& line) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            return true;
        const int first = line.indexOf(separator);
        if (first < 0) {
            rangeToValidator[line] = QString();
            return true;
        }
        const int start = first + separator.size();
        const int second = line.indexOf(separator, start);
        rangeToValidator[line.left(first)] =
            second < 0 ? line.mid(start) : line.mid(start, second - start);
        return true;
    });
}

// The probe's answers for different nodes arrive in different threads: the
// first of them for a firmware moves its file into the cache, and each node
// then offers its class's commands to the shared catalogue.
QMutex& atCommandList::catalogueMutex()
{
    // Created at the first call, which C++ guarantees to happen once even when several threads
    // arrive together.
    static QMutex mutex;
    return mutex;
}

atCommandList* atCommandList::commandListFor(const QByteArray& VR, const QByteArray& HV)
{
    // Only the first two characters of HV name the hardware: HV "1942" with VR "10A5" gives
    // "1910a5".
    const QByteArray key = HV.left(2).toLower() + VR.toLower();
    // Held during parsing too, so a second thread asking for the same firmware waits and then
    // finds the list in the cache.
    QMutexLocker locker(&catalogueMutex());
    if (atCommandList* cached = commandListCache.value(key, nullptr))
        return cached;
    const auto file = firmwareFiles.constFind(key);
    // Firmware that no file describes gives a null pointer, which callers must expect.
    if (file == firmwareFiles.constEnd())
        return nullptr;
    atCommandList* list = new atCommandList(file.value());
    // Lives until the program ends; the cache's map is a static that ends first.
    keptUntilExit(list);
    commandListCache.insert(key, list);
    // Has to come after the file is parsed, since removal invalidates the iterator that supplies
    // the path.
    firmwareFiles.remove(key);
    return list;
}

bool atCommandList::isKnownHardware(const QByteArray& HV)
{
    return knownHardware.contains(HV.left(2).toLower());
}

QString atCommandList::productNameFor(const QByteArray& HV)
{
    // An unknown code gives an empty name.
    return hardwareNames.value(HV.left(2).toLower());
}

QString atCommandList::functionSetNameFor(const QByteArray& VR)
{
    return functionSetNames.value(VR);
}

void atCommandList::resetCatalogue()
{
    QMutexLocker locker(&catalogueMutex());
    // Destroys the lists themselves, so no pointer obtained from commandListFor may be used
    // afterwards. The index is emptied as well, and initializeCommandLists has to run again before
    // a list can be found.
    qDeleteAll(commandListCache);
    commandListCache.clear();
    firmwareFiles.clear();
    functionSetNames.clear();
    knownHardware.clear();
    hardwareNames.clear();
    rangeToValidator.clear();
    currentFirmwareDirName = QStringLiteral(".");
}
