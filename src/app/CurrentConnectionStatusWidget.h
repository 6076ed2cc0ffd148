#pragma once

#include <QByteArray>
#include <QLabel>
#include <QWidget>

// The local node shown in the status bar.
class CurrentLocalConnectionStatusWidget : public QLabel
{
    Q_OBJECT
public:
    explicit CurrentLocalConnectionStatusWidget(QWidget* parent = nullptr);

public slots:
    void setCurrentLocalNode(QString portPath, QString speed, QString flowControl, QString dataBits,
                             QString parity, QString stopBits, QByteArray address64, QByteArray NI,
                             QByteArray VR, QByteArray HV, bool isAT);
    QString currentLocalNode();
    void setText();
    void clear();

private:
    QString nodeText;
};

// The number of remote nodes shown in the status bar.
class CurrentRemoteConnectionStatusWidget : public QLabel
{
    Q_OBJECT
public:
    explicit CurrentRemoteConnectionStatusWidget(QWidget* parent = nullptr);
    int storedNumberOfRemoteNodes() const { return numberOfRemoteNodes; }

public slots:
    void setNumberOfRemoteNodes(int number);
    void setText();
    void clear();

private:
    int numberOfRemoteNodes = 0;
};

// The status bar's node display: the local node on the left, the number of
// remote nodes in the middle.
class CurrentConnectionStatusWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CurrentConnectionStatusWidget(QWidget* parent = nullptr);

    CurrentLocalConnectionStatusWidget* localLabel() const { return localStatus; }
    CurrentRemoteConnectionStatusWidget* remoteLabel() const { return remoteStatus; }

public slots:
    void setCurrentLocalNode(QString portPath, QString speed, QString flowControl, QString dataBits,
                             QString parity, QString stopBits, QByteArray address64, QByteArray NI,
                             QByteArray VR, QByteArray HV, bool isAT);
    void setNumberOfRemoteNodes(int number);
    void clear();

private:
    CurrentLocalConnectionStatusWidget* localStatus;
    CurrentRemoteConnectionStatusWidget* remoteStatus;
};
