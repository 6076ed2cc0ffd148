#pragma once

// Helpers of the core tests: encrypted files made with the build's encrypter
// and a capture of the message log's debug output.

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace coretest
{

// Writes plainText to plainPath and encrypts it into path with qv-encrypt
// (the build's key unless keyText is given). Returns false on any failure.
inline bool encryptText(const QString& path, const QByteArray& plainText,
                        const QString& keyText = QString())
{
    const QString plainPath = path + QStringLiteral(".plain");
    QFile plain(plainPath);
    if (!plain.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    plain.write(plainText);
    plain.close();
    QStringList args;
    if (!keyText.isEmpty())
        args << QStringLiteral("--key") << keyText;
    args << plainPath << path;
    QProcess p;
    p.start(QStringLiteral(QV_TEST_BIN_DIR "/qv-encrypt"), args);
    if (!p.waitForFinished(30000))
        return false;
    QFile::remove(plainPath);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool encryptLines(const QString& path, const QStringList& lines,
                         const QString& keyText = QString())
{
    return encryptText(path, lines.join(QLatin1Char('\n')).toLatin1() + '\n', keyText);
}

// Collects the messages of the message log's debug channel
// ("<sender><delimiter><text>", category quorvel.core, off by default) while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        {
            QMutexLocker lock(&mutex());
            current() = this;
            previous = qInstallMessageHandler(&LogCapture::handler);
        }
        QLoggingCategory::setFilterRules(QStringLiteral("quorvel.core.debug=true"));
    }
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        QMutexLocker lock(&mutex());
        current() = nullptr;
    }
    // A list of its own, not a shared copy: the handler appends to `lines`
    // in whatever thread logs, and a shared copy released later would hand
    // the list's storage to that thread without the lock.
    QStringList messages() const
    {
        QMutexLocker lock(&mutex());
        QStringList copy;
        copy.reserve(lines.size());
        for (const QString& line : lines)
            copy << line;
        return copy;
    }
    bool contains(const QString& line) const { return messages().contains(line); }

private:
    static LogCapture*& current()
    {
        static LogCapture* instance = nullptr;
        return instance;
    }
    // One lock for the capture in use and its lines: a thread still logging
    // while the capture ends finds it gone instead of appending to a
    // destroyed list.
    static QMutex& mutex()
    {
        static QMutex lock;
        return lock;
    }
    // Messages of other categories go on to the handler that was there
    // before (the test's own output).
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
    {
        if (qstrcmp(context.category, "quorvel.core") != 0) {
            QtMessageHandler next = nullptr;
            {
                QMutexLocker lock(&mutex());
                if (LogCapture* self = current())
                    next = self->previous;
            }
            if (next)
                next(type, context, msg);
            return;
        }
        QMutexLocker lock(&mutex());
        if (LogCapture* self = current())
            self->lines << msg;
    }

    QtMessageHandler previous = nullptr;
    QStringList lines;
};

} // namespace coretest
