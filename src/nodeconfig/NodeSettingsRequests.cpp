// The node settings tab's requests: the read and write buttons, the entry of
// "New" values and the interpreters of the answers.
#include "nodeconfig/NodeSettingsWidget.h"

#include "core/log/MessageLogger.h"
#include "core/util/Trace.h"
#include "link/AtCommandPackets.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "link/XBeePacket.h"
#include "network/AtCommandDescription.h"
#include "network/GenericXBeeNode.h"
#include "network/ParameterComboBox.h"
#include "network/atCommandList.h"
#include "nodeconfig/CommandTreeWidgetItem.h"
#include "nodeconfig/ParameterValueCodec.h"
#include "shell/AppResources.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QTreeWidget>

#include <memory>

namespace
{

constexpr quint8 localAnswerType = FrameType::AtResponse;
constexpr quint8 remoteAnswerType = FrameType::RemoteAtResponse;

} // namespace

// ---------------------------------------------------------------- buttons

bool NodeSettingsWidget::commonStart()
{
    if (!currentNode) {
        QMessageBox box;
        setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                        QStringLiteral(":/zelStylesheet/confirmation-icon"),
                        QStringLiteral("Select a node first"));
        box.setStandardButtons(QMessageBox::Close);
        box.setDefaultButton(QMessageBox::Close);
        box.exec();
        return false;
    }
    progressCount = 0;
    progressBar->setValue(0);
    awaited.clear();
    missing.clear();
    return true;
}

CommandTreeWidgetItem* NodeSettingsWidget::currentCommandItem() const
{
    QTreeWidgetItem* item = commandTree->currentItem();
    if (!item || item->type() == CommandTreeWidgetItem::categoryType)
        return nullptr;
    return static_cast<CommandTreeWidgetItem*>(item);
}

// The command rows not hidden in the tree, in the order the tree shows them.
QList<CommandTreeWidgetItem*> NodeSettingsWidget::shownCommandItems() const
{
    QList<CommandTreeWidgetItem*> items;
    for (int i = 0; i < commandTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = commandTree->topLevelItem(i);
        for (int j = 0; j < category->childCount(); ++j) {
            QTreeWidgetItem* child = category->child(j);
            if (!child->isHidden() && child->type() != CommandTreeWidgetItem::categoryType)
                items.append(static_cast<CommandTreeWidgetItem*>(child));
        }
    }
    return items;
}

// A range of 0 to 0 would turn the bar into an endless busy indicator.
void NodeSettingsWidget::setProgressMaximum(int maximum)
{
    progressBar->setRange(0, qMax(1, maximum));
    progressBar->setValue(progressCount);
}

void NodeSettingsWidget::countAnswer(int count)
{
    progressCount += count;
    progressBar->setValue(qMin(progressCount, progressBar->maximum()));
}

void NodeSettingsWidget::getPressed()
{
    if (!commonStart())
        return;
    if (CommandTreeWidgetItem* item = currentCommandItem()) {
        setProgressMaximum(1);
        askParameter(item->commandDescription);
    }
}

void NodeSettingsWidget::getAllPressed()
{
    if (!commonStart())
        return;
    const QList<CommandTreeWidgetItem*> items = shownCommandItems();
    int readable = 0;
    for (CommandTreeWidgetItem* item : items)
        if (!item->commandDescription->notReadable &&
            item->commandDescription->mnemonic != QLatin1String("CN"))
            ++readable;
    setProgressMaximum(readable);
    if (readable == 0) {
        progressBar->setValue(1); // nothing to ask: done
        return;
    }
    for (CommandTreeWidgetItem* item : items)
        if (item->commandDescription->mnemonic != QLatin1String("CN"))
            askParameter(item->commandDescription);
}

void NodeSettingsWidget::setPressed()
{
    if (!commonStart())
        return;
    if (CommandTreeWidgetItem* item = currentCommandItem()) {
        setProgressMaximum(1);
        sendSetRequest(item->commandDescription, item->text(CommandTreeWidgetItem::NewColumn));
    }
}

void NodeSettingsWidget::setAllPressed()
{
    if (!commonStart())
        return;
    QList<CommandTreeWidgetItem*> toWrite;
    int expected = 0;
    for (CommandTreeWidgetItem* item : shownCommandItems()) {
        if (item->text(CommandTreeWidgetItem::NewColumn).isEmpty())
            continue;
        toWrite.append(item);
        if (!item->commandDescription->notSettable)
            expected += item->commandDescription->notReadable ? 1 : 2;
    }
    setProgressMaximum(expected);
    if (expected == 0) {
        progressBar->setValue(1);
        return;
    }
    for (CommandTreeWidgetItem* item : toWrite)
        sendSetRequest(item->commandDescription, item->text(CommandTreeWidgetItem::NewColumn));
}

