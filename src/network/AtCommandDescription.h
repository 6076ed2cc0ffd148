#pragma once

#include <QString>
#include <QStringList>

class QRegExpValidator;

// What the catalogue knows of one AT command of a firmware: its names and
// help, the values it takes and how a typed value is validated.
class AtCommandDescription
{
public:
    // validatorPattern is a regular expression in QRegExp's RegExp syntax,
    // case-sensitive; the pattern "NULL" stands for any text of at most 100
    // characters, the empty pattern accepts only the empty text.
    AtCommandDescription(const QString& mnemonic, const QString& name, const QString& description,
                         const QString& range, const QString& validatorPattern,
                         const QString& defaultValue, const QString& category,
                         const QStringList& choices, bool notSettable, bool notReadable);
    ~AtCommandDescription();
    AtCommandDescription(const AtCommandDescription&) = delete;
    AtCommandDescription& operator=(const AtCommandDescription&) = delete;

    // Hexadecimal digits of the widest number parameter (64 bits).
    static constexpr int widestNumberDigits = 16;

    // The commands whose value is text, written as its characters; every
    // other command takes a hexadecimal value.
    static bool isTextValued(const QString& mnemonic);

    // True when the validator accepts the whole text. A number is judged by
    // its value: leading zeros do not count against the width its pattern
    // allows, as long as the text fits the widest number a module holds.
    bool accepts(const QString& text) const;
    // A number of more hexadecimal digits than the widest number a module
    // holds, whatever their value.
    bool isTooLong(const QString& text) const;

    QString mnemonic;
    QString name;
    QString description;
    QString range;
    QRegExpValidator* validator; // owned
    QString defaultValue;
    QString category;
    bool notSettable;
    bool notReadable;
    QStringList choices; // "Select an option..." then "<number> - <text>"; empty for free text
    bool number = false; // a hexadecimal number (its range reads "<low>-<high>")
};
