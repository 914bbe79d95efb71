// The cost of colour profiles: ten camera-sized photos decoded to their final pictures on every
// core, untagged, tagged Adobe RGB and tagged sRGB (the same compressed data each time), side by
// side in one run. See README.md.
//   colour-bench [--pictures DIR] [--runs N] [--baseline-only]
#include "Measuring.h"
#include "PhotoLike.h"
#include "JpegFile.h"
#include "TestProfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using measuring::median;
using measuring::msSince;

namespace {

constexpr int pictureCount = photolike::row_count;
constexpr QSize pictureSize = photolike::camera_size;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

using photolike::writeFile;

// The photos rebuild-bench uses too (the same names, the same recipe), made when missing.
QStringList untaggedPhotos(const QString &dir, bool progressive)
{
    return photolike::photoRow(dir, progressive, pictureCount, pictureSize);
}

// The file with the profile in one APP2 segment right after the start marker, as cameras put it.
QByteArray withProfile(const QByteArray &jpeg, const QByteArray &profile)
{
    const qsizetype length = 2 + 14 + profile.size();
    if (length > 0xFFFF)
        qFatal("profile too big for one segment");
    QByteArray segment("\xFF\xE2", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += QByteArray("ICC_PROFILE\0\x01\x01", 14);
    segment += profile;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QStringList taggedCopies(const QStringList &untagged, const QString &dir, const QString &name, const QByteArray &profile)
{
    QDir().mkpath(dir);
    QStringList paths;
    for (const QString &path : untagged) {
        const QString tagged = QDir(dir).filePath(name + QLatin1Char('-') + QFileInfo(path).fileName());
        const QByteArray bytes = withProfile(readAll(path), profile);
        if (!QFile::exists(tagged) || readAll(tagged) != bytes)
            writeFile(tagged, bytes);
        paths << tagged;
    }
    return paths;
}

struct Timing {
    double wallMs;
    double cpuMs; // of the decoding threads together: less at the mercy of the machine's other work
};

// Every picture final: the files opened, decoded and capped with JpegFile on every core,
// each thread taking the next file; the pictures are kept until all are done, as a row keeps them.
Timing decodeAll(const QStringList &paths)
{
    std::atomic<int> next{0};
    std::vector<QImage> pictures(size_t(paths.size()));
    const int threadCount = std::max(1, QThread::idealThreadCount());
    std::vector<double> cpu(size_t(threadCount), 0.0);
    const auto work = [&](int t) {
        const double start = measuring::threadCpuMs();
        for (int i = next++; i < int(paths.size()); i = next++)
            pictures[size_t(i)] = JpegFile(paths[i]).finish();
        cpu[size_t(t)] = measuring::threadCpuMs() - start;
    };
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int t = 1; t < threadCount; ++t)
        threads.emplace_back(work, t);
    work(0);
    for (std::thread &thread : threads)
        thread.join();
    const double ms = msSince(timer);
    for (const QImage &picture : pictures)
        if (picture.isNull())
            qFatal("a photo did not decode");
    double cpuMs = 0;
    for (double c : cpu)
        cpuMs += c;
    return {ms, cpuMs};
}

void report(const char *title, const QStringList &untagged, const QStringList &adobe, const QStringList &srgb, int runs)
{
    const QStringList *sets[3] = {&untagged, &adobe, &srgb};
    std::vector<double> times[3], cpu[3];
    decodeAll(untagged); // the files into the page cache, the allocator warm
    // Interleaved, and each run in another order, so that a busy spell of the shared machine and
    // the place in the run hit every row alike.
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 3; ++k) {
            const int set = (run + k) % 3;
            const Timing t = decodeAll(*sets[set]);
            times[set].push_back(t.wallMs);
            cpu[set].push_back(t.cpuMs);
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    std::printf("%s, %d × %d × %d, every picture final, %d threads, median of %d runs (ms):\n", title, pictureCount,
                pictureSize.width(), pictureSize.height(), QThread::idealThreadCount(), runs);
    std::printf("                              wall  (fastest, slowest)    CPU of the threads\n");
    const char *names[3] = {"1 untagged            ", "2 Adobe RGB, converted", "3 sRGB, as stored     "};
    for (int set = 0; set < 3; ++set)
        std::printf("  %s %8.0f  (%5.0f, %5.0f)  %8.0f\n", names[set], median(times[set]),
                    *std::min_element(times[set].begin(), times[set].end()),
                    *std::max_element(times[set].begin(), times[set].end()), median(cpu[set]));
    std::printf("  ratio 2/1 %.3f wall, %.3f CPU (target ≤ 1.1)\n", median(times[1]) / median(times[0]),
                median(cpu[1]) / median(cpu[0]));
    std::printf("  ratio 3/1 %.3f wall, %.3f CPU (target: 1 within noise)\n", median(times[2]) / median(times[0]),
                median(cpu[2]) / median(cpu[0]));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString dir = measuring::picturesOption(args);
    const int runs = measuring::runsOption(args);
    const bool baselineOnly = args.contains(QStringLiteral("--baseline-only"));

    const QByteArray adobe = testprofiles::adobeRgbLike();
    const QByteArray srgb = testprofiles::srgbAsCamerasWriteIt();
    std::printf("Pictures in %s; %d cores\n", qPrintable(dir), QThread::idealThreadCount());
    for (const bool progressive : {false, true}) {
        if (progressive && baselineOnly)
            break;
        const char *kind = progressive ? "progressive" : "baseline";
        const QStringList untagged = untaggedPhotos(QDir(dir).filePath(QLatin1String(kind)), progressive);
        const QString colourDir = QDir(dir).filePath(QStringLiteral("colour"));
        report(kind, untagged, taggedCopies(untagged, colourDir, QStringLiteral("adobe-%1").arg(QLatin1String(kind)), adobe),
               taggedCopies(untagged, colourDir, QStringLiteral("srgb-%1").arg(QLatin1String(kind)), srgb), runs);
    }
    return 0;
}
