#pragma once

#include "LinkTestCounters.h"
#include "shell/ZelVirtualMainWidget.h"

#include <memory>

class ApplicationManager;
class GenericAtCommandPacket;
class GenericXBeeNode;
class LoggerManager;
class MnemonicStringManager;
class NetworkManager;
class NodeTreeWidget;
class PortManager;
class QAction;
class QButtonGroup;
class RequestsHash;
class RSSIGraphWidget;
class RSSITestWidgetSenderThread;
class ZelLinkReliabilityWidget;
class ZelPlot;
class ZelPlotCurve;
class ZelRSSIWidget;

// The link test tab: the user picks a remote node and presses play; a worker
// thread then sends a numbered payload that the node echoes and asks the
// local (and, in API mode, the remote) module for "DB" once per interval.
// The answers become RSSI values in dBm on two gauges and a plot, and in the
// data log when enabled; sent and echoed packets are counted on the link
// reliability gauge.
class RSSITestWidget : public ZelVirtualMainWidget
{
    Q_OBJECT
public:
    RSSITestWidget(PortManager* portManager, NetworkManager* networkManager,
                   ApplicationManager* applicationManager, MnemonicStringManager* mnemonics,
                   QWidget* parent);
    ~RSSITestWidget() override;

    QAction* loggerSettingsAction;

    // For the main window and tests: the parts the tab drives.
    RSSITestWidgetSenderThread* senderThread() const { return sender; }
    LoggerManager* loggerManager() const { return logger.get(); }
    RSSIGraphWidget* graph() const { return graphWidget; }
    ZelRSSIWidget* localGauge() const { return localRSSIWidget; }
    ZelRSSIWidget* remoteGauge() const { return remoteRSSIWidget; }
    ZelLinkReliabilityWidget* reliabilityGauge() const { return linkReliabilityWidget; }
    NodeTreeWidget* nodeTree() const { return nodeTreeWidget; }
    GenericXBeeNode* selectedNode() const { return currentNode; }
    const LinkTestCounters& counters() const { return linkCounters; }
    bool isSuspendedByFirmwareUpdate() const { return suspendedByFirmwareUpdate; }
    RequestsHash* pendingRequests() const { return requests.get(); }

signals:
    void remoteRSSIChanged(int value_rssi);
    void localRSSIChanged(int value_rssi);
    void RSSIChanged(GenericXBeeNode* node, int value_rssi);
    void sentPacketsNumberChanged(int numberOfPackets);
    void receivedPacketsNumberChanged(int numberOfPackets);

public slots:
    void nodeSelected(GenericXBeeNode* node);
    void stopThreads();
    void resetDisplays();
    void reset() override;
    void openFileLoggerSettingsDialogActionSelected();
    void suspendAbortOnRemoteFWUpdate(GenericXBeeNode* node) override;
    void resumeAfterRemoteFWUpdate(GenericXBeeNode* node) override;

private slots:
    void playPressed();
    void stopPressed();
    void setSpeed(int speed_ms);
    void logRSSI(GenericXBeeNode* node, int currentRSSI);
    void updateLocalRSSI(int rssi);
    void updateRemoteRSSI(int rssi);
    void setInterval(int radioButtonID);
    void setupForAtMode(bool atMode);
    void manageND(bool ND);
    void resetCounters();
    void interpretRSSI(quint8 frame_type, uint key);
    void updateReceivedPacketCounter(uint packetNumber);
    void updateTransmittedPacketCounter(quint8 frame_type, uint key);
    void showSentCount();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void setupUserInterface() override;

private:
    void connectSignals();
    void showRSSI(quint8 frameType, uint key);
    bool rssiOfAnswer(const GenericAtCommandPacket& answer, int* rssi) const;
    void setCustomInterval();
    void log(const QString& text) const;

    GenericXBeeNode* currentNode = nullptr;
    PortManager* portManager;
    NetworkManager* networkManager;
    ApplicationManager* applicationManager;
    std::unique_ptr<LoggerManager> logger;
    NodeTreeWidget* nodeTreeWidget = nullptr;
    ZelRSSIWidget* localRSSIWidget = nullptr;
    ZelRSSIWidget* remoteRSSIWidget = nullptr;
    ZelLinkReliabilityWidget* linkReliabilityWidget = nullptr;
    RSSIGraphWidget* graphWidget = nullptr;
    ZelPlot* plot = nullptr;
    ZelPlotCurve* localCurve = nullptr;
    ZelPlotCurve* remoteCurve = nullptr;
    QButtonGroup* periodGroup = nullptr;
    MnemonicStringManager* mnemonics;
    RSSITestWidgetSenderThread* sender;
    std::unique_ptr<RequestsHash> requests;
    LinkTestCounters linkCounters;
    bool suspendedByFirmwareUpdate = false;
    // The interval chosen in API mode, put back when the AT command mode
    // (and its 3000 ms minimum) is left again.
    int apiModeSpeed = -1;
    bool inAtMode = false;
};
