#include "core/testutil/BoundedWait.h"
#include "link/PortManager.h"
#include "network/GenericXBeeNode.h"
#include "network/MnemonicStringManager.h"
#include "network/NetworkManager.h"
#include "network/NodeTreeWidget.h"
#include "network/model/AnnouncedNode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace
{
// Counts the view's layouts of all its rows.
class CountingTree : public NodeTreeWidget
{
public:
    using NodeTreeWidget::NodeTreeWidget;
    void doItemsLayout() override
    {
        ++layouts;
        NodeTreeWidget::doItemsLayout();
    }
    // A fit to every row (resizeColumnToContents asks for this).
    int sizeHintForColumn(int column) const override
    {
        if (column == 2)
            ++wholeFits;
        return NodeTreeWidget::sizeHintForColumn(column);
    }
    int layouts = 0;
    mutable int wholeFits = 0;
};
} // namespace

class TestNodeTree : public QObject
{
    Q_OBJECT
    QTemporaryDir settingsDir;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PortManager> port;
    std::unique_ptr<NetworkManager> network;
    std::unique_ptr<MnemonicStringManager> store;

    // A remote node as a discovery record announces it (listed at once in
    // the AT command mode).
    GenericXBeeNode* announce(quint64 address, const QString& NI)
    {
        return announceRemoteNode(network.get(), address, 0x1234, NI);
    }