void NodeSettingsWidget::restorePressed()
{
    if (!commonStart())
        return;
    if (CommandTreeWidgetItem* item = currentCommandItem()) {
        setProgressMaximum(1);
        restoreParameterDefault(item->commandDescription);
    }
}

void NodeSettingsWidget::restoreAllPressed()
{
    if (!commonStart())
        return;
    setProgressMaximum(1);
    sendCommandOfNode(QStringLiteral("RE"));
    progressCount = 0;
    progressBar->setValue(0);
    const QList<CommandTreeWidgetItem*> items = shownCommandItems();
    int readable = 0;
    for (CommandTreeWidgetItem* item : items)
        if (!item->commandDescription->notReadable)
            ++readable;
    // without anything to read, the answer to "RE" fills the bar
    setProgressMaximum(readable);
    // queued after "RE": they return the restored values ("CN" included)
    for (CommandTreeWidgetItem* item : items)
        askParameter(item->commandDescription);
}

void NodeSettingsWidget::writePermanentlyPressed()
{
    if (!commonStart())
        return;
    setProgressMaximum(1);
    sendCommandOfNode(QStringLiteral("WR"));
}

void NodeSettingsWidget::setCurrentItemNewParameter(QString parameterString)
{
    // A category row or none (the tree was just emptied) has no "New".
    CommandTreeWidgetItem* item = currentCommandItem();
    if (!item || !currentNode)
        return;
    if (parameterString.isEmpty()) {
        item->setText(CommandTreeWidgetItem::NewColumn, QString());
        return;
    }
    // Only what the user enters is checked against the command's range;
    // values read back are shown as the module sent them.
    const atCommandList* catalogue = currentNode->commandList;
    if (catalogue &&
        catalogue->isAcceptableValue(item->commandDescription->mnemonic, parameterString))
        item->setText(CommandTreeWidgetItem::NewColumn, parameterString);
}

void NodeSettingsWidget::clearPressed()
{
    parameterComboBox->clearEditText();
    if (CommandTreeWidgetItem* item = currentCommandItem())
        item->setText(CommandTreeWidgetItem::NewColumn, QString());
}

// ---------------------------------------------------------------- requests

void NodeSettingsWidget::askParameter(AtCommandDescription* description)
{
    if (description->notReadable)
        return;
    const uint key = queueRequest(getRequests, description->mnemonic, QByteArray(), true, true);
    qCDebug(lcNodeConfig) << "Asking" << description->mnemonic << "Key:" << key;
}

void NodeSettingsWidget::sendSetRequest(AtCommandDescription* description, const QString& value)
{
    const QByteArray parameter = encodeParameterValue(description->mnemonic, value);
    if (description->notSettable)
        return;
    queueRequest(setRequests, description->mnemonic, parameter, !enqueueCheckBox->isChecked(),
                 !description->notReadable);
}

void NodeSettingsWidget::restoreParameterDefault(AtCommandDescription* description)
{
    if (!description->defaultValue.isEmpty())
        sendSetRequest(description, description->defaultValue);
}

// "RE" and "WR" go out with the catalogue's entry when there is one; a node
// whose firmware has no catalogue still understands the bare commands.
void NodeSettingsWidget::sendCommandOfNode(const QString& mnemonic)
{
    const atCommandList* catalogue = currentNode->commandList;
    if (AtCommandDescription* description =
            catalogue ? catalogue->commands.value(mnemonic) : nullptr) {
        sendSetRequest(description, QString());
        return;
    }
    queueRequest(setRequests, mnemonic, QByteArray(), !enqueueCheckBox->isChecked(), false);
}

// The key and the node it was asked of are entered before the frame is
// queued, so that no answer can come before its key is known. A long queue
// behind a slow node writes its last requests late: their time-out counts
// from the write, not from the queueing.
uint NodeSettingsWidget::queueRequest(RequestsHash* table, const QString& mnemonic,
                                      const QByteArray& parameter, bool applyNow, bool readable)
{
    XBeePacket* frame = nullptr;
    const uint key =
        portManager->prepareAtCommandToNode(currentNode, mnemonic, parameter, applyNow, &frame);
    if (!frame) {
        // a remote node while the link works in the AT command mode
        logLine(QStringLiteral("%1 cannot be sent to node %2")
                    .arg(mnemonic, currentNode->address64Text()),
                MessageLogger::ErrorMessage);
        return noReplyKey;
    }
    RequestOrigin origin;
    origin.nodeKey = currentNode->nodeKey;
    origin.local = currentNode->ImLocal;
    origin.mnemonic = mnemonic;
    origin.readable = readable;
    // one tick more than the send queue keeps an unsent frame
    table->addUnsentRequest(key, int(portManager->sentPacketList->timeoutTQ) + 1);
    (table == getRequests ? readOrigins : writeOrigins).insert(key, origin);
    awaited.append(key);
    portManager->enqueuePacket(frame);
    return key;
}

