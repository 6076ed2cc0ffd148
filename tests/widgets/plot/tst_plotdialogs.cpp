// The plot's edit dialogs: filled from the plot when shown, applied on OK,
// nothing applied on Cancel.
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/dialogs/ZelPlotAxisEditDialog.h"
#include "widgets/plot/dialogs/ZelPlotBackgroundColorEditDialog.h"
#include "widgets/plot/dialogs/ZelPlotFontEditDialog.h"
#include "widgets/plot/dialogs/ZelPlotLegendEditDialog.h"
#include "widgets/plot/dialogs/ZelPlotTitleEditDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

namespace
{
template <typename T> T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c)
        qFatal("no %s", name);
    return c;
}
} // namespace

class TestPlotDialogs : public QObject
{
    Q_OBJECT
private slots:
    void axisDialogFillsAndApplies()
    {
        ZelPlot plot;
        plot.setXLabel("Time");
        plot.setYMajTickNum(11);
        plot.setYScaleRange(-100, 0);
        ZelPlotAxisEditDialog dialog(&plot);
        QCOMPARE(dialog.windowTitle(), QString("ZEL Plot X Axis Settings"));
        QCOMPARE(dialog.size(), QSize(488, 421));
        dialog.show();
        QCOMPARE(child<QLineEdit>(&dialog, "xAxisLabelEdit")->text(), QString("Time"));
        QCOMPARE(child<QSpinBox>(&dialog, "yMajorNumSpinBox")->value(), 11);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "yScaleMinSpinBox")->value(), -100.0);

        child<QCheckBox>(&dialog, "xMajorGridEnableChechBox")->setChecked(false);
        child<QCheckBox>(&dialog, "xMinorGridEnableChechBox")->setChecked(true);
        child<QCheckBox>(&dialog, "yMajorTickEnableChechBox")->setChecked(false);
        child<QCheckBox>(&dialog, "yMinorTickEnableChechBox")->setChecked(false);
        child<QSpinBox>(&dialog, "xMajorNumSpinBox")->setValue(0); // must not hang the plot
        child<QDoubleSpinBox>(&dialog, "xScaleMinSpinBox")->setValue(50);
        child<QDoubleSpinBox>(&dialog, "xScaleMaxSpinBox")->setValue(-20);
        child<QLineEdit>(&dialog, "yAxisLabelEdit")->setText("RSSI");
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(plot.isXMajGridEnabled() && plot.isXMinGridEnabled());
        QVERIFY(!plot.isYMajTickEnabled() && !plot.isYMinTickEnabled());
        QCOMPARE(plot.xMajTickNum(), quint8(0));
        QCOMPARE(plot.xScaleMin(), -20.0);
        QCOMPARE(plot.xScaleMax(), 50.0);
        QCOMPARE(plot.yLabel(), QString("RSSI"));
    }

    void cancelAppliesNothing()
    {
        ZelPlot plot;
        ZelPlotAxisEditDialog axis(&plot);
        axis.show();
        child<QLineEdit>(&axis, "xAxisLabelEdit")->setText("changed");
        axis.reject();
        QCOMPARE(plot.xLabel(), QString());
        ZelPlotTitleEditDialog title(&plot);
        title.show();
        child<QLineEdit>(&title, "lineEdit")->setText("changed");
        title.reject();
        QCOMPARE(plot.title(), QString());
        // Shown again, the dialog reloads from the plot.
        title.show();
        QCOMPARE(child<QLineEdit>(&title, "lineEdit")->text(), QString());
    }

    void titleDialog()
    {
        ZelPlot plot;
        plot.setTitle("Link test");
        ZelPlotTitleEditDialog dialog(&plot);
        QCOMPARE(dialog.windowTitle(), QString("ZEL Plot Title Settings"));
        QCOMPARE(child<QLabel>(&dialog, "label")->text(), QString("Enter Plot Title"));
        dialog.show();
        QCOMPARE(child<QLineEdit>(&dialog, "lineEdit")->text(), QString("Link test"));
        child<QLineEdit>(&dialog, "lineEdit")->setText("RSSI");
        child<QCheckBox>(&dialog, "checkBox")->setChecked(false);
        dialog.accept();
        QCOMPARE(plot.title(), QString("RSSI"));
        QVERIFY(!plot.isTitleEnabled());
    }

    void legendDialog()
    {
        ZelPlot plot;
        ZelPlotLegendEditDialog dialog(&plot);
        QCOMPARE(dialog.windowTitle(), QString("ZEL Plot Legend Settings"));
        dialog.show();
        auto* combo = child<QComboBox>(&dialog, "positionComboBox");
        QCOMPARE(combo->count(), 10);
        QCOMPARE(combo->itemText(9), QString("Outside"));
        QCOMPARE(combo->currentIndex(), int(ZelPlot::SouthWest));
        combo->setCurrentIndex(ZelPlot::Outside);
        child<QCheckBox>(&dialog, "enabledCheckBox")->setChecked(false);
        dialog.accept();
        QCOMPARE(plot.legendPosition(), int(ZelPlot::Outside));
        QVERIFY(!plot.isLegendEnabled());
    }

    void colourAndFontDialogsAreQtOwn()
    {
        ZelPlot plot;
        plot.setBackGroundColor(QColor("#f9f9f9"));
        ZelPlotBackgroundColorEditDialog colour(&plot);
        QVERIFY(colour.testOption(QColorDialog::DontUseNativeDialog));
        QCOMPARE(colour.windowTitle(), QString("ZEL Plot Background Color Selection"));
        colour.show();
        QCOMPARE(colour.currentColor(), QColor("#f9f9f9"));
        colour.setCurrentColor(Qt::white);
        colour.accept();
        QCOMPARE(plot.backGroundColor(), QColor(Qt::white));

        ZelPlotFontEditDialog font(&plot);
        QVERIFY(font.testOption(QFontDialog::DontUseNativeDialog));
        QCOMPARE(font.windowTitle(), QString("ZEL Font Selection"));
        font.show();
        QFont chosen = plot.plotFont();
        chosen.setPointSize(23);
        font.setCurrentFont(chosen);
        font.accept();
        QCOMPARE(plot.plotFont().pointSize(), 23);
    }

    void colourDialogOutlivesItsPlot()
    {
        auto* plot = new ZelPlot;
        ZelPlotBackgroundColorEditDialog colour(plot);
        delete plot;
        colour.show();
        colour.accept();
    }
};

QTEST_MAIN(TestPlotDialogs)
#include "tst_plotdialogs.moc"
