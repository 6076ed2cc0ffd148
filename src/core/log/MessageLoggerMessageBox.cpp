/*
 * Asks the user how to treat an existing log file and turns the answer into a Choice number. ask()
 * is the entry: it tries answerOverride, then the check for a GUI application, and only then
 * builds the box, runs it and reads clickedChoice.
 */
#include "core/log/MessageLoggerMessageBox.h"

#include <QApplication>
#include <QPushButton>

std::function<int(const QString& filePath)> MessageLoggerMessageBox::answerOverride;

MessageLoggerMessageBox::MessageLoggerMessageBox(const QString& fileName)
{
    setWindowTitle(QCoreApplication::applicationName());
    setIcon(QMessageBox::Question);
    setText(tr("File %1 already exists").arg(fileName));
    setInformativeText(tr("You can append new logs to existing file, replace the existing file "
                          "or cancel the operation"));
    appendButton = addButton(tr("Append"), QMessageBox::ActionRole);
    appendAllButton = addButton(tr("Append all"), QMessageBox::ActionRole);
    replaceButton = addButton(tr("Replace"), QMessageBox::ActionRole);
    replaceAllButton = addButton(tr("Replace all"), QMessageBox::ActionRole);
    setEscapeButton(addButton(QMessageBox::Cancel));
}

int MessageLoggerMessageBox::clickedChoice() const
{
    const QAbstractButton* clicked = clickedButton();
    // The buttons are told apart by pointer, since exec() returns no usable code for custom
    // buttons.
    if (clicked == appendButton)
        return Append;
    if (clicked == appendAllButton)
        return AppendAll;
    if (clicked == replaceButton)
        return Replace;
    if (clicked == replaceAllButton)
        return ReplaceAll;
    return Cancel;
}

int MessageLoggerMessageBox::ask(const QString& filePath)
{
    if (answerOverride)
        return answerOverride(filePath);
    // The cast gives null both for a plain QCoreApplication and for no application at all; a
    // widget needs a QApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return Cancel;
    MessageLoggerMessageBox box(filePath);
    box.exec();
    return box.clickedChoice();
}
