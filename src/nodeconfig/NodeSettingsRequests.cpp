// The node settings tab's requests: the read and write buttons, the entry of
// "New" values and the interpreters of the answers.
#include "nodeconfig/NodeSettingsWidget.h"

#include "core/log/MessageLogger.h"
#include "core/util/Trace.h"
#include "link/AtCommandPackets.h"
#include "link/GenericPort.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "link/XBeePacket.h"
#include "network/AtCommandDescription.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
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

// The serial speed that a "BD" value stands for: 0 to 7 index the standard
// rates, larger values are the rate itself.
uint baudOfSetting(uint bd)
{
    static const uint standard[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return bd < 8 ? standard[bd] : bd;
}

QString apiModeText(uint ap)
{
    switch (ap) {
    case 0:
        return QStringLiteral("the AT command mode");
    case 1:
        return QStringLiteral("API without escaping");
    case 2:
        return QStringLiteral("API with escaping");
    default:
        return QStringLiteral("mode %1").arg(ap);
    }
}

void showError(const QString& text)
{
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/error-icon"), text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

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
    // what the last operation said is not this one's
    clearStatus();
    awaited.clear();
    missing.clear();
    failedReads.clear();
    serialChecks.clear();
    serialMismatches.clear();
    return true;
}

bool NodeSettingsWidget::confirmRestoreAll()
{
    const QString address = currentNode->address64Text();
    const QString name = currentNode->NI.isEmpty()
                             ? address
                             : QStringLiteral("%1 (%2)").arg(currentNode->NI, address);
    QString text;
    if (currentNode->ImLocal)
        text = QStringLiteral("This will return every parameter of the local module %1 to its "
                              "factory value, its serial settings (speed and API mode) too: "
                              "the port may then have to be reopened with the module's "
                              "factory settings. Are you sure?")
                   .arg(name);
    else
        text = QStringLiteral("This will return every parameter of node %1 to its factory "
                              "value. Are you sure?")
                   .arg(name);
    QMessageBox box;
    setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                    QStringLiteral(":/zelStylesheet/question-icon"), text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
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
        if (refuseTypedValue())
            return;
        setProgressMaximum(1);
        sendSetRequest(item->commandDescription, item->text(CommandTreeWidgetItem::NewColumn));
    }
}

// The value box holds a text that the current row refuses (it has no "New"
// then): said in the log and the status bar, where the user looks.
bool NodeSettingsWidget::refuseTypedValue()
{
    CommandTreeWidgetItem* item = currentCommandItem();
    const QString typed =
        parameterComboBox->isEditable() ? parameterComboBox->currentText() : QString();
    if (!item || entryAccepted(typed))
        return false;
    const AtCommandDescription* d = item->commandDescription;
    // A number too wide for any parameter may well hold a value within the
    // range: the range is not why it is refused.
    const QString why =
        d->isTooLong(typed)
            ? QStringLiteral("is too long (at most %1 hexadecimal digits)")
                  .arg(AtCommandDescription::widestNumberDigits)
            : QStringLiteral("is not accepted (range: %1)")
                  .arg(QString(d->range).replace(QLatin1String("<br>"), QLatin1String(" ")));
    tellUser(QStringLiteral("%1 not set: \"%2\" %3").arg(d->mnemonic, shortened(typed), why));
    return true;
}

// A pasted text may be of any length: a line shows its start and its size.
QString NodeSettingsWidget::shortened(const QString& typed)
{
    const int shown = 40;
    if (typed.size() <= shown)
        return typed;
    // one pass: a "%2" typed is not a place to fill
    return QStringLiteral("%1... (%2 characters)")
        .arg(typed.left(shown), QString::number(typed.size()));
}

// The status bar holds one line: what one operation says comes in one line,
// so that a later part (the reads after a refused "RE") does not hide an
// earlier one.
void NodeSettingsWidget::tellUser(const QString& text)
{
    logLine(text, MessageLogger::ErrorMessage);
    statusText = statusText.isEmpty() ? text : statusText + QStringLiteral(". ") + text;
    emit statusMessage(statusText);
}

void NodeSettingsWidget::clearStatus()
{
    if (statusText.isEmpty())
        return;
    statusText.clear();
    emit statusMessage(QString());
}

