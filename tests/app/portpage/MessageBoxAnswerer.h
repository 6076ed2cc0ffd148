#pragma once

// Answers the modal message boxes that a test provokes: every box that
// becomes the active modal widget is recorded (text, informative text) and
// answered with the next scripted button (Ok, else No, else its escape or
// first button, when the script is exhausted). An optional action runs just before a box is
// answered, while the box's own event loop is running.

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>

class MessageBoxAnswerer : public QObject
{
public:
    struct Seen {
        QString text;
        QString informativeText;
    };

    MessageBoxAnswerer()
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::look);
        timer.start();
    }

    // The next boxes are answered with these buttons, in order.
    void script(const QList<QMessageBox::StandardButton>& buttons) { answers += buttons; }
    // Runs once, while the next box is open, right before it is answered.
    void whileNextBoxOpen(std::function<void()> action) { pending = std::move(action); }
    QStringList texts() const
    {
        QStringList t;
        for (const Seen& s : seen)
            t << s.text;
        return t;
    }
    QStringList informativeTexts() const
    {
        QStringList t;
        for (const Seen& s : seen)
            t << s.informativeText;
        return t;
    }
    void clear()
    {
        seen.clear();
        answers.clear();
    }

    QList<Seen> seen;

private:
    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == handled || !box->isVisible())
            return;
        handled = box;
        seen.append({box->text(), box->informativeText()});
        if (pending) {
            auto action = std::move(pending);
            pending = nullptr;
            action();
        }
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        if (!answers.isEmpty())
            answer = answers.takeFirst();
        QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (!button)
            button = box->button(QMessageBox::No);
        // A box with none of these still ends, so that the test goes on to
        // fail on what it recorded instead of waiting forever.
        if (!button)
            button = box->escapeButton();
        if (!button)
            button = box->buttons().value(0);
        if (button)
            button->click();
        else
            box->reject();
    }

    QTimer timer;
    QPointer<QMessageBox> handled;
    QList<QMessageBox::StandardButton> answers;
    std::function<void()> pending;
};
