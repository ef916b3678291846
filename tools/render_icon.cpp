// Draws the program's icon at the PNG sizes of the hicolor theme, the same shapes as
// data/desktop/io.quorvane.Taliscope.svg (whose 256 x 256 coordinates are used here):
//   render_icon OUTPUT_FOLDER SIZE...     writes OUTPUT_FOLDER/SIZExSIZE/apps/io.quorvane.Taliscope.png
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QGuiApplication is constructed, so this has to come
    // first. It lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_icon OUTPUT_FOLDER SIZE...\n");
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        QImage image(size, size, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, and the area outside the rounded square is never
        // painted.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Maps the 256-unit drawing onto the output: at size 64 the factor is 0.25, so the
        // 224-unit square comes out 56 pixels wide.
        p.scale(size / 256.0, size / 256.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x20, 0x5d, 0x7a));
        p.drawRoundedRect(QRectF(16, 16, 224, 224), 40, 40);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 20));
        p.drawEllipse(QPointF(112, 112), 60, 60);
        p.setPen(QPen(Qt::white, 26, Qt::SolidLine, Qt::RoundCap));
        // The handle starts on the ring, whose lower right point lies at about 112 + 60 × 0.707 =
        // 154.
        p.drawLine(QPointF(156, 156), QPointF(212, 212));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x7b, 0xd3, 0x89));
        p.drawEllipse(QPointF(112, 112), 22, 22);
        p.end();
        // %2 is used twice, so 48 gives OUTPUT_FOLDER/48x48/apps.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/io.quorvane.Taliscope.png"))) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
