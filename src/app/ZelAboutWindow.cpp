/*
 * Shows a picture-shaped window with a title and version painted onto it and a transparent HTML
 * browser laid over its lower part. The setters for title and version only store text that the
 * next paint uses, while the message goes straight into the browser. A mouse press that reaches
 * the window itself closes it.
 */
#include "ZelAboutWindow.h"

#include "ZelSplashScreen.h"
#include "core/config/Globals.h"
#include "shell/AppResources.h"

#include <QBitmap>
#include <QPainter>
#include <QTextBrowser>

ZelAboutWindow::ZelAboutWindow(QWidget* parent) : QWidget(parent)
{
    setWindowFlags(Qt::SplashScreen | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::WindowModal);
    initializeApplicationResources();
    picture = QPixmap(QStringLiteral(":/splashscreen/splashscreen-empty"));
    resize(picture.size());
    // Cuts the window to the picture's own outline, so its transparent parts do not show as a
    // rectangle.
    setMask(picture.mask());
    version = versionMajorMinor;

    browser = new QTextBrowser(this);
    browser->setReadOnly(true);
    browser->setOpenExternalLinks(true);
    browser->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    browser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A hidden window gets its resize event only when shown, so the first placement is made here.
    placeBrowser();
    browser->show();
}

void ZelAboutWindow::setTitle(QString t)
{
    title = t;
}

void ZelAboutWindow::setVersion(QString v)
{
    version = v;
}

void ZelAboutWindow::setMessage(QString message)
{
    // The message is taken as HTML; a caller with plain text must escape it first.
    browser->setHtml(QStringLiteral("<center>") + message + QStringLiteral("</center>"));
}

// The browser's place depends on the window's size only, so it is set when
// the size changes; setting it while painting would schedule another paint.
void ZelAboutWindow::placeBrowser()
{
    // In a window of 600 by 400 the browser starts at (55, 325), leaving 65 pixels free on the
    // right and 10 below.
    browser->setGeometry(width() - 545, height() - 75, 480, 65);
}

void ZelAboutWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBrowser();
}

void ZelAboutWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(QRect(0, 0, width(), height()), picture);
    drawTitleAndVersion(painter, width(), height(), title, version);
}

void ZelAboutWindow::mousePressEvent(QMouseEvent*)
{
    close();
}
