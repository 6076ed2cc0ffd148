#pragma once

#include "core/log/MessageLogger.h"
#include "shell/ZelVirtualMainWidget.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class PortManager;
class NetworkManager;
class MnemonicStringManager;
class ApplicationManager;
class RequestsHash;
class NodeTreeWidget;
class ParameterComboBox;
class FWUpdater;
class AtCommandDescription;
class CommandTreeWidgetItem;
class QVBoxLayout;
class QGridLayout;
class QPushButton;
class QProgressBar;
class QTextEdit;
class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;

// The node settings tab: the user picks a node (the local one and, in API
// mode, every discovered one) and reads, writes, restores and permanently
// stores the AT parameters of its firmware's catalogue, shown as a tree of
// categories and commands with their "Current", "New" and "Default" values.
// "FW Upload" hands the node to the tab's own firmware update controller,
// whose four signals the tab relays.
//
// Every request remembers the node it was sent to: an answer is shown only
// while that node is the selected one.
class NodeSettingsWidget : public ZelVirtualMainWidget
{
    Q_OBJECT
public:
    NodeSettingsWidget(PortManager* portManager, NetworkManager* networkManager,
                       MnemonicStringManager* mnemonicStringManager,
                       ApplicationManager* applicationManager, QWidget* parent);
    ~NodeSettingsWidget() override;

    // For the main window's tests and the screenshots.
    GenericXBeeNode* selectedNode() const { return currentNode; }
    NodeTreeWidget* nodeList() const { return modulesList; }
    QTreeWidget* tree() const { return commandTree; }
    CommandTreeWidgetItem* itemOf(const QString& mnemonic) const
    {
        return commandItems.value(mnemonic);
    }
    ParameterComboBox* valueBox() const { return parameterComboBox; }
    QProgressBar* progress() const { return progressBar; }
    QTextEdit* description() const { return descriptionView; }
    QCheckBox* enqueue() const { return enqueueCheckBox; }
    FWUpdater* firmwareUpdater() const { return fwUpdater; }

signals:
    void aboutToUpdateLocalNodeFirmware();
    void localNodeFirmwareUpdated();
    void aboutToUpdateRemoteNodeFirmware(GenericXBeeNode* node);
    void remoteNodeFirmwareUpdated(GenericXBeeNode* node);

public slots:
    void nodeSelected(GenericXBeeNode* node);
    void resetCommandTree();
    void handleResetNetwork();
    void reset() override;
    void suspendAbortOnRemoteFWUpdate(GenericXBeeNode* node) override;
    void resumeAfterRemoteFWUpdate(GenericXBeeNode* node) override;

private slots:
    void getPressed();
    void getAllPressed();
    void setPressed();
    void setAllPressed();
    void restorePressed();
    void restoreAllPressed();
    void writePermanentlyPressed();
    void setInterface(QTreeWidgetItem* currentItem, QTreeWidgetItem* previousItem);
    void setCurrentItemNewParameter(QString parameterString);
    void clearPressed();
    void fwUpdatePressed();
    void readInterpreter(quint8 frame_type, uint key);
    void setInterpreter(quint8 frame_type, uint key);
    // The writer wrote a frame (or failed to): a request of ours starts its
    // time-out now.
    void requestWritten(quint8 frame_type, uint key);
    // The request tables dropped keys whose answers did not come in time.
    void readsExpired(const QList<uint>& keys);
    void writesExpired(const QList<uint>& keys);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void setupUserInterface() override;

private:
    // Who a request was sent to and what it asked.
    struct RequestOrigin {
        quint64 nodeKey = 0;
        bool local = false;
        QString mnemonic;
    };

    // One message-log line with the tab's sender.
    static void logLine(const QString& text,
                        MessageLogger::LogType level = MessageLogger::DiagnosticMessage);

    void setupCommandTree();
    void addButton(QPushButton*& button, const QString& text, const QString& toolTip, int row,
                   int column, int columnSpan);
    void buildCommandTree();
    bool fwUploadAllowed();
    void setCommandControlsEnabled(bool enabled);
    void setNodeButtonsEnabled(bool enabled);
    // The tab's firmware update controller: built and started in one place.
    void buildFirmwareUpdater(ApplicationManager* applicationManager);
    void startFirmwareUpdate();

