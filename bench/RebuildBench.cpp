// Times a rebuild of ten camera-sized pictures against the literal way, libvips and the bare
// decode, side by side in one run, and measures the rebuild's peak memory. See README.md.
#include "BitmapMemory.h"
#include "DecodeFloor.h"
#include "LoadJob.h"
#include "Measuring.h"
#include "PhotoLike.h"
#include "ProcessMemory.h"
#include "RowMemory.h"
#include "RowLoader.h"
#include "RowTesting.h"
#include "SizePolicy.h"
#include "Workers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using measuring::median;
using measuring::msSince;

namespace {

constexpr int pictureCount = photolike::row_count;
constexpr QSize pictureSize = photolike::camera_size;

// 1: the loading the window runs (RowLoader with its LoadJob: opening, header, decode on the
// loading threads, hand-over), without the window: a fresh loader each time, since a rebuild of
// the same files in the same row decodes nothing.
double ourRebuild(const QStringList &paths)
{
    // Declared before the loader, so it is destroyed after it: pictures still arrive in the row
    // after rebuild() has returned.
    Dummy row;
    RowLoader loader;
    QElapsedTimer timer;
    timer.start();
    loader.rebuild(row, paths, {});
    rowtesting::waitUntilLoaded(loader);
    // The clock is read before the sizes are checked, so the check costs the measured time
    // nothing.
    const double ms = msSince(timer);
    // A loader that is fast because it delivers the wrong size must not count as a result: the
    // photos share one camera size, so one capped size fits them all, and a mismatch ends the
    // program.
    for (int i = 0; i < row.ChildrenCount(); ++i)
        if (row.child(i).shownSize() != capped_size(pictureSize))
            qFatal("rebuild gave a wrong size");
    return ms;
}

// 2: the literal way: each file decoded at full size, then scaled down smoothly.
double literalWay(const QStringList &paths)
{
    QElapsedTimer timer;
    timer.start();
    // Holds the scaled pictures until the function returns, as a row would. The result is computed
    // before they are freed, so freeing them is not timed.
    std::vector<QImage> kept;
    for (const QString &path : paths) {
        QImageReader reader(path);
        reader.setAutoTransform(false);
        const QImage full = reader.read();
        kept.push_back(full.scaled(capped_size(full.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return msSince(timer);
}

// 3: libvips making the same thumbnails in one process, into its own format.
std::optional<double> libvips(const QStringList &paths, const QString &outDir)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (program.isEmpty())
        return std::nullopt;
    QStringList arguments = paths;
    // vipsthumbnail puts each input's base name in place of %s, so photo-00.jpg becomes photo-00.v
    // in outDir; a later run overwrites it.
    arguments << QStringLiteral("--size") << QString::number(max_picture_side) << QStringLiteral("-o")
              << QDir(outDir).filePath(QStringLiteral("%s.v"));
    QProcess vips;
    QElapsedTimer timer;
    timer.start();
    vips.start(program, arguments);
    // Waits without a time limit. waitForFinished() also returns false when the process could not
    // start, so that case ends here too.
    if (!vips.waitForFinished(-1) || vips.exitCode() != 0) {
        std::fprintf(stderr, "vipsthumbnail failed: %s\n", vips.readAllStandardError().constData());
        return std::nullopt;
    }
    return msSince(timer);
}

// Runs the four ways in turn, runs times over, and prints their medians and the ratios of the
// first to the other three. The rebuild goes first in each round, so firstRebuild is its time
// before the other three have run on these paths.
void report(const char *title, const QStringList &paths, int runs, const QString &vipsOut)
{
    // The files are read here, before any timing, so the floor's runs contain no file access.
    DecodeFloor decodeFloor(read_files(paths));
    std::vector<double> ours, literal, vips, floor;
    bool haveVips = true;
    double firstRebuild = 0;
    // Interleaved, so that a busy spell of the shared machine hits every row alike.
    for (int run = 0; run < runs; ++run) {
        ours.push_back(ourRebuild(paths));
        if (run == 0)
            firstRebuild = ours.back();
        literal.push_back(literalWay(paths));
        // One failure ends the attempts for this report. Times already collected are then left out
        // as well, since both the row and the ratio below depend on haveVips.
        if (haveVips) {
            if (const auto ms = libvips(paths, vipsOut))
                vips.push_back(*ms);
            else
                haveVips = false;
        }
        floor.push_back(decodeFloor.run());
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    const double o = median(ours), l = median(literal), f = median(floor);
    std::printf("%s, %d × %d × %d, median of %d runs (ms):\n", title, pictureCount, pictureSize.width(),
                pictureSize.height(), runs);
    std::printf("  1 RowLoader, as the window  %7.0f   (first run %.0f)\n", o, firstRebuild);
    std::printf("  2 QImageReader + scaled    %8.0f\n", l);
    if (haveVips)
        std::printf("  3 vipsthumbnail to .v      %8.0f\n", median(vips));
    else
        std::printf("  3 vipsthumbnail            skipped: not installed or failed (bench/run.sh installs libvips-tools)\n");
    std::printf("  4 true floor               %8.0f   (libjpeg-turbo alone at %d/8 into RGBX, %d threads at nice 10, from memory)\n",
                f, decodeFloor.scaleEighths(), decodeFloor.threads());
    std::printf("  ratio 1/2 %.3f (target ≤ 0.15)\n", o / l);
    if (haveVips)
        std::printf("  ratio 1/3 %.3f (target ≤ 0.35)\n", o / median(vips));
    // With a rebuild of 450 ms and a floor of 500 ms this prints 0.900 and the warning: a floor
    // that can be beaten is no lower bound.
    std::printf("  ratio 1/4 %.3f (target ≤ 1.25)%s\n", o / f,
                o < f ? "  BELOW 1: row 4 is beaten, so it is no floor" : "");
}

} // namespace

int main(int argc, char *argv[])
{
    Workers workers;
    // The child that the memory measurement below starts. It branches off before photos are made
    // or timings run, so its peak holds none of their memory.
    if (argc >= 3 && qstrcmp(argv[1], "--rebuild-once") == 0) {
        QGuiApplication app(argc, argv);
        QStringList paths;
        for (int i = 2; i < argc; ++i)
            paths << QString::fromLocal8Bit(argv[i]);
        return print_rebuild_peak_memory(paths);
    }
    restart_with_helpers_heap(argv); // for the floor
    // Must be set before the application object is made, which picks its platform then. Child
    // processes inherit it, so the branch above does not set it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString dir = measuring::picturesOption(args);
    const int runs = measuring::runsOption(args);

    // The two kinds need separate directories: their files have the same names, and photoRow()
    // keeps a file that already exists.
    const QStringList baseline = photolike::photoRow(QDir(dir).filePath(QStringLiteral("baseline")), false);
    const QStringList progressive = photolike::photoRow(QDir(dir).filePath(QStringLiteral("progressive")), true);
    QTemporaryDir vipsOut;

    std::printf("Pictures in %s; %d cores\n", qPrintable(dir), QThread::idealThreadCount());
    report("baseline", baseline, runs, vipsOut.path());
    report("progressive", progressive, runs, vipsOut.path());

    const QSize capped = capped_size(pictureSize);
    // A yardstick for the peaks below: ten pictures of 3000 × 2000 at 4 bytes a pixel are
    // 240,000,000 bytes, about 229 MiB.
    const double bitmapsMB = double(pictureCount) * double(bitmap_bytes(capped)) / (1 << 20);
    for (const auto &[title, paths] : {std::pair{"baseline", baseline}, std::pair{"progressive", progressive}}) {
        QProcess child;
        // The peak is a high-water mark over a process's whole life, so after the timings above
        // this process could no longer tell what one rebuild takes. Each kind gets a new process.
        child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--rebuild-once")} + paths);
        child.waitForFinished(-1);
        // The child prints its peak and the added part in kB: "512000 460800" becomes 500 MiB in
        // all and 450 MiB added. A child that died before printing does not give two fields and is
        // reported as not measured.
        const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
        if (out.size() != 2) {
            std::printf("peak memory (%s): not measured\n", title);
            continue;
        }
        const double peakMB = out[0].toDouble() / 1024, addedMB = out[1].toDouble() / 1024;
        std::printf("peak memory of one rebuild (%s, fresh process): %.0f MiB added, %.0f MiB in all; "
                    "ten capped bitmaps are %.0f MiB\n",
                    title, addedMB, peakMB, bitmapsMB);
    }
    return 0;
}
