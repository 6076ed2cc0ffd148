#pragma once
// Chooses the font of a ZelPlot. Qt's own dialog, not the desktop's: the
// code fills in the current font when it is shown.
#include <QFontDialog>
#include <QPointer>

class ZelPlot;

class ZelPlotFontEditDialog : public QFontDialog
{
    Q_OBJECT
public:
    explicit ZelPlotFontEditDialog(ZelPlot* plot);

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The dialog has no parent and may outlive the plot.
    QPointer<ZelPlot> plot;
};
