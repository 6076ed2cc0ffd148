#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>

class PortManager;
class NetworkManager;
class ApplicationManager;
class MnemonicStringManager;
class ZelVirtualMainWidget;
class MainPageWidget;
class NodeSettingsWidget;
class CurrentConnectionStatusWidget;
class ZelAboutWindow;
class ZelCheckForUpdates;
class GenericXBeeNode;
class FWUpdater;
class QAction;
class RSSITestWidget;
class QTabWidget;
class QCloseEvent;
class QWidget;

// The program's window: owns the link, the node list, the interpreter of
// spontaneous frames and the mnemonic store, shows the port page and the
// tabs, the menus and the status bar, switches the local node and returns
// to its initial state on a reset or a port error.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Tab indexes, in the order the tab widget shows them.
    enum Tab {
        PortSetupTab,
        NodeSettingsTab,
        TerminalTab,
        RSSITestTab,
        AnalogIOTab,
        CommandSequenceTab,
        DataLoggerTab
    };

    QTabWidget* tabs() const { return tabWidget; }
    // The page of a tab (the tab widget holds it in a scroll area).
    QWidget* tabPage(int index) const;
    MainPageWidget* portPage() const { return mainPageWidget; }
    NodeSettingsWidget* nodeSettings() const { return nodeSettingsWidget; }
    PortManager* linkManager() const { return portManager; }
    NetworkManager* nodeList() const { return networkManager; }
    ApplicationManager* frameInterpreter() const { return applicationManager; }
    CurrentConnectionStatusWidget* statusWidget() const { return connectionStatusWidget; }
    QAction* discoveryAction() const { return networkDiscoveryAction; }
    QAction* resetAction() const { return networkResetAction; }
    QAction* screenAction() const { return fullScreenAction; }
    ZelAboutWindow* about() const { return aboutWindow; }
    ZelAboutWindow* legal() const { return legalWindow; }
    ZelCheckForUpdates* updates() const { return updateChecker; }
    FWUpdater* recoveryUpdater() const { return firmwareUpdater; }
    QAction* recoveryAction() const { return firmwareRecoveryAction; }

private slots:
    void setMasterNode(QString portPath, QString speed, QString flowControl, QString dataBits,
                       QString parity, QString stopBits, QByteArray address64, QByteArray NI,
                       QByteArray VR, QByteArray HV, bool isAT);
    void reset();
    void suspendAbortOnRemoteFWUpdate(GenericXBeeNode* node);
    void resumeAfterRemoteFWUpdate(GenericXBeeNode* node);
    void enableRSSItab(int numberOfRemoteNodes);
    void portScanStatus(bool finished);
    void toggleFullScreenAction();
    void handlePortError();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUserInterface();
    void createMenus();
    void connectFirmwareUpdateSignals();
    bool saveWindowSettings();
    bool restoreWindowSettings();
    void wireFirmwareRecovery();
    // Closing while a firmware update runs: asks, and stops the update (waiting
    // for its thread) when the user insists. False: the window stays.
    bool stopFirmwareUpdateBeforeClosing();

    PortManager* portManager;
    NetworkManager* networkManager;
    ApplicationManager* applicationManager;
    MainPageWidget* mainPageWidget;
    ZelVirtualMainWidget* rssiTestWidget;
    RSSITestWidget* linkTestTab() const;
    NodeSettingsWidget* nodeSettingsWidget;
    ZelVirtualMainWidget* terminalWidget;
    QAction* mnemonicSettingsAction = nullptr;
    QAction* networkDiscoveryAction = nullptr;
    QAction* networkResetAction = nullptr;
    QAction* fullScreenAction = nullptr;
    QTabWidget* tabWidget = nullptr;
    CurrentConnectionStatusWidget* connectionStatusWidget;
    ZelAboutWindow* aboutWindow;
    ZelAboutWindow* legalWindow;
    MnemonicStringManager* mnemonicStringManager;
    bool wasMaximized = false;
    bool portErrorDialogArmed = false;
    ZelCheckForUpdates* updateChecker;
    FWUpdater* firmwareUpdater = nullptr;
    QAction* firmwareRecoveryAction = nullptr;
};
