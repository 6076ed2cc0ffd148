#include "ZELTerminal.h"

#include "link/GenericPort.h"
#include "link/PortManager.h"

#include <QKeyEvent>
#include <QTextCharFormat>
#include <QTextCursor>

const QColor ZELTerminal::firstColor = QColor(QStringLiteral("#0084c5"));
const QColor ZELTerminal::secondColor = QColor(QStringLiteral("#f8971d"));

ZELTerminal::ZELTerminal(PortManager* pm, QWidget* parent) : QTextEdit(parent), portManager(pm)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setLineWrapMode(QTextEdit::NoWrap);
    setAcceptRichText(false);
    setAcceptDrops(false);
    document()->setMaximumBlockCount(maximumLines);
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(flushPeriodMs);
    connect(&flushTimer, &QTimer::timeout, this, &ZELTerminal::flushPending);
}

void ZELTerminal::newLine()
{
    // What arrived before the switch keeps the colour it arrived in.
    flushPending();
    textColour = (textColour == secondColor) ? firstColor : secondColor;
}

void ZELTerminal::alignLines()
{
    // One line feed per line the other pane received: gathered like received
    // text, since a burst of lines would otherwise cost one edit each here.
    pendingText.append('\n');
    cursorToEndAfterFlush = true;
    if (!flushTimer.isActive())
        flushTimer.start();
}

void ZELTerminal::insertColoured(const QString& text)
{
    QTextCharFormat format;
    format.setForeground(textColour);
    QTextCursor cursor = textCursor();
    cursor.insertText(text, format);
    setTextCursor(cursor);
    setTextColor(textColour);
}

void ZELTerminal::showByte(QByteArray byte)
{
    const int end = byte.indexOf('\0');
    pendingText.append(end < 0 ? byte : byte.left(end));
    if (!flushTimer.isActive())
        flushTimer.start();
    if (!byte.isEmpty() && byte.at(0) == '\r')
        emit newLineReceived();
}

void ZELTerminal::flushPending()
{
    flushTimer.stop();
    if (pendingText.isEmpty())
        return;
    const QString text = QString::fromLatin1(pendingText);
    pendingText.clear();
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    QTextCharFormat format;
    format.setForeground(textColour);
    cursor.insertText(text, format);
    cursor.endEditBlock();
    setTextCursor(cursor);
    setTextColor(textColour);
    if (cursorToEndAfterFlush) {
        cursorToEndAfterFlush = false;
        putCursorToEnd();
    }
}

void ZELTerminal::putCursorToEnd()
{
    moveCursor(QTextCursor::End);
}

void ZELTerminal::mousePressEvent(QMouseEvent*)
{
    putCursorToEnd();
    emit mouseClicked();
}

void ZELTerminal::mouseDoubleClickEvent(QMouseEvent*)
{
    putCursorToEnd();
    emit mouseClicked();
}

InputTerminal::InputTerminal(PortManager* pm, QWidget* parent) : ZELTerminal(pm, parent)
{
    textColour = firstColor;
    setTextColor(textColour);
    // Every character goes through the key handler, which also sends it.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void InputTerminal::writeByte(char byte)
{
    if (portManager && portManager->port)
        portManager->port->writeData(&byte, 1);
}

void InputTerminal::keyPressEvent(QKeyEvent* event)
{
    // Line feeds still gathered for the other pane's lines come before the key.
    flushPending();
    const int key = event->key();
    if (key == Qt::Key_Return) {
        writeByte('\r');
        emit newLineReceived();
        newLine();
        return;
    }
    if (key < 0 || key > 255)
        return;
    const QString text = event->text();
    // A key without text (some modifier combinations) has nothing to show or send.
    if (text.isEmpty())
        return;
    insertColoured(text);
    writeByte(text.toLatin1().at(0));
    if (text == QLatin1String("+")) {
        if (++plusCounter == 3) {
            plusCounter = 0;
            emit newLineReceived();
            newLine();
        }
    } else {
        plusCounter = 0;
    }
}

OutputTerminal::OutputTerminal(PortManager* pm, QWidget* parent) : ZELTerminal(pm, parent)
{
    textColour = secondColor;
    setTextColor(textColour);
    setReadOnly(true);
}
