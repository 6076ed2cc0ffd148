#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTreeWidget>

class GenericXBeeNode;
class MnemonicStringManager;
class NetworkManager;
class QTimer;

// The list of known nodes from which the user picks the node to work with:
// one flat row per node with its 64-bit address, its node identifier and its
// mnemonic (for instance its location). Follows the network manager by its
// signals; the mnemonic column is edited in place and saved through the
// mnemonic store. A click outside the mnemonic column announces the row's
// node with nodeClicked.
class NodeTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    NodeTreeWidget(NetworkManager* networkManager, MnemonicStringManager* store, bool showLocalNode,
                   bool showRemoteNodesInAtMode, QWidget* parent = nullptr);
    ~NodeTreeWidget() override;

    // Also the rows held back during a burst (see rowTimer).
    GenericXBeeNode* nodeOfItem(QTreeWidgetItem* item) const;
    QList<GenericXBeeNode*> selectedNodes() const;
    // These put the rows held back during a burst into the tree first, so
    // that the item handed out has its place in the view. Called through a
    // QTreeWidget, the row count and look-up see only the rows in the tree.
    QTreeWidgetItem* itemOfNode(GenericXBeeNode* node);
    int topLevelItemCount();
    QTreeWidgetItem* topLevelItem(int index);
    MnemonicStringManager* mnemonicStore() const { return store; }

signals:
    void nodeClicked(GenericXBeeNode* node);

public slots:
    void clearRemoteNodes();
    void showNewNI(GenericXBeeNode* node, QByteArray newNI);
    void showNewLocation(QString address64, QString location);
    void updateNodeList();

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void addNodeToList(GenericXBeeNode* node);
    void disableItem(GenericXBeeNode* node);
    void nodeSelected(QTreeWidgetItem* item, int column);
    void setup();
    void changeLocation(QTreeWidgetItem* item, int column);

private:
    // Puts the rows held back into the tree, each where the sorting puts it.
    void showHeldRows();
    void removeRow(quint64 key);
    void watchEdits(bool on);

    NetworkManager* networkManager;
    bool showLocalNode;
    bool showRemoteNodesInAtMode;
    // Every node's row, whether in the tree or held back.
    QHash<quint64, QTreeWidgetItem*> rowByKey;
    // Rows made during a burst and not yet in the tree, in the order they
    // came; owned here until then.
    QList<QTreeWidgetItem*> heldRows;
    MnemonicStringManager* store;
    GenericXBeeNode* currentNode = nullptr;
    bool watchingEdits = false;
    QTimer* fitTimer;
    // The widest cell of each column among the rows put into the tree since
    // the last timeout of fitTimer.
    QHash<int, int> unfittedWidths;
    QTimer* rowTimer;
};
