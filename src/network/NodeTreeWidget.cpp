#include "network/NodeTreeWidget.h"

#include "core/log/MessageLogger.h"
#include "network/GenericXBeeNode.h"
#include "network/MnemonicStringManager.h"
#include "network/NetworkManager.h"

#include <QEvent>
#include <QHeaderView>
#include <QPair>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace
{
const char* const senderName = "NodeTreeWidget";
enum Column { AddressColumn = 0, NIColumn = 1, MnemonicColumn = 2 };
constexpr int fitPeriodMs = 250;
constexpr int rowPeriodMs = 100;

// A node's row. Compares on the tree's sorted column also before it is in
// the tree (a plain item compares on its first column until then), so that
// the rows held back during a burst sort as the tree sorts its rows.
class NodeRow : public QTreeWidgetItem
{
public:
    explicit NodeRow(const QTreeWidget* tree) : tree(tree) {}

    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = tree->sortColumn();
        return text(column) < other.text(column);
    }

private:
    const QTreeWidget* tree;
};

// Measures each cell's text once. The view asks for the size of the first
// row at each relayout (one per batch of rows put in) and for that of every
// row at each column fit, and measuring means laying the text out. The rows
// hold plain text in the view's font, so a size depends on the column and
// the text alone; a font or style change measures afresh.
class MeasuredTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QPair<int, QString> key(index.column(), index.data(Qt::DisplayRole).toString());
        auto found = measured.constFind(key);
        if (found == measured.constEnd())
            found = measured.insert(key, QStyledItemDelegate::sizeHint(option, index));
        return *found;
    }
    void forget() { measured.clear(); }

private:
    mutable QHash<QPair<int, QString>, QSize> measured;
};

// Keeps its size hint until its labels, its sort indicator, its font or its
// style change. The tree view asks for it at each relayout, one per batch
// of rows put in, and the header measures its labels afresh each time: in a
// discovery that was a fifth of the tree's work.
class LabelHeader : public QHeaderView
{
public:
    explicit LabelHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
    {
        // As the tree view's own header.
        setSectionsMovable(true);
        setStretchLastSection(true);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        connect(this, &QHeaderView::sortIndicatorChanged, this, &LabelHeader::forget);
        connect(this, &QHeaderView::sectionCountChanged, this, &LabelHeader::forget);
    }

    QSize sizeHint() const override
    {
        if (!measured.isValid())
            measured = QHeaderView::sizeHint();
        return measured;
    }
    void setModel(QAbstractItemModel* model) override
    {
        if (this->model())
            disconnect(this->model(), &QAbstractItemModel::headerDataChanged, this,
                       &LabelHeader::forget);
        QHeaderView::setModel(model);
        if (model)
            connect(model, &QAbstractItemModel::headerDataChanged, this, &LabelHeader::forget);
        forget();
    }
    void forget() { measured = QSize(); }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            forget();
        return QHeaderView::event(event);
    }

private:
    mutable QSize measured;
};
} // namespace

NodeTreeWidget::NodeTreeWidget(NetworkManager* networkManager, MnemonicStringManager* store,
                               bool showLocalNode, bool showRemoteNodesInAtMode, QWidget* parent)
    : QTreeWidget(parent), networkManager(networkManager), showLocalNode(showLocalNode),
      showRemoteNodesInAtMode(showRemoteNodesInAtMode), store(store)
{
    // Fitting a column looks at every row, so a fit per row makes a
    // discovery cost time in the square of the nodes, however far apart
    // their answers come, and so does a fit every few rows. The first rows
    // of a burst arm the timer, later ones do not restart it. While rows
    // keep coming, each timeout only widens the columns to the rows put in
    // since the one before (at most a few times a second, each on those rows
    // alone); the first timeout that finds no new row fits the columns to
    // all rows, once, at the burst's end.
    fitTimer = new QTimer(this);
    fitTimer->setSingleShot(true);
    fitTimer->setInterval(fitPeriodMs);
    connect(fitTimer, &QTimer::timeout, this, [this] {
        if (unfittedWidths.isEmpty()) {
            resizeColumnToContents(NIColumn);
            resizeColumnToContents(AddressColumn);
            resizeColumnToContents(MnemonicColumn);
            return;
        }
        for (auto width = unfittedWidths.cbegin(); width != unfittedWidths.cend(); ++width) {
            if (*width > columnWidth(width.key()))
                setColumnWidth(width.key(), *width);
        }
        unfittedWidths.clear();
        fitTimer->start();
    });
    // The view lays out all its rows again after each row put into the
    // tree, and paints them: the first row of a burst goes into the tree at
    // once, the rows after it are held back and put in together, once every
    // rowPeriodMs while they keep coming. A held-back row is in rowByKey
    // already, so renaming, removing and announcing it again work on it.
    rowTimer = new QTimer(this);
    rowTimer->setSingleShot(true);
    rowTimer->setInterval(rowPeriodMs);
    connect(rowTimer, &QTimer::timeout, this, [this] {
        if (heldRows.isEmpty())
            return; // no row came since the last ones went in: the burst is over
        showHeldRows();
        rowTimer->start();
    });
    setHeader(new LabelHeader(this));
    setItemDelegate(new MeasuredTextDelegate(this));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(150);
    if (!this->store)
        this->store = new MnemonicStringManager("range_mnemonic.zel", ".", "Location", 1, this,
                                                MnemonicStringManager::NoSession);

    connect(networkManager, &NetworkManager::newNodeFound, this, &NodeTreeWidget::addNodeToList);
    connect(networkManager, &NetworkManager::nodeRemoved, this, &NodeTreeWidget::disableItem);
    connect(networkManager, &NetworkManager::nodeHidden, this, &NodeTreeWidget::disableItem);
    connect(networkManager, &NetworkManager::networkReset, this, &NodeTreeWidget::clearRemoteNodes);
    connect(networkManager, &NetworkManager::NIchanged, this, &NodeTreeWidget::showNewNI);
    connect(this, &QTreeWidget::itemClicked, this, &NodeTreeWidget::nodeSelected);
    connect(this->store, QOverload<QString, QString>::of(&MnemonicStringManager::mnemonicChanged),
            this, &NodeTreeWidget::showNewLocation);
    setup();
}

