/*
 * Updates a remote module's firmware over the air, in a thread of its own. run() clears the state,
 * runSteps() does the work, and afterwards run() puts back settings still changed on the local
 * module or the updater node. The steps choose an updater, qualify the nodes by loopback, check
 * the bootloader's power, point the updater at the target, reboot the target and send the image
 * block by block. Answers are awaited in sendAndWait(), which shares updateMutex, updateCondition
 * and the controller's flags with the handlers that store them.
 */
#include "RemoteNodeFirmwareUpdater.h"

#include "FWUpdater.h"
#include "core/config/Globals.h"
#include "link/PortManager.h"
#include "link/RequestsHash.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>

namespace
{

// run() and sendFile() both divide the image by this size, so the progress bar's maximum agrees
// with the number of blocks sent.
const int blockSize = 64;
const int loopbackFrames = 10;
const QByteArray bootloaderCluster = QByteArray::fromHex("71fe");
const QByteArray bootloaderProfile = QByteArray::fromHex("0000");
const QByteArray loopbackCluster = QByteArray::fromHex("0012");
const QByteArray loopbackProfile = QByteArray::fromHex("c105");
// Also a marker: the handler in the constructor compares each line with it to see where a step
// ended. Inside sendAndWait() the name means the predicate passed in, not this text.
const QString done = QStringLiteral("...done");
const QString timeout = QStringLiteral("Timeout expired.");
const QString tryEot = QStringLiteral("Temptatively sending an EOT to reboot the node.");
const QString listItAgain =
    QStringLiteral("A Network Discovery lists it again; then update again.");

} // namespace

// The thread object belongs to the thread that created it, so an automatic connection would queue
// the handler there, and run() would read shownLines before the lines had arrived. The direct
// connection appends them during the emit.
RemoteNodeFirmwareUpdater::RemoteNodeFirmwareUpdater(FWUpdater* controller) : controller(controller)
{
    // Kept in this thread, as the lines are emitted.
    connect(
        this, &RemoteNodeFirmwareUpdater::logLine, this,
        [this](const QString& text, bool shown) {
            // Lines sent with false, such as those for each block, stay out of the explanation
            // given after a failure.
            if (!shown)
                return;
            shownLines << text;
            // stepStart is the index after the last finished step. With "Setting AR to 1...",
            // "...done", "Looking for an updater node...", "Timeout expired." it is 2, and the
            // last two lines explain the failure.
            if (text == done || text == QLatin1String("..done"))
                stepStart = shownLines.size();
        },
        Qt::DirectConnection);
}

// The block number sits between a leading 01 and the data. A short last piece is sent at its own
// length, without padding.
QByteArray RemoteNodeFirmwareUpdater::blockPayload(quint8 blockNumber, const QByteArray& piece)
{
    return QByteArray(1, '\x01') + char(blockNumber) + piece;
}

// Both callbacks run with updateMutex held: they touch the controller's flags directly and must
// not lock it themselves. An ms of -1 waits without a limit, until the predicate holds or a stop
// is requested.
bool RemoteNodeFirmwareUpdater::sendAndWait(const std::function<void()>& send,
                                            const std::function<bool()>& done, int ms)
{
    QMutexLocker locker(&controller->updateMutex);
    // Sent with the mutex held: the handler that answers cannot store and
    // wake before this thread waits.
    send();
    QDeadlineTimer deadline(ms);
    // The condition is shared by all kinds of answers, so a wake-up proves nothing and the
    // predicate is tested again. The deadline is one fixed moment: wake-ups for something else do
    // not prolong the wait.
    while (!done() && !controller->stopRequested) {
        if (!controller->updateCondition.wait(&controller->updateMutex, deadline))
            break;
    }
    // Asked once more after the loop, so an answer stored just as the time ran out, or together
    // with a stop, still counts.
    return done();
}

