/*
 * Two labels in a row tell which module is connected and how many remote nodes are known. Data
 * comes in through the outer widget's slots, which store it in the labels and then have them write
 * their text. The local label's stored text doubles as the mark that a local node is known: while
 * it is empty, a new count is kept but not shown.
 */
#include "CurrentConnectionStatusWidget.h"

#include "network/atCommandList.h"

#include <QHBoxLayout>
#include <QSpacerItem>

// Text of a byte array up to its first zero byte.
static QString textUpToZero(const QByteArray& bytes)
{
    // indexOf() gives -1 when there is no zero byte, and then the whole array is used; the bytes
    // "ab", 0, "cd" give "ab".
    int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

CurrentLocalConnectionStatusWidget::CurrentLocalConnectionStatusWidget(QWidget* parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignLeft);
    // The text carries what the module reported: shown as text, never as markup.
    setTextFormat(Qt::PlainText);
}

// Builds and stores the text only; the label changes when setText() is called. The unnamed
// parameters are not used here, so the signature just matches that of the outer widget's slot.
void CurrentLocalConnectionStatusWidget::setCurrentLocalNode(QString portPath, QString, QString,
                                                             QString, QString, QString,
                                                             QByteArray address64, QByteArray,
                                                             QByteArray VR, QByteArray, bool)
{
    nodeText = atCommandList::functionSetNameFor(VR) + QStringLiteral(" - ") +
               QStringLiteral("Port: %1").arg(portPath) + QStringLiteral(" - ") +
               QStringLiteral("64 bit address: %1").arg(textUpToZero(address64));
}

QString CurrentLocalConnectionStatusWidget::currentLocalNode()
{
    return nodeText;
}

void CurrentLocalConnectionStatusWidget::setText()
{
    QLabel::setText(QStringLiteral("Local node: %1").arg(nodeText));
}

void CurrentLocalConnectionStatusWidget::clear()
{
    // The stored text must go as well as the label's, since the outer widget tests it for
    // emptiness.
    nodeText.clear();
    QLabel::clear();
}

CurrentRemoteConnectionStatusWidget::CurrentRemoteConnectionStatusWidget(QWidget* parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignHCenter);
}

void CurrentRemoteConnectionStatusWidget::setNumberOfRemoteNodes(int number)
{
    numberOfRemoteNodes = number;
}

void CurrentRemoteConnectionStatusWidget::setText()
{
    QLabel::setText(QStringLiteral("Remote node: %1").arg(numberOfRemoteNodes));
}

void CurrentRemoteConnectionStatusWidget::clear()
{
    numberOfRemoteNodes = 0;
    QLabel::clear();
}

CurrentConnectionStatusWidget::CurrentConnectionStatusWidget(QWidget* parent) : QWidget(parent)
{
    localStatus = new CurrentLocalConnectionStatusWidget;
    remoteStatus = new CurrentRemoteConnectionStatusWidget;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(localStatus, 0);
    // The equal expanding spacers on both sides of the remote label share the free width.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(remoteStatus, 0);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void CurrentConnectionStatusWidget::setCurrentLocalNode(QString portPath, QString speed,
                                                        QString flowControl, QString dataBits,
                                                        QString parity, QString stopBits,
                                                        QByteArray address64, QByteArray NI,
                                                        QByteArray VR, QByteArray HV, bool isAT)
{
    localStatus->setCurrentLocalNode(portPath, speed, flowControl, dataBits, parity, stopBits,
                                     address64, NI, VR, HV, isAT);
    localStatus->setText();
}

void CurrentConnectionStatusWidget::setNumberOfRemoteNodes(int number)
{
    remoteStatus->setNumberOfRemoteNodes(number);
    // After clear() a late count does not bring the text back, because the local text is empty by
    // then.
    if (!localStatus->currentLocalNode().isEmpty())
        remoteStatus->setText();
}

void CurrentConnectionStatusWidget::clear()
{
    localStatus->clear();
    remoteStatus->clear();
}