NodeTreeWidget::~NodeTreeWidget()
{
    qDeleteAll(heldRows);
}

void NodeTreeWidget::setup()
{
    // Sorted as by the view's own sorting (a click on a column header sorts
    // the rows by that column), but a new row goes straight to its place:
    // the view's own sorting sorts every row again after each insertion,
    // which makes a discovery cost time in the square of the nodes.
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) { sortItems(column, order); });
    sortItems(header()->sortIndicatorSection(), header()->sortIndicatorOrder());
    setSelectionMode(QAbstractItemView::NoSelection);
    setColumnCount(3);
    setHeaderLabels(QStringList() << tr("64 bit Address") << tr("Node Identifier")
                                  << store->mnemonicName());
    setRootIsDecorated(false);
    // Every row is one line of text: the view then lays out a new row
    // without measuring all the others.
    setUniformRowHeights(true);
    if (auto* labels = dynamic_cast<LabelHeader*>(header()))
        labels->forget(); // the sort indicator is shown now
}

// The tree's own writes into its rows must not save anything: the edit
// watch is switched off around them.
void NodeTreeWidget::watchEdits(bool on)
{
    if (on == watchingEdits)
        return;
    if (on)
        connect(this, &QTreeWidget::itemChanged, this, &NodeTreeWidget::changeLocation);
    else
        disconnect(this, &QTreeWidget::itemChanged, this, &NodeTreeWidget::changeLocation);
    watchingEdits = on;
}

void NodeTreeWidget::addNodeToList(GenericXBeeNode* node)
{
    if (!node)
        return;
    globalLogger.messageLogger(senderName, QString("Adding node %1 to list").arg(node->NI),
                               MessageLogger::DiagnosticMessage);
    if (node->ImLocal && !showLocalNode)
        return;
    if (!node->ImLocal && networkManager->portInAtMode() && !showRemoteNodesInAtMode)
        return;

    watchEdits(false);
    // A node announced again takes the place of its earlier row, held back
    // or not.
    removeRow(node->nodeKey);

    auto* item = new NodeRow(this);
    item->setText(NIColumn, node->NI);
    item->setText(AddressColumn, node->address64Text());
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(MnemonicColumn, tr("Clic to edit location"));
    item->setText(MnemonicColumn, store->loadMnemonic(node));
    rowByKey.insert(node->nodeKey, item);
    heldRows.append(item);
    if (!rowTimer->isActive()) {
        showHeldRows(); // the first row of a burst
        rowTimer->start();
    }
    watchEdits(true);
}

void NodeTreeWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        if (auto* delegate = dynamic_cast<MeasuredTextDelegate*>(itemDelegate()))
            delegate->forget();
    }
    QTreeWidget::changeEvent(event);
}

// Each held row goes after the rows that sort equal to it, those held before
// it included, as if the rows had gone in one by one as they came. The view
// sorts itself no more (see setup), so the rows in the tree are in order and
// each place is found by halving; the rows that go to the same place go in
// together.
void NodeTreeWidget::showHeldRows()
{
    if (heldRows.isEmpty())
        return;
    QList<QTreeWidgetItem*> rows;
    rows.swap(heldRows);
    const bool ascending = header()->sortIndicatorOrder() == Qt::AscendingOrder;
    const auto before = [ascending](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return ascending ? *a < *b : *b < *a;
    };
    std::stable_sort(rows.begin(), rows.end(), before);
    const int count = QTreeWidget::topLevelItemCount();
    std::vector<int> places;
    places.reserve(rows.size());
    int low = 0;
    for (const QTreeWidgetItem* row : qAsConst(rows)) {
        int high = count;
        while (low < high) {
            const int middle = (low + high) / 2;
            if (before(row, QTreeWidget::topLevelItem(middle)))
                high = middle;
            else
                low = middle + 1;
        }
        places.push_back(low);
    }
    // From the last place to the first: a place before is not moved.
    int end = rows.size();
    while (end > 0) {
        int start = end - 1;
        while (start > 0 && places[start - 1] == places[end - 1])
            --start;
        insertTopLevelItems(places[end - 1], rows.mid(start, end - start));
        end = start;
    }
    // The widths the new cells want, as the view measures them in a fit.
    const QStyleOptionViewItem option = viewOptions();
    for (const QTreeWidgetItem* row : qAsConst(rows)) {
        for (const int column : {NIColumn, AddressColumn, MnemonicColumn}) {
            const QModelIndex index = indexFromItem(row, column);
            const int width = itemDelegate(index)->sizeHint(option, index).width();
            int& wanted = unfittedWidths[column];
            wanted = qMax(wanted, width);
        }
    }
    if (!fitTimer->isActive())
        fitTimer->start();
}

