#pragma once

#include <QSplashScreen>

// The start-up picture with the program's version and the progress messages.
class ZelSplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    explicit ZelSplashScreen(QWidget* parent = nullptr);

public slots:
    void showMessage(QString message);
    void setTitle(QString title);
    void setVersion(QString version);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title;
    QString version;
};

// Draws the title and the version of the splash and about pictures.
void drawTitleAndVersion(QPainter& painter, int w, int h, const QString& title,
                         const QString& version);
