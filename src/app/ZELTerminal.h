#pragma once

#include <QByteArray>
#include <QColor>
#include <QTextEdit>
#include <QTimer>

class PortManager;

// One pane of the serial terminal: plain lines, no wrapping, text inserted in
// the pane's current colour. The two panes keep their lines side by side; both
// keep at most `maximumLines` lines, so that they stay aligned when the oldest
// lines go.
class ZELTerminal : public QTextEdit
{
    Q_OBJECT
public:
    ZELTerminal(PortManager* portManager, QWidget* parent);

    static constexpr int maximumLines = 5000;
    // A module may send tens of kilobytes at once, one byte per signal:
    // inserting each byte on its own blocked the window for seconds, so they
    // are gathered and inserted in one edit this often.
    static constexpr int flushPeriodMs = 30;
    static const QColor firstColor;  // "#0084c5"
    static const QColor secondColor; // "#f8971d"

    QColor currentColor() const { return textColour; }
    quint8 plusCount() const { return plusCounter; }

signals:
    void newLineReceived();
    void mouseClicked();

public slots:
    // Switches the colour of new text between the two terminal colours.
    void newLine();
    // A line feed at the cursor, then the cursor to the end (gathered like
    // received text).
    void alignLines();
    // Shows the bytes (Latin-1, up to the first zero byte) in the pane's
    // colour; a leading carriage return announces a new line at once. The
    // text itself is gathered and inserted once per `flushPeriodMs`.
    void showByte(QByteArray byte);
    void putCursorToEnd();
    // Inserts the gathered text now (in the colour it arrived in).
    void flushPending();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void insertColoured(const QString& text);

    PortManager* portManager;
    QColor textColour;
    quint8 plusCounter = 0;

private:
    QByteArray pendingText;
    bool cursorToEndAfterFlush = false;
    QTimer flushTimer;
};

// What the user types: shown in colour and written to the port at once.
class InputTerminal : public ZELTerminal
{
    Q_OBJECT
public:
    InputTerminal(PortManager* portManager, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void writeByte(char byte);
};

// What the module sends outside API frames.
class OutputTerminal : public ZELTerminal
{
    Q_OBJECT
public:
    OutputTerminal(PortManager* portManager, QWidget* parent);
};
