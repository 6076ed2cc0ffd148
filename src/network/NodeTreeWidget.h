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

    GenericXBeeNode* nodeOfItem(QTreeWidgetItem* item) const;
    QList<GenericXBeeNode*> selectedNodes() const;
    QTreeWidgetItem* itemOfNode(GenericXBeeNode* node) const;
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
    void insertSorted(QTreeWidgetItem* item);
    void removeRow(quint64 key);
    void watchEdits(bool on);
    // Holds back the repaint of a row added during a burst (see paintTimer).
    void holdRepaint();

    NetworkManager* networkManager;
    bool showLocalNode;
    bool showRemoteNodesInAtMode;
    QHash<quint64, QTreeWidgetItem*> rowByKey;
    MnemonicStringManager* store;
    GenericXBeeNode* currentNode = nullptr;
    bool watchingEdits = false;
    QTimer* fitTimer;
    QTimer* paintTimer;
};
