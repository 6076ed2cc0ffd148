#pragma once

#include <QPixmap>
#include <QWidget>

class QTextBrowser;

// A frameless, always-on-top window with the program's picture, its version
// and an HTML text (the about text or the legal notices).
class ZelAboutWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ZelAboutWindow(QWidget* parent = nullptr);

    QTextBrowser* textBrowser() const { return browser; }

public slots:
    void setTitle(QString title);
    void setVersion(QString version);
    void setMessage(QString message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBrowser();

    QString title;
    QString version;
    QPixmap picture;
    QTextBrowser* browser;
};
