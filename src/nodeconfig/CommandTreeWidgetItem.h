#pragma once

#include <QTreeWidgetItem>

class AtCommandDescription;

// One row of the node settings tab's command tree: a category (type
// categoryType, no description) or a command of the node's catalogue with its
// "Current", "New" and "Default" columns. The tab tells the two apart by the
// item type alone.
class CommandTreeWidgetItem : public QTreeWidgetItem
{
public:
    enum Column { CommandColumn, CurrentColumn, NewColumn, DefaultColumn };
    static constexpr int commandType = QTreeWidgetItem::UserType;
    static constexpr int categoryType = QTreeWidgetItem::UserType + 500;

    CommandTreeWidgetItem(const QString& category, QTreeWidget* view, int type);
    CommandTreeWidgetItem(AtCommandDescription* description, QTreeWidget* view, int type);

    // Not owned: the catalogue's record; null in a category row.
    AtCommandDescription* commandDescription = nullptr;
};
