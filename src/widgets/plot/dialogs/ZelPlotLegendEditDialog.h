#pragma once
// Edits where a ZelPlot's legend stands and whether it is shown; the combo
// box's index is the legend position.
#include <QDialog>

class ZelPlot;
namespace Ui
{
class ZelPlotLegendEditDialog;
}

class ZelPlotLegendEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ZelPlotLegendEditDialog(ZelPlot* plot);
    ~ZelPlotLegendEditDialog() override;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ZelPlot* plot;
    Ui::ZelPlotLegendEditDialog* ui;
};
