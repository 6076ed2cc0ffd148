// Renders one of our SVG drawings to a PNG of the drawing's own size (or the
// size given). The raster LED pictures in resources/zelled were made with it
// once; they are kept in the repository beside their SVG sources, so the
// build does not need it:
//   cmake --build build --target qv-svg2png
//   build/bin/qv-svg2png resources/zelled/colibri-src/colibri-red.svg
//   resources/zelled/colibri-red.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: qv-svg2png in.svg out.png [width height]\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QSize size = renderer.defaultSize();
    if (argc == 5)
        size = QSize(QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
