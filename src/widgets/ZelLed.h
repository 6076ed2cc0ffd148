#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>

class QSvgRenderer;

// The LED pictures are named by shape prefix and colour word, e.g.
// ":/zelled/circle-red". A fixed underlying type keeps every int a valid
// value; values outside the tables have no picture.
enum LedShape : int { LedCircle = 0, LedColibri = 1, LedOldCircle = 2 };
enum LedColor : int { LedRed = 0, LedGreen = 1, LedOrange = 2, LedBlue = 3, LedGrey = 4 };

// A lamp drawn from a vector picture: one colour when on, another when off.
class ZelLed : public QWidget
{
    Q_OBJECT
public:
    explicit ZelLed(QWidget* parent = nullptr);
    ~ZelLed() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    bool isOn() const { return status; }

public slots:
    void setStatus(bool status);
    void toggleStatus();
    void setOn();
    void setOff();
    void setOnColor(LedColor newColor);
    void setOffColor(LedColor newColor);
    void setShape(LedShape newShape);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The resource name of the picture of the current state; empty when the
    // shape or colour is outside the tables.
    QString imageName() const;

private:
    bool status = false;
    LedColor onColor = LedRed;
    LedColor offColor = LedGrey;
    LedShape shape = LedCircle;
    QStringList shapePrefixes;
    QStringList colorWords;
    std::unique_ptr<QSvgRenderer> renderer;
};
