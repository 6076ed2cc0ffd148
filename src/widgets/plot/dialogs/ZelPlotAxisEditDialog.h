#pragma once
// Edits the axes of a ZelPlot: labels, ticks, grids, tick counts and scale
// limits of X and Y. Filled from the plot each time it is shown; OK applies.
#include <QDialog>

class ZelPlot;
namespace Ui
{
class ZelPlotAxisEditDialog;
}

class ZelPlotAxisEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ZelPlotAxisEditDialog(ZelPlot* plot);
    ~ZelPlotAxisEditDialog() override;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ZelPlot* plot;
    Ui::ZelPlotAxisEditDialog* ui;
};
