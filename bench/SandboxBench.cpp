// Times the loading of ten camera-sized pictures decoded in sandboxed helpers against the same
// loading decoded in process, side by side in one run, until every picture is final; and shows
// that a helper's picture is held once, in the bitmap its pixels came into. See README.md.
#include "BitmapMemory.h"
#include "DecodeHelper.h"
#include "Measuring.h"
#include "PhotoLike.h"
#include "ProcessMemory.h"
#include "RowLoader.h"
#include "RowTesting.h"
#include "SizePolicy.h"
#include "Workers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <memory>
#include <vector>

using measuring::median;
using measuring::msSince;

namespace {

constexpr int pictureCount = photolike::row_count;
constexpr QSize pictureSize = photolike::camera_size;

// One rebuild as the window makes it, until every picture is final. A loader of its own each
// time: one that showed these files would not decode them again.
double loadAll(Decoding decoding, const QStringList &paths)
{
    Dummy row;
    RowLoader loader;
    loader.setDecoding(decoding);
    QElapsedTimer timer;
    timer.start();
    loader.rebuild(row, paths, {});
    rowtesting::waitUntilLoaded(loader);
    const double ms = msSince(timer);
    for (int i = 0; i < row.ChildrenCount(); ++i)
        if (!row.child(i).Bitmap || row.child(i).Bitmap->isPreview() || row.child(i).Bitmap->size() != capped_size(pictureSize))
            qFatal("picture %d did not arrive", i);
    return ms;
}

void report(const char *title, const QStringList &paths, int runs)
{
    std::vector<double> inProcess, sandboxed;
    double firstInProcess = 0, firstSandboxed = 0;
    // Interleaved, so that a busy spell of the shared machine hits both rows alike; the order
    // alternates too, so that neither always follows the other.
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            inProcess.push_back(loadAll(Decoding::InProcess, paths));
            sandboxed.push_back(loadAll(Decoding::Sandboxed, paths));
        } else {
            sandboxed.push_back(loadAll(Decoding::Sandboxed, paths));
            inProcess.push_back(loadAll(Decoding::InProcess, paths));
        }
        if (run == 0) {
            firstInProcess = inProcess.back();
            firstSandboxed = sandboxed.back();
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    const double l = median(inProcess), s = median(sandboxed);
    std::printf("%s, %d × %d × %d, every picture final, median of %d runs (ms):\n", title, pictureCount,
                pictureSize.width(), pictureSize.height(), runs);
    std::printf("  1 in process          %8.0f   (first run %.0f)\n", l, firstInProcess);
    std::printf("  2 sandboxed helpers   %8.0f   (first run %.0f, helpers started then)\n", s, firstSandboxed);
    std::printf("  ratio 2/1 %.3f (target ≤ 1.05)\n", s / l);
}

// The pixels of a row loaded by helpers come through the helpers' bands into the process's own
// bitmaps, which it reads without mapping them: held once, as in process, nothing shared mapped
// here.
void reportMemory(const QStringList &paths)
{
    const QSize capped = capped_size(pictureSize);
    const double bitmapsMB = double(pictureCount) * double(bitmap_bytes(capped)) / (1 << 20);
    Dummy row;
    RowLoader loader;
    loader.setDecoding(Decoding::Sandboxed);
    const long anonBefore = memoryKilobytes("RssAnon"), shmemBefore = memoryKilobytes("RssShmem");
    loader.rebuild(row, paths, {});
    rowtesting::waitUntilLoaded(loader);
    const long anonAfter = memoryKilobytes("RssAnon"), shmemAfter = memoryKilobytes("RssShmem");
    std::printf("memory of a row loaded by helpers: %.0f MiB more of the process's own, %.0f MiB shared; the ten "
                "capped bitmaps are %.0f MiB\n",
                double(anonAfter - anonBefore) / 1024, double(shmemAfter - shmemBefore) / 1024, bitmapsMB);
}

// The decoding helpers that are at work: alive, not idle, and children of this process's helpers'
// starter (its child, which is not counted: it decodes nothing).
int busyHelpers()
{
    const std::vector<pid_t> idle = decode_helpers::idlePids();
    struct Process {
        pid_t pid, parent;
    };
    std::vector<Process> decoders;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (!line.contains("(glimmerdeck-dec") || fields.size() < 2 || fields[0] == "Z")
            continue;
        decoders.push_back({pid, pid_t(fields[1].toInt())});
    }
    std::vector<pid_t> starters;
    for (const Process &p : decoders)
        if (p.parent == ::getpid())
            starters.push_back(p.pid);
    int busy = 0;
    for (const Process &p : decoders)
        if (std::find(starters.begin(), starters.end(), p.parent) != starters.end()
            && std::find(idle.begin(), idle.end(), p.pid) == idle.end())
            ++busy;
    return busy;
}

// Leaving while ten progressive photos decode in helpers: from the loader's end (what the exit
// button brings) until no helper decodes any more.
void reportAbandon(const QStringList &paths)
{
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        Dummy row;
        auto loader = std::make_unique<RowLoader>();
        loader->setDecoding(Decoding::Sandboxed);
        loader->rebuild(row, paths, {});
        QElapsedTimer started;
        started.start();
        while (busyHelpers() < 2 && started.elapsed() < 5000)
            QThread::msleep(5);
        QThread::msleep(100); // well inside the decodes
        QElapsedTimer timer;
        timer.start();
        loader.reset();
        while (busyHelpers() > 0 && timer.elapsed() < 5000)
            QThread::msleep(1);
        times.push_back(msSince(timer));
    }
    std::printf("leaving while ten progressive photos decode in helpers: every helper stopped %.0f ms after "
                "the loader went (median of 3; target ≤ 300)\n",
                median(times));
}

} // namespace

int main(int argc, char *argv[])
{
    Workers workers;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString dir = measuring::picturesOption(args);
    const int runs = measuring::runsOption(args);

    const QStringList baseline = photolike::photoRow(QDir(dir).filePath(QStringLiteral("baseline")), false);
    const QStringList progressive = photolike::photoRow(QDir(dir).filePath(QStringLiteral("progressive")), true);
    if (!decode_helpers::available()) {
        std::printf("no decoding helpers here: nothing to compare\n");
        return 1;
    }
    std::printf("Pictures in %s; %d cores\n", qPrintable(dir), QThread::idealThreadCount());
    reportMemory(baseline);
    report("baseline", baseline, runs);
    report("progressive", progressive, runs);
    reportAbandon(progressive);
    return 0;
}
