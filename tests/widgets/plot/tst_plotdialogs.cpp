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
// The look-up is by object name and type, through all levels of children. A miss ends the whole
// run through qFatal(), which does not return, so the tests use the pointer without a null check.
// The names must match the dialogs' own letter for letter, "ChechBox" included.
template <typename T> T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c)
        qFatal("no %s", name);
    return c;
}
// A field of a shown dialog that shows the given text.
QLineEdit* shownEditWithText(QWidget* dialog, const QString& text)
{
    // isVisible() is false for the children of a window that is not shown, so the dialog must be
    // shown before this search. The first match wins, and null means no visible field has the
    // text, which each caller checks before using the result.
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        if (edit->isVisible() && edit->text() == text)
            return edit;
    return nullptr;
}
} // namespace

// Apart from the test that deletes its plot, the tests keep plot and dialog on the stack, the plot
// declared first: locals are destroyed in reverse order, so the dialog goes before the plot it was
// given. Mostly accept() and reject() stand in for the OK and Cancel buttons.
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
        // The limits are entered the wrong way round, 50 as the minimum and -20 as the maximum.
        // They must reach the plot in order, so -20 is expected as its minimum and 50 as its
        // maximum.
        child<QDoubleSpinBox>(&dialog, "xScaleMinSpinBox")->setValue(50);
        child<QDoubleSpinBox>(&dialog, "xScaleMaxSpinBox")->setValue(-20);
        child<QLineEdit>(&dialog, "yAxisLabelEdit")->setText("RSSI");
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The X major grid was unticked and only the minor one ticked, yet both are expected on: a
        // minor grid brings its major grid with it. On Y both tick boxes were cleared, so both
        // kinds of tick stay off.
        QVERIFY(plot.isXMajGridEnabled() && plot.isXMinGridEnabled());
        QVERIFY(!plot.isYMajTickEnabled() && !plot.isYMinTickEnabled());
        // The cast gives QCOMPARE the same type on both sides.
        QCOMPARE(plot.xMajTickNum(), quint8(0));
        QCOMPARE(plot.xScaleMin(), -20.0);
        QCOMPARE(plot.xScaleMax(), 50.0);
        QCOMPARE(plot.yLabel(), QString("RSSI"));
    }

    // OK on an unchanged dialog gives the plot back its own limits, whatever
    // they are: a date-time axis hours after the start, thousandths, 1e300.
    void axisDialogKeepsTheAxisLimits_data()
    {
        QTest::addColumn<double>("x0");
        QTest::addColumn<double>("x1");
        QTest::addColumn<double>("y0");
        QTest::addColumn<double>("y1");
        // The X limits are milliseconds: 24 * 60 * 60 * 1000 = 86400000 is one day, and the axis
        // ends an hour later at 90000000.
        QTest::newRow("date-time, a day in") << 86400000.0 << 90000000.0 << -110.0 << -20.0;
        // Fields of two decimals would turn both Y limits, 0.001 and 0.0015, into 0, and the half
        // millisecond in -3600000.5 would be lost with whole numbers.
        QTest::newRow("before the start") << -3600000.5 << 0.25 << 0.001 << 0.0015;
        QTest::newRow("far") << -1e300 << 1e300 << -123.456789012345 << 1e-7;
    }
    void axisDialogKeepsTheAxisLimits()
    {
        QFETCH(double, x0);
        QFETCH(double, x1);
        QFETCH(double, y0);
        QFETCH(double, y1);
        ZelPlot plot;
        plot.resize(400, 300);
        plot.setXScaleMode(ZelPlot::DateTimeScale, false);
        plot.setScaleRange(x0, x1, y0, y1);
        // The axis texts are taken before the dialog opens and compared after OK, so a change that
        // keeps the four limits but alters the labels still fails.
        const QStringList times = plot.xScale();
        ZelPlotAxisEditDialog dialog(&plot);
        dialog.show();
        auto* xMax = child<QDoubleSpinBox>(&dialog, "xScaleMaxSpinBox");
        QCOMPARE(xMax->value(), x1);
        // QCOMPARE accepts doubles that differ by about one part in 10^12, so the text is checked
        // as well: the shortest form is the fewest digits that read back as the same double. Group
        // separators are removed because toString() may insert them, while the field shows none.
        QCOMPARE(xMax->text(), xMax->locale()
                                   .toString(x1, 'g', QLocale::FloatingPointShortest)
                                   .remove(xMax->locale().groupSeparator()));
        dialog.accept();
        QCOMPARE(plot.xScaleMin(), x0);
        QCOMPARE(plot.xScaleMax(), x1);
        QCOMPARE(plot.yScaleMin(), y0);
        QCOMPARE(plot.yScaleMax(), y1);
        QCOMPARE(plot.xScale(), times);
        // Two equal lists prove little if every label is the same, so the range must also give
        // different texts at its two ends.
        QVERIFY(times.first() != times.last());
    }

    // A limit typed with an exponent is taken as written.
    void axisDialogTakesTypedLimits()
    {
        ZelPlot plot;
        ZelPlotAxisEditDialog dialog(&plot);
        dialog.show();
        auto* xMax = child<QDoubleSpinBox>(&dialog, "xScaleMaxSpinBox");
        // The keys have to go to the line edit inside the spin box, which is found by type alone.
        auto* edit = xMax->findChild<QLineEdit*>();
        QVERIFY(edit);
        edit->selectAll();
        QTest::keyClicks(edit, "2.5xe7"); // the letter is refused
        QCOMPARE(edit->text(), QString("2.5e7"));
        // The spin box reads its text at once, so value() does not depend on the field losing
        // focus or on keyboard tracking.
        xMax->interpretText();
        QCOMPARE(xMax->value(), 2.5e7);
        dialog.accept();
        QCOMPARE(plot.xScaleMax(), 2.5e7);
    }

    void cancelAppliesNothing()
    {
        ZelPlot plot;
        ZelPlotAxisEditDialog axis(&plot);
        axis.show();
        child<QLineEdit>(&axis, "xAxisLabelEdit")->setText("changed");
        axis.reject();
        // A new plot has no label, so an empty string here means that "changed" did not get
        // through.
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
        // Switching the title off does not drop its text: the new text is stored although the
        // title is no longer enabled.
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
        // The index in the combo box is the position's enum value itself, so the order of the
        // entries must follow the enum. A position added to one needs its entry at the same place
        // in the other.
        QCOMPARE(combo->currentIndex(), int(ZelPlot::SouthWest));
        combo->setCurrentIndex(ZelPlot::Outside);
        child<QCheckBox>(&dialog, "enabledCheckBox")->setChecked(false);
        dialog.accept();
        QCOMPARE(plot.legendPosition(), int(ZelPlot::Outside));
        QVERIFY(!plot.isLegendEnabled());
    }

    // The user sees Qt's own colour and font dialogs, opened at the plot's
    // colour and font, and what is picked in their fields reaches the plot.
    void colourAndFontDialogsAreQtOwn()
    {
        ZelPlot plot;
        plot.setBackGroundColor(QColor("#f9f9f9"));
        ZelPlotBackgroundColorEditDialog colour(&plot);
        QCOMPARE(colour.windowTitle(), QString("ZEL Plot Background Color Selection"));
        colour.show();
        QVERIFY2(QTest::qWaitForWindowExposed(&colour),
                 "the colour dialog was not shown within 5 s");
        // The field is found by the plot's colour as its text, so finding it also proves that the
        // dialog opened at that colour.
        QLineEdit* html = shownEditWithText(&colour, "#f9f9f9");
        QVERIFY(html);
        html->selectAll();
        QTest::keyClicks(html, "#204060");
        // The line edit passes Return on to the dialog, where it presses the default button. This
        // OK therefore comes from the keyboard, with no call to accept(), and must both apply the
        // colour and close the dialog.
        QTest::keyClick(html, Qt::Key_Return);
        QCOMPARE(plot.backGroundColor(), QColor("#204060"));
        QVERIFY(!colour.isVisible());

        QFont start = plot.plotFont();
        start.setPointSize(17);
        plot.setFont(start);
        ZelPlotFontEditDialog font(&plot);
        QCOMPARE(font.windowTitle(), QString("ZEL Font Selection"));
        font.show();
        QVERIFY2(QTest::qWaitForWindowExposed(&font), "the font dialog was not shown within 5 s");
        // As with the colour, finding "17" in a visible field shows that the dialog took over the
        // plot's font size.
        QLineEdit* size = shownEditWithText(&font, "17");
        QVERIFY(size);
        size->selectAll();
        QTest::keyClicks(size, "23");
        font.accept();
        QCOMPARE(plot.plotFont().pointSize(), 23);
    }

    // With its plot gone the dialog still opens at its own colour and
    // closes on OK, touching nothing.
    void colourDialogOutlivesItsPlot()
    {
        auto* plot = new ZelPlot;
        plot->setBackGroundColor(Qt::white);
        ZelPlotBackgroundColorEditDialog colour(plot);
        // This differs from the plot's white, so the checks after show() can tell the dialog's own
        // colour from one loaded from the plot. It is set before the plot is deleted, and showing
        // the dialog must not replace it.
        colour.setCurrentColor(QColor("#123456"));
        delete plot;
        colour.show();
        QVERIFY2(QTest::qWaitForWindowExposed(&colour),
                 "the colour dialog was not shown within 5 s");
        QCOMPARE(colour.currentColor(), QColor("#123456"));
        QVERIFY(shownEditWithText(&colour, "#123456"));
        colour.accept();
        QVERIFY(!colour.isVisible());
        QCOMPARE(colour.result(), int(QDialog::Accepted));
        QCOMPARE(colour.selectedColor(), QColor("#123456"));
    }
};

// QTEST_MAIN creates the QApplication that widgets need. The .moc include after it has to stay,
// because the Q_OBJECT class is defined in a .cpp and its test slots are found through the
// meta-object compiled in there.
QTEST_MAIN(TestPlotDialogs)
#include "tst_plotdialogs.moc"
