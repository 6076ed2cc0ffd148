#pragma once

#include "ZelLed.h"

#include <QColor>
#include <QPixmap>

// An LED drawn from raster pictures, with a glow picture while on and a
// translucent coloured veil over the whole widget. Only the raster (colibri)
// pictures load here: the vector shapes show the veil alone. Each colibri
// picture also comes at twice its size for screens of twice the density.
class ZelTranslucentLed : public ZelLed
{
    Q_OBJECT
public:
    explicit ZelTranslucentLed(QWidget* parent = nullptr);

public slots:
    void setMaskColor(QColor color);
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool loadPicture(QPixmap& pixmap, const QString& name) const;

    QColor maskColor = QColor("#eeeeee");
    qreal opacity = 0.2;
    QPixmap ledPixmap;
    QPixmap glowPixmap;
};
