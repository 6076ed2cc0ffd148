#pragma once
// Edits the title of a ZelPlot and whether it is shown.
#include <QDialog>

class ZelPlot;
namespace Ui
{
class ZelPlotTitleEditDialog;
}

class ZelPlotTitleEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ZelPlotTitleEditDialog(ZelPlot* plot);
    ~ZelPlotTitleEditDialog() override;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ZelPlot* plot;
    Ui::ZelPlotTitleEditDialog* ui;
};
