/*
 * Loads the plot's font into the dialog at each showing and hands the chosen one back on OK.
 */
#include "widgets/plot/dialogs/ZelPlotFontEditDialog.h"

#include "widgets/plot/ZelPlot.h"

ZelPlotFontEditDialog::ZelPlotFontEditDialog(ZelPlot* plot) : plot(plot)
{
    setOption(QFontDialog::DontUseNativeDialog);
    setWindowTitle(QStringLiteral("ZEL Font Selection"));
}

void ZelPlotFontEditDialog::showEvent(QShowEvent*)
{
    if (plot)
        setCurrentFont(plot->plotFont());
}

void ZelPlotFontEditDialog::accept()
{
    // Null once the plot is destroyed.
    if (plot)
        plot->setFont(currentFont(), true);
    QFontDialog::accept();
}
