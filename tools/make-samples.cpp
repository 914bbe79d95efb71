// Writes numbered sample pictures of assorted sizes and shapes into a folder.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

namespace {
struct Sample {
    int width;
    int height;
    QColor from;
    QColor to;
};

// Rings, pen and type are all sized from the shorter side, so a panorama and a portrait get the
// same design without clipping the rings.
QImage drawSample(int number, const Sample &s)
{
    QImage image(s.width, s.height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, s.width, s.height);
    gradient.setColorAt(0, s.from);
    gradient.setColorAt(1, s.to);
    p.fillRect(image.rect(), gradient);
    const int side = std::min(s.width, s.height);
    p.setPen(QPen(QColor(255, 255, 255, 160), std::max(1, side / 100)));
    // Seven rings; the widest has a radius of 7/16 of the shorter side and so stays inside the
    // picture. A side of 1200 gives radii from 75 to 525.
    for (int i = 1; i < 8; ++i)
        p.drawEllipse(QPointF(s.width / 2.0, s.height / 2.0), side * i / 16.0, side * i / 16.0);
    p.setPen(Qt::white);
    QFont font = p.font();
    // A font's pixel size must be above zero, hence the floors: with a shorter side of 20 the
    // number would get 6 pixels and is given 8, and the size label below would get 1 and is given
    // 6.
    font.setPixelSize(std::max(8, side / 3));
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(number));
    font.setPixelSize(std::max(6, side / 16));
    font.setBold(false);
    p.setFont(font);
    p.drawText(image.rect().adjusted(side / 30, side / 30, -side / 30, -side / 30), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("%1 × %2").arg(s.width).arg(s.height));
    return image;
}
} // namespace

int main(int argc, char *argv[])
{
    // Has to come before the application object, which picks its platform plugin while it is
    // constructed; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-samples FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Makes the folder itself with any missing parents, and succeeds when it is already there.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    const Sample samples[] = {
        {1600, 1200, QColor(0x1f, 0x6f, 0xb4), QColor(0x0b, 0x1e, 0x3f)}, // landscape 4:3
        {1200, 1600, QColor(0xc0, 0x39, 0x2b), QColor(0x3b, 0x0b, 0x08)}, // portrait
        {1000, 1000, QColor(0x27, 0xae, 0x60), QColor(0x0b, 0x32, 0x1c)}, // square
        {4000, 3000, QColor(0xf3, 0x9c, 0x12), QColor(0x4a, 0x2b, 0x02)}, // over the 3000 px cap
        {1920, 1080, QColor(0x8e, 0x44, 0xad), QColor(0x24, 0x0d, 0x2f)}, // wide
        {800, 1200, QColor(0x16, 0xa0, 0x85), QColor(0x04, 0x2a, 0x22)},  // tall
        {2400, 800, QColor(0xd3, 0x54, 0x00), QColor(0x33, 0x14, 0x00)},  // panorama
        {640, 640, QColor(0x2c, 0x3e, 0x50), QColor(0x85, 0x92, 0x9e)},   // small square
        {1024, 768, QColor(0xe7, 0x4c, 0x3c), QColor(0xf1, 0xc4, 0x0f)},  // classic screen
        {30, 20, QColor(0xec, 0xf0, 0xf1), QColor(0x34, 0x98, 0xdb)},     // tiny: not enlarged
    };
    int number = 1;
    for (const Sample &s : samples) {
        // Padded to two digits, so that the names sort in the table's order, from sample-01.jpg to
        // sample-10.jpg.
        const QString name = folder.filePath(QStringLiteral("sample-%1.jpg").arg(number, 2, 10, QChar(u'0')));
        // The first failure ends the run; samples written before it stay in the folder.
        if (!drawSample(number, s).save(name, "JPEG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
        ++number;
    }
    return 0;
}
