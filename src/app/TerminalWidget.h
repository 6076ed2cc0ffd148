#pragma once

#include "shell/ZelVirtualMainWidget.h"

class PortManager;
class InputTerminal;
class OutputTerminal;
class QPushButton;
class QScrollBar;

// The serial terminal tab for a local module in the AT command mode: what the
// user types on the left (sent at once), what the module sends on the right,
// line by line side by side, scrolled together by one scroll bar.
class TerminalWidget : public ZelVirtualMainWidget
{
    Q_OBJECT
public:
    TerminalWidget(PortManager* portManager, QWidget* parent);

    InputTerminal* inputPane() const { return inputTerminal; }
    OutputTerminal* outputPane() const { return outputTerminal; }
    QScrollBar* sharedScrollBar() const { return scrollBar; }
    QPushButton* clearButton() const { return clearPanesButton; }

public slots:
    void reset() override;
    void suspendAbortOnRemoteFWUpdate(GenericXBeeNode* node) override;
    void resumeAfterRemoteFWUpdate(GenericXBeeNode* node) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void setupUserInterface() override;

private:
    void shareScrollBar();
    void clearPanes();

    PortManager* portManager;
    InputTerminal* inputTerminal = nullptr;
    OutputTerminal* outputTerminal = nullptr;
    QScrollBar* scrollBar = nullptr;
    QPushButton* clearPanesButton = nullptr;
    bool syncingScroll = false;
};