void NodeSettingsWidget::setAllPressed()
{
    if (!commonStart())
        return;
    // the other rows' values are still written
    refuseTypedValue();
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
    if (!commonStart() || !confirmRestoreAll())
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
    // The local module's factory serial settings may not be those of the
    // open port: their read-backs are compared with it.
    if (currentNode->ImLocal)
        for (const QString& setting : {QStringLiteral("AP"), QStringLiteral("BD")})
            if (CommandTreeWidgetItem* item = commandItems.value(setting))
                if (!item->isHidden() && !item->commandDescription->notReadable)
                    serialChecks << setting;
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
    // Only what the user enters is checked against the command's range;
    // values read back are shown as the module sent them.
    if (entryAccepted(parameterString)) {
        item->setText(CommandTreeWidgetItem::NewColumn, parameterString);
        showEntryAccepted(true, parameterString);
    } else if (parameterComboBox->isEditable()) {
        // No part of a text that is not accepted is kept to be written.
        item->setText(CommandTreeWidgetItem::NewColumn, QString());
        showEntryAccepted(false, parameterString);
    }
}

bool NodeSettingsWidget::entryAccepted(const QString& text) const
{
    if (text.isEmpty())
        return true;
    CommandTreeWidgetItem* item = currentCommandItem();
    const atCommandList* catalogue = currentNode ? currentNode->commandList : nullptr;
    return item && catalogue &&
           catalogue->isAcceptableValue(item->commandDescription->mnemonic, text);
}

void NodeSettingsWidget::showEntryAccepted(bool accepted, const QString& text)
{
    parameterComboBox->setProperty("accepted", accepted);
    QString why;
    if (!accepted) {
        const AtCommandDescription* d = currentCommandItem()->commandDescription;
        why = QStringLiteral("\"%1\" is not accepted for %2").arg(shortened(text), d->mnemonic);
    }
    parameterComboBox->setToolTip(why);
    parameterComboBox->markRefused(!accepted);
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
    // With "Enqueue" a read-back must not apply what was just queued.
    const uint key = queueRequest(getRequests, description->mnemonic, QByteArray(), applyNow());
    qCDebug(lcNodeConfig) << "Asking" << description->mnemonic << "Key:" << key;
}

void NodeSettingsWidget::sendSetRequest(AtCommandDescription* description, const QString& value)
{
    const QByteArray parameter = encodeParameterValue(*description, value);
    if (description->notSettable)
        return;
    queueRequest(setRequests, description->mnemonic, parameter, applyNow());
}

// A module applies every queued value when a frame that applies arrives,
// whichever command it carries.
bool NodeSettingsWidget::applyNow() const
{
    return !enqueueCheckBox->isChecked();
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
    queueRequest(setRequests, mnemonic, QByteArray(), applyNow());
}

// The key and the node it was asked of are entered before the frame is
// queued, so that no answer can come before its key is known. A long queue
// behind a slow node writes its last requests late: their time-out counts
// from the write, not from the queueing.
uint NodeSettingsWidget::queueRequest(RequestsHash* table, const QString& mnemonic,
                                      const QByteArray& parameter, bool applyNow)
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
    const QString text = decodeParameterValue(value);
    // An answer of a node that is no longer selected belongs to no row here.
    if (isSelected(origin)) {
        if (CommandTreeWidgetItem* item = commandItems.value(command)) {
            item->setText(CommandTreeWidgetItem::CurrentColumn, text);
            countAnswer();
            qCDebug(lcNodeConfig) << "Received answer n." << progressCount << "Key:" << key;
        } else {
            progressBar->setValue(0);
        }
        if (status != 0)
            failedReads[status] << command;
    }
    noteReadValue(origin, command, status, text);
    answerSettled(key);
}

void NodeSettingsWidget::noteReadValue(const RequestOrigin& origin, const QString& command,
                                       quint8 status, const QString& value)
{
    if (status == 0 && command == QLatin1String("NI")) {
        GenericXBeeNode* node =
            origin.local ? networkManager->localNode() : networkManager->nodeByKey(origin.nodeKey);
        if (node && node->NI != value)
            networkManager->setNI(node, value.toLatin1());
    }
    if (origin.local && isSelected(origin))
        checkSerialSetting(command, status, value);
}

// After "Restore All" on the local module: does the module still talk the
// way the port is set?
void NodeSettingsWidget::checkSerialSetting(const QString& command, quint8 status,
                                            const QString& value)
{
    if (!serialChecks.removeOne(command))
        return;
    bool ok = false;
    const uint setting = value.toUInt(&ok, 16);
    if (status == 0 && ok) {
        if (command == QLatin1String("AP")) {
            const uint link = portManager->atMode ? 0 : (portManager->apiEscapeEnabled ? 2 : 1);
            if (setting != link)
                serialMismatches << QStringLiteral("AP %1 (%2) where the port works in %3")
                                        .arg(setting)
                                        .arg(apiModeText(setting), apiModeText(link));
        } else if (portManager->port) {
            const uint link = portManager->port->speed.toUInt();
            if (baudOfSetting(setting) != link)
                serialMismatches << QStringLiteral("BD %1 (%2 baud) where the port is open at "
                                                   "%3 baud")
                                        .arg(setting, 0, 16)
                                        .arg(baudOfSetting(setting))
                                        .arg(link);
        }
    }
    if (serialChecks.isEmpty())
        reportSerialSettings();
}

