/*
 * Keeps parameter in step with what the box shows, in one of two modes chosen per command by
 * configureParameterComboBox. A change of item runs setClosedOption, which keeps the number before
 * the separator; a change of edit text runs setParameter. Both hang on signals, so changes made by
 * code reach parameter as well.
 */
#include "ParameterComboBox.h"

#include "AtCommandDescription.h"

#include <QApplication>
#include <QRegExpValidator>

namespace
{

// Must match what atCommandList::parse puts between number and text: "1A - Text" is cut to "1A".
const QString separator = QStringLiteral(" - ");

} // namespace

ParameterComboBox::ParameterComboBox(QWidget* parent) : QComboBox(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, QOverload<int>::of(&QComboBox::highlighted), this, &QComboBox::clearEditText);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { setClosedOption(index < 0 ? QString() : itemText(index)); });
    connect(this, &QComboBox::editTextChanged, this, &ParameterComboBox::setParameter);
}

ParameterComboBox::~ParameterComboBox() = default;

void ParameterComboBox::configureParameterComboBox(AtCommandDescription* description,
                                                   const QString& currentValue)
{
    // Dropping a selected item moves the index to -1, so parameter empties and closedOptionChosen
    // is emitted before the new command is loaded.
    clear();
    clearEditText();
    if (!description)
        return;
    if (description->notReadable)
        setEnabled(true);
    else if (description->notSettable)
        setEnabled(false);

    if (description->choices.isEmpty()) {
        setEditable(true);
        if (!description->notSettable)
            setEditText(currentValue);
        // Needs the edit field made by setEditable(true) above; a switch to a closed list destroys
        // that field, so the validator is set anew for each command.
        setValidator(description->validator);
        return;
    }
    setEditable(false);
    addItems(description->choices);
    setCurrentIndex(0);
    if (!currentValue.isEmpty() && !description->notSettable) {
        bool ok = false;
        // " 1a " gives 26 and selects the item numbered 1A; text that is no hexadecimal number
        // falls back to option 0.
        uint option = currentValue.trimmed().toUInt(&ok, 16);
        if (!ok)
            option = 0;
        setCurrentIndex(indexOfOption(option));
    }
}

void ParameterComboBox::showInvalidCommand()
{
    setEnabled(false);
    setEditable(true);
    setEditText(QStringLiteral("Invalid AT Command"));
}

void ParameterComboBox::setCurrentOption(uint option)
{
    // Set before the index: if the index moves, setClosedOption overwrites this value; if it does
    // not, the number stays, 26 as "1A".
    parameter = QString::number(option, 16).toUpper();
    setCurrentIndex(indexOfOption(option));
}

void ParameterComboBox::setEditable(bool editable)
{
    QComboBox::setEditable(editable);
    if (editable)
        setStyleSheet(qApp->styleSheet());
}

// The box carries the application's style sheet as its own (see
// setEditable): a rule set on the edit field alone loses to it, so the mark
// is added to the box's sheet, after the rules it must override.
void ParameterComboBox::markRefused(bool refused)
{
    // Built from the application's sheet each time, so repeated marks do not pile up.
    QString sheet = qApp->styleSheet();
    if (refused)
        sheet +=
            QStringLiteral("\nQComboBox { border: 2px solid #c0392b; background-color: #fdecea; }"
                           "\nQComboBox QLineEdit { color: #c0392b; background-color: #fdecea; }");
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

void ParameterComboBox::reset()
{
    if (isEditable())
        clearEditText();
    else
        setCurrentIndex(0);
}

void ParameterComboBox::setClosedOption(QString text)
{
    const int cut = text.indexOf(separator);
    parameter = cut < 0 ? text : text.left(cut);
    emit closedOptionChosen(parameter);
}

void ParameterComboBox::setParameter(QString parameter)
{
    this->parameter = parameter;
}

int ParameterComboBox::indexOfOption(uint option) const
{
    for (int i = 0; i < count(); ++i) {
        const QString text = itemText(i);
        const int cut = text.indexOf(separator);
        // Passes over items without a number, such as the prompt heading a list of choices.
        if (cut <= 0)
            continue;
        bool ok = false;
        const uint number = text.left(cut).toUInt(&ok, 16);
        if (ok && number == option)
            return i;
    }
    return -1;
}
