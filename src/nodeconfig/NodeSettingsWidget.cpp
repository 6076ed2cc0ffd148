/*
 * Builds the tab's widgets and keeps them in step with the selected node and the current tree row.
 * A click in the node list runs nodeSelected(), which resets the tab and rebuilds the tree from
 * the node's catalogue; a change of tree row runs setInterface(), which loads the value box and
 * the description. Both rely on currentNode and on the two indexes of tree rows, categoryItems and
 * commandItems, whose pointers are valid only as long as the tree holds those rows. reset() is the
 * shared way back to an empty tab and also abandons the operation in progress.
 */
#include "nodeconfig/NodeSettingsWidget.h"

#include "core/log/MessageLogger.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "network/AtCommandDescription.h"
#include "network/GenericXBeeNode.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"
#include "network/NodeTreeWidget.h"
#include "network/ParameterComboBox.h"
#include "network/atCommandList.h"
#include "nodeconfig/CommandTreeWidgetItem.h"
#include "nodeconfig/ParameterValueCodec.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// Both titles carry the same object name, so one style sheet rule can select them. The fixed
// vertical policy keeps a title at its own height and leaves spare height to the layouts below it.
QLabel* groupTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("groupTitle"));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return label;
}

} // namespace

// The request tables have to exist before their requestsExpired signals are connected, so they
// come first and the widgets last. Slots on one signal run in the order they were connected: a
// response reaches readInterpreter before setInterpreter.
NodeSettingsWidget::NodeSettingsWidget(PortManager* portManager, NetworkManager* networkManager,
                                       MnemonicStringManager* mnemonicStringManager,
                                       ApplicationManager* applicationManager, QWidget* parent)
    : ZelVirtualMainWidget(parent), portManager(portManager), networkManager(networkManager),
      mnemonicStringManager(mnemonicStringManager)
{
    getRequests = new RequestsHash(2, QStringLiteral("getRequests"));
    setRequests = new RequestsHash(2, QStringLiteral("setRequests"));
    buildFirmwareUpdater(applicationManager);

    connect(portManager, &PortManager::responseReceived, this,
            &NodeSettingsWidget::readInterpreter);
    connect(portManager, &PortManager::responseReceived, this, &NodeSettingsWidget::setInterpreter);
    connect(portManager, &PortManager::packetSent, this, &NodeSettingsWidget::requestWritten);
    connect(portManager, &PortManager::packetNotSent, this, &NodeSettingsWidget::requestWritten);
    connect(getRequests, &RequestsHash::requestsExpired, this, &NodeSettingsWidget::readsExpired);
    connect(setRequests, &RequestsHash::requestsExpired, this, &NodeSettingsWidget::writesExpired);
    // The signal's argument goes straight into setDisabled: true greys out the whole tab, false
    // gives it back. Controls that were disabled one by one stay disabled when the tab comes back.
    connect(portManager, &PortManager::inNetworkDiscoveryInAtMode, this, &QWidget::setDisabled);
    connect(networkManager, &NetworkManager::networkReset, this,
            &NodeSettingsWidget::handleResetNetwork);

    // The function is virtual, but during construction this class's version runs: an override in a
    // subclass would not be reached from here.
    setupUserInterface();
}

// The widgets are children of the tab and go with it; the two tables were given no parent and are
// deleted by hand.
NodeSettingsWidget::~NodeSettingsWidget()
{
    delete getRequests;
    delete setRequests;
}

void NodeSettingsWidget::logLine(const QString& text, MessageLogger::LogType level)
{
    globalLogger.messageLogger(QStringLiteral("NodeSettingsWidget"), text, level);
}

// ---------------------------------------------------------------- layout

