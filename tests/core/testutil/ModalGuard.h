#pragma once

// Modal runs with a bound. A test answers a dialog from a timer while the
// dialog runs its own event loop; if the answer does not close it (the fault
// under test, or a dialog that never came when the answer looked for it), the
// run never returns. These close it after a bound and say so.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

namespace coretest
{

// The usual bound for a dialog that a test answers at once.
constexpr int modalBoundMs = 20000;

// Runs dialog modally; false when nothing but the bound ended the run.
inline bool execWithin(QDialog& dialog, int ms = modalBoundMs)
{
    bool forced = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&] {
        forced = true;
        dialog.reject();
    });
    guard.start(ms);
    dialog.exec();
    return !forced;
}

// While it lives, rejects any modal widget still open ms after the guard was
// made (and every 100 ms after that), for modal runs that the code under test
// starts itself. fired() tells that it had to.
class ModalGuard
{
public:
    explicit ModalGuard(int ms = modalBoundMs)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            timer.setInterval(100);
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            wasFired = true;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        timer.start(ms);
    }
    bool fired() const { return wasFired; }

private:
    QTimer timer;
    bool wasFired = false;
};

} // namespace coretest
