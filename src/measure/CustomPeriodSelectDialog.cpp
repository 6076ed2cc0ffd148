/*
 * Lets the user pick a start and a stop time in a small dialog laid out in code. Each edit field's
 * change signal runs a slot that checks the other field and moves it if the order is broken,
 * whether the change came from the user or from a setter. The visible texts are set in one place
 * so that they can be renewed when the language changes.
 */
#include "CustomPeriodSelectDialog.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>

CustomPeriodSelectDialog::CustomPeriodSelectDialog(QWidget* parent) : QDialog(parent), ui(new Form)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CustomPeriodSelectDialog"));
    resize(266, 111);
    // The layout and widgets get this dialog as parent, so Qt deletes them; ui merely points to
    // them.
    ui->gridLayout = new QGridLayout(this);
    ui->gridLayout->setObjectName(QStringLiteral("gridLayout"));
    ui->label = new QLabel(this);
    ui->label->setObjectName(QStringLiteral("label"));
    ui->startDateTimeEdit = new QDateTimeEdit(this);
    ui->startDateTimeEdit->setObjectName(QStringLiteral("startDateTimeEdit"));
    ui->label_2 = new QLabel(this);
    ui->label_2->setObjectName(QStringLiteral("label_2"));
    ui->stopDateTimeEdit = new QDateTimeEdit(this);
    ui->stopDateTimeEdit->setObjectName(QStringLiteral("stopDateTimeEdit"));
    ui->buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ui->buttonBox->setObjectName(QStringLiteral("buttonBox"));
    ui->buttonBox->setOrientation(Qt::Horizontal);
    ui->gridLayout->addWidget(ui->label, 0, 0);
    ui->gridLayout->addWidget(ui->startDateTimeEdit, 0, 1);
    ui->gridLayout->addWidget(ui->label_2, 1, 0);
    ui->gridLayout->addWidget(ui->stopDateTimeEdit, 1, 1);
    ui->gridLayout->addWidget(ui->buttonBox, 2, 0, 1, 2);
    // Needs the labels to exist, since it writes to both.
    retranslate();
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Upper-case MM is the month, lower-case mm the minute.
    const QString format = QStringLiteral("dd.MM.yyyy - hh:mm:ss");
    ui->startDateTimeEdit->setDisplayFormat(format);
    ui->stopDateTimeEdit->setDisplayFormat(format);
    // Connected last, so nothing during set-up triggers a correction.
    connect(ui->startDateTimeEdit, &QDateTimeEdit::dateTimeChanged, this,
            &CustomPeriodSelectDialog::correctStopDateTime);
    connect(ui->stopDateTimeEdit, &QDateTimeEdit::dateTimeChanged, this,
            &CustomPeriodSelectDialog::correctStartDateTime);
}

CustomPeriodSelectDialog::~CustomPeriodSelectDialog()
{
    delete ui;
}

void CustomPeriodSelectDialog::retranslate()
{
    setWindowTitle(tr("Select start and stop time"));
    ui->label->setText(tr("Start"));
    ui->label_2->setText(tr("Stop"));
}

QDateTime CustomPeriodSelectDialog::startDateTime() const
{
    return ui->startDateTimeEdit->dateTime();
}

QDateTime CustomPeriodSelectDialog::stopDateTime() const
{
    return ui->stopDateTimeEdit->dateTime();
}

// May also move the stop. With 10:00 to 11:00 shown, setting the start to 12:00 pushes the stop to
// 12:01; a stop of 13:00 set afterwards leaves the start alone.
void CustomPeriodSelectDialog::setStartDateTime(QDateTime startDateTime)
{
    ui->startDateTimeEdit->setDateTime(startDateTime);
}

void CustomPeriodSelectDialog::setStopDateTime(QDateTime stopDateTime)
{
    ui->stopDateTimeEdit->setDateTime(stopDateTime);
}

void CustomPeriodSelectDialog::correctStopDateTime(QDateTime start)
{
    // The negated comparison also catches equal times: start and stop both at 10:00:00 move the
    // stop to 10:01:00. That change calls correctStartDateTime(), which finds the order right and
    // ends the exchange.
    if (!(start < ui->stopDateTimeEdit->dateTime()))
        ui->stopDateTimeEdit->setDateTime(start.addSecs(60));
}

void CustomPeriodSelectDialog::correctStartDateTime(QDateTime stop)
{
    if (!(ui->startDateTimeEdit->dateTime() < stop))
        ui->startDateTimeEdit->setDateTime(stop.addSecs(-60));
}

void CustomPeriodSelectDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