    bool commonStart();
    // "Restore All" resets a whole node (on the local module its serial
    // settings too): the user confirms it first.
    bool confirmRestoreAll();
    CommandTreeWidgetItem* currentCommandItem() const;
    QList<CommandTreeWidgetItem*> shownCommandItems() const;
    void setProgressMaximum(int maximum);
    void countAnswer(int count = 1);

    void askParameter(AtCommandDescription* description);
    void sendSetRequest(AtCommandDescription* description, const QString& value);
    void restoreParameterDefault(AtCommandDescription* description);
    // Reads and writes apply the module's queue unless "Enqueue" is checked.
    bool applyNow() const;
    // The text in the value box and whether the current command accepts it;
    // a text it does not accept is shown as such and never written.
    bool entryAccepted(const QString& text) const;
    void showEntryAccepted(bool accepted, const QString& text);
    bool refuseTypedValue();
    // A log line that the status bar shows too, after what the same
    // operation said before.
    void tellUser(const QString& text);
    // Takes the tab's line out of the status bar.
    void clearStatus();
    // A typed text as a line quotes it: a long one by its start.
    static QString shortened(const QString& typed);
    // Sends a catalogue's command, or the bare command when the node has no
    // catalogue (or the catalogue lacks it).
    void sendCommandOfNode(const QString& mnemonic);
    uint queueRequest(RequestsHash* table, const QString& mnemonic, const QByteArray& parameter,
                      bool applyNow);
    // Takes the answer filed under key; false when it is not there or comes
    // from another node than the one asked. Sets command, status and value.
    bool takeAnswer(quint8 frameType, uint key, const RequestOrigin& origin, QString* command,
                    quint8* status, QByteArray* valueText);
    bool isSelected(const RequestOrigin& origin) const;
    // A read answer of the node asked: its identifier goes to the node list,
    // its serial settings are checked after "Restore All".
    void noteReadValue(const RequestOrigin& origin, const QString& command, quint8 status,
                       const QString& value);
    void checkSerialSetting(const QString& command, quint8 status, const QString& value);
    void reportSerialSettings();
    void noteMissing(const QList<uint>& keys, QHash<uint, RequestOrigin>& origins);
    // Blanks "Current" of the request's row when its node is the selected one.
    void forgetValue(const RequestOrigin& origin);
    void answerSettled(uint key);
    // Ends the current operation without its outstanding answers.
    void stopAwaiting();
    // The operation's log lines: commands not answered, reads refused.
    void logOutcome();

    GenericXBeeNode* currentNode = nullptr;
    PortManager* portManager;
    NetworkManager* networkManager;
    RequestsHash* getRequests = nullptr;
    RequestsHash* setRequests = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QVBoxLayout* moduleSelectionLayout = nullptr;
    NodeTreeWidget* modulesList = nullptr;
    QGridLayout* parametersLayout = nullptr;
    QPushButton* getButton = nullptr;
    QPushButton* getAllButton = nullptr;
    QPushButton* setButton = nullptr;
    QPushButton* setAllButton = nullptr;
    QPushButton* restoreButton = nullptr;
    QPushButton* restoreAllButton = nullptr;
    QPushButton* writePermanentlyButton = nullptr;
    ParameterComboBox* parameterComboBox = nullptr;
    QPushButton* clearButton = nullptr;
    QProgressBar* progressBar = nullptr;
    int progressCount = 0;
    QTextEdit* descriptionView = nullptr;
    QCheckBox* enqueueCheckBox = nullptr;
    QPushButton* fwUploadButton = nullptr;
    QTreeWidget* commandTree = nullptr;
    QList<QTreeWidgetItem*> categoryItems;
    QHash<QString, CommandTreeWidgetItem*> commandItems;
    MnemonicStringManager* mnemonicStringManager;
    FWUpdater* fwUpdater = nullptr;

    // Origins of the keys in getRequests and setRequests.
    QHash<uint, RequestOrigin> readOrigins;
    QHash<uint, RequestOrigin> writeOrigins;
    // Keys of the current operation still unanswered, and the commands whose
    // answers expired: named in one log line once the operation has settled.
    QList<uint> awaited;
    QStringList missing;
    // Commands of the current operation whose reads the node refused, by status.
    QMap<quint8, QStringList> failedReads;
    // After "Restore All" on the local module: the serial settings still to
    // be read back ("AP", "BD") and what the read-backs disagree with.
    QStringList serialChecks;
    QStringList serialMismatches;
    // What the status bar shows of this tab's; empty: nothing.
    QString statusText;
};
