/*
 * Shows a plot's title and its visibility in a form, read afresh at each showing and written back
 * only on OK.
 */
#include "widgets/plot/dialogs/ZelPlotTitleEditDialog.h"

#include "ui_ZelPlotTitleEditDialog.h"
#include "widgets/plot/ZelPlot.h"

ZelPlotTitleEditDialog::ZelPlotTitleEditDialog(ZelPlot* plot)
    : QDialog(plot), plot(plot), ui(new Ui::ZelPlotTitleEditDialog)
{
    // Creates the widgets, so it must run before the label is set; the texts below then replace
    // those of the form.
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("ZEL Plot Title Settings"));
    ui->label->setText(QStringLiteral("Enter Plot Title"));
}

ZelPlotTitleEditDialog::~ZelPlotTitleEditDialog()
{
    delete ui;
}

void ZelPlotTitleEditDialog::showEvent(QShowEvent*)
{
    ui->lineEdit->setText(plot->title());
    ui->checkBox->setChecked(plot->isTitleEnabled());
}

void ZelPlotTitleEditDialog::accept()
{
    plot->setTitle(ui->lineEdit->text(), true);
    plot->setTitleEnabled(ui->checkBox->isChecked(), true);
    QDialog::accept();
}

void ZelPlotTitleEditDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