void NodeSettingsWidget::setupUserInterface()
{
    mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 11, 0, 16);

    mainLayout->addWidget(groupTitle(QStringLiteral("Module Selection"), this));
    moduleSelectionLayout = new QVBoxLayout;
    moduleSelectionLayout->setSpacing(0);
    moduleSelectionLayout->setContentsMargins(27, 9, 27, 9);
    modulesList = new NodeTreeWidget(networkManager, mnemonicStringManager, true, false, this);
    modulesList->setObjectName(QStringLiteral("modulesList"));
    connect(modulesList, &NodeTreeWidget::nodeClicked, this, &NodeSettingsWidget::nodeSelected);
    moduleSelectionLayout->addWidget(modulesList);
    mainLayout->addLayout(moduleSelectionLayout);

    mainLayout->addWidget(groupTitle(QStringLiteral("Parameters"), this));
    parametersLayout = new QGridLayout;
    parametersLayout->setSpacing(8);
    parametersLayout->setContentsMargins(27, 9, 27, 9);
    mainLayout->addLayout(parametersLayout);

    commandTree = new QTreeWidget(this);
    setupCommandTree();
    connect(commandTree, &QTreeWidget::currentItemChanged, this, &NodeSettingsWidget::setInterface);
    // The tree takes column 0 over rows 0 to 10 and the controls share columns 1 to 6 of the same
    // eleven rows. Another row of controls needs a larger span here.
    parametersLayout->addWidget(commandTree, 0, 0, 11, 1);

    // Each row of controls fills six columns: two buttons of three, the value box with five and
    // the clear button with one, or "Write Permanently" with four and "Enqueue" with two.
    addButton(getButton, QStringLiteral("Get"),
              QStringLiteral("Get the selected parameter from current node"), 0, 1, 3);
    addButton(getAllButton, QStringLiteral("Get All"),
              QStringLiteral("Get all parameters from current node"), 0, 4, 3);

    parameterComboBox = new ParameterComboBox(this);
    parametersLayout->addWidget(parameterComboBox, 1, 1, 1, 5);
    addButton(clearButton, QString(), QStringLiteral("Clear Parameter"), 1, 6, 1);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    clearButton->setIcon(QIcon(QStringLiteral(":/zelStylesheet/clear-icon")));

    descriptionView = new QTextEdit(this);
    descriptionView->setReadOnly(true);
    descriptionView->setAlignment(Qt::AlignJustify);
    descriptionView->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    descriptionView->setMinimumSize(50, 40);
    parametersLayout->addWidget(descriptionView, 2, 1, 4, 6);

    addButton(setButton, QStringLiteral("Set"),
              QStringLiteral("Set the selected parameter to current node"), 6, 1, 3);
    addButton(setAllButton, QStringLiteral("Set All"),
              QStringLiteral("Set the all parameters to current node"), 6, 4, 3);
    addButton(restoreButton, QStringLiteral("Restore"),
              QStringLiteral("Set the selected parameter on current node to default value"), 7, 1,
              3);
    addButton(restoreAllButton, QStringLiteral("Restore All"),
              QStringLiteral("Set all parameters on current node to default value"), 7, 4, 3);
    addButton(writePermanentlyButton, QStringLiteral("Write Permanently"),
              QStringLiteral("Write current configuration permanently on non volatile memory"), 8,
              1, 4);
    enqueueCheckBox = new QCheckBox(QStringLiteral("Enqueue"), this);
    parametersLayout->addWidget(enqueueCheckBox, 8, 5, 1, 2);
    addButton(fwUploadButton, QStringLiteral("FW Upload"), QString(), 9, 1, 6);
    progressBar = new QProgressBar(this);
    // With a range of 0 to 0 Qt would show a busy bar; 0 to 1 gives an empty one at rest.
    progressBar->setRange(0, 1);
    parametersLayout->addWidget(progressBar, 10, 1, 1, 6);

    connect(getButton, &QPushButton::clicked, this, &NodeSettingsWidget::getPressed);
    connect(getAllButton, &QPushButton::clicked, this, &NodeSettingsWidget::getAllPressed);
    connect(setButton, &QPushButton::clicked, this, &NodeSettingsWidget::setPressed);
    connect(setAllButton, &QPushButton::clicked, this, &NodeSettingsWidget::setAllPressed);
    connect(restoreButton, &QPushButton::clicked, this, &NodeSettingsWidget::restorePressed);
    connect(restoreAllButton, &QPushButton::clicked, this, &NodeSettingsWidget::restoreAllPressed);
    connect(writePermanentlyButton, &QPushButton::clicked, this,
            &NodeSettingsWidget::writePermanentlyPressed);
    connect(clearButton, &QPushButton::clicked, this, &NodeSettingsWidget::clearPressed);
    // pressed, not clicked: the update starts on the press
    connect(fwUploadButton, &QPushButton::pressed, this, &NodeSettingsWidget::fwUpdatePressed);
    // These two signals carry the user's entry into "New". setInterface() disconnects and
    // reconnects exactly this pair while it fills the box, so a further source of entries has to
    // be added there too.
    connect(parameterComboBox, &QComboBox::editTextChanged, this,
            &NodeSettingsWidget::setCurrentItemNewParameter);
    connect(parameterComboBox, &ParameterComboBox::closedOptionChosen, this,
            &NodeSettingsWidget::setCurrentItemNewParameter);

    // No node and no row is selected yet: nodeSelected() and setInterface() enable what their
    // selection makes usable.
    setCommandControlsEnabled(false);
    setNodeButtonsEnabled(false);
    fwUploadButton->setEnabled(false);
}

