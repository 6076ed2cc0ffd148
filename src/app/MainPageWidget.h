#pragma once

#include <QByteArray>
#include <QListWidgetItem>
#include <QString>
#include <QWidget>

class PortManager;
class NetworkManager;
class PortParameterWidget;
class QListWidget;
class QTextEdit;
class QLabel;
class QPushButton;
class QProgressDialog;
class QVBoxLayout;

// One probed module in the port page's list, with the port settings under
// which it answered; it gives the values of deviceFound back unchanged.
class DeviceWidgetItem : public QListWidgetItem
{
public:
    DeviceWidgetItem(QString portPath, QString speed, QString flowControl, QString dataBits,
                     QString parity, QString stopBits, QByteArray address64, QByteArray NI,
                     QByteArray VR, QByteArray HV, bool isAT);

    // "<function set> - Port: <path> - 64 bit address: <address>"
    static QString displayText(const QString& portPath, const QByteArray& address64,
                               const QByteArray& VR);

    QString portPath;
    QString speed;
    QString flowControl;
    QString dataBits;
    QString parity;
    QString stopBits;
    QByteArray address64;
    QByteArray NI;
    QByteArray VR;
    QByteArray HV;
    bool isAT;
};

// The port page: the user picks a port and its parameters, opens it, waits
// for the attached module to be probed and listed, and clicks it to make it
// the local node (masterNodeChanged).
class MainPageWidget : public QWidget
{
    Q_OBJECT
public:
    MainPageWidget(PortManager* portManager, NetworkManager* networkManager, QWidget* parent);

    PortParameterWidget* parameters() const { return portParameterWidget; }
    QListWidget* devices() const { return deviceList; }
    QTextEdit* deviceInfo() const { return deviceInfoBox; }
    QPushButton* autoScanButton() const { return scanButton; }
    QPushButton* openPortButton() const { return openButton; }
    QPushButton* closePortButton() const { return closeButton; }
    QProgressDialog* scanProgressDialog() const { return scanProgress; }
    bool asksOnDeviceChange() const { return askOnDeviceChange; }
    bool asksOnScan() const { return askOnScan; }
    bool asksOnPortOpenClose() const { return askOnPortOpenClose; }

signals:
    void masterNodeChanged(QString portPath, QString speed, QString flowControl, QString dataBits,
                           QString parity, QString stopBits, QByteArray address64, QByteArray NI,
                           QByteArray VR, QByteArray HV, bool isAT);
    void devicesListReset();

public slots:
    void setAutoScanEnabled(bool enabled);
    void closePortAndStopThreads();
    void reset();

private slots:
    void addDeviceToList(QString portPath, QString speed, QString flowControl, QString dataBits,
                         QString parity, QString stopBits, QByteArray address64, QByteArray NI,
                         QByteArray VR, QByteArray HV, bool isAT);
    void currentDeviceChanged(QListWidgetItem* currentItem);
    void scanPressed();
    void openPortButtonPressed();
    void closePortButtonPressed();
    void updateCurrentDeviceInfo();
    void enableButtonsOnPortList(int numberOfAvailablePorts);
    void probeEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The values of a listed device, copied out of its item.
    struct DeviceChoice {
        QString portPath, speed, flowControl, dataBits, parity, stopBits;
        QByteArray address64, NI, VR, HV;
        bool isAT = false;
    };

    void setupUserInterface();
    bool ask(bool& askFlag, const QString& text);
    void notice(const QString& text);
    void clearDevices();
    // Ends a running local-device probe, then the reader and writer threads.
    void stopLinkThreads();
    void fitDeviceInfoBox();
    static constexpr int deviceInfoMinimumHeight = 80;

    PortManager* portManager;
    QVBoxLayout* pageLayout = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QListWidget* deviceList = nullptr;
    QLabel* detectedDevicesTitle = nullptr;
    QLabel* currentDeviceTitle = nullptr;
    QTextEdit* deviceInfoBox = nullptr;
    QLabel* portSettingsTitle = nullptr;
    QPushButton* scanButton = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* closeButton = nullptr;
    // The first show fills the port list; afterwards only "Scan" does.
    bool refreshPortsOnShow = true;
    PortParameterWidget* portParameterWidget = nullptr;
    QProgressDialog* scanProgress = nullptr;
    bool askOnDeviceChange = true;
    bool askOnScan = true;
    bool askOnPortOpenClose = true;

    // Counts the emptyings of the device list, so that a choice made while a
    // question was open is dropped when the list was emptied meanwhile.
    quint64 listGeneration = 0;
    // The device whose details the info box shows.
    DeviceChoice chosenDevice;
    bool deviceChosen = false;
    // False from the emptying of the list on Open Port or Close Port until the
    // next probe starts: a module announced by an earlier opening is not listed.
    bool acceptingDevices = true;
    // What the info box says if the probe of the last Open Port ends with no
    // module listed (empty: no such probe awaited), and what it says instead
    // when the probe met a serial bootloader there.
    QString noModuleText;
    QString bootloaderText;
};
