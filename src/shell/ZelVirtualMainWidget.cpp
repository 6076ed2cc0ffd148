/*
 * Stores the tabs' enablable flag, true at first, and passes the empty tab's show and hide events
 * to QWidget.
 */
#include "ZelVirtualMainWidget.h"

ZelVirtualMainWidget::ZelVirtualMainWidget(QWidget* parent) : QWidget(parent), enablable(true) {}

void ZelVirtualMainWidget::setEnablable(bool e)
{
    enablable = e;
}

EmptyMainWidget::EmptyMainWidget(QWidget* parent) : ZelVirtualMainWidget(parent)
{
    // Called from a constructor, this runs EmptyMainWidget's own version, not a further subclass's
    // override.
    setupUserInterface();
}

void EmptyMainWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}

void EmptyMainWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
}
