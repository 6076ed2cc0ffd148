#pragma once

#include <QWidget>

class GenericXBeeNode;

// Base of the main window's tabs that work with a chosen local node: the
// main window resets them when the local node changes or the port fails,
// and pauses and resumes them around the over-the-air update of a node.
class ZelVirtualMainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZelVirtualMainWidget(QWidget* parent);

    bool isEnablable() const { return enablable; }

signals:
    // A line the user should see in the window's status bar until the next
    // one; an empty text takes the tab's line away.
    void statusMessage(const QString& text);

protected:
    void showEvent(QShowEvent* event) override = 0;
    void hideEvent(QHideEvent* event) override = 0;
    virtual void setupUserInterface() = 0;

public slots:
    virtual void reset() = 0;
    virtual void suspendAbortOnRemoteFWUpdate(GenericXBeeNode* node) = 0;
    virtual void resumeAfterRemoteFWUpdate(GenericXBeeNode* node) = 0;
    void setEnablable(bool enablable);

private:
    bool enablable;
};

// The place of a tab whose content comes later: shows nothing, does nothing.
class EmptyMainWidget : public ZelVirtualMainWidget
{
    Q_OBJECT
public:
    explicit EmptyMainWidget(QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void setupUserInterface() override {}

public slots:
    void reset() override {}
    void suspendAbortOnRemoteFWUpdate(GenericXBeeNode*) override {}
    void resumeAfterRemoteFWUpdate(GenericXBeeNode*) override {}
};
