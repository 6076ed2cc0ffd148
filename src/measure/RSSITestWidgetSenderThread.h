#pragma once

#include "link/PortManager.h"

#include <QByteArray>
#include <QThread>
#include <atomic>

class GenericXBeeNode;
class LinkTestCounters;
class RequestsHash;

// The link test's worker: once per interval it queues a numbered payload
// that the remote module echoes, and asks "DB" of the local module and, in
// API mode, of the remote one. It only queues frames; answers and echoes are
// handled in the GUI thread.
class RSSITestWidgetSenderThread : public QThread
{
    Q_OBJECT
public:
    RSSITestWidgetSenderThread(PortManager* portManager, RequestsHash* requests,
                               LinkTestCounters* counters, QObject* parent = nullptr);
    ~RSSITestWidgetSenderThread() override;

    // The link-test payload of packet `number`: "<text>;<number>;".
    static QByteArray payloadFor(quint32 number);

    GenericXBeeNode* node() const { return currentNode.load(); }
    int speed() const { return speed_ms.load(); }

signals:
    // A test packet was queued; `shownSent` is the sent count to show.
    void packetQueued(int shownSent);

public slots:
    void setICanRun(bool run);
    void setSpeed(int speed_ms);
    void setCurrentNode(GenericXBeeNode* node);
    void stop();

protected:
    void run() override;

private:
    void sendCycle(GenericXBeeNode* node);
    // Enters the prepared frame's key in `requests`, then queues the frame:
    // an answer can never arrive for a key the test does not know yet.
    void registerAndQueue(uint key, XBeePacket* frame);

    PortManager* portManager;
    RequestsHash* requests;
    LinkTestCounters* counters;
    std::atomic<GenericXBeeNode*> currentNode{nullptr};
    std::atomic<bool> iCanRun{false};
    // The wait between cycles; stop() wakes it under its own mutex.
    LinkEvent pause;
    std::atomic<int> speed_ms{1000};
    const QByteArray clusterId{"\x00\x12", 2};
    const QByteArray profileId{"\xC1\x05", 2};
    QByteArray payload;
    const quint8 sourceEndpoint = 0xE8;
    const quint8 destinationEndpoint = 0xE8;
};