// Sends one AT command and waits for its answer; a null node means the local module. The key is
// known only once send() has run, which is why the callbacks capture it by reference.
RemoteNodeFirmwareUpdater::Answer RemoteNodeFirmwareUpdater::askAt(GenericXBeeNode* node,
                                                                   const QString& command,
                                                                   const QByteArray& parameter,
                                                                   bool applyNow, int ms)
{
    PortManager* portManager = controller->portManager;
    uint key = 0;
    auto send = [&]() {
        XBeePacket* frame = nullptr;
        key = node ? portManager->prepareAtCommandToNode(node, command, parameter, applyNow, &frame)
                   : portManager->prepareAtCommand(command, parameter, applyNow, &frame);
        if (!frame)
            return;
        // An answer left under the same key would end the wait at once with an old value.
        controller->answers.remove(key);
        if (node && !node->ImLocal)
            controller->askedNodes.insert(key, node->nodeKey);
        // The key is registered before the frame is queued, so even a quick answer finds its
        // request.
        controller->fwRequests->addRequest(key);
        portManager->enqueuePacket(frame);
    };
    Answer answer;
    answer.arrived = sendAndWait(
        send, [&]() { return controller->answers.contains(key); }, ms);
    // sendAndWait() has released the mutex, so it is taken again. take() also empties the slot,
    // and gives a default answer when nothing came; arrived tells the two apart.
    QMutexLocker locker(&controller->updateMutex);
    const FWUpdater::Answer stored = controller->answers.take(key);
    controller->askedNodes.remove(key);
    answer.status = stored.status;
    answer.value = stored.value;
    return answer;
}

// The frame goes to the updater, not to the target: pointUpdaterAtTarget() has set the updater's
// DH and DL to the target's address before the first one is sent.
void RemoteNodeFirmwareUpdater::sendToBootloader(const QByteArray& payload)
{
    controller->portManager->sendExplicitAddressingFrame(updater, 0xE8, 0xE8, bootloaderCluster,
                                                         bootloaderProfile, payload, 0, 0);
}

// Used when a transfer fails. The bytes are those that end a complete transfer, and no reply is
// awaited.
void RemoteNodeFirmwareUpdater::sendEot()
{
    emit logLine(tryEot);
    sendToBootloader(QByteArray::fromHex("0104"));
}

// Returns false so that a caller can log and fail in one statement. A requested stop also ends a
// wait and is reported with the same line.
bool RemoteNodeFirmwareUpdater::timedOut()
{
    emit logLine(timeout);
    return false;
}

// A value that is needed to set things back later: an error or an empty
// answer ends the run before anything was changed.
bool RemoteNodeFirmwareUpdater::readValue(GenericXBeeNode* node, const QString& command,
                                          const QString& asking, const QString& nodeName,
                                          QByteArray* value)
{
    emit logLine(asking);
    // An empty parameter makes the command a query. *value is written only on success, so a failed
    // read leaves the caller's saved value alone.
    const Answer answer = askAt(node, command, QByteArray(), true, 2000);
    if (!answer.arrived)
        return timedOut();
    if (!answer.good() || answer.value.isEmpty()) {
        emit logLine(QStringLiteral("Unable to read %1 on %2.").arg(command, nodeName));
        return false;
    }
    *value = answer.value;
    emit logLine(done);
    return true;
}

// arChanged is cleared only on success, so when this fails inside findRouteToRouter(), run() tries
// once more at the end.
bool RemoteNodeFirmwareUpdater::restoreAR()
{
    emit logLine(QStringLiteral("Restoring AR on local node..."));
    const Answer answer = askAt(nullptr, QStringLiteral("AR"), originalAR, true, 2000);
    if (!answer.good()) {
        emit logLine(QStringLiteral("Unable to restore AR on the local node."));
        return false;
    }
    arChanged = false;
    emit logLine(done);
    return true;
}

