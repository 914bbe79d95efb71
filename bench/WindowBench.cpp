// Times what a user sees of a start with ten camera photos: when the window shows, when the
// picture in front shows, when every picture is final, and the longest wait of the event loop,
// against the rebuild at once in the same run; then the whole --screenshot process against
// vipsthumbnail, and the peak memory of the rebuild in the background. See README.md.
#include "Measuring.h"
#include "ErrorReport.h"
#include "JpegDecode.h"
#include "ProcessMemory.h"
#include "SceneRebuild.h"
#include "TForm1.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using measuring::median;
using measuring::msSince;

namespace {

// Notes when the window's first expose has been handled: its first frame is on the screen then.
// With GLIMMERDECK_SLOW_EVENTS set, it also names every event that holds the window's thread over
// 30 ms.
class TimedApplication : public QApplication {
public:
    TimedApplication(int &argc, char **argv, const QElapsedTimer &clock) : QApplication(argc, argv), m_clock(clock) {}

    double firstExposeEnd() const { return m_firstExposeEnd; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool expose = m_firstExposeEnd < 0 && event->type() == QEvent::Expose && receiver->isWindowType();
        if (!m_trace && !expose)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        if (expose)
            m_firstExposeEnd = msSince(m_clock);
        if (m_trace && timer.elapsed() > 30 && QThread::currentThread() == thread())
            std::fprintf(stderr, "slow event %d to %s (%s): %lld ms, ending %.0f ms after the window's creation\n",
                         type, receiver->metaObject()->className(), qPrintable(receiver->objectName()),
                         timer.elapsed(), msSince(m_clock));
        return result;
    }

private:
    const QElapsedTimer &m_clock;
    const bool m_trace = qEnvironmentVariableIsSet("GLIMMERDECK_SLOW_EVENTS");
    double m_firstExposeEnd = -1;
};

QStringList picturesIn(const QString &dir)
{
    QStringList paths;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        paths << QDir(dir).filePath(name);
    return paths;
}

// In a child, from the window's creation: "shown front final loaded gap startupgap", in ms.
int windowOnce(const TimedApplication &app, const QElapsedTimer &clock, const QStringList &paths)
{
    // The longest gap between turns of the loop: up to the end of the window's first expose, which
    // sets up the renderer and the compositing of the 3D view into the window, and afterwards,
    // while the pictures load.
    double lastTick = -1, longestGap = 0, startupGap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double now = msSince(clock);
        const double exposed = app.firstExposeEnd();
        if (lastTick >= 0) {
            double &gap = exposed < 0 || exposed > lastTick ? startupGap : longestGap;
            gap = std::max(gap, now - lastTick);
        }
        lastTick = now;
    });
    heartbeat.start();

    RecordingErrorReport report;
    TForm1 window(paths, report);
    double front = -1, final = -1, loaded = -1;
    QObject::connect(&window.Dummy1Loading, &RowLoader::loaded, [&] { loaded = msSince(clock); });
    QObject::connect(&window.Viewport3D1, &Viewport3D::frameDrawn, [&] {
        const double now = msSince(clock);
        if (front < 0 && window.Viewport3D1.drewPlane(0))
            front = now;
        if (final < 0 && !window.Dummy1Loading.isLoading() && window.Viewport3D1.drewEveryPicture()) {
            final = now;
            // The gap up to this last frame counts too.
            longestGap = std::max(longestGap, now - lastTick);
            QCoreApplication::quit();
        }
    });
    window.show();
    QTimer::singleShot(120000, [] { QCoreApplication::exit(1); });
    const int status = QCoreApplication::exec();
    const double shown = app.firstExposeEnd();
    std::printf("%.1f %.1f %.1f %.1f %.1f %.1f\n", shown, std::max(front, shown), final, loaded, longestGap, startupGap);
    return status == 0 && report.count() == 0 ? 0 : 1;
}

// In a child: the rebuild at once, as the window did it before it loaded in the background; ms.
int atOnceOnce(const QStringList &paths)
{
    Dummy row;
    RowLoader loader;
    QElapsedTimer clock;
    clock.start();
    loader.rebuild(row, paths, {});
    loader.waitUntilLoaded();
    std::printf("%.1f\n", msSince(clock));
    return 0;
}

// In a child: the rebuild in the background until every picture is there; its peak memory, kB.
int backgroundMemoryOnce(const QStringList &paths)
{
    const long before = memoryKilobytes("VmRSS");
    Dummy row;
    RowLoader loader;
    loader.rebuild(row, paths, {});
    loader.waitUntilLoaded();
    std::printf("%ld %ld\n", memoryKilobytes("VmHWM"), memoryKilobytes("VmHWM") - before);
    return 0;
}

std::optional<QList<double>> child(const QString &mode, const QStringList &paths)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), QStringList{mode} + paths);
    if (!process.waitForFinished(180000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(mode), process.readAllStandardError().constData());
        return std::nullopt;
    }
    QList<double> values;
    for (const QByteArray &v : process.readAllStandardOutput().simplified().split(' '))
        values << v.toDouble();
    return values;
}

