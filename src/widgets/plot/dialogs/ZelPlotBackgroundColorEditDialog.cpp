/*
 * Loads the plot's background colour into the dialog at each showing and hands the chosen one back
 * on OK.
 */
#include "widgets/plot/dialogs/ZelPlotBackgroundColorEditDialog.h"

#include "widgets/plot/ZelPlot.h"

ZelPlotBackgroundColorEditDialog::ZelPlotBackgroundColorEditDialog(ZelPlot* plot) : plot(plot)
{
    setOption(QColorDialog::DontUseNativeDialog);
    setWindowTitle(QStringLiteral("ZEL Plot Background Color Selection"));
}

void ZelPlotBackgroundColorEditDialog::showEvent(QShowEvent*)
{
    if (plot)
        setCurrentColor(plot->backGroundColor());
}

void ZelPlotBackgroundColorEditDialog::accept()
{
    // With the plot gone, OK just closes the dialog.
    if (plot)
        plot->setBackGroundColor(currentColor(), true);
    QColorDialog::accept();
}