// Finds the node through which the target is reached: with AR set to 1 on the local module, a
// command to the target provokes a route record, from which the controller's handler fills in the
// next hop. AR is read first because restoreAR() needs the old value.
bool RemoteNodeFirmwareUpdater::findRouteToRouter()
{
    emit logLine(QStringLiteral("Target node is a Router"));
    if (!readValue(nullptr, QStringLiteral("AR"),
                   QStringLiteral("Asking local node current AR value..."),
                   QStringLiteral("the local node"), &originalAR))
        return false;
    emit logLine(QStringLiteral("Setting AR to 1..."));
    // Set before the command goes out: after a time-out nobody knows whether the module took the
    // value, so it is restored in that case too.
    arChanged = true;
    const Answer set = askAt(nullptr, QStringLiteral("AR"), QByteArray(1, '\x01'), true, 2000);
    if (!set.good())
        return set.arrived
                   ? (emit logLine(QStringLiteral("Unable to set AR on the local node.")), false)
                   : timedOut();
    emit logLine(done);
    emit logLine(QStringLiteral("Looking for an updater node..."));
    emit logLine(QStringLiteral("Provoking a Route Record to be sent from target node..."));
    // The flags are cleared in the send callback, under the mutex, so a hop found earlier cannot
    // end this wait. What is awaited is the route record; the answer to SH itself is not looked
    // at.
    const bool found = sendAndWait(
        [this]() {
            controller->waitingForNextHop = true;
            controller->nextHopFound = false;
            controller->unlistedHop.clear();
            controller->portManager->sendAtCommandToNode(target, QStringLiteral("SH"), QByteArray(),
                                                         true);
        },
        [this]() { return controller->nextHopFound; }, 2000);
    QByteArray unlistedHop;
    {
        QMutexLocker locker(&controller->updateMutex);
        // Switched off whether or not a hop was found, and before any return below. On those
        // returns arChanged is still true, so run() puts AR back.
        controller->waitingForNextHop = false;
        updater = controller->updaterNode;
        unlistedHop = controller->unlistedHop;
    }
    if (!found)
        return timedOut();
    if (!unlistedHop.isEmpty()) {
        // Nothing is changed on any node without an updater that reaches the target.
        updater = nullptr;
        emit logLine(QStringLiteral("The route to the target goes through node %1, which is not "
                                    "listed.")
                         .arg(QString::fromLatin1(unlistedHop.toHex())));
        emit logLine(listItAgain);
        return false;
    }
    emit logLine(done);
    // AR is back before the next step starts; if that fails, the whole run ends here.
    return restoreAR();
}

bool RemoteNodeFirmwareUpdater::chooseUpdater()
{
    emit logLine(QStringLiteral("Correct Node Connected"));
    emit logLine(QStringLiteral("Determining the target node type"));
    // Role 1 gets the next hop on its route as updater, role 2 its parent, and role 0 is refused.
    // Any other role leaves updater null and ends at "No updater node found."
    switch (controller->targetRole) {
    case 0:
        emit logLine(QStringLiteral("Target node is a Coordinator"));
        emit logLine(QStringLiteral("Returning..."));
        return false;
    case 1:
        if (!findRouteToRouter())
            return false;
        break;
    case 2:
        emit logLine(QStringLiteral("Target node is an End Device"));
        emit logLine(QStringLiteral("The updater device will be its parent"));
        updater = controller->targetParent;
        if (updater) {
            emit logLine(
                QStringLiteral("Target Parent 16-bit address is %1").arg(updater->address16Text()));
        } else {
            // A router updated earlier left the list: nothing reaches the
            // target's bootloader until a discovery finds its parent again.
            emit logLine(QStringLiteral("The target's parent is node %1, which is not listed.")
                             .arg(QString::fromLatin1(controller->targetParentAddress)));
            emit logLine(listItAgain);
        }
        break;
    default:
        break;
    }
    {
        // The bootloader's replies come from the updater, whichever way it was chosen.
        QMutexLocker locker(&controller->updateMutex);
        controller->updaterNode = updater;
    }
    if (!updater) {
        emit logLine(QStringLiteral("No updater node found."));
        return false;
    }
    emit logLine(updater == controller->sourceNode
                     ? QStringLiteral("Updater Node corresponds to Source Node")
                     : QStringLiteral("Different Updater Node and Source Node"));
    return true;
}

// Sends a burst of ten loopback frames, numbered 1 to 10 in their last byte, and waits up to 18
// seconds for the controller to report that enough came back. qualifiedNode names the node under
// test only during this call.
bool RemoteNodeFirmwareUpdater::qualifyNode(GenericXBeeNode* node)
{
    const bool qualified = sendAndWait(
        [this, node]() {
            controller->qualifiedNode = node;
            controller->loopbackCount = 0;
            controller->loopbackThresholdReached = false;
            for (int n = 1; n <= loopbackFrames; ++n)
                controller->portManager->sendExplicitAddressingFrame(
                    node, 0xE8, 0xE8, loopbackCluster, loopbackProfile,
                    remoteFwUpdateTestPrefix + char(n), 0, 0);
        },
        [this]() { return controller->loopbackThresholdReached; }, 18000);
    QMutexLocker locker(&controller->updateMutex);
    controller->qualifiedNode = nullptr;
    return qualified;
}

