/*
 * A label that writes the date and time at once, then again on each tick of a 1000 ms timer, so it
 * is not blank for the first second.
 */
#include "CurrentDateTimeWidget.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>

CurrentDateTimeWidget::CurrentDateTimeWidget(QString f, QWidget* parent)
    : QLabel(parent), timer(new QTimer(this)), format(f)
{
    setMinimumWidth(150);
    setAlignment(Qt::AlignLeft);
    connect(timer, &QTimer::timeout, this, &CurrentDateTimeWidget::updateTimeDate);
    updateTimeDate();
    timer->start(1000);
}

CurrentDateTimeWidget::~CurrentDateTimeWidget()
{
    delete timer;
}

void CurrentDateTimeWidget::updateTimeDate()
{
    const QDateTime now = QDateTime::currentDateTime();
    // An empty format selects the system locale's short form.
    if (format.isEmpty())
        setText(QLocale::system().toString(now, QLocale::ShortFormat));
    else
        setText(now.toString(format));
}
