/*
 * Shows a frameless start-up picture and draws a title and a version over it. The setters only
 * store their text, and paintEvent reads it at the next repaint.
 */
#include "ZelSplashScreen.h"

#include "core/config/Globals.h"
#include "shell/AppResources.h"

#include <QBitmap>
#include <QIcon>
#include <QPainter>

void drawTitleAndVersion(QPainter& painter, int w, int h, const QString& title,
                         const QString& version)
{
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("WalkWay SemiBold"), 15);
    painter.setFont(font);
    // Both boxes end at h - 210, so title and version share a bottom edge. With w = 600 the title
    // box spans x 335 to 535.
    painter.drawText(QRect(w - 265, h - 250, 200, 40), Qt::AlignRight | Qt::AlignBottom, title);
    font.setPointSize(12);
    painter.setFont(font);
    painter.drawText(QRect(w - 417, h - 240, 200, 30), Qt::AlignLeft | Qt::AlignBottom, version);
}

ZelSplashScreen::ZelSplashScreen(QWidget* parent) : QSplashScreen(QPixmap())
{
    // setParent resets the window flags, so the frameless flag has to be set after it.
    if (parent)
        setParent(parent);
    setWindowFlags(Qt::FramelessWindowHint);
    initializeApplicationResources();
    QPixmap picture(QStringLiteral(":/splashscreen/splashscreen-empty"));
    setMask(picture.mask());
    setPixmap(picture);
    setWindowIcon(QIcon(QStringLiteral(":/icons/logo-birdonly")));
    setWindowTitle(applicationName);
    version = versionMajorMinor;
}

void ZelSplashScreen::showMessage(QString message)
{
    QSplashScreen::showMessage(message, Qt::AlignHCenter | Qt::AlignBottom, QColor("#6b6a6a"));
}

void ZelSplashScreen::setTitle(QString t)
{
    title = t;
}

void ZelSplashScreen::setVersion(QString v)
{
    version = v;
}

void ZelSplashScreen::paintEvent(QPaintEvent* event)
{
    // The base class paints picture and message first; the title would be covered otherwise.
    QSplashScreen::paintEvent(event);
    QPainter painter(this);
    drawTitleAndVersion(painter, width(), height(), title, version);
}
