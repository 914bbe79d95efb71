// The program's window with the pictures given and the whole row in view, for the tests that run it
// under a memory limit: it starts as the program does (its allocator's settings, the memory budget
// read before the application object, the decoding helpers prepared), so that it takes what the
// program takes, and ends once every plane has been drawn with its picture and the window has
// lived on for a moment.
//   whole-row-window PICTURE...          exit 0 then; 1 when not so within two minutes
//   whole-row-window --write-photos DIR  ten 6000 × 4000 progressive photos (copies of one)
#include "ErrorReport.h"
#include "MemoryBudget.h"
#include "ProcessMemory.h"
#include "RecordingErrorReport.h"
#include "RowGeometry.h"
#include "Startup.h"
#include "TForm1.h"
#include "TestPictures.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

int writePhotos(const QString &dir)
{
    const QSize size(6000, 4000);
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), (x / 40 + y / 40) % 2 ? 200 : 40);
    }
    const QByteArray jpeg = testpictures::jpegBytes(image, true);
    if (!QDir().mkpath(dir))
        return 1;
    // Ten files of their own, so ten decodes and ten textures.
    for (int i = 0; i < 10; ++i)
        if (!testpictures::writeBytes(QDir(dir).filePath(QStringLiteral("photo-%1.jpg").arg(i)), jpeg))
            return 1;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const auto workers = startup::prepare_process();
    if (argc == 3 && std::strcmp(argv[1], "--write-photos") == 0) {
        QGuiApplication app(argc, argv);
        return writePhotos(QString::fromLocal8Bit(argv[2]));
    }
    startup::prepare_window(argc - 1); // one helper a photo named, as the program starts them
    const MemoryBudget budget = workers->budget();
    QApplication app(argc, argv);
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QString::fromLocal8Bit(argv[i]);

    RecordingErrorReport report;
    TForm1 window(paths, report);
    // The whole row of ten in view.
    window.Camera1.setX(picture_spacing * 4.5f);
    window.Camera1.setZ(-62);
    window.show();
    const auto everyPlaneDrawn = [&] {
        return !window.isLoading() && window.Viewport3D1.drewEveryPicture()
            && window.Viewport3D1.drawnPictures().size() == size_t(paths.size());
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!everyPlaneDrawn())
            return;
        poll.stop();
        // Alive a moment longer, drawing.
        QTimer::singleShot(1000, [&] {
            window.Viewport3D1.update();
            QCoreApplication::exit(everyPlaneDrawn() ? 0 : 1);
        });
    });
    poll.start(10);
    QTimer::singleShot(120000, [] { QCoreApplication::exit(1); });
    const int status = QCoreApplication::exec();
    std::printf("%s: %zu of %lld planes drawn; budget %lld MiB; resident %ld MiB, at the peak %ld MiB\n",
                status == 0 ? "every plane drawn" : "NOT every plane drawn", window.Viewport3D1.drawnPictures().size(),
                static_cast<long long>(paths.size()), static_cast<long long>(budget.total() >> 20),
                memoryKilobytes("VmRSS") / 1024, memoryKilobytes("VmHWM") / 1024);
    if (report.count() > 0)
        std::printf("errors: %s\n", qPrintable(report.messages.join(QStringLiteral("; "))));
    return status == 0 && report.count() == 0 ? 0 : 1;
}