// The button is stored through the reference, so a member pointer is set by the same call that
// places the button in the grid. parametersLayout must exist by then. The row span is fixed at
// one.
void NodeSettingsWidget::addButton(QPushButton*& button, const QString& text,
                                   const QString& toolTip, int row, int column, int columnSpan)
{
    button = new QPushButton(text, this);
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    parametersLayout->addWidget(button, row, column, 1, columnSpan);
}

// Called before the tree has any rows. Sorting stays on, so a row's position can change with the
// header's indicator: commands are found by mnemonic through commandItems instead.
void NodeSettingsWidget::setupCommandTree()
{
    commandTree->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    commandTree->setMinimumSize(600, 400);
    commandTree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    commandTree->setColumnCount(4);
    commandTree->setHeaderLabels({QStringLiteral("AT Command"), QStringLiteral("Current"),
                                  QStringLiteral("New"), QStringLiteral("Default")});
    // One width for each of the four columns: the array, the loop's limit and the column count
    // change together.
    const int widths[] = {300, 100, 100, 100};
    for (int column = 0; column < 4; ++column)
        commandTree->setColumnWidth(column, widths[column]);
    commandTree->setAnimated(true);
    commandTree->setSortingEnabled(true);
    // Switching sorting on sorts by the header's indicator, which Qt starts
    // descending: categories and commands read A to Z.
    commandTree->sortByColumn(CommandTreeWidgetItem::CommandColumn, Qt::AscendingOrder);
}

// The per-command controls: "Get", "Set", "Restore", the value box, the
// clear button and "Enqueue".
void NodeSettingsWidget::setCommandControlsEnabled(bool enabled)
{
    // The element type is spelled out because the members are pointers to different widget
    // classes, from which a bare braced list could not deduce a common type.
    for (QWidget* w : std::initializer_list<QWidget*>{
             getButton, setButton, restoreButton, parameterComboBox, clearButton, enqueueCheckBox})
        w->setEnabled(enabled);
}

// These buttons act on the whole node and need no current row, so they follow the node selection
// and not setInterface().
void NodeSettingsWidget::setNodeButtonsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{getAllButton, setAllButton, restoreAllButton,
                                                      writePermanentlyButton})
        w->setEnabled(enabled);
}

// ---------------------------------------------------------------- selection

void NodeSettingsWidget::nodeSelected(GenericXBeeNode* node)
{
    // A click in a node list is ignored while the tab is hidden, so the tab keeps the node it had.
    if (!isVisible() || !node)
        return;
    currentNode = node;
    reset();
    // Has to follow reset(), which disables these buttons. They are enabled even for a node
    // without a catalogue, whose tree stays empty.
    setNodeButtonsEnabled(true);
    if (node->commandList) {
        buildCommandTree();
    } else {
        // VR is shared under vrMutex, so it is decoded with the lock held. The lock ends with this
        // branch, before fwUploadAllowed() takes hvMutex.
        QMutexLocker locker(&node->vrMutex);
        logLine(QStringLiteral("Firmware %1 not supported").arg(decodeParameterValue(node->VR)),
                MessageLogger::ErrorMessage);
    }
    fwUploadButton->setEnabled(fwUploadAllowed());
}

// Needs currentNode with a catalogue and an emptied tab: categoryItems is handed whole to the
// tree, so leftovers from an earlier node would be added again. Each category gets its commands
// before it enters the tree, which then owns the rows. A mnemonic listed twice would have two
// rows, but commandItems would know only the later one.
void NodeSettingsWidget::buildCommandTree()
{
    atCommandList* catalogue = currentNode->commandList;
    for (const QString& category : catalogue->categoriesOf()) {
        auto* categoryItem =
            new CommandTreeWidgetItem(category, nullptr, CommandTreeWidgetItem::categoryType);
        categoryItems.append(categoryItem);
        for (AtCommandDescription* description : catalogue->commandsOfCategory(category)) {
            auto* item =
                new CommandTreeWidgetItem(description, nullptr, CommandTreeWidgetItem::commandType);
            commandItems.insert(description->mnemonic, item);
            categoryItem->addChild(item);
        }
    }
    commandTree->addTopLevelItems(categoryItems);
    // Expanding works on rows the tree already holds, so it comes after they are added.
    commandTree->expandAll();
}

