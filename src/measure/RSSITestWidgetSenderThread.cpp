/*
 * Runs the link test's sending loop: run() repeats sendCycle() and pauses for the interval, while
 * other threads change the node, the interval and the run flag through atomics. A cycle takes the
 * next number from the shared counters, builds the payload from it and enters each key in the
 * request table before its frame goes out. setICanRun(true) has to come before the thread starts,
 * since the flag begins as false and run() would return at once.
 */
#include "RSSITestWidgetSenderThread.h"

#include "LinkTestCounters.h"
#include "core/config/Globals.h"
#include "link/RequestsHash.h"
#include "link/XBeePacket.h"
#include "network/GenericXBeeNode.h"

RSSITestWidgetSenderThread::RSSITestWidgetSenderThread(PortManager* portManager,
                                                       RequestsHash* requests,
                                                       LinkTestCounters* counters, QObject* parent)
    : QThread(parent), portManager(portManager), requests(requests), counters(counters)
{
}

RSSITestWidgetSenderThread::~RSSITestWidgetSenderThread()
{
    // A QThread must not be destroyed while it still runs, so the loop is ended here first.
    stop();
}

QByteArray RSSITestWidgetSenderThread::payloadFor(quint32 number)
{
    // The configured text ends at its first NUL byte.
    const QByteArray text = rssiTestPayload.left(
        rssiTestPayload.indexOf('\0') < 0 ? rssiTestPayload.size() : rssiTestPayload.indexOf('\0'));
    // arg() fills the lowest marker first, so the number goes in before the text and a "%1" inside
    // the text stays untouched. Text "PING" and number 7 give "PING;7;".
    return QStringLiteral("%2;%1;").arg(number).arg(QString::fromLatin1(text)).toLatin1();
}

void RSSITestWidgetSenderThread::setICanRun(bool run)
{
    iCanRun = run;
}

void RSSITestWidgetSenderThread::setSpeed(int ms)
{
    speed_ms = ms;
}

// In the AT command mode the local module is pointed at the node and at the
// loopback cluster; the answers are not claimed.
void RSSITestWidgetSenderThread::setCurrentNode(GenericXBeeNode* node)
{
    // The exchange stores the node even when nothing is sent below. Choosing the same node again
    // does not repeat the commands.
    if (currentNode.exchange(node) == node || !node || !portManager->atMode)
        return;
    portManager->sendAtCommand(QStringLiteral("DH"),
                               QByteArray(reinterpret_cast<const char*>(node->address64), 4), true);
    portManager->sendAtCommand(QStringLiteral("DL"),
                               QByteArray(reinterpret_cast<const char*>(node->address64 + 4), 4),
                               true);
    portManager->sendAtCommand(QStringLiteral("CI"), clusterId, true);
    portManager->sendAtCommand(QStringLiteral("SE"), QByteArray(1, char(sourceEndpoint)), true);
    portManager->sendAtCommand(QStringLiteral("DE"), QByteArray(1, char(destinationEndpoint)),
                               true);
}

void RSSITestWidgetSenderThread::stop()
{
    // The flag is cleared before the wake-up, or the loop could wake, find it still set and send
    // once more. The loop's own thread skips wait(), as it cannot wait for its own end.
    iCanRun = false;
    pause.wake();
    if (isRunning() && QThread::currentThread() != this)
        wait();
}

void RSSITestWidgetSenderThread::registerAndQueue(uint key, XBeePacket* frame)
{
    if (!frame)
        return;
    requests->addRequest(key);
    portManager->enqueuePacket(frame);
}

void RSSITestWidgetSenderThread::sendCycle(GenericXBeeNode* node)
{
    // Read once, so that a cycle keeps to one mode even if the port changes it meanwhile.
    const bool atMode = portManager->atMode;
    if (!atMode && !node)
        return;
    int shownSent = 0;
    payload = payloadFor(counters->queuePacket(&shownSent));
    emit packetQueued(shownSent);
    XBeePacket* frame = nullptr;
    if (atMode) {
        // Transparent data has no answer; its key 0 stands for "a test
        // packet went out" and must be known before the send announces it.
        requests->addRequest(0);
        portManager->sendTransparentData(payload);
        const uint key = portManager->prepareAtCommand(QStringLiteral("DB"), {}, true, &frame);
        registerAndQueue(key, frame);
        return;
    }
    uint key = portManager->prepareExplicitAddressingFrame(
        node, sourceEndpoint, destinationEndpoint, clusterId, profileId, payload, 0, 0, &frame);
    registerAndQueue(key, frame);
    key = portManager->prepareAtCommandToNode(node, QStringLiteral("DB"), {}, true, &frame);
    registerAndQueue(key, frame);
    key = portManager->prepareAtCommand(QStringLiteral("DB"), {}, true, &frame);
    registerAndQueue(key, frame);
}

void RSSITestWidgetSenderThread::run()
{
    while (iCanRun) {
        const quint64 marked = pause.mark();
        sendCycle(currentNode.load());
        if (!iCanRun)
            break;
        // The interval is read anew for each pause, so a changed speed counts from the next one.
        pause.waitFrom(marked, speed_ms);
    }
}
