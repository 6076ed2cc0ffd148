#pragma once

// Collects the warnings (anything above debug) that Qt and the widgets print
// while it lives, in the GUI thread of a widget test; the previous handler
// comes back when it goes, also when a check fails on the way.

#include <QStringList>
#include <QtGlobal>

class WarningCapture
{
public:
    WarningCapture()
    {
        collected().clear();
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type != QtDebugMsg)
                    collected() << text;
            });
    }
    ~WarningCapture() { qInstallMessageHandler(previous); }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    QStringList warnings() const { return collected(); }

private:
    static QStringList& collected()
    {
        static QStringList list;
        return list;
    }
    QtMessageHandler previous;
};
