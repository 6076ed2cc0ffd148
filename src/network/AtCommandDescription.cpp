/*
 * Checks typed AT command values. The constructor turns the pattern into a validator that the
 * object owns, and accepts() runs it on the text, after dropping leading zeros if the description
 * is marked as a number and the text is all hexadecimal digits. Other text meets the pattern
 * exactly as typed.
 */
#include "AtCommandDescription.h"

#include <QRegExp>
#include <QRegExpValidator>

AtCommandDescription::AtCommandDescription(const QString& mnemonic, const QString& name,
                                           const QString& description, const QString& range,
                                           const QString& validatorPattern,
                                           const QString& defaultValue, const QString& category,
                                           const QStringList& choices, bool notSettable,
                                           bool notReadable)
    : mnemonic(mnemonic), name(name), description(description), range(range), validator(nullptr),
      defaultValue(defaultValue), category(category), notSettable(notSettable),
      notReadable(notReadable), choices(choices)
{
    const QString pattern =
        validatorPattern == QLatin1String("NULL") ? QStringLiteral(".{0,100}") : validatorPattern;
    validator = new QRegExpValidator(QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp));
}

AtCommandDescription::~AtCommandDescription()
{
    delete validator;
}

namespace
{

bool isHexDigits(const QString& text)
{
    // Only ASCII digits and letters count; QChar::isDigit() would also take digits of other
    // scripts.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    // Empty text is no number, so accepts() hands it to the pattern unchanged.
    return !text.isEmpty();
}

} // namespace

bool AtCommandDescription::isTextValued(const QString& mnemonic)
{
    return mnemonic == QLatin1String("NI") || mnemonic == QLatin1String("DN");
}

// A longer text would not fit the parameter a module takes, whatever its value.
bool AtCommandDescription::isTooLong(const QString& text) const
{
    return number && isHexDigits(text) && text.size() > widestNumberDigits;
}

bool AtCommandDescription::accepts(const QString& text) const
{
    QString copy = text;
    if (number && isHexDigits(text)) {
        if (isTooLong(text))
            return false;
        int zeros = 0;
        // The last digit always stays: "001F" becomes "1F", and "0000" becomes "0" rather than an
        // empty text.
        while (zeros < copy.size() - 1 && copy.at(zeros) == QLatin1Char('0'))
            ++zeros;
        copy.remove(0, zeros);
    }
    int pos = 0;
    // A text that is only the beginning of a match gives Intermediate and is refused.
    return validator->validate(copy, pos) == QValidator::Acceptable;
}
