#pragma once

#include <QComboBox>
#include <QString>
#include <QWidget>

class PortManager;
class QCheckBox;
class QLabel;
class QPushButton;

// A combo box of plain, non-editable texts that can select an item by its text.
class SerialParameterComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit SerialParameterComboBox(QWidget* parent);

public slots:
    // Makes the first item whose text equals `text` exactly the current one;
    // with no such item the selection stays as it was.
    void setCurrentText(QString text);
};

// The choices of a serial port: the port itself, speed, flow control, data
// bits, parity, stop bits, and the link options "Force API" and "Escape".
// The panel only offers the choices and announces changes; whoever embeds it
// reads the current texts and drives the port manager.
class PortParameterWidget : public QWidget
{
    Q_OBJECT
public:
    PortParameterWidget(PortManager* portManager, QWidget* parent);

    QString currentPort() const;
    QString currentBaudRate() const;
    QString currentFlowControl() const;
    QString currentDataBits() const;
    QString currentParity() const;
    QString currentStopBits() const;
    bool apiModeOnly() const;
    bool apiEscaped() const;

    SerialParameterComboBox* portCombo() const { return portBox; }
    SerialParameterComboBox* baudRateCombo() const { return speedBox; }
    SerialParameterComboBox* flowControlCombo() const { return flowControlBox; }
    SerialParameterComboBox* dataBitsCombo() const { return dataBitsBox; }
    SerialParameterComboBox* parityCombo() const { return parityBox; }
    SerialParameterComboBox* stopBitsCombo() const { return stopBitsBox; }
    QPushButton* rescanButton() const { return rescanPortsButton; }
    QCheckBox* forceApiCheckBox() const { return apiOnlyBox; }
    QCheckBox* escapeCheckBox() const { return escapeBox; }

signals:
    void portCountChanged(int numberOfPorts);
    void apiModeCheckBoxToggled(bool checked);
    void apiEscapedCheckBoxToggled(bool checked);

public slots:
    void setCurrentPort(QString value);
    void setCurrentBaudRate(QString value);
    void setCurrentFlowControl(QString value);
    void setCurrentDataBits(QString value);
    void setCurrentParity(QString value);
    void setCurrentStopBits(QString value);
    void setAPImodeOnly(bool APIonly);
    void setAPImodeHidden(bool hidden);
    void setRescanPortsButtonEnabled(bool enabled);
    void setPortComboEnabled(bool enabled);
    // Refills the port list from the port object and announces the count.
    void updatePortsInCombo();

private:
    static constexpr int portBoxMinimumCharacters = 14;
    PortManager* portManager;
    SerialParameterComboBox* portBox;
    SerialParameterComboBox* speedBox;
    SerialParameterComboBox* flowControlBox;
    SerialParameterComboBox* dataBitsBox;
    SerialParameterComboBox* parityBox;
    SerialParameterComboBox* stopBitsBox;
    QPushButton* rescanPortsButton;
    QCheckBox* apiOnlyBox;
    QCheckBox* escapeBox;
    QLabel* apiLabel;
};
