/*
 * Builds the grid of serial port choices and passes the values in and out of it as plain texts.
 * The getters return the text a box shows, and the setters select by exact text, so an unknown
 * value leaves the earlier choice standing. The port list starts empty and is filled by
 * updatePortsInCombo, which the Scan button runs; a caller that wants a certain port therefore
 * refills the list first and calls setCurrentPort afterwards. The two check boxes hand their
 * toggles straight on as the panel's own signals.
 */
#include "PortParameterWidget.h"

#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

SerialParameterComboBox::SerialParameterComboBox(QWidget* parent) : QComboBox(parent)
{
    // As nothing can be typed in, currentText() is the text of a listed item, or empty when no
    // item is selected.
    setEditable(false);
}

// Hides the function of the same name in QComboBox, which is not virtual: a call through a
// QComboBox pointer runs the base version instead.
void SerialParameterComboBox::setCurrentText(QString text)
{
    for (int i = 0; i < count(); ++i) {
        if (itemText(i) == text) {
            setCurrentIndex(i);
            return;
        }
    }
}

// A label over a combo box: aligned left and bottom, styled as a combo title.
static QLabel* comboTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("comboTitle"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    return label;
}

static SerialParameterComboBox* parameterCombo(const QStringList& items, const QString& initial,
                                               QWidget* parent)
{
    auto* box = new SerialParameterComboBox(parent);
    box->addItems(items);
    // Adding items to an empty box has already selected the first one, so an initial text that is
    // not among the items leaves that first item chosen.
    box->setCurrentText(initial);
    return box;
}