std::optional<double> timedProcess(const QString &program, const QStringList &arguments)
{
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return std::nullopt;
    }
    return msSince(clock);
}

void report(const char *title, const QStringList &paths, int runs, const QString &program, const QString &scratch)
{
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    std::vector<double> atOnce, shown, front, final, loaded, gap, startupGap, shot, thumbs;
    for (int run = 0; run < runs; ++run) {
        if (const auto v = child(QStringLiteral("--at-once"), paths))
            atOnce.push_back(v->at(0));
        if (const auto v = child(QStringLiteral("--window"), paths); v && v->size() == 6) {
            shown.push_back(v->at(0));
            front.push_back(v->at(1) - v->at(0));
            final.push_back(v->at(2));
            loaded.push_back(v->at(3));
            gap.push_back(v->at(4));
            startupGap.push_back(v->at(5));
        }
        if (const auto ms = timedProcess(program, QStringList{QStringLiteral("--screenshot"),
                                                              QDir(scratch).filePath(QStringLiteral("shot.png"))}
                                                      + paths))
            shot.push_back(*ms);
        if (const auto ms = timedProcess(vips, paths + QStringList{QStringLiteral("-s"), QStringLiteral("3000x3000"),
                                                                   QStringLiteral("-o"),
                                                                   QDir(scratch).filePath(QStringLiteral("%s.v"))}))
            thumbs.push_back(*ms);
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    if (atOnce.empty() || shown.empty()) {
        std::printf("%s: not measured\n", title);
        return;
    }
    const double o = median(atOnce), l = median(loaded);
    std::printf("%s, %d pictures, median of %d runs, in ms from the window's creation (in process):\n", title,
                int(paths.size()), runs);
    std::printf("  window shown (first frame on screen) %6.0f   (target ≤ 500)\n", median(shown));
    std::printf("  picture in front shown, after that  %7.0f   (target ≤ 400)\n", median(front));
    std::printf("  every picture decoded               %7.0f   rebuild at once %.0f: ratio %.3f (target ≤ 1.1)\n", l,
                o, l / o);
    std::printf("  every picture final and drawn       %7.0f\n", median(final));
    std::printf("  longest turn of the event loop      %7.1f   after the first frame, while pictures load "
                "(target ≤ 50; worst run %.1f)\n",
                median(gap), *std::max_element(gap.begin(), gap.end()));
    std::printf("                                      %7.1f   up to the first frame: the renderer's start-up\n",
                median(startupGap));
    if (!shot.empty() && !thumbs.empty())
        std::printf("  glimmerdeck --screenshot process    %7.0f   vipsthumbnail %.0f: ratio %.3f (target ≤ 0.6)\n",
                    median(shot), median(thumbs), median(shot) / median(thumbs));
    else
        std::printf("  --screenshot against vipsthumbnail  skipped (no vipsthumbnail, or a run failed)\n");
    if (const auto v = child(QStringLiteral("--background-memory"), paths); v && v->size() == 2) {
        const QSize capped = capped_size(QSize(6000, 4000));
        const double bitmapsMB = double(paths.size()) * capped.width() * capped.height() * 4 / (1 << 20);
        std::printf("  peak memory of the background rebuild: %.0f MiB added; ten capped bitmaps are %.0f MiB, "
                    "target ≤ %.0f MiB\n",
                    v->at(1) / 1024, bitmapsMB, bitmapsMB + 100);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && argv[1][0] == '-' && argv[1][1] == '-') {
        const QByteArray mode = argv[1];
        QStringList paths;
        for (int i = 2; i < argc; ++i)
            paths << QString::fromLocal8Bit(argv[i]);
        if (mode == "--window") {
            QElapsedTimer clock;
            TimedApplication app(argc, argv, clock);
            clock.start(); // the window's creation
            return windowOnce(app, clock, paths);
        }
        QGuiApplication app(argc, argv);
        if (mode == "--at-once")
            return atOnceOnce(paths);
        if (mode == "--background-memory")
            return backgroundMemoryOnce(paths);
    }
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&](const char *name) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    const QString dir = value("--pictures");
    const QString program = value("--program");
    const int runs = std::max(1, value("--runs").isEmpty() ? 5 : value("--runs").toInt());
    if (dir.isEmpty() || program.isEmpty()) {
        std::fprintf(stderr, "usage: window-bench --pictures DIR --program GLIMMERDECK [--runs N]\n");
        return 2;
    }
    QTemporaryDir scratch;
    for (const char *kind : {"baseline", "progressive"}) {
        const QStringList paths = picturesIn(QDir(dir).filePath(QString::fromLatin1(kind)));
        if (paths.isEmpty()) {
            std::printf("%s: no pictures in %s (rebuild-bench writes them)\n", kind, qPrintable(dir));
            continue;
        }
        report(kind, paths, runs, program, scratch.path());
    }
    return 0;
}
