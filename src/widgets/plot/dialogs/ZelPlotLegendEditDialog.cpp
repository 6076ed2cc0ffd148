/*
 * Shows a plot's legend switch and position in a form, read afresh at each showing and written
 * back only on OK.
 */
#include "widgets/plot/dialogs/ZelPlotLegendEditDialog.h"

#include "ui_ZelPlotLegendEditDialog.h"
#include "widgets/plot/ZelPlot.h"

ZelPlotLegendEditDialog::ZelPlotLegendEditDialog(ZelPlot* plot)
    : QDialog(plot), plot(plot), ui(new Ui::ZelPlotLegendEditDialog)
{
    ui->setupUi(this);
}

ZelPlotLegendEditDialog::~ZelPlotLegendEditDialog()
{
    delete ui;
}

void ZelPlotLegendEditDialog::showEvent(QShowEvent*)
{
    ui->enabledCheckBox->setChecked(plot->isLegendEnabled());
    // The combo box entries must keep the order of the plot's position numbers, since accept sends
    // the bare index back.
    ui->positionComboBox->setCurrentIndex(plot->legendPosition());
}

void ZelPlotLegendEditDialog::accept()
{
    plot->setLegendEnabled(ui->enabledCheckBox->isChecked());
    plot->setLegendPosition(ui->positionComboBox->currentIndex());
    QDialog::accept();
}

void ZelPlotLegendEditDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
