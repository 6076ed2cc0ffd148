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

bool AtCommandDescription::accepts(const QString& text) const
{
    QString copy = text;
    int pos = 0;
    return validator->validate(copy, pos) == QValidator::Acceptable;
}
