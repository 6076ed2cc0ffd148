#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QPushButton;

// Asks what to do with a log file that already exists: "Append",
// "Append all", "Replace", "Replace all" or Cancel.
class MessageLoggerMessageBox : public QMessageBox
{
    Q_OBJECT
public:
    enum Choice { Append = 0, AppendAll = 1, Replace = 2, ReplaceAll = 3, Cancel = 4 };

    explicit MessageLoggerMessageBox(const QString& fileName);

    // The clicked button: 0 "Append", 1 "Append all", 2 "Replace",
    // 3 "Replace all", 4 Cancel (also Escape and the close button).
    int clickedChoice() const;

    // Shows the box modally for filePath and returns the choice. When
    // answerOverride is set it answers instead (tests); without a GUI
    // application the answer is Cancel.
    static int ask(const QString& filePath);
    static std::function<int(const QString& filePath)> answerOverride;

private:
    QPushButton* appendButton;
    QPushButton* appendAllButton;
    QPushButton* replaceButton;
    QPushButton* replaceAllButton;
};