// Whether "FW Upload" is offered for currentNode: always for the local
// module; over the air only to a ZigBee node that is not a coordinator, and
// from a local end device only to another end device.
bool NodeSettingsWidget::fwUploadAllowed()
{
    if (currentNode->ImLocal) {
        logLine(QStringLiteral("Enabling FW update on local node"));
        return true;
    }
    logLine(QStringLiteral("Remote node. Check if the network is ZigBee"));
    QByteArray hv;
    {
        // HV is copied under its mutex and judged afterwards, so the lock is not held while lines
        // are logged.
        QMutexLocker locker(&currentNode->hvMutex);
        hv = currentNode->HV.toLower();
    }
    // HV is hexadecimal text here and only its first two digits count: "1E41" is lowered to "1e41"
    // and passes, "2141" does not. An empty HV, not read yet, matches nothing and is refused.
    if (!hv.startsWith("19") && !hv.startsWith("1a") && !hv.startsWith("1e")) {
        logLine(QStringLiteral("Not a ZigBee network. OTA FW update not allowed"));
        return false;
    }
    logLine(QStringLiteral("ZigBee Network. Testing local node"));
    // ZigBee hardware whose firmware gave no ZigBee node class has no role to
    // test: the over-the-air procedure needs one on both ends.
    auto* remote = qobject_cast<GenericXBeeZigBeeNode*>(currentNode);
    if (!remote) {
        logLine(QStringLiteral("Remote node is not a ZigBee node. OTA update not enabled"),
                MessageLogger::ErrorMessage);
        return false;
    }
    if (remote->zigbeeRole == 0) {
        logLine(QStringLiteral("Remote node is a Coordinator. OTA update not enabled"));
        return false;
    }
    auto* local = qobject_cast<GenericXBeeZigBeeNode*>(networkManager->localNode());
    // qobject_cast gives null both for a missing local node and for one of another class, so one
    // test covers the two.
    if (!local) {
        logLine(QStringLiteral("No ZigBee local node. OTA update not enabled"),
                MessageLogger::ErrorMessage);
        return false;
    }
    // Role 2 is an end device, 0 a coordinator. A local 2 with a remote 1 is refused, a local 2
    // with a remote 2 is allowed, and a local 0 or 1 allows a remote that is not a coordinator.
    if (local->zigbeeRole == 2) {
        logLine(QStringLiteral("Local node is an End Device "));
        if (remote->zigbeeRole == 2) {
            logLine(QStringLiteral("Remote node is an End Device. OTA update enabled"));
            return true;
        }
        logLine(QStringLiteral("Remote node is NOT an End Device. OTA update not enabled"));
        return false;
    }
    logLine(QStringLiteral("Local node is NOT an End Device. OTA update enabled"));
    return true;
}

