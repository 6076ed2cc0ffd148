/*
 * Builds the two terminal panes side by side and wires them to each other, to one shared scroll
 * bar and to the port. Keys typed in the input pane go to the port from there; received bytes come
 * from the port manager's signal to the output pane, but only while the widget is shown. A new
 * line in either pane is announced to the other, which keeps colours and line positions in step.
 */
#include "TerminalWidget.h"

#include "ZELTerminal.h"
#include "core/config/Globals.h"
#include "core/log/MessageLogger.h"
#include "link/PortManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

static const QString terminalSender = QStringLiteral("TerminalWidget");

TerminalWidget::TerminalWidget(PortManager* pm, QWidget* parent)
    : ZelVirtualMainWidget(parent), portManager(pm)
{
    // A virtual call in a constructor runs this class's own version, not one from a class derived
    // from it.
    setupUserInterface();
}

// A section title followed by its decoration across the rest of the row.
static QWidget* titleRow(const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(15);
    auto* title = new QLabel(text, row);
    title->setObjectName(QStringLiteral("sectionTitle"));
    auto* decoration = new QWidget(row);
    decoration->setObjectName(QStringLiteral("sectionTitleDecoration"));
    layout->addWidget(title);
    layout->addWidget(decoration, 1);
    return row;
}

void TerminalWidget::setupUserInterface()
{
    auto* tabLayout = new QVBoxLayout(this);
    tabLayout->setSpacing(0);
    tabLayout->setContentsMargins(0, 11, 0, 10);
    auto* groupTitle = new QLabel(QStringLiteral("Serial Terminal"), this);
    groupTitle->setObjectName(QStringLiteral("groupTitle"));
    tabLayout->addWidget(groupTitle);

    auto* paneRow = new QHBoxLayout;
    paneRow->setContentsMargins(27, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);

    auto* inputSide = new QWidget(splitter);
    auto* inputLayout = new QVBoxLayout(inputSide);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    QWidget* inputTitle = titleRow(terminalInputLabel, inputSide);
    inputLayout->addWidget(inputTitle);
    inputTerminal = new InputTerminal(portManager, this);
    inputLayout->addWidget(inputTerminal);

    auto* outputSide = new QWidget(splitter);
    auto* outputLayout = new QVBoxLayout(outputSide);
    outputLayout->setContentsMargins(0, 0, 0, 0);
    outputLayout->addWidget(titleRow(terminalOutputLabel, outputSide));
    outputTerminal = new OutputTerminal(portManager, this);
    outputLayout->addWidget(outputTerminal);

    splitter->addWidget(inputSide);
    splitter->addWidget(outputSide);
    paneRow->addWidget(splitter, 1);

    auto* scrollColumn = new QVBoxLayout;
    scrollColumn->setContentsMargins(0, 0, 0, 0);
    // Starts the scroll bar below the height of the title row, level with the panes' text.
    scrollColumn->addSpacing(inputTitle->sizeHint().height());
    scrollBar = new QScrollBar(Qt::Vertical, this);
    scrollColumn->addWidget(scrollBar, 1);
    paneRow->addLayout(scrollColumn);
    tabLayout->addLayout(paneRow, 1);

    // The links between the panes are not symmetric. Enter or a third "+" in the input pane makes
    // both panes switch colour, so they keep opposite ones. A carriage return that starts a
    // received chunk only queues a line feed in the input pane, which moves its text down beside
    // the answer.
    connect(inputTerminal, &ZELTerminal::newLineReceived, outputTerminal, &ZELTerminal::newLine);
    connect(outputTerminal, &ZELTerminal::newLineReceived, inputTerminal, &ZELTerminal::alignLines);
    // A click in the read-only output pane also returns the input pane's cursor to the end, where
    // typing goes on.
    connect(outputTerminal, &ZELTerminal::mouseClicked, inputTerminal,
            &ZELTerminal::putCursorToEnd);

    // Needs both panes and the shared bar to exist already.
    shareScrollBar();

    auto* bottomRow = new QHBoxLayout;
    bottomRow->setContentsMargins(27, 10, 27, 0);
    clearPanesButton = new QPushButton(QStringLiteral("Clear"), this);
    bottomRow->addWidget(clearPanesButton);
    bottomRow->addStretch(1);
    tabLayout->addLayout(bottomRow);
    connect(clearPanesButton, &QPushButton::pressed, this, &TerminalWidget::clearPanes);
}

