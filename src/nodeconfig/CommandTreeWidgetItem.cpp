/*
 * Builds both kinds of tree row; each row appends itself to the given view, which then owns it.
 */
#include "nodeconfig/CommandTreeWidgetItem.h"

#include "network/AtCommandDescription.h"

CommandTreeWidgetItem::CommandTreeWidgetItem(const QString& category, QTreeWidget* view, int type)
    : QTreeWidgetItem(view, type)
{
    setText(CommandColumn, category);
}

// The description must not be null: its texts are read here, while Current and New stay empty.
CommandTreeWidgetItem::CommandTreeWidgetItem(AtCommandDescription* description, QTreeWidget* view,
                                             int type)
    : QTreeWidgetItem(view, type), commandDescription(description)
{
    setText(CommandColumn, QStringLiteral("%1\t%2").arg(description->mnemonic, description->name));
    setText(DefaultColumn, description->defaultValue);
}