// Said once, in a box and in the log: later requests would otherwise fail in
// silence on a link whose settings the module no longer shares.
void NodeSettingsWidget::reportSerialSettings()
{
    QString text;
    if (!serialChecks.isEmpty())
        text = QStringLiteral("After Restore All the local module did not read back %1: its "
                              "serial settings may now differ from the open port. Reopen the "
                              "port with the module's new settings.")
                   .arg(serialChecks.join(QLatin1String(" and ")));
    else if (!serialMismatches.isEmpty())
        text = QStringLiteral("After Restore All the local module's serial settings differ "
                              "from the open port: %1. Reopen the port with the module's new "
                              "settings.")
                   .arg(serialMismatches.join(QLatin1String("; ")));
    const bool linkChanged = !serialMismatches.isEmpty();
    serialChecks.clear();
    serialMismatches.clear();
    if (text.isEmpty())
        return;
    logLine(text, MessageLogger::ErrorMessage);
    // A module that frames or times its answers otherwise than the port
    // loses requests still on their way: the operation ends now rather than
    // when their keys expire, 20 to 30 s on. The keys stay, so an answer
    // that still comes fills its row.
    if (linkChanged)
        stopAwaiting();
    showError(text);
}

void NodeSettingsWidget::stopAwaiting()
{
    if (awaited.isEmpty())
        return;
    // what these requests would have confirmed is not known now
    for (uint key : qAsConst(awaited))
        forgetValue(readOrigins.contains(key) ? readOrigins.value(key) : writeOrigins.value(key));
    awaited.clear();
    progressCount = qMax(progressCount, progressBar->maximum());
    progressBar->setValue(progressBar->maximum());
    logOutcome();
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
            // "New" keeps the value: what the user sees says it was refused
            tellUser(
                QStringLiteral("Setting %1 failed: %2").arg(command, commandStatusText(status)));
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
    noteMissing(keys, readOrigins);
}

void NodeSettingsWidget::writesExpired(const QList<uint>& keys)
{
    noteMissing(keys, writeOrigins);
}

// Keys whose answers never came: their rows no longer show a value as
// current, the bar counts only what was answered, and their commands are
// named once the operation settles.
void NodeSettingsWidget::noteMissing(const QList<uint>& keys, QHash<uint, RequestOrigin>& origins)
{
    for (uint key : keys) {
        const RequestOrigin origin = origins.take(key);
        if (!awaited.contains(key))
            continue;
        if (isSelected(origin)) {
            forgetValue(origin);
            missing.append(origin.mnemonic);
        }
        answerSettled(key);
    }
}

// A value shown from an earlier read may have changed on the node since.
void NodeSettingsWidget::forgetValue(const RequestOrigin& origin)
{
    if (!isSelected(origin))
        return;
    if (CommandTreeWidgetItem* item = commandItems.value(origin.mnemonic))
        item->setText(CommandTreeWidgetItem::CurrentColumn, QString());
}

void NodeSettingsWidget::answerSettled(uint key)
{
    if (!awaited.removeOne(key) || !awaited.isEmpty())
        return;
    logOutcome();
    if (!serialChecks.isEmpty())
        reportSerialSettings();
}

void NodeSettingsWidget::logOutcome()
{
    const QString node = currentNode->address64Text();
    if (!missing.isEmpty())
        tellUser(QStringLiteral("No answer from node %1 to: %2")
                     .arg(node, missing.join(QLatin1Char(' '))));
    missing.clear();
    QStringList failures;
    for (auto it = failedReads.cbegin(); it != failedReads.cend(); ++it)
        failures << QStringLiteral("%1 (status %2: %3)")
                        .arg(it.value().join(QLatin1Char(' ')))
                        .arg(it.key())
                        .arg(commandStatusText(it.key()));
    if (!failures.isEmpty())
        tellUser(QStringLiteral("Reading from node %1 failed: %2")
                     .arg(node, failures.join(QLatin1String("; "))));
    failedReads.clear();
}