void NodeTreeWidget::removeRow(quint64 key)
{
    QTreeWidgetItem* item = rowByKey.take(key);
    if (!item)
        return;
    if (currentNode && currentNode->nodeKey == key)
        currentNode = nullptr;
    heldRows.removeOne(item);
    delete item; // takes the row out of the tree
}

void NodeTreeWidget::nodeSelected(QTreeWidgetItem* item, int column)
{
    if (!item)
        return;
    if (column != MnemonicColumn) {
        clearSelection();
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        item->setSelected(true);
        GenericXBeeNode* node = nodeOfItem(item);
        if (node) {
            currentNode = node;
            emit nodeClicked(node);
            globalLogger.messageLogger(senderName, QString("%1 Selected").arg(node->NI),
                                       MessageLogger::DiagnosticMessage);
        }
    } else {
        globalLogger.messageLogger(senderName, "Location Editing required",
                                   MessageLogger::DiagnosticMessage);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        editItem(item, MnemonicColumn);
    }
}

void NodeTreeWidget::changeLocation(QTreeWidgetItem* item, int column)
{
    if (column != MnemonicColumn)
        return;
    GenericXBeeNode* node = nodeOfItem(item);
    if (node)
        store->saveMnemonic(node, item->text(MnemonicColumn));
}

void NodeTreeWidget::showNewNI(GenericXBeeNode* node, QByteArray newNI)
{
    const bool wasWatching = watchingEdits;
    watchEdits(false);
    if (!node)
        node = networkManager->localNode();
    if (node) {
        QTreeWidgetItem* item = rowByKey.value(node->nodeKey);
        if (item) {
            const int zero = newNI.indexOf('\0');
            item->setText(NIColumn, QString::fromLatin1(zero < 0 ? newNI : newNI.left(zero)));
        }
    }
    watchEdits(wasWatching);
}

void NodeTreeWidget::showNewLocation(QString address64, QString location)
{
    const bool wasWatching = watchingEdits;
    watchEdits(false);
    GenericXBeeNode* node = networkManager->nodeByAddress64Text(address64);
    if (node) {
        QTreeWidgetItem* item = rowByKey.value(node->nodeKey);
        if (item)
            item->setText(MnemonicColumn, location);
    }
    watchEdits(wasWatching);
}

void NodeTreeWidget::updateNodeList()
{
    const QList<GenericXBeeNode*> listed = networkManager->nodes();
    for (GenericXBeeNode* node : listed)
        addNodeToList(node);
}

void NodeTreeWidget::disableItem(GenericXBeeNode* node)
{
    if (!node)
        return;
    removeRow(node->nodeKey);
}

void NodeTreeWidget::clearRemoteNodes()
{
    GenericXBeeNode* local = networkManager->localNode();
    if (local) {
        const QList<quint64> keys = rowByKey.keys();
        for (quint64 key : keys) {
            if (key != local->nodeKey)
                removeRow(key);
        }
    } else {
        const bool wasWatching = watchingEdits;
        watchEdits(false);
        rowByKey.clear();
        qDeleteAll(heldRows);
        heldRows.clear();
        unfittedWidths.clear();
        clear();
        currentNode = nullptr;
        watchEdits(wasWatching);
    }
}

GenericXBeeNode* NodeTreeWidget::nodeOfItem(QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    const quint64 key = rowByKey.key(item, 0);
    if (key == 0)
        return nullptr;
    return networkManager->nodeByKey(key);
}

QTreeWidgetItem* NodeTreeWidget::itemOfNode(GenericXBeeNode* node)
{
    showHeldRows();
    return node ? rowByKey.value(node->nodeKey) : nullptr;
}

int NodeTreeWidget::topLevelItemCount()
{
    showHeldRows();
    return QTreeWidget::topLevelItemCount();
}

QTreeWidgetItem* NodeTreeWidget::topLevelItem(int index)
{
    showHeldRows();
    return QTreeWidget::topLevelItem(index);
}

QList<GenericXBeeNode*> NodeTreeWidget::selectedNodes() const
{
    QList<GenericXBeeNode*> result;
    const QList<QTreeWidgetItem*> items = selectedItems();
    for (QTreeWidgetItem* item : items)
        result.append(nodeOfItem(item));
    return result;
}
