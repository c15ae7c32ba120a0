// Draws the program's about picture and writes it as a JPEG: zqaboutpicture OUTPUT.jpg. The picture in
// app/resources/about.jpg was made with it (offscreen: QT_QPA_PLATFORM=offscreen).

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace {

// The picture's size in pixels and its JPEG quality on QImage::save's scale of 0 to 100.
constexpr int Width = 514;
constexpr int Height = 229;
constexpr int Quality = 88;

void DrawBeams(QPainter& p) {
    const QPointF source(Width * 0.18, Height * 0.92);
    const QColor colours[] = {QColor(255, 40, 40),  QColor(40, 255, 80),  QColor(60, 120, 255),
                              QColor(255, 220, 40), QColor(230, 60, 255), QColor(40, 230, 230)};
    for (int i = 0; i < 18; ++i) {
        const double angle = -0.15 - i * 0.075;
        const QPointF end(source.x() + std::cos(angle) * 900, source.y() + std::sin(angle) * 900);
        QColor colour = colours[i % 6];
        // Translucent passes at pen widths 6, 4 and 2 stack on each other, so each ray is
        // brightest along its centre.
        for (int glow = 6; glow >= 1; glow -= 2) {
            colour.setAlpha(glow == 1 ? 230 : 40);
            p.setPen(QPen(colour, glow, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(source, end);
        }
    }
    // The gradient fades from opaque white to transparent at radius 26, the same radius as the
    // ellipse, so the flare has no hard rim.
    QRadialGradient flare(source, 26);
    flare.setColorAt(0, QColor(255, 255, 255, 255));
    flare.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(flare);
    p.drawEllipse(source, 26, 26);
}

} // namespace

// Exits with 2 on a wrong argument count and 1 when the image cannot be saved.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zqaboutpicture OUTPUT.jpg\n");
        return 2;
    }
    // The QGuiApplication must exist before the QFont text below is drawn.
    QGuiApplication app(argc, argv);
    QImage image(Width, Height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient sky(0, 0, 0, Height);
    sky.setColorAt(0, QColor(6, 8, 30));
    sky.setColorAt(1, QColor(26, 10, 48));
    p.fillRect(image.rect(), sky);
    DrawBeams(p);

    // The three text lines are right-aligned in boxes from x 180 that are Width - 190 = 324 wide,
    // so they end at 504, 10 pixels from the right edge.
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(54);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRect(180, 40, Width - 190, 70), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Prismet"));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(15);
    p.setFont(line);
    p.setPen(QColor(200, 210, 255));
    p.drawText(QRect(180, 110, Width - 190, 24), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Laser show software for the QV3 SE"));
    p.setPen(QColor(150, 160, 200));
    p.drawText(QRect(180, 190, Width - 190, 24), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("ODRIN Prismet Showsoftware"));
    p.end();
    // The format is passed as JPG explicitly, so the output does not depend on the file name's
    // extension.
    if (!image.save(QString::fromLocal8Bit(argv[1]), "JPG", Quality)) {
        std::fprintf(stderr, "zqaboutpicture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
