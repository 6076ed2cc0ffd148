#pragma once
// A spin box for a scale limit of a ZelPlot. A limit may be any finite
// number: milliseconds since the plot's start on a date-time axis, a few
// thousandths, or 1e300. The box holds the value it is given exactly, shows
// it in the shortest form that reads back to the same number (with an
// exponent where that is shorter) and accepts typed exponents.
#include <QDoubleSpinBox>

class ZelPlotLimitSpinBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit ZelPlotLimitSpinBox(QWidget* parent = nullptr);

    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;

private:
    QLocale numberLocale() const;
    bool parse(const QString& text, double& value) const;
};