void NodeSettingsWidget::setInterface(QTreeWidgetItem* currentItem, QTreeWidgetItem*)
{
    // The current item becomes null when the tree is cleared; the controls then stay as reset()
    // left them.
    if (!currentItem)
        return;
    if (currentItem->type() == CommandTreeWidgetItem::categoryType) {
        // A category has no command behind it, so the controls go off and whatever the previous
        // row left in the box and the description is removed.
        setCommandControlsEnabled(false);
        parameterComboBox->clear();
        parameterComboBox->clearEditText();
        showEntryAccepted(true, QString());
        descriptionView->clear();
        return;
    }
    // The cast holds because buildCommandTree() creates every row as a CommandTreeWidgetItem and
    // gives each one that is not a category a description.
    auto* item = static_cast<CommandTreeWidgetItem*>(currentItem);
    AtCommandDescription* description = item->commandDescription;
    setCommandControlsEnabled(true);
    // Filling the box is no entry of the user's: it must not touch "New".
    disconnect(parameterComboBox, &QComboBox::editTextChanged, this,
               &NodeSettingsWidget::setCurrentItemNewParameter);
    disconnect(parameterComboBox, &ParameterComboBox::closedOptionChosen, this,
               &NodeSettingsWidget::setCurrentItemNewParameter);
    parameterComboBox->configureParameterComboBox(description,
                                                  item->text(CommandTreeWidgetItem::CurrentColumn));
    // A validator would cut what the user types to its longest accepted
    // start ("1FF" to "1F"): the text stays as typed and is judged whole.
    parameterComboBox->setValidator(nullptr);
    // Takes away the mark that a refused text of the previous row may have left.
    showEntryAccepted(true, QString());
    // Connected again only once the box is filled. Without the disconnect above, each change of
    // row would add another connection and one keystroke would run the slot several times.
    connect(parameterComboBox, &QComboBox::editTextChanged, this,
            &NodeSettingsWidget::setCurrentItemNewParameter);
    connect(parameterComboBox, &ParameterComboBox::closedOptionChosen, this,
            &NodeSettingsWidget::setCurrentItemNewParameter);

    QString help = QStringLiteral("<b>Description</b><br>%1").arg(description->description);
    if (!description->range.isEmpty())
        help += QStringLiteral("<hr><b>Range</b><br>%1").arg(description->range);
    descriptionView->setHtml(help);
    // setHtml replaces the blocks and with them an alignment set before
    QTextCursor all(descriptionView->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat justified;
    justified.setAlignment(Qt::AlignJustify);
    // Merging changes the alignment alone and keeps the other block properties that the HTML set.
    all.mergeBlockFormat(justified);
    // These restrictions come after setCommandControlsEnabled(true), which would undo them. A
    // command that cannot be set keeps "Get" and "Enqueue"; one that cannot be read loses only
    // "Get".
    if (description->notSettable) {
        for (QWidget* w : std::initializer_list<QWidget*>{setButton, restoreButton,
                                                          parameterComboBox, clearButton})
            w->setEnabled(false);
    }
    if (description->notReadable)
        getButton->setEnabled(false);
}

// Clearing the tree deletes its items, so both indexes let go of them first; otherwise itemOf()
// could hand out a pointer to a deleted row.
void NodeSettingsWidget::resetCommandTree()
{
    for (int i = 0; i < commandTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = commandTree->topLevelItem(i);
        categoryItems.removeAll(category);
        for (int j = 0; j < category->childCount(); ++j) {
            auto* item = static_cast<CommandTreeWidgetItem*>(category->child(j));
            commandItems.remove(item->commandDescription->mnemonic);
        }
    }
    categoryItems.clear();
    commandItems.clear();
    commandTree->clear();
}

// Only a remote node is dropped with the network. A selected local module keeps its tree and its
// values.
void NodeSettingsWidget::handleResetNetwork()
{
    if (currentNode && !currentNode->ImLocal)
        reset();
}

void NodeSettingsWidget::reset()
{
    logLine(QStringLiteral("Resetting..."));
    parameterComboBox->clearEditText();
    progressBar->setValue(0);
    // The call below switches off "Enqueue" with the other controls, so its state is kept here and
    // put back after it.
    const bool enqueueEnabled = enqueueCheckBox->isEnabled();
    setCommandControlsEnabled(false);
    enqueueCheckBox->setEnabled(enqueueEnabled); // only a category row disables it
    setNodeButtonsEnabled(false);
    descriptionView->clear();
    fwUploadButton->setEnabled(false);
    // What the status bar says of this node, or of the link, is done with:
    // another node, a closed or reopened port, a firmware update.
    clearStatus();
    // the operation in progress is abandoned with the tree it filled
    awaited.clear();
    // Only the bookkeeping of the operation goes. readOrigins and writeOrigins stay, since
    // requests already sent can still be answered and are matched to the node they were sent to.
    missing.clear();
    failedReads.clear();
    serialChecks.clear();
    serialMismatches.clear();
    resetCommandTree();
}

// Acts only when the node being updated is the one shown; a null node or another one leaves the
// tab alone.
void NodeSettingsWidget::suspendAbortOnRemoteFWUpdate(GenericXBeeNode* node)
{
    if (node && node == currentNode)
        reset();
}

// Nothing to take up again: the suspended tab was reset, and a click in the node list fills it
// anew.
void NodeSettingsWidget::resumeAfterRemoteFWUpdate(GenericXBeeNode*) {}

void NodeSettingsWidget::showEvent(QShowEvent*)
{
    globalLogger.messageLogger(QStringLiteral("LocalNodeSettingsWidget"),
                               QStringLiteral("Widget Shown"), MessageLogger::DiagnosticMessage);
}

void NodeSettingsWidget::hideEvent(QHideEvent*)
{
    globalLogger.messageLogger(QStringLiteral("LocalNodeSettingsWidget"),
                               QStringLiteral("Widget Hidden"), MessageLogger::DiagnosticMessage);
}

void NodeSettingsWidget::fwUpdatePressed()
{
    logLine(QStringLiteral("%1 pressed").arg(fwUploadButton->text()), MessageLogger::ErrorMessage);
    startFirmwareUpdate();
}
