/*
 * Copies the X and Y axis settings of a plot into form widgets and writes them back on OK. The
 * plot holds the only lasting copy: showEvent reads every field from it, so edits dropped by
 * Cancel are gone at the next showing, and accept sends every field back, changed or not. A
 * setting added here therefore needs a line in both methods.
 */
#include "widgets/plot/dialogs/ZelPlotAxisEditDialog.h"

#include "ui_ZelPlotAxisEditDialog.h"
#include "widgets/plot/ZelPlot.h"

// The plot must not be null, since showEvent and accept use it unchecked. As the dialog's parent
// it also deletes the dialog, so the pointer stays valid.
ZelPlotAxisEditDialog::ZelPlotAxisEditDialog(ZelPlot* plot)
    : QDialog(plot), plot(plot), ui(new Ui::ZelPlotAxisEditDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("ZEL Plot X Axis Settings"));
}

ZelPlotAxisEditDialog::~ZelPlotAxisEditDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void ZelPlotAxisEditDialog::showEvent(QShowEvent*)
{
    ui->xAxisLabelEdit->setText(plot->xLabel());
    ui->xAxisLabelEnableCheckBox->setChecked(plot->isXLabelEnabled());
    ui->xMajorTickEnableChechBox->setChecked(plot->isXMajTickEnabled());
    ui->xMinorTickEnableChechBox->setChecked(plot->isXMinTickEnabled());
    ui->xMajorGridEnableChechBox->setChecked(plot->isXMajGridEnabled());
    ui->xMinorGridEnableChechBox->setChecked(plot->isXMinGridEnabled());
    ui->xMajorNumSpinBox->setValue(plot->xMajTickNum());
    ui->xMinorNumSpinBox->setValue(plot->xMinTickNum());
    ui->xScaleMinSpinBox->setValue(plot->xScaleMin());
    ui->xScaleMaxSpinBox->setValue(plot->xScaleMax());
    ui->xScaleEnableCheckBox->setChecked(plot->isXScaleEnabled());

    ui->yAxisLabelEdit->setText(plot->yLabel());
    ui->yAxisLabelEnableCheckBox->setChecked(plot->isYLabelEnabled());
    ui->yMajorTickEnableChechBox->setChecked(plot->isYMajTickEnabled());
    ui->yMinorTickEnableChechBox->setChecked(plot->isYMinTickEnabled());
    ui->yMajorGridEnableChechBox->setChecked(plot->isYMajGridEnabled());
    ui->yMinorGridEnableChechBox->setChecked(plot->isYMinGridEnabled());
    ui->yMajorNumSpinBox->setValue(plot->yMajTickNum());
    ui->yMinorNumSpinBox->setValue(plot->yMinTickNum());
    ui->yScaleMinSpinBox->setValue(plot->yScaleMin());
    ui->yScaleMaxSpinBox->setValue(plot->yScaleMax());
    ui->yScaleEnableCheckBox->setChecked(plot->isYScaleEnabled());
}

// Majors before minors: the plot turns a major on with its minor and a
// minor off with its major, so a checked minor wins over an unchecked major.
void ZelPlotAxisEditDialog::accept()
{
    plot->setXLabel(ui->xAxisLabelEdit->text(), true);
    plot->setXLabelEnabled(ui->xAxisLabelEnableCheckBox->isChecked(), true);
    plot->setXMajGridEnabled(ui->xMajorGridEnableChechBox->isChecked(), true);
    plot->setXMinGridEnabled(ui->xMinorGridEnableChechBox->isChecked(), true);
    plot->setXMajTickEnabled(ui->xMajorTickEnableChechBox->isChecked(), true);
    plot->setXMinTickEnabled(ui->xMinorTickEnableChechBox->isChecked(), true);
    // The cast keeps eight bits, so the box must stay within 0 to 255: 256 would arrive as 0. The
    // plot draws two major ticks for a count of 0 or 1.
    plot->setXMajTickNum(quint8(ui->xMajorNumSpinBox->value()), true);
    plot->setXMinTickNum(quint8(ui->xMinorNumSpinBox->value()), true);
    plot->setXScaleEnabled(ui->xScaleEnableCheckBox->isChecked(), true);

    plot->setYLabel(ui->yAxisLabelEdit->text(), true);
    plot->setYLabelEnabled(ui->yAxisLabelEnableCheckBox->isChecked(), true);
    plot->setYMajGridEnabled(ui->yMajorGridEnableChechBox->isChecked(), true);
    plot->setYMinGridEnabled(ui->yMinorGridEnableChechBox->isChecked(), true);
    plot->setYMajTickEnabled(ui->yMajorTickEnableChechBox->isChecked(), true);
    plot->setYMinTickEnabled(ui->yMinorTickEnableChechBox->isChecked(), true);
    plot->setYMajTickNum(quint8(ui->yMajorNumSpinBox->value()), true);
    plot->setYMinTickNum(quint8(ui->yMinorNumSpinBox->value()), true);
    plot->setYScaleEnabled(ui->yScaleEnableCheckBox->isChecked(), true);

    // All four limits go in one call, so moving from 0..10 to 20..30 never passes through 20..10.
    plot->setScaleRange(ui->xScaleMinSpinBox->value(), ui->xScaleMaxSpinBox->value(),
                        ui->yScaleMinSpinBox->value(), ui->yScaleMaxSpinBox->value(), true);
    // Closing comes last, so whoever hears accepted() finds the plot already changed.
    QDialog::accept();
}

void ZelPlotAxisEditDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
