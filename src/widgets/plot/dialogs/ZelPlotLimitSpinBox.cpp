#include "widgets/plot/dialogs/ZelPlotLimitSpinBox.h"

#include <cmath>
#include <limits>

// The spin box rounds every value to its decimals; with the most it allows
// the rounding gives back the value itself.
ZelPlotLimitSpinBox::ZelPlotLimitSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    setDecimals(std::numeric_limits<double>::max_exponent10 + std::numeric_limits<double>::digits10);
    setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

QLocale ZelPlotLimitSpinBox::numberLocale() const
{
    QLocale l = locale();
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

QString ZelPlotLimitSpinBox::textFromValue(double value) const
{
    return numberLocale().toString(value, 'g', QLocale::FloatingPointShortest);
}

bool ZelPlotLimitSpinBox::parse(const QString& text, double& value) const
{
    bool ok = false;
    value = numberLocale().toDouble(text.trimmed(), &ok);
    if (!ok) // the C form, whatever the language
        value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(value);
}

double ZelPlotLimitSpinBox::valueFromText(const QString& text) const
{
    double v = 0;
    return parse(text, v) ? v : value();
}

// A number being typed ("-", "1e", "2.5e-") is not yet one: intermediate,
// and put back to the last value if left so. A character that no number
// holds is refused.
QValidator::State ZelPlotLimitSpinBox::validate(QString& text, int&) const
{
    const QLocale l = numberLocale();
    const QString allowed = QStringLiteral("0123456789+-eE. ") + l.decimalPoint() +
                            l.negativeSign() + l.positiveSign() + l.exponential();
    for (const QChar c : text)
        if (!allowed.contains(c))
            return QValidator::Invalid;
    double v = 0;
    return parse(text, v) ? QValidator::Acceptable : QValidator::Intermediate;
}

void ZelPlotLimitSpinBox::fixup(QString& text) const
{
    double v = 0;
    if (!parse(text, v))
        text = textFromValue(value());
}
