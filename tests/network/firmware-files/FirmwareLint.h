#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A lint of the firmware description files ("*.mxi") and of the table of
// input patterns ("range2validator.zel"), with its own small reader of both
// formats, so that it checks the files independently of the catalogue code.
namespace FirmwareLint
{

// The range texts and patterns of a plain-text range2validator.zel.
struct RangeTable {
    QMap<QString, QString> patterns;
    QStringList problems;
};

struct Command {
    int line = 0;
    QString mnemonic;
    QString defaultValue;
    QString name;
    QString typeField;
    QString description;
    QString category;
};

struct FirmwareFile {
    QString path;
    QString family; // name of the sub-directory
    QString hardwareName;
    QString hvCode;  // lower case, from header field 2
    QString version; // lower case, from header field 4
    QString functionSet;
    QList<Command> commands;
    QStringList problems;
};

// Reads the plain-text table and checks every pattern against its range.
RangeTable readRanges(const QString& path);
// Checks one pattern: it compiles, is anchored, and accepts exactly the
// hexadecimal values of the range text "<low>-<high>". Empty when sound.
QStringList checkRangePattern(const QString& rangeText, const QString& pattern);

// Reads one description file and checks its lines: header on line 1, every
// later line a category or a command, fields that the catalogue reads as
// written.
FirmwareFile readFirmwareFile(const QString& path);
// Checks the type field, default and validator of every command of the file.
QStringList checkCommands(const FirmwareFile& file, const RangeTable& ranges);
// Checks a whole set: distinct versions, one hardware name per hardware
// code, one hardware code per family, ZigBee versions that select the role
// the function-set name gives, and no file redefining a built-in entry of
// the node class its versions select.
QStringList checkSet(const QList<FirmwareFile>& files);

// The node class the hardware and firmware versions select, as a text:
// "Coordinator AT", "Router API", ..., "868", "900", or "Generic".
QString selectedClass(const QString& hvCode, const QString& version);
// Mnemonics of the built-in entries that a node of that class adds.
QStringList builtInMnemonics(const QString& nodeClass);

// Most choice options a list may have: option numbers 0 to 9 read the same
// in decimal and hexadecimal.
constexpr int maxChoiceOptions = 10;

} // namespace FirmwareLint
