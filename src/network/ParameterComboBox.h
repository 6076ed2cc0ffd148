#pragma once

#include <QComboBox>
#include <QString>

class AtCommandDescription;

// The box in which a new parameter value is entered: either the command's
// closed list of choices (items "<number> - <text>", the number hexadecimal
// like every parameter value) or free text checked by the command's
// validator.
class ParameterComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit ParameterComboBox(QWidget* parent = nullptr);
    ~ParameterComboBox() override;

    // Prepares the box for one command: its choices with the current value
    // selected, or an editable field with the command's validator.
    void configureParameterComboBox(AtCommandDescription* description, const QString& currentValue);
    // Disables the box and shows "Invalid AT Command" in it.
    void showInvalidCommand();

    // The value part of what the box shows: the number of the chosen item or
    // the typed text.
    QString parameter;

signals:
    void closedOptionChosen(QString text);

public slots:
    // Selects the item of that option number (none when there is no such item).
    void setCurrentOption(uint option);
    // Free text (true) or closed list (false). Switching to free text gives
    // the box the application's style sheet, so its edit field is styled.
    void setEditable(bool editable);
    // Empties the edit text of an editable box; selects the first item of a
    // closed list.
    void reset();
    // Marks the box as holding a text its command refuses (a red frame round
    // a pink field), or takes the mark away. Switching to free text takes it
    // away too.
    void markRefused(bool refused);

private slots:
    void setClosedOption(QString text);
    void setParameter(QString parameter);

private:
    // Index of the first item whose number equals option, or -1.
    int indexOfOption(uint option) const;
};
