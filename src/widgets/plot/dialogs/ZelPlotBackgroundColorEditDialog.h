#pragma once
// Chooses the background colour of a ZelPlot. Qt's own dialog, not the
// desktop's: the code fills in the current colour when it is shown.
#include <QColorDialog>
#include <QPointer>

class ZelPlot;

class ZelPlotBackgroundColorEditDialog : public QColorDialog
{
    Q_OBJECT
public:
    explicit ZelPlotBackgroundColorEditDialog(ZelPlot* plot);

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The dialog has no parent and may outlive the plot.
    QPointer<ZelPlot> plot;
};