    static QStringList rows(NodeTreeWidget& tree)
    {
        QStringList result;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = tree.topLevelItem(i);
            result << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
        }
        result.sort();
        return result;
    }

    static void click(NodeTreeWidget& tree, QTreeWidgetItem* item, int column)
    {
        QRect rect = tree.visualItemRect(item);
        rect.setLeft(tree.header()->sectionViewportPosition(column));
        rect.setWidth(tree.header()->sectionSize(column));
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("qv-test");
        QCoreApplication::setApplicationName("network_node_tree");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }

    void init()
    {
        QSettings().clear();
        dir = std::make_unique<QTemporaryDir>();
        QFile file(dir->path() + "/m.zel");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# test\n0013a20040000002;\t4;\tRoof\n");
        file.close();
        port = std::make_unique<PortManager>(0, true);
        network = std::make_unique<NetworkManager>(port.get());
        store = std::make_unique<MnemonicStringManager>("m.zel", dir->path(), "Location", 1);
    }

    void cleanup()
    {
        store.reset();
        network.reset();
        port.reset();
    }

    // The node settings tree lists the local node and no remote node announced
    // in the AT command mode; the RSSI tree the reverse. Mnemonics come from
    // the store. Reset keeps only the local node's row; a full reset empties.
    void filtersAndReset()
    {
        NodeTreeWidget settingsTree(network.get(), store.get(), true, false);
        NodeTreeWidget rssiTree(network.get(), store.get(), false, true);
        QCOMPARE(settingsTree.headerItem()->text(2), QString("Location"));

        QVERIFY(network->initializeNetwork("LOCAL", "0013A20040000001", "21a7", "1947"));
        port->setATmode(true);
        GenericXBeeNode* remote = announce(0x0013a20040000002ULL, "ROOF");
        QVERIFY(remote);
        QCOMPARE(rows(settingsTree), QStringList() << "0013a20040000001|LOCAL|");
        QCOMPARE(rows(rssiTree), QStringList() << "0013a20040000002|ROOF|Roof");

        // Announced again in API mode, the node settings tree lists it; the
        // RSSI tree replaces its row instead of keeping an orphan.
        port->setATmode(false);
        emit network->newNodeFound(remote);
        QCOMPARE(rows(settingsTree), QStringList() << "0013a20040000001|LOCAL|"
                                                   << "0013a20040000002|ROOF|Roof");
        QCOMPARE(rows(rssiTree), QStringList() << "0013a20040000002|ROOF|Roof");
        QCOMPARE(rssiTree.nodeOfItem(rssiTree.topLevelItem(0)), remote);

        network->resetNetwork();
        QCOMPARE(rows(settingsTree), QStringList() << "0013a20040000001|LOCAL|");
        QCOMPARE(rssiTree.topLevelItemCount(), 0);
        network->resetNetwork(true);
        QCOMPARE(settingsTree.topLevelItemCount(), 0);
    }

    // A column fits its widest text, as measured in the tree's font: a longer
    // name and a larger font are measured anew, not taken from earlier sizes.
    void fitsFollowTextAndFont()
    {
        NodeTreeWidget tree(network.get(), store.get(), true, true);
        QAbstractItemView& view = tree;
        port->setATmode(true);
        GenericXBeeNode* node = announce(0x0013a20040000002ULL, "AB");
        const int shortName = view.sizeHintForColumn(1);
        tree.showNewNI(node, "ABCDEFGHIJKLMNOP");
        const int longName = view.sizeHintForColumn(1);
        QVERIFY2(longName > shortName, qPrintable(QString("%1 %2").arg(shortName).arg(longName)));
        QFont larger = tree.font();
        larger.setPointSizeF(larger.pointSizeF() * 3);
        tree.setFont(larger);
        QVERIFY(view.sizeHintForColumn(1) > longName);
    }

    // The header's size follows its labels and its font (it is kept between
    // relayouts); the header has the tree view's own settings.
    void headerFollowsLabelsAndFont()
    {
        NodeTreeWidget tree(network.get(), store.get(), true, true);
        QHeaderView* header = tree.header();
        QVERIFY(header->sectionsMovable());
        QVERIFY(header->stretchLastSection());
        QCOMPARE(header->defaultAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
        const QSize first = header->sizeHint();
        tree.setHeaderLabels({"64 bit Address", "Node Identifier",
                              "A location label far longer than any other label"});
        const QSize longer = header->sizeHint();
        QVERIFY2(longer.width() > first.width(),
                 qPrintable(QString("%1 %2").arg(first.width()).arg(longer.width())));
        QFont larger = tree.font();
        larger.setPointSizeF(larger.pointSizeF() * 3);
        tree.setFont(larger);
        QVERIFY(header->sizeHint().height() > longer.height());
    }

    // Removing or hiding a node takes its row out; other rows stay.
    void removalAndHiding()
    {
        NodeTreeWidget tree(network.get(), store.get(), true, true);
        port->setATmode(true);
        GenericXBeeNode* a = announce(0x0013a20040000002ULL, "A");
        GenericXBeeNode* b = announce(0x0013a20040000003ULL, "B");
        GenericXBeeNode* c = announce(0x0013a20040000004ULL, "C");
        QCOMPARE(tree.topLevelItemCount(), 3);
        network->hideRemoteNode(b);
        QCOMPARE(rows(tree), QStringList() << "0013a20040000002|A|Roof"
                                           << "0013a20040000004|C|");
        network->removeRemoteNode(a);
        QCOMPARE(rows(tree), QStringList() << "0013a20040000004|C|");
        QVERIFY(tree.itemOfNode(c));
        QVERIFY(!tree.itemOfNode(a));
    }

    // A click outside the mnemonic column announces the node, every time; a
    // click on it starts editing and announces nothing; committing the edit
    // saves once; the tree's own writes (new NI, new location) save nothing.
    void clicksEditingAndNames()
    {
        NodeTreeWidget tree(network.get(), store.get(), true, true);
        tree.resize(600, 150);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        port->setATmode(true);
        GenericXBeeNode* node = announce(0x0013a20040000002ULL, "ROOF");
        QTreeWidgetItem* item = tree.itemOfNode(node);
        QVERIFY(item);

        QSignalSpy clicked(&tree, &NodeTreeWidget::nodeClicked);
        QSignalSpy saved(store.get(), QOverload<GenericXBeeNode*, QString>::of(
                                          &MnemonicStringManager::mnemonicChanged));
        click(tree, item, 0);
        click(tree, item, 1);
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(clicked[0][0].value<GenericXBeeNode*>(), node);
        QVERIFY(item->isSelected());

        click(tree, item, 2);
        QCOMPARE(clicked.count(), 2);
        QLineEdit* editor = tree.viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->setText("Cellar");
        QTest::keyClick(editor, Qt::Key_Return); // commits through a queued call
        QV_TRY_COMPARE(saved.count(), 1, "the edited location was not saved", 10000);
        QCOMPARE(item->text(2), QString("Cellar"));
        QCOMPARE(store->loadMnemonic(node), QString("Cellar"));

        // A new NI of the node and a location announced by the store are
        // shown without saving.
        emit port->NIchanged(node, QByteArray("ATTIC\0junk", 10));
        QCOMPARE(item->text(1), QString("ATTIC"));
        QCOMPARE(node->NI, QString("ATTIC"));
        tree.showNewLocation("0013a20040000002", "Garage");
        QCOMPARE(item->text(2), QString("Garage"));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(store->loadMnemonic(node), QString("Cellar"));

        // Editing still saves afterwards.
        click(tree, item, 2);
        editor = tree.viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->setText("Loft");
        QTest::keyClick(editor, Qt::Key_Return);
        QV_TRY_COMPARE(saved.count(), 2, "the second edit was not saved", 10000);
        QCOMPARE(store->loadMnemonic(node), QString("Loft"));
    }

    // A tree given no store makes its own, named "Location". That store
    // keeps nothing in the settings group of the program's store, where the
    // file the user chose is remembered.
    void ownStore()
    {
        store.reset(); // the program's store saved its file choice
        QSettings().setValue("MnemonicStringManager/filename", "chosen.zel");
        QSettings().setValue("MnemonicStringManager/dirname", "/home/user/sites");
        {
            NodeTreeWidget tree(network.get(), nullptr, true, true);
            QVERIFY(tree.mnemonicStore());
            QCOMPARE(tree.mnemonicStore()->parent(), &tree);
            QCOMPARE(tree.headerItem()->text(2), QString("Location"));
            QCOMPARE(tree.mnemonicStore()->currentFileName(), QString("range_mnemonic.zel"));
            QVERIFY(!tree.mnemonicStore()->saveSession());
        }
        QSettings settings;
        QCOMPARE(settings.value("MnemonicStringManager/filename").toString(),
                 QString("chosen.zel"));
        QCOMPARE(settings.value("MnemonicStringManager/dirname").toString(),
                 QString("/home/user/sites"));
    }

    // Rows stand sorted by the sorted column as they come, and a click on a
    // column header sorts them by that column, the next click the other way.
    void rowsStaySorted()
    {
        NodeTreeWidget tree(network.get(), store.get(), true, true);
        tree.show();
        port->setATmode(true);
        const QString names = "QCXAMTB";
        for (int i = 0; i < names.size(); ++i)
            announce(0x0013a20041000000ULL + quint64((i * 5) % 7), names.mid(i, 1));
        const auto column = [&tree](int c) {
            QStringList texts;
            for (int i = 0; i < tree.topLevelItemCount(); ++i)
                texts << tree.topLevelItem(i)->text(c);
            return texts;
        };
        QStringList addresses = column(0);
        QStringList sorted = addresses;
        std::sort(sorted.begin(), sorted.end());
        if (tree.header()->sortIndicatorOrder() == Qt::DescendingOrder)
            std::reverse(sorted.begin(), sorted.end());
        QCOMPARE(addresses, sorted);

        const int x = tree.header()->sectionViewportPosition(1) + 5;
        QTest::mouseClick(tree.header()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(x, tree.header()->height() / 2));
        QStringList byName = column(1);
        QStringList expected = byName;
        std::sort(expected.begin(), expected.end());
        if (tree.header()->sortIndicatorOrder() == Qt::DescendingOrder)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(tree.header()->sortIndicatorSection(), 1);
        QCOMPARE(byName, expected);
        // A node listed now goes to its place by name.
        announce(0x0013a20041000010ULL, "N");
        byName = column(1);
        expected = byName;
        std::sort(expected.begin(), expected.end());
        if (tree.header()->sortIndicatorOrder() == Qt::DescendingOrder)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(byName, expected);
        QVERIFY(byName.contains("N"));
    }

    // The first row of a burst goes into the tree at once, the rows after it
    // together a moment later, each in its sorted place. A row held back
    // until then is renamed, given a location, replaced when its node is
    // announced again, dropped with its node and by a reset, and put into
    // the tree when asked for.
    void rowsHeldDuringBurst()
    {
        NodeTreeWidget tree(network.get(), store.get(), true, true);
        QTreeWidget& shown = tree; // the rows in the tree alone
        QVERIFY(network->initializeNetwork("LOCAL", "0013A20040000001", "21a7", "1947"));
        QCOMPARE(shown.topLevelItemCount(), 1);
        port->setATmode(true);
        const auto node = [this](int last, const QString& NI) {
            return announce(0x0013a20040000000ULL + quint64(last), NI);
        };
        GenericXBeeNode* f = node(6, "F");
        GenericXBeeNode* e = node(5, "E");
        GenericXBeeNode* d = node(4, "D");
        node(3, "C");
        node(2, "A");
        QCOMPARE(shown.topLevelItemCount(), 1);
        network->removeRemoteNode(f);
        emit network->newNodeFound(e);
        emit port->NIchanged(d, QByteArray("DEE"));
        tree.showNewLocation("0013a20040000003", "Cellar");
        QCOMPARE(shown.topLevelItemCount(), 1);
        QV_TRY_COMPARE(shown.topLevelItemCount(), 5,
                       "the rows held during the burst did not come into the tree", 10000);
        QStringList addresses;
        for (int i = 0; i < shown.topLevelItemCount(); ++i)
            addresses << shown.topLevelItem(i)->text(0);
        QStringList sorted = addresses;
        std::sort(sorted.begin(), sorted.end());
        if (tree.header()->sortIndicatorOrder() == Qt::DescendingOrder)
            std::reverse(sorted.begin(), sorted.end());
        QCOMPARE(addresses, sorted);
        QCOMPARE(rows(tree), QStringList() << "0013a20040000001|LOCAL|"
                                           << "0013a20040000002|A|Roof"
                                           << "0013a20040000003|C|Cellar"
                                           << "0013a20040000004|DEE|"
                                           << "0013a20040000005|E|");

        // Reset during a burst, keeping the local node's row and dropping
        // every row.
        QTest::qWait(300); // the burst is over
        node(7, "G");
        node(8, "H");
        network->resetNetwork();
        QTest::qWait(300);
        QCOMPARE(rows(tree), QStringList() << "0013a20040000001|LOCAL|");
        node(7, "G");
        node(8, "H");
        network->resetNetwork(true);
        QTest::qWait(300);
        QCOMPARE(shown.topLevelItemCount(), 0);

        node(7, "G");
        GenericXBeeNode* h = node(8, "H");
        QCOMPARE(shown.topLevelItemCount(), 1);
        QTreeWidgetItem* item = tree.itemOfNode(h);
        QVERIFY(item);
        QCOMPARE(item->treeWidget(), &shown);
        QCOMPARE(tree.nodeOfItem(item), h);
    }

    // A location changed in the file by another program shows when its node
    // is listed again.
    void locationChangedInFile()
    {
        NodeTreeWidget tree(network.get(), store.get(), true, true);
        port->setATmode(true);
        GenericXBeeNode* node = announce(0x0013a20040000002ULL, "ROOF");
        QCOMPARE(tree.itemOfNode(node)->text(2), QString("Roof"));
        QFile file(dir->path() + "/m.zel");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("0013a20040000002;\t4;\tCellar\n");
        file.close();
        emit network->newNodeFound(node);
        QCOMPARE(tree.itemOfNode(node)->text(2), QString("Cellar"));
    }

    // During a burst of answers the rows are laid out and the columns fitted
    // a few times a second, not once per row, whatever the spacing; after the
    // last row once more.
    void columnFitsDuringBurst()
    {
        CountingTree tree(network.get(), store.get(), true, true);
        tree.show();
        QVERIFY(network->initializeNetwork("LOCAL", "0013A20040000001", "21a7", "1947"));
        port->setATmode(true); // discovery records list their nodes at once
        const int nodes = 120;
        // Each node's location longer than the last: every fit widens the
        // column.
        QFile file(dir->path() + "/m.zel");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int i = 0; i < nodes; ++i)
            file.write(QString("%1;\t0;\t%2\n")
                           .arg(0x0013a20041000000ULL + quint64(i), 16, 16, QChar('0'))
                           .arg(QString(i + 1, QChar('L')))
                           .toUtf8());
        file.close();
        // A stretched last column would hide the fits.
        tree.header()->setStretchLastSection(false);
        int fits = 0;
        connect(tree.header(), &QHeaderView::sectionResized, &tree,
                [&fits](int column) { fits += column == 2; });
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < nodes; ++i) {
            announce(0x0013a20041000000ULL + quint64(i), "N");
            QTest::qWait(10);
        }
        const qint64 burstMs = burst.elapsed();
        const int wholeFitsInBurst = tree.wholeFits;
        QCOMPARE(tree.topLevelItemCount(), nodes + 1);
        QTRY_COMPARE_WITH_TIMEOUT(tree.columnWidth(2),
                                  qMax(static_cast<QAbstractItemView&>(tree).sizeHintForColumn(2),
                                       tree.header()->sectionSizeHint(2)),
                                  5000);
        // At most four fits a second while the rows came, and the last one.
        QVERIFY2(fits <= 4 * (burstMs / 1000 + 1) + 2,
                 qPrintable(QString("%1 fits in %2 ms").arg(fits).arg(burstMs)));
        QVERIFY(fits >= 1);
        // While the rows came, the columns only widened to the new rows: a
        // fit to every row, which costs time in the number of rows, comes
        // at the burst's end (or after a pause in it).
        QVERIFY2(wholeFitsInBurst <= burstMs / 1000 + 1,
                 qPrintable(QString("%1 whole fits in %2 ms").arg(wholeFitsInBurst).arg(burstMs)));
        QVERIFY(tree.wholeFits > wholeFitsInBurst);
        // Ten times a second while the rows came.
        QVERIFY2(tree.layouts <= 10 * (burstMs / 1000 + 1) + 4,
                 qPrintable(QString("%1 layouts in %2 ms").arg(tree.layouts).arg(burstMs)));
    }
};

QTEST_MAIN(TestNodeTree)
#include "tst_nodetree.moc"
