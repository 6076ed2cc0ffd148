#pragma once

#include <QLabel>

class QTimer;

// The status bar's clock: the local date and time, refreshed every second.
class CurrentDateTimeWidget : public QLabel
{
    Q_OBJECT
public:
    CurrentDateTimeWidget(QString format, QWidget* parent);
    ~CurrentDateTimeWidget() override;

private slots:
    void updateTimeDate();

private:
    QTimer* timer;
    QString format;
};
