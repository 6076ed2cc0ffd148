// libFuzzer target over the data log's history reader: the input, after a
// mode byte, is a data log's text. Bits 0-1 of the mode pick the way in: the
// line parser on the text alone, the text as the single log file, the bytes
// as a zip backup, or the text zipped into a backup; bit 2 reverses the time
// window. The reader runs in the data logger's own settings (date format,
// delimiter, start and stop lines).
#include "measure/LoggerManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace
{

const QString logName = QStringLiteral("RSSI_logger.log");
const QString zipName = QStringLiteral("RSSI_logger-001.log.zip");

struct Harness {
    Harness()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        static int argc = 1;
        static char name[] = "fuzz_history";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           home.filePath("settings"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath("settings"));
        LoggerManager::errorBox = [](QMessageBox&) {};
        QDir(home.path()).mkpath(QStringLiteral("data"));
        data = QDir(home.filePath(QStringLiteral("data")));
        manager = new LoggerManager(logName, data.path(), 100000, QStringLiteral("RSSI Logger"),
                                    QStringLiteral("fuzz"), false, 0, nullptr);
        // The target is worth running only if a good line is read.
        write(logName, "[15.03.26 - 10:15:01] - A - RSSI: -40 - \n");
        LoggerManager::History history;
        manager->loadHistory(history, from, to);
        if (history.value(QStringLiteral("A")).size() != 1)
            qFatal("fuzz_history: the reader does not read the data folder");
    }

    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(data.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("fuzz_history: cannot write %s", qPrintable(file.fileName()));
        file.write(bytes);
    }

    void writeZip(const QByteArray& entryText) const
    {
        QuaZip zip(data.filePath(zipName));
        if (!zip.open(QuaZip::mdCreate))
            qFatal("fuzz_history: cannot write the zip file");
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(logName)))
            qFatal("fuzz_history: cannot write the zip entry");
        entry.write(entryText);
        entry.close();
        zip.close();
    }

    QTemporaryDir home;
    QApplication* app;
    QDir data;
    LoggerManager* manager;
    const QDateTime from = QDate(2000, 1, 1).startOfDay();
    const QDateTime to = QDate(2100, 1, 1).startOfDay();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Harness h;
    if (size < 1 || size > 65536)
        return 0;
    const quint8 mode = bytes[0];
    const QByteArray text(reinterpret_cast<const char*>(bytes + 1), int(size - 1));
    LoggerManager::History history;
    if ((mode & 3) == 0) {
        QTextStream stream(text);
        h.manager->parseLogStream(history, stream, h.from, h.to, LoggerManager::historyByteCap);
        return 0;
    }
    h.data.remove(logName);
    h.data.remove(zipName);
    if ((mode & 3) == 1)
        h.write(logName, text);
    else if ((mode & 3) == 2)
        h.write(zipName, text);
    else
        h.writeZip(text);
    if (mode & 4)
        h.manager->loadHistory(history, h.to, h.from);
    else
        h.manager->loadHistory(history, h.from, h.to);
    return 0;
}