// Keeps the manager's pointer without owning it and asks it for nothing yet; it may be null, which
// updatePortsInCombo checks.
PortParameterWidget::PortParameterWidget(PortManager* pm, QWidget* parent)
    : QWidget(parent), portManager(pm)
{
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->setContentsMargins(0, 0, 0, 0);

    QLabel* portLabel = comboTitle(QStringLiteral("Available Ports"), this);
    portBox = new SerialParameterComboBox(this);
    // Linux paths are long and the list is filled once the panel is shown:
    // the box follows its items so that the chosen path is shown whole.
    portBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // With no port found it keeps the width of a usual name ("/dev/ttyUSB0"),
    // so that the columns beside it stay where they are.
    portBox->setMinimumContentsLength(portBoxMinimumCharacters);

    QLabel* speedLabel = comboTitle(QStringLiteral("Baud Rate"), this);
    speedBox =
        parameterCombo({QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                        QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                        QStringLiteral("57600"), QStringLiteral("115200")},
                       defaultBaudRate, this);

    QLabel* flowLabel = comboTitle(QStringLiteral("Flow Control"), this);
    flowControlBox = parameterCombo(
        {QStringLiteral("Software"), QStringLiteral("Hardware"), QStringLiteral("None")},
        defaultFlowControl, this);

    QLabel* dataBitsLabel = comboTitle(QStringLiteral("Data Bits"), this);
    dataBitsBox = parameterCombo(
        {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
        defaultDataBits, this);

    QLabel* parityLabel = comboTitle(QStringLiteral("Parity"), this);
    parityBox = parameterCombo({QStringLiteral("None"), QStringLiteral("Even"),
                                QStringLiteral("Odd"), QStringLiteral("Mark")},
                               defaultParity, this);

    QLabel* stopBitsLabel = comboTitle(QStringLiteral("Stop Bits"), this);
    stopBitsBox = parameterCombo({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")},
                                 defaultStopBits, this);

    apiLabel = comboTitle(QStringLiteral("API mode"), this);

    apiOnlyBox = new QCheckBox(QStringLiteral("Force API"), this);
    apiOnlyBox->setChecked(false);
    // Signal to signal: a change made by setAPImodeOnly is announced just like a click. Setting
    // the state it already has emits nothing, so a listener that writes the same value back starts
    // no loop.
    connect(apiOnlyBox, &QCheckBox::toggled, this, &PortParameterWidget::apiModeCheckBoxToggled);

    escapeBox = new QCheckBox(QStringLiteral("Escape"), this);
    escapeBox->setChecked(false);
    connect(escapeBox, &QCheckBox::toggled, this, &PortParameterWidget::apiEscapedCheckBoxToggled);

    rescanPortsButton = new QPushButton(QStringLiteral("Scan"), this);
    rescanPortsButton->setObjectName(QStringLiteral("comboButton"));
    // Bound to pressed, not clicked: the scan starts as the button goes down, before it is
    // released.
    connect(rescanPortsButton, &QPushButton::pressed, this,
            &PortParameterWidget::updatePortsInCombo);

    // Five columns, each title above its box. The flow control box covers columns 3 and 4, which
    // "Force API" and "Escape" share in the lower group.
    grid->addWidget(portLabel, 0, 0, 1, 2);
    grid->addWidget(speedLabel, 0, 2);
    grid->addWidget(flowLabel, 0, 3, 1, 2);
    grid->addWidget(rescanPortsButton, 1, 0);
    grid->addWidget(portBox, 1, 1);
    grid->addWidget(speedBox, 1, 2);
    grid->addWidget(flowControlBox, 1, 3, 1, 2);
    // Row 2 holds no widget; its 8 pixels part the upper group from the lower one.
    grid->setRowMinimumHeight(2, 8);
    grid->addWidget(dataBitsLabel, 3, 0);
    grid->addWidget(parityLabel, 3, 1);
    grid->addWidget(stopBitsLabel, 3, 2);
    grid->addWidget(apiLabel, 3, 3, 1, 2);
    grid->addWidget(dataBitsBox, 4, 0);
    grid->addWidget(parityBox, 4, 1);
    grid->addWidget(stopBitsBox, 4, 2);
    grid->addWidget(apiOnlyBox, 4, 3);
    grid->addWidget(escapeBox, 4, 4);
}

// Empty while no port is listed, so a caller has to expect an empty name.
QString PortParameterWidget::currentPort() const
{
    return portBox->currentText();
}

QString PortParameterWidget::currentBaudRate() const
{
    return speedBox->currentText();
}

QString PortParameterWidget::currentFlowControl() const
{
    return flowControlBox->currentText();
}

QString PortParameterWidget::currentDataBits() const
{
    return dataBitsBox->currentText();
}

QString PortParameterWidget::currentParity() const
{
    return parityBox->currentText();
}

QString PortParameterWidget::currentStopBits() const
{
    return stopBitsBox->currentText();
}

bool PortParameterWidget::apiModeOnly() const
{
    return apiOnlyBox->isChecked();
}

bool PortParameterWidget::apiEscaped() const
{
    return escapeBox->isChecked();
}

// Works only for a port already in the list; one that is absent keeps the present selection, which
// currentPort() then goes on returning.
void PortParameterWidget::setCurrentPort(QString value)
{
    portBox->setCurrentText(value);
}

void PortParameterWidget::setCurrentBaudRate(QString value)
{
    speedBox->setCurrentText(value);
}

void PortParameterWidget::setCurrentFlowControl(QString value)
{
    flowControlBox->setCurrentText(value);
}

void PortParameterWidget::setCurrentDataBits(QString value)
{
    dataBitsBox->setCurrentText(value);
}

void PortParameterWidget::setCurrentParity(QString value)
{
    parityBox->setCurrentText(value);
}

void PortParameterWidget::setCurrentStopBits(QString value)
{
    stopBitsBox->setCurrentText(value);
}

void PortParameterWidget::setAPImodeOnly(bool APIonly)
{
    apiOnlyBox->setChecked(APIonly);
}

// Hides the boxes but keeps their check marks: apiModeOnly() and apiEscaped() still report the
// last state while hidden.
void PortParameterWidget::setAPImodeHidden(bool hidden)
{
    apiOnlyBox->setHidden(hidden);
    apiLabel->setHidden(hidden);
    escapeBox->setHidden(hidden);
}

void PortParameterWidget::setRescanPortsButtonEnabled(bool enabled)
{
    rescanPortsButton->setEnabled(enabled);
}

void PortParameterWidget::setPortComboEnabled(bool enabled)
{
    portBox->setEnabled(enabled);
}

void PortParameterWidget::updatePortsInCombo()
{
    // The selection goes with the items, and the first port becomes current after the refill. With
    // "/dev/ttyUSB1" chosen and "/dev/ttyUSB0" listed before it, a rescan ends on the latter; to
    // keep a choice, read currentPort() before and set it again after.
    portBox->clear();
    // Without a manager or a port object the list stays empty and a count of 0 is announced.
    if (portManager && portManager->port)
        portBox->addItems(portManager->port->availablePorts());
    if (portBox->count() > 0)
        portBox->setCurrentIndex(0);
    // The box keeps the smallest size it had before the refill; the whole
    // path stays readable in a narrow window too.
    portBox->setMinimumWidth(portBox->sizeHint().width());
    // Sent last, so that a listener reading currentPort() already gets the new selection, and sent
    // even if the count is the same as before.
    emit portCountChanged(portBox->count());
}