// One scroll bar moves both panes: the panes' own bars stay hidden and follow
// it, and it follows whichever pane scrolled itself (to show its cursor).
void TerminalWidget::shareScrollBar()
{
    const QList<ZELTerminal*> panes{inputTerminal, outputTerminal};
    for (ZELTerminal* pane : panes) {
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QScrollBar* own = pane->verticalScrollBar();
        // The longer pane sets the range: with maxima of 400 and 250 the shared bar runs from 0 to
        // 400. Both panes are read again on each change, whichever of them caused it.
        connect(own, &QScrollBar::rangeChanged, this, [this] {
            const QScrollBar* a = inputTerminal->verticalScrollBar();
            const QScrollBar* b = outputTerminal->verticalScrollBar();
            scrollBar->setRange(0, qMax(a->maximum(), b->maximum()));
            scrollBar->setPageStep(qMax(a->pageStep(), b->pageStep()));
            scrollBar->setSingleStep(qMax(a->singleStep(), b->singleStep()));
        });
        connect(own, &QScrollBar::valueChanged, this, [this](int value) {
            // Set while the shared bar is moving the panes. Moved to 300, a pane whose maximum is
            // 250 stops there and reports 250; without this test that report would pull the shared
            // bar back to 250.
            if (syncingScroll)
                return;
            scrollBar->setValue(value);
        });
    }
    // Also runs when a pane scrolled itself, since that pane sets the shared bar, and so brings
    // the other pane along.
    connect(scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        syncingScroll = true;
        inputTerminal->verticalScrollBar()->setValue(value);
        outputTerminal->verticalScrollBar()->setValue(value);
        syncingScroll = false;
    });
}

void TerminalWidget::showEvent(QShowEvent* event)
{
    globalLogger.messageLogger(terminalSender, QStringLiteral("Widget Shown"),
                               MessageLogger::DiagnosticMessage);
    // Bytes that arrive while the widget is hidden are not added to the pane. The unique
    // connection keeps a repeated show event from displaying each byte twice.
    connect(portManager, &PortManager::byteOnSerialPort, outputTerminal, &ZELTerminal::showByte,
            Qt::UniqueConnection);
    QWidget::showEvent(event);
}

void TerminalWidget::hideEvent(QHideEvent* event)
{
    globalLogger.messageLogger(terminalSender, QStringLiteral("Widget Hidden"),
                               MessageLogger::DiagnosticMessage);
    // Ends only the delivery of new bytes; text already gathered in the pane is still inserted
    // when its flush timer fires.
    disconnect(portManager, &PortManager::byteOnSerialPort, outputTerminal, &ZELTerminal::showByte);
    QWidget::hideEvent(event);
}

// Flushing first stops each pane's timer and empties its buffer; otherwise the gathered text would
// show up in the cleared pane up to 30 ms later. Both panes are cleared together so their lines
// start level again. The current text colours stay as they are.
void TerminalWidget::clearPanes()
{
    // Text still gathered for either pane goes with the rest.
    inputTerminal->flushPending();
    outputTerminal->flushPending();
    inputTerminal->clear();
    outputTerminal->clear();
}

void TerminalWidget::reset()
{
    clearPanes();
}

void TerminalWidget::suspendAbortOnRemoteFWUpdate(GenericXBeeNode*) {}

void TerminalWidget::resumeAfterRemoteFWUpdate(GenericXBeeNode*) {}
