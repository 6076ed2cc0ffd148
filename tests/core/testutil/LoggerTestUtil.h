#pragma once
// Helpers for tests of log files: reading a file's lines, writing a fixture
// file, and answering the existing-file question without a window.
#include "core/log/MessageLoggerMessageBox.h"

#include <QFile>
#include <QStringList>
#include <QtTest>

namespace coretest
{

inline QStringList fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Answers the existing-file question with the queued choices (then with the
// fallback, Cancel unless set) and counts the questions asked.
struct ScriptedAnswers {
    QList<int> answers;
    QStringList asked;
    int fallback = MessageLoggerMessageBox::Cancel;
    ScriptedAnswers()
    {
        MessageLoggerMessageBox::answerOverride = [this](const QString& path) {
            asked << path;
            return answers.isEmpty() ? fallback : answers.takeFirst();
        };
    }
    ~ScriptedAnswers() { MessageLoggerMessageBox::answerOverride = nullptr; }
};

} // namespace coretest