bool RemoteNodeFirmwareUpdater::checkBootloaderPower()
{
    emit logLine(QStringLiteral("Verifying target's bootloader output power..."));
    {
        // Both flags are cleared before the question goes out, not before the later wait: the user
        // may answer early, and that answer must survive.
        QMutexLocker locker(&controller->updateMutex);
        controller->powerVerdictArrived = false;
        controller->lowPowerAnswered = false;
    }
    const Answer answer = askAt(target, QStringLiteral("#P"), QByteArray(), true, 2000);
    if (!answer.arrived)
        return timedOut();
    // An error or an empty answer gives no verdict: like any other failed read.
    if (!answer.good() || answer.value.isEmpty()) {
        emit logLine(QStringLiteral("Unable to read #P on the target node."));
        return false;
    }
    emit logLine(done);
    QMutexLocker locker(&controller->updateMutex);
    // The controller sets this verdict; here it is only read. run() starts it as false, so without
    // a good verdict the power counts as low and the user is asked.
    if (controller->bootloaderPowerGood) {
        // Released before the line is emitted, so that a directly connected slot does not run with
        // updateMutex held.
        locker.unlock();
        emit logLine(QStringLiteral("Good Bootloader Output Power"));
        return true;
    }
    locker.unlock();
    emit logLine(QStringLiteral("Low Bootloader Output Power. Acks could not be received"));
    // The user's answer may be stored before this wait begins: it ends it at once.
    if (beforeWaitingForTheUser)
        beforeWaitingForTheUser();
    // Nothing is sent and there is no deadline: only the user's answer or a stop ends this wait.
    // After a stop lowPowerAnswer still holds the No that run() stored, and the update is aborted.
    sendAndWait([]() {}, [this]() { return controller->lowPowerAnswered; }, -1);
    locker.relock();
    if (controller->lowPowerAnswer != 0x00004000) { // QMessageBox::Yes
        locker.unlock();
        emit logLine(QStringLiteral("Aborting..."));
        return false;
    }
    return true;
}

// Makes the target the updater's destination, so that what the updater receives for the bootloader
// goes on to it. Both old values are read before either is changed: without them restoreUpdater()
// would have nothing to write back.
bool RemoteNodeFirmwareUpdater::pointUpdaterAtTarget()
{
    const QString updaterName = QStringLiteral("the updater node");
    if (!readValue(updater, QStringLiteral("DH"),
                   QStringLiteral("Asking updater node current DH value..."), updaterName,
                   &originalDH) ||
        !readValue(updater, QStringLiteral("DL"),
                   QStringLiteral("Asking updater node current DL value..."), updaterName,
                   &originalDL))
        return false;
    // Eight bytes, most significant first: bytes 0 to 3 go to DH and 4 to 7 to DL.
    const QByteArray address(reinterpret_cast<const char*>(target->address64), 8);
    // Set ahead of the first write, since a write that times out may still have taken effect.
    updaterChanged = true;
    // DH and DL are only queued and AC applies them together, so the updater does not work with
    // half of the new address in between. AC has to stay last.
    const struct {
        QString line, command;
        QByteArray parameter;
        bool applyNow;
    } steps[] = {
        {QStringLiteral("Setting DH on updater node..."), QStringLiteral("DH"), address.left(4),
         false},
        {QStringLiteral("Setting DL on updater node..."), QStringLiteral("DL"), address.mid(4),
         false},
        {QStringLiteral("Applying changes..."), QStringLiteral("AC"), QByteArray(), true},
    };
    for (const auto& step : steps) {
        emit logLine(step.line);
        const Answer answer = askAt(updater, step.command, step.parameter, step.applyNow, 2000);
        if (!answer.arrived)
            return timedOut();
        if (!answer.good()) {
            emit logLine(QStringLiteral("Unable to set %1 on the updater node.").arg(step.command));
            return false;
        }
        emit logLine(done);
    }
    return true;
}

bool RemoteNodeFirmwareUpdater::rebootTarget()
{
    emit logLine(QStringLiteral("Invoking the bootloader on Target Node..."));
    if (!askAt(target, QStringLiteral("%P"), QByteArrayLiteral("TA"), true, 2000).arrived)
        return timedOut();
    emit logLine(done);
    for (int seconds = 3; seconds > 0; --seconds) {
        emit logLine(QStringLiteral("Rebooting target node, wait %1 seconds...").arg(seconds));
        // Fifty slices of 20 ms make one second per line, three in all. Sleeping in slices lets a
        // requested stop cut the wait short.
        for (int slice = 0; slice < 50 && !controller->stopIsRequested(); ++slice)
            msleep(20);
    }
    // Written with two dots; the constructor's handler knows this form too, so the step counts as
    // finished.
    emit logLine(QStringLiteral("..done"));
    return true;
}