// ---------------------------------------------------------------- answers

bool NodeSettingsWidget::isSelected(const RequestOrigin& origin) const
{
    return currentNode && currentNode->ImLocal == origin.local &&
           currentNode->nodeKey == origin.nodeKey;
}

bool NodeSettingsWidget::takeAnswer(quint8 frameType, uint key, const RequestOrigin& origin,
                                    QString* command, quint8* status, QByteArray* valueText)
{
    if (frameType == remoteAnswerType) {
        std::unique_ptr<RemoteCommandResponsePacket> answer(portManager->takeRemoteAtResponse(key));
        if (!answer)
            return false;
        // The key holds the frame id and the command, not the node: an answer
        // from another node than the one asked is not this request's.
        if (origin.local || GenericXBeeNode::nodeKeyOf(answer->sourceAddress64) != origin.nodeKey) {
            logLine(
                QStringLiteral("Answer to %1 from an unexpected node dropped").arg(answer->command),
                MessageLogger::DiagnosticMessage);
            return false;
        }
        *command = answer->command;
        *status = answer->status;
        *valueText = answer->parameterText();
        return true;
    }
    if (frameType != localAnswerType)
        return false;
    std::unique_ptr<AtResponsePacket> answer(portManager->takeAtResponse(key));
    if (!answer)
        return false;
    *command = answer->command;
    *status = answer->status;
    *valueText = answer->parameterText();
    return true;
}

void NodeSettingsWidget::readInterpreter(quint8 frame_type, uint key)
{
    if (!getRequests->contains(key) || !portManager->isResponseStored(frame_type, key))
        return;
    const RequestOrigin origin = readOrigins.value(key);
    QString command;
    quint8 status = 0;
    QByteArray value;
    if (!takeAnswer(frame_type, key, origin, &command, &status, &value))
        return;
    getRequests->removeRequest(key);
    readOrigins.remove(key);
    // An answer of a node that is no longer selected belongs to no row here.
    if (isSelected(origin)) {
        if (CommandTreeWidgetItem* item = commandItems.value(command)) {
            item->setText(CommandTreeWidgetItem::CurrentColumn, decodeParameterValue(value));
            countAnswer();
            qCDebug(lcNodeConfig) << "Received answer n." << progressCount << "Key:" << key;
        } else {
            progressBar->setValue(0);
        }
    }
    answerSettled(key);
}

void NodeSettingsWidget::setInterpreter(quint8 frame_type, uint key)
{
    if (!setRequests->contains(key) || !portManager->isResponseStored(frame_type, key))
        return;
    const RequestOrigin origin = writeOrigins.value(key);
    QString command;
    quint8 status = 0;
    QByteArray value;
    if (!takeAnswer(frame_type, key, origin, &command, &status, &value))
        return;
    setRequests->removeRequest(key);
    writeOrigins.remove(key);
    if (isSelected(origin)) {
        countAnswer();
        if (status != 0) {
            countAnswer(); // for the read-back that will not come
            logLine(QStringLiteral("Setting %1 failed: %2").arg(command, commandStatusText(status)),
                    MessageLogger::ErrorMessage);
        } else if (CommandTreeWidgetItem* item = commandItems.value(command)) {
            item->setText(CommandTreeWidgetItem::NewColumn, QString());
            // The box shows the current row: a value typed there for another
            // row is not this answer's to clear.
            if (item == currentCommandItem())
                parameterComboBox->reset();
            askParameter(item->commandDescription);
        }
    }
    answerSettled(key);
}

void NodeSettingsWidget::requestWritten(quint8, uint key)
{
    getRequests->markSent(key);
    setRequests->markSent(key);
}

void NodeSettingsWidget::readsExpired(const QList<uint>& keys)
{
    noteMissing(keys, readOrigins, 1);
}

void NodeSettingsWidget::writesExpired(const QList<uint>& keys)
{
    noteMissing(keys, writeOrigins, 2);
}

// Keys whose answers never came: the bar counts them as done (a write also
// for its read-back), their commands are named once the operation settles.
void NodeSettingsWidget::noteMissing(const QList<uint>& keys, QHash<uint, RequestOrigin>& origins,
                                     int count)
{
    for (uint key : keys) {
        const RequestOrigin origin = origins.take(key);
        if (!awaited.contains(key))
            continue;
        if (isSelected(origin)) {
            countAnswer(origin.readable ? count : 1);
            missing.append(origin.mnemonic);
        }
        answerSettled(key);
    }
}

void NodeSettingsWidget::answerSettled(uint key)
{
    if (!awaited.removeOne(key) || !awaited.isEmpty() || missing.isEmpty())
        return;
    logLine(QStringLiteral("No answer from node %1 to: %2")
                .arg(currentNode->address64Text(), missing.join(QLatin1Char(' '))),
            MessageLogger::ErrorMessage);
    missing.clear();
}
