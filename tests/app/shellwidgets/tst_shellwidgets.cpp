// Splash and about windows, status-bar widgets, tab base and resources.
#include "app/CurrentConnectionStatusWidget.h"
#include "app/CurrentDateTimeWidget.h"
#include "app/ZelAboutWindow.h"
#include "app/ZelSplashScreen.h"
#include "core/config/Globals.h"
#include "shell/AppResources.h"
#include "shell/ZelVirtualMainWidget.h"

#include <QBitmap>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QScrollBar>
#include <QTextBrowser>
#include <QtTest>

// Checks the embedded resources, the splash and about windows, message box layout and the
// status-bar widgets against real widgets on screen. A small event filter counts paint events so
// that the about window can be shown to come to rest after an update. The version text and
// resources are set up once before the tests, since the windows and images depend on them. Fonts
// and the style sheet belong to the whole application, so what one test changes there can reach
// the next.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // False passes the event on; returning true would swallow the paint and the watched window
        // would not be drawn.
        return false;
    }
};

class TestShellWidgets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Set before any window that draws the version is created.
        versionMajorMinor = QStringLiteral("1.0");
        initializeApplicationResources();
    }

    // Qt Test calls this first and then runs resourcesExist once for each row; the path doubles as
    // the row name in a failure report.
    void resourcesExist_data()
    {
        QTest::addColumn<QString>("path");
        for (const char* p :
             {":/icons/logo-birdonly", ":/icons/logo-glare", ":/splashscreen/splashscreen-empty",
              ":/zelStylesheet/logo-birdonly", ":/zelStylesheet/logo-white",
              ":/zelStylesheet/logo-full", ":/zelStylesheet/question-icon",
              ":/zelStylesheet/error-icon", ":/zelStylesheet/confirmation-icon",
              ":/zelStylesheet/play-normal", ":/zelStylesheet/play-hover",
              ":/zelStylesheet/play-pressed", ":/zelStylesheet/play-disabled",
              ":/zelStylesheet/stop-normal", ":/zelStylesheet/stop-hover",
              ":/zelStylesheet/stop-pressed", ":/zelStylesheet/stop-disabled"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }
    void resourcesExist()
    {
        QFETCH(QString, path);
        // A missing resource and one that cannot be decoded both give a null image, so one check
        // covers the two cases.
        QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
    }

    void fontsAndLegalText()
    {
        // The return value is the number of fonts registered. This has to come before the family
        // lookups below.
        QCOMPARE(registerResourceFonts(), 10);
        QVERIFY(QFontDatabase().families().contains(QStringLiteral("Open Sans")));
        // QFontInfo tells which font is really used, not the one asked for: a request for "WalkWay
        // SemiBold" must end up at an Open Sans family.
        QFontInfo info(QFont(QStringLiteral("WalkWay SemiBold"), 15));
        QVERIFY2(info.family().startsWith(QStringLiteral("Open Sans")), qPrintable(info.family()));
        QFile legal(QStringLiteral(":/legal/legal-notices"));
        QVERIFY(legal.open(QIODevice::ReadOnly));
        const QByteArray text = legal.readAll();
        QVERIFY(text.contains("Open Sans"));
        QVERIFY(text.contains("Apache License"));
    }

    void splashScreen()
    {
        ZelSplashScreen splash;
        QCOMPARE(splash.pixmap().size(), QSize(608, 290));
        // the window takes its shape from the picture: corners are cut away
        QVERIFY(!splash.mask().isEmpty());
        // The point lies two pixels in from the top left corner, outside the shape, while (300,
        // 150) is near the middle of the 608 x 290 picture.
        QVERIFY(!splash.mask().contains(QPoint(2, 2)));
        QVERIFY(splash.mask().contains(QPoint(300, 150)));
        splash.show();
        splash.showMessage(QStringLiteral("Log File Opened\n"));
        QCOMPARE(splash.message(), QStringLiteral("Log File Opened\n"));
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        // version "1.0" and no title are drawn: compare with a picture that
        // carries only the version
        QImage shown = splash.grab().toImage();
        // The bare picture without message or version; grab() renders the window with what is
        // drawn over it.
        QPixmap reference = splash.pixmap();
        QVERIFY(shown != reference.toImage()); // something (message, version) is drawn on it
    }

    void aboutWindow()
    {
        ZelAboutWindow about;
        QCOMPARE(about.size(), QSize(608, 290));
        // 1200 characters without a space, then 30 short lines: far more than the 65-pixel-high
        // browser holds, so it has to scroll vertically.
        about.setMessage(QString(60, QLatin1Char('x')).repeated(20) + "<br>" +
                         QStringLiteral("line<br>").repeated(30));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTextBrowser* browser = about.textBrowser();
        // Works out to x 63, y 215, 480 wide and 65 high, which ends 10 pixels above the window's
        // lower edge.
        QCOMPARE(browser->geometry(), QRect(608 - 545, 290 - 75, 480, 65));
        QVERIFY(browser->openExternalLinks());
        QVERIFY(browser->verticalScrollBar()->maximum() > 0);
        QCOMPARE(browser->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        // painting does not schedule further paints
        PaintCounter counter;
        // The filter sees events sent to the window itself, not those of the text browser inside
        // it.
        about.installEventFilter(&counter);
        about.update();
        // The first wait lets the requested paint happen; in the second the count must stand
        // still. A paint handler that called update() would keep it rising.
        QTest::qWait(200);
        const int paints = counter.paints;
        QTest::qWait(300);
        QCOMPARE(counter.paints, paints);
        // Allows one paint beyond the requested one, for instance from the window system.
        QVERIFY(paints <= 2);

        // a click into the text keeps the window, a click on the picture closes it
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(about.isVisible());
        // y 100 is well above the browser's top edge at 215, so this click hits the picture.
        QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(300, 100));
        QVERIFY(!about.isVisible());
        // Closing only hides the window: the same object can be shown again.
        about.show();
        QVERIFY(about.isVisible());
    }

    // The program's style sheets keep message boxes from being tiny, but
    // neither stretch the label of the icon picture nor cut a one-line text.
    void messageBoxLayout_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << QStringLiteral("Do you really want to quit?");
        QTest::newRow("one long line")
            << QStringLiteral("You are currently running the latest version of kestrovane Quorvel");
    }
    void messageBoxLayout()
    {
        QFETCH(QString, text);
        QString sheet;
        for (const char* name : {"zel_stylesheet.qss", "kestrovane_quorvel.qss"}) {
            // The directory macro must expand to a string literal, as it is joined with "/" when
            // compiling.
            QFile file(QStringLiteral(QV_TEST_CONF_SRC_DIR "/") + QLatin1String(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), name);
            sheet += QString::fromUtf8(file.readAll());
        }
        // Both sheets are applied as one text, in this order; where rules weigh the same, the
        // later one wins.
        qApp->setStyleSheet(sheet);
        QMessageBox box;
        setupMessageBox(box, QStringLiteral(":/icons/logo-birdonly"),
                        QStringLiteral(":/zelStylesheet/question-icon"), text);
        box.setInformativeText(
            QStringLiteral("This will stop any ongoing operation. Are you sure?"));
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // The labels are found by the object names given to them inside the message box, so a
        // renamed label gives a null pointer, caught below before it is used.
        auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(icon && label && informative);
        // A stretched icon label would push the text away from the picture, which the next check
        // measures as the gap between them.
        QVERIFY2(icon->width() < 120, qPrintable(QString::number(icon->width())));
        // the text begins right beside the picture
        QVERIFY2(label->x() - icon->geometry().right() < 40,
                 qPrintable(QString::number(label->x() - icon->geometry().right())));
        // the whole text is shown: on one line, or wrapped over as many as it needs
        const int textWidth = label->fontMetrics().horizontalAdvance(text);
        // A wrapping label may be narrower than its text, so only its height tells whether all
        // lines fit; without wrapping the width decides.
        if (label->wordWrap())
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
        else
            QVERIFY2(label->width() >= textWidth,
                     qPrintable(QStringLiteral("%1 < %2").arg(label->width()).arg(textWidth)));
        QVERIFY(informative->width() >= 260);
        box.close();
        // The sheet applies to the whole application, so it is taken off again for the tests that
        // follow.
        qApp->setStyleSheet(QString());
    }

    void connectionStatus()
    {
        CurrentConnectionStatusWidget status;
        auto* local = status.localLabel();
        auto* remote = status.remoteLabel();
        // the number of remote nodes before a local node: stored, not shown
        status.setNumberOfRemoteNodes(3);
        QVERIFY(remote->text().isEmpty());
        QByteArray address("0013a200405d1f2a");
        // Puts a NUL and more bytes behind the 16 digits; the expected text below ends before the
        // NUL.
        address.append('\0').append("junk");
        status.setCurrentLocalNode("/dev/ttyUSB0", "9600", "None", "8", "None", "1", address,
                                   "NODE", "ffff", "1e43", false);
        // unknown firmware: the text starts with the separator
        QCOMPARE(local->text(),
                 QStringLiteral("Local node:  - Port: /dev/ttyUSB0 - 64 bit address: "
                                "0013a200405d1f2a"));
        // Setting the local node does not bring up the stored 3; the remote text appears with the
        // next count, 2.
        QVERIFY(remote->text().isEmpty());
        status.setNumberOfRemoteNodes(2);
        QCOMPARE(remote->text(), QStringLiteral("Remote node: 2"));
        status.clear();
        QVERIFY(local->text().isEmpty());
        QVERIFY(remote->text().isEmpty());
        // Clearing resets the stored count too, not only the text.
        QCOMPARE(remote->storedNumberOfRemoteNodes(), 0);
        QVERIFY(local->currentLocalNode().isEmpty());
        // After clear() there is no local node again, so a new count stays hidden as at the start.
        status.setNumberOfRemoteNodes(4);
        QVERIFY(remote->text().isEmpty());
    }

    void clock()
    {
        // The year is read once, before the widget reads the clock: at the
        // turn of a year the widget may already show the next one.
        const int year = QDate::currentDate().year();
        // A format with only the year keeps the result independent of the time of day.
        CurrentDateTimeWidget clock(QStringLiteral("yyyy"), nullptr);
        QVERIFY2(clock.text() == QString::number(year) || clock.text() == QString::number(year + 1),
                 qPrintable(clock.text()));
        QCOMPARE(clock.minimumWidth(), 150);
        // An empty format must still produce some text; its wording is left open.
        CurrentDateTimeWidget system(QString(), nullptr);
        QVERIFY(!system.text().isEmpty());
    }

    void tabBase()
    {
        EmptyMainWidget empty(nullptr);
        QVERIFY(empty.isEnablable());
        // invokeMethod returns false when the meta-object has no such method, so this also checks
        // that setEnablable, and reset below, can be called by name.
        QVERIFY(QMetaObject::invokeMethod(&empty, "setEnablable", Q_ARG(bool, false)));
        QVERIFY(!empty.isEnablable());
        QVERIFY(QMetaObject::invokeMethod(&empty, "reset"));
    }
};

// Provides main() and the application object the widgets need; the moc output follows because the
// test class lives in this .cpp file.
QTEST_MAIN(TestShellWidgets)
#include "tst_shellwidgets.moc"