// The flag is cleared in the send callback of each attempt, so an earlier acknowledgement cannot
// pass for this one. The resend carries the same payload and number, and a block that is never
// acknowledged takes up to 8 seconds.
bool RemoteNodeFirmwareUpdater::sendBlock(const QByteArray& payload)
{
    auto send = [&]() {
        controller->blockAcknowledged = false;
        sendToBootloader(payload);
    };
    auto acknowledged = [this]() { return controller->blockAcknowledged; };
    if (sendAndWait(send, acknowledged, 4000))
        return true;
    // One resend; an ACK of another block number meanwhile ends no wait.
    emit logLine(QStringLiteral("Timeout expired. Trying again"), false);
    if (sendAndWait(send, acknowledged, 4000))
        return true;
    emit logLine(QStringLiteral("Timeout expired. Aborting"));
    return false;
}

bool RemoteNodeFirmwareUpdater::sendFile()
{
    emit logLine(QStringLiteral("Sending the target an XModem Query..."));
    // Nothing of the image goes out until the bootloader has replied to the query. Without a reply
    // the EOT is sent, since the target has already been told to leave its firmware.
    const bool ready = sendAndWait(
        [this]() {
            controller->queryReplied = false;
            sendToBootloader(QByteArray::fromHex("0151"));
        },
        [this]() { return controller->queryReplied; }, 2000);
    if (!ready) {
        emit logLine(timeout);
        sendEot();
        return false;
    }
    emit logLine(done);
    emit logLine(QStringLiteral("File %1 correctly opened").arg(controller->firmwareFileName));
    emit logLine(QStringLiteral("Updating Firmware..."));
    // Read when the update started: the file may have changed since.
    const QByteArray image = controller->firmwareImage;
    // Rounded up: 130 bytes give (130 + 63) / 64 = 3 blocks, the third holding the 2 bytes from
    // offset 128.
    const int total = (image.size() + blockSize - 1) / blockSize;
    blockWaitsUs.clear();
    QElapsedTimer clock;
    clock.start();
    // Eight bits wide, so it wraps while count goes on: block 255 has number 255, block 256 has 0
    // and block 257 has 1.
    quint8 number = 1;
    for (int count = 1; count <= total; ++count, ++number) {
        {
            QMutexLocker locker(&controller->updateMutex);
            // Stored before the block is sent, so that its acknowledgement is compared with the
            // right number.
            controller->expectedBlock = number;
        }
        emit logLine(QStringLiteral("Sending block file no. %1 over %2").arg(count).arg(total),
                     false);
        const qint64 sentAt = clock.nsecsElapsed();
        if (!sendBlock(blockPayload(number, image.mid((count - 1) * blockSize, blockSize)))) {
            sendEot();
            return false;
        }
        // In microseconds, and including the first attempt's time-out when the block had to be
        // sent twice.
        blockWaitsUs.append((clock.nsecsElapsed() - sentAt) / 1000);
        emit logLine(QStringLiteral("...ack received"), false);
        // The bar counts what the target took.
        emit firmwareProgress(count);
    }
    emit logLine(QStringLiteral("Update Completed. Sending the target the EOT packet"));
    sendToBootloader(QByteArray::fromHex("0104"));
    return true;
}

// DL is tried even when DH could not be restored. Each value is applied at once, and
// updaterChanged stays true unless both were taken.
bool RemoteNodeFirmwareUpdater::restoreUpdater()
{
    bool restored = true;
    const struct {
        QString line, command;
        QByteArray value;
    } steps[] = {
        {QStringLiteral("Restoring DH on updater node..."), QStringLiteral("DH"), originalDH},
        {QStringLiteral("Restoring DL on updater node..."), QStringLiteral("DL"), originalDL},
    };
    for (const auto& step : steps) {
        emit logLine(step.line);
        if (askAt(updater, step.command, step.value, true, 2000).good()) {
            emit logLine(done);
        } else {
            emit logLine(
                QStringLiteral("Unable to restore %1 on the updater node.").arg(step.command));
            restored = false;
        }
    }
    updaterChanged = !restored;
    return restored;
}

// The order keeps the risk late: the updater is changed only after the target and the updater have
// qualified and the power was accepted, and the target is rebooted only once the updater points at
// it. Each failure ends the chain, and run() does the restoring.
bool RemoteNodeFirmwareUpdater::runSteps()
{
    if (!target) {
        emit logLine(QStringLiteral("Invalid node."));
        return false;
    }
    if (!chooseUpdater())
        return false;
    emit logLine(QStringLiteral("Qualifying the target..."));
    if (!qualifyNode(target))
        return timedOut();
    emit logLine(done);
    if (!checkBootloaderPower())
        return false;
    if (updater == controller->sourceNode) {
        emit logLine(
            QStringLiteral("Updater Node corresponds to Source Node. No need to qualify it."));
    } else {
        emit logLine(QStringLiteral("Qualifying the updater..."));
        if (!qualifyNode(updater))
            return timedOut();
        emit logLine(done);
    }
    return pointUpdaterAtTarget() && rebootTarget() && sendFile();
}

// After a failed end the target has left the node list (its firmware may
// have changed, or its bootloader may still run): a discovery lists it again.
// Where the lines that explain the end speak of the updater, it is named.
QString RemoteNodeFirmwareUpdater::whatNext(const QStringList& why)
{
    QString next = QStringLiteral("The target node has left the node list: run Network > "
                                  "\"Network Discovery\", then update it again.");
    // "Unable to set DH on the updater node." contains the word, so the updater's name is added;
    // "Unable to read #P on the target node." does not. Without a chosen updater there is no name
    // to give.
    if (updater && !why.filter(QStringLiteral("updater"), Qt::CaseInsensitive).isEmpty()) {
        QMutexLocker locker(&controller->updateMutex);
        next += QStringLiteral(" The updater node is %1.").arg(controller->updaterName);
    }
    return next;
}

void RemoteNodeFirmwareUpdater::run()
{
    {
        // The handlers use these fields from other threads, so they are cleared under the mutex.
        // This also removes answers and verdicts of an earlier run.
        QMutexLocker locker(&controller->updateMutex);
        controller->savedAR.clear();
        controller->savedDH.clear();
        controller->savedDL.clear();
        controller->loopbackCount = 0;
        controller->bootloaderPowerGood = false;
        // No is the starting value, so a question left unanswered counts as a refusal.
        controller->lowPowerAnswer = 0x00010000; // QMessageBox::No
        controller->waitingForNextHop = false;
        controller->answers.clear();
        controller->askedNodes.clear();
        controller->updaterNode = nullptr;
        target = controller->targetNode;
        updater = nullptr;
    }
    shownLines.clear();
    stepStart = 0;
    arChanged = updaterChanged = false;
    originalAR.clear();
    originalDH.clear();
    originalDL.clear();
    const int size = controller->firmwareImage.size();
    // At least one block: a small file is one block, never a busy bar.
    emit maxFile(qMax(1, (size + blockSize - 1) / blockSize));
    emit firmwareProgress(0);
    emit logLine(QStringLiteral("Remote FW Update Started"));

    bool succeeded = runSteps();
    // The step that failed and its lines; then any restore that failed.
    QStringList why = succeeded ? QStringList() : shownLines.mid(stepStart);
    // Nothing is left changed: AR on the local module, DH and DL on the updater.
    if (arChanged) {
        // Marks where the lines of this restore begin, so that only they are added to the reasons.
        const int from = shownLines.size();
        if (!restoreAR())
            why << shownLines.mid(from);
        // After a successful run AR is already back, because findRouteToRouter() does not go on
        // without it. Reaching this point therefore means that a step failed.
        succeeded = false;
    }
    // Also the normal way after a complete transfer, as the updater still points at the target. If
    // it cannot be set back, the update is reported as not completed.
    if (updaterChanged) {
        const int from = shownLines.size();
        const bool restored = restoreUpdater();
        if (!restored)
            why << shownLines.mid(from);
        succeeded = restored && succeeded;
    }
    if (succeeded) {
        emit logLine(QStringLiteral("Finished!"));
    } else if (target) {
        // A null target has its "Invalid node." line and gets no further explanation.
        const QString end = QStringLiteral("Firmware update not completed.");
        emit logLine(end);
        const QString next = whatNext(why);
        emit logLine(next, false);
        // The reasons come first, then the result, then what the user can do, one line each.
        emit failureExplained((why << end << next).join(QLatin1Char('\n')));
    }

    // Emitted after success and failure alike, so whoever was suspended for the update is told
    // that it has ended.
    emit controller->remoteNodeFirmwareUpdated(target);
    // Qt::UniqueConnection adds nothing when the two are already connected, so the slot does not
    // run twice for one signal.
    if (controller->networkManager)
        QObject::connect(controller->portManager, &PortManager::remoteNodeAlive,
                         controller->networkManager,
                         &NetworkManager::managePortManagerRemoteNodeAlive, Qt::UniqueConnection);
}
