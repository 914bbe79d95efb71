// Times what a user sees of a start with ten camera photos: when the window shows, when the
// picture in front shows, when every picture is final, and the longest wait of the event loop,
// against the true decode floor in the same run; then the whole --screenshot process against
// vipsthumbnail, the peak memory of the loading, drops onto a shown row (what stays on the screen,
// what is decoded, the time to final, resident memory over many drops), start-ups under an
// address-space limit, and the window on storage where every read takes a second. See README.md.
#include "BitmapMemory.h"
#include "DecodeFloor.h"
#include "DecodeHelper.h"
#include "ErrorReport.h"
#include "FileDecode.h"
#include "JpegFile.h"
#include "LoadJob.h"
#include "Measuring.h"
#include "MemoryBudget.h"
#include "PhotoLike.h"
#include "PictureFile.h"
#include "PictureList.h"
#include "Projection.h"
#include "ProcessMemory.h"
#include "RecordingErrorReport.h"
#include "RowMemory.h"
#include "RowLoader.h"
#include "RowTesting.h"
#include "Startup.h"
#include "StartupSteps.h"
#include "SizePolicy.h"
#include "TForm1.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QProcess>
#include <QUrl>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QPlatformSurfaceEvent>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

using measuring::median;
using measuring::msSince;

namespace {

// The system's monotonic clock, which a parent and its child read alike; ns.
qint64 monotonicNs();

// The named moments of one start, in ms from the moment the process was started (the parent's
// clock before it spawned the child, handed over in GLIMMERDECK_BENCH_SPAWNED_NS), printed to
// standard error as "step NAME MS" once the start is over; with them every event that held the
// window's thread 2 ms or more up to the first frame with the picture in front, as
// "event NAME MS_AT_ITS_END MS_IT_TOOK". Off unless the parent asks (--steps).
class StartupSteps {
public:
    static StartupSteps &instance()
    {
        static StartupSteps steps;
        return steps;
    }
    bool isOn() const { return m_spawned > 0; }
    double now() const { return double(monotonicNs() - m_spawned) / 1e6; }
    void note(const char *name)
    {
        if (isOn())
            m_steps.push_back({QByteArray(name), now(), 0});
    }
    void event(const QByteArray &name, double took)
    {
        if (isOn() && !m_over && took >= 2)
            m_events.push_back({name, now(), took});
    }
    // A moment seen on another thread, noted on this one.
    void noteAt(const char *name, double at)
    {
        if (isOn())
            m_steps.push_back({QByteArray(name), at, 0});
    }
    // Nothing more is noted after this.
    void over() { m_over = true; }
    void print() const
    {
        for (const Step &step : m_steps)
            std::fprintf(stderr, "step %s %.1f\n", step.name.constData(), step.at);
        for (const Step &event : m_events)
            std::fprintf(stderr, "event %s %.1f %.1f\n", event.name.constData(), event.at, event.took);
    }

private:
    StartupSteps() : m_spawned(qEnvironmentVariable("GLIMMERDECK_BENCH_SPAWNED_NS").toLongLong())
    {
        if (isOn())
            startup_steps::recorder = [](const char *step) { instance().note(step); };
    }
    struct Step {
        QByteArray name;
        double at;
        double took;
    };
    const qint64 m_spawned;
    bool m_over = false;
    std::vector<Step> m_steps, m_events;
};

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
        StartupSteps &steps = StartupSteps::instance();
        if (steps.isOn() && QThread::currentThread() == thread()) {
            const int type = event->type();
            if (type == QEvent::PlatformSurface && receiver->isWindowType()
                && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                       == QPlatformSurfaceEvent::SurfaceCreated)
                steps.note("native window made");
            if (expose)
                steps.note("first expose begins");
            // Named before: the event may delete its receiver.
            QByteArray name = QByteArray::number(type) + '/' + receiver->metaObject()->className();
            if (!receiver->objectName().isEmpty())
                name += '/' + receiver->objectName().toUtf8();
            QElapsedTimer took;
            took.start();
            const bool result = QApplication::notify(receiver, event);
            if (expose) {
                m_firstExposeEnd = msSince(m_clock);
                steps.note("first expose ends: the first frame on the screen");
            }
            steps.event(name, msSince(took));
            return result;
        }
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

// The system's monotonic clock, which a parent and its child read alike; ns.
qint64 monotonicNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The longest gap between turns of the event loop, seen by a 5 ms timer, before and after a mark.
class LoopGaps {
public:
    explicit LoopGaps(const QElapsedTimer &clock) : m_clock(clock)
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(5);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { tick(); });
        m_beat.start();
    }
    // Marks at the moment this returns (ms on the same clock; negative while not yet). A gap that
    // spans the mark is split there: the part up to it counts as before.
    void markAt(std::function<double()> markTime) { m_markAt = std::move(markTime); }
    void tick()
    {
        const double now = measuring::msSince(m_clock);
        double from = m_last;
        if (!m_marked && m_markAt) {
            if (const double at = m_markAt(); at >= 0) {
                m_marked = true;
                if (m_last >= 0 && at > m_last) {
                    m_before = std::max(m_before, at - m_last);
                    from = at;
                }
            }
        }
        if (from >= 0)
            (m_marked ? m_after : m_before) = std::max(m_marked ? m_after : m_before, now - from);
        m_last = now;
    }
    // From now on gaps count as after.
    void mark() { m_marked = true; }
    double before() const { return m_before; }
    double after() const { return m_after; }

private:
    const QElapsedTimer &m_clock;
    QTimer m_beat;
    double m_last = -1, m_before = 0, m_after = 0;
    bool m_marked = false;
    std::function<double()> m_markAt;
};

// Runs the event loop until done() holds, or timeoutMs have passed; false then.
template <typename Done> bool waitFor(Done done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.exit(0);
        else if (waited.elapsed() > timeoutMs)
            loop.exit(1);
    });
    poll.start();
    return loop.exec() == 0;
}

// Every picture in view drawn final, every texture up, nothing loading or being gathered.
bool allFinal(const TForm1 &window)
{
    return !window.isLoading() && window.Viewport3D1.drewEveryPicture() && window.Viewport3D1.hasEveryTexture();
}

// A drop of files onto the drop area's arrow, as the platform delivers a file manager's drag.
void dropFiles(TForm1 &window, const QStringList &paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    // Over the arrow, well above the caption band, where nothing is taken.
    const QPoint at(window.DropTarget1->width() / 2, window.DropTarget1->height() * 60 / 130);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.DropTarget1, &enter);
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    if (enter.isAccepted()) {
        move.setDropAction(enter.dropAction());
        move.accept();
    }
    QApplication::sendEvent(window.DropTarget1, &move);
    QDropEvent drop(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.DropTarget1, &drop);
    if (!drop.isAccepted())
        qFatal("the drop area refused the drop");
}

// A click on the exit button, as the mouse gives it.
void clickExit(TForm1 &window)
{
    QPushButton *button = window.B_Exit;
    const QPointF at = QRectF(button->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &release);
}

// The memory of a picture's texture: the view's tiles, each with every mipmap level down to 1 × 1.
double textureMiB(QSize picture)
{
    qint64 bytes = 0;
    for (int y = 0; y < picture.height(); y += texture_tile_side)
        for (int x = 0; x < picture.width(); x += texture_tile_side) {
            int w = std::min(texture_tile_side, picture.width() - x);
            int h = std::min(texture_tile_side, picture.height() - y);
            for (;;) {
                bytes += bitmap_bytes(QSize(w, h));
                if (w == 1 && h == 1)
                    break;
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
            }
        }
    return double(bytes) / (1 << 20);
}

// Loading whose every open and read of the picture files is slowed down, on the loading threads.
LoadingEnvironment slowStorage(int msecs)
{
    LoadingEnvironment environment;
    environment.storageAccess = [msecs](const QString &) { QThread::msleep(unsigned(msecs)); };
    return environment;
}

constexpr int slowReadMsecs = 1000;

// How a child ended: its exit code, or the signal that killed it; stdout, and stderr's last line.
struct Ended {
    bool exited = false;
    int code = -1; // the exit code, or the signal
    qint64 endNs = 0;
    QByteArray out;
    QByteArray lastError;
};

// Runs a program to its end, seeing exactly when and how it ended.
std::optional<Ended> spawnAndWait(const QStringList &command)
{
    QTemporaryDir scratch;
    const QByteArray outFile = QFile::encodeName(scratch.filePath(QStringLiteral("out")));
    const QByteArray errFile = QFile::encodeName(scratch.filePath(QStringLiteral("err")));
    std::vector<QByteArray> args;
    for (const QString &a : command)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Ended ended;
    ended.endNs = monotonicNs();
    ended.exited = WIFEXITED(status);
    ended.code = ended.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    QFile out(QString::fromLocal8Bit(outFile)), err(QString::fromLocal8Bit(errFile));
    if (out.open(QIODevice::ReadOnly))
        ended.out = out.readAll();
    if (err.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = err.readAll().trimmed().split('\n');
        ended.lastError = lines.isEmpty() ? QByteArray() : lines.back();
    }
    return ended;
}

// Whether the last frame drew something of the row's first plane: what it drew comes first in
// the frame's pictures, in the row's order.
bool drewFrontPlane(const TForm1 &window)
{
    const std::vector<quint64> &drawn = window.Viewport3D1.drawnPictures();
    if (drawn.empty() || window.Dummy1.ChildrenCount() == 0)
        return false;
    const PicturePlane &front = window.Dummy1.child(0);
    return (front.Bitmap && front.Bitmap->id() == drawn.front())
           || (front.Previous && front.Previous->id() == drawn.front());
}

// How many planes of the row have their square in view, and how many of those the last frame drew
// a loading mark on.
std::pair<int, int> markedInView(const TForm1 &window)
{
    const Viewport3D &view = window.Viewport3D1;
    const std::vector<int> &marked = view.loadingMarks().drawn();
    int inView = 0, markedCount = 0;
    for (int i = 0; i < window.Dummy1.ChildrenCount(); ++i) {
        const PicturePlane &plane = window.Dummy1.child(i);
        const QVector3D half(plane.Width / 2, plane.Height / 2, 0);
        const auto a = projection::toView(window.Camera1.Position(), view.size(), plane.Position - half);
        const auto b = projection::toView(window.Camera1.Position(), view.size(), plane.Position + half);
        if (!a || !b || !QRectF(*a, *b).normalized().intersects(QRectF(QPointF(0, 0), QSizeF(view.size()))))
            continue;
        ++inView;
        markedCount += std::count(marked.begin(), marked.end(), i) > 0 ? 1 : 0;
    }
    return {markedCount, inView};
}

// In a child, from the window's creation: "shown front final loaded gap startupgap marked", in ms;
// marked is how many frames drew a loading mark.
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
    StartupSteps &steps = StartupSteps::instance();
    steps.note("window's construction begins");
    bool fileOpened = false, decodeBegun = false;
    LoadingEnvironment environment;
    if (steps.isOn()) {
        environment.storageAccess = [&](const QString &) {
            if (!std::exchange(fileOpened, true))
                QMetaObject::invokeMethod(qApp, [&, at = steps.now()] { steps.noteAt("first file opened (loading thread)", at); });
        };
        environment.beforeDecode = [&](int, const std::atomic<bool> &) {
            if (!std::exchange(decodeBegun, true))
                QMetaObject::invokeMethod(qApp, [&, at = steps.now()] { steps.noteAt("first decode begins (loading thread)", at); });
        };
    }
    TForm1 window(paths, report, environment);
    steps.note("window made");
    double front = -1, final = -1, loaded = -1;
    int marked = 0;
    QObject::connect(&window.Dummy1Loading, &RowLoader::loaded, [&] {
        loaded = msSince(clock);
        steps.note("every picture decoded");
    });
    QObject::connect(&window.Dummy1Loading, &RowLoader::pictureArrived, [&](int index) {
        if (index == 0)
            steps.note("picture in front handed over");
    });
    QObject::connect(&window.Viewport3D1, &Viewport3D::frameDrawn, [&] {
        const double now = msSince(clock);
        marked += window.Viewport3D1.loadingMarks().drawn().empty() ? 0 : 1;
        if (front < 0 && drewFrontPlane(window)) {
            front = now;
            steps.note("frame with the picture in front on the screen");
            steps.over();
        }
        if (final < 0 && !window.Dummy1Loading.isLoading() && window.Viewport3D1.drewEveryPicture()) {
            final = now;
            // The gap up to this last frame counts too.
            longestGap = std::max(longestGap, now - lastTick);
            QCoreApplication::quit();
        }
    });
    window.show();
    steps.note("show() returns");
    QTimer::singleShot(120000, [] { QCoreApplication::exit(1); });
    const int status = QCoreApplication::exec();
    steps.print();
    const double shown = app.firstExposeEnd();
    std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %d\n", shown, std::max(front, shown), final, loaded, longestGap, startupGap,
                marked);
    return status == 0 && report.count() == 0 ? 0 : 1;
}

// What a frame shows: the pictures it drew and where the camera stood.
struct FrameSignature {
    std::vector<quint64> drawn;
    QVector3D camera;
    bool operator==(const FrameSignature &) const = default;
};

FrameSignature signatureOf(const TForm1 &window)
{
    return {window.Viewport3D1.drawnPictures(), window.Camera1.Position()};
}

// In a child: the ten photos shown with the whole row in view, then a drop that adds nothing and
// `drops` drops of one new photo each, cycling through the row's and the extra files so that
// every dropped photo is one the row no longer shows. Prints, in this order:
//   final RSS_KB TEXTURE_MIB           once the ten are final
//   nothing DECODES FRAMES CHANGED SAME_GRAB
//   drop MS DECODES FRAMES WITHOUT ONE_DECODE_MS RSS_KB DECODED_MS TEXTURES HELPER_DECODE_MS
//                                        for every drop (HELPER_DECODE_MS -1 where no helper starts)
//   trimmed RSS_KB    after the allocator gave back what it kept unused
int dropsOnce(const QStringList &row, const QStringList &extras, const QString &png, int drops)
{
    RecordingErrorReport report;
    TForm1 window(row, report);
    window.show();
    // The whole row in view, so that every picture that stays is checked in every frame.
    window.Camera1.setX(picture_spacing * 4.5f);
    window.Camera1.setZ(-62);
    if (!waitFor([&] { return allFinal(window) && window.Viewport3D1.drawnPictures().size() == size_t(row.size()); },
                 120000))
        return 1;
    QThread::msleep(300);
    QCoreApplication::processEvents();
    double textures = 0;
    for (int i = 0; i < window.Dummy1.ChildrenCount(); ++i)
        textures += textureMiB(window.Dummy1.child(i).shownSize());
    std::printf("final %ld %.1f\n", memoryKilobytes("VmRSS"), textures);

    std::atomic<int> decodes{0};
    LoadingEnvironment environment;
    environment.beforeDecode = [&](int, const std::atomic<bool> &) { ++decodes; };
    window.Dummy1Loading.setEnvironment(environment);
    bool replaced = false;
    QObject::connect(&window.Dummy1Loading, &RowLoader::rowReplaced, [&] { replaced = true; });

    { // A drop that adds nothing: a PNG.
        const QImage before = window.Viewport3D1.grabFramebuffer();
        QCoreApplication::processEvents();
        const FrameSignature still = signatureOf(window);
        int frames = 0, changed = 0;
        const auto check = QObject::connect(&window.Viewport3D1, &Viewport3D::frameDrawn, [&] {
            ++frames;
            changed += signatureOf(window) == still ? 0 : 1;
        });
        decodes = 0;
        replaced = false;
        dropFiles(window, {png});
        if (!waitFor([&] { return replaced && allFinal(window); }, 60000))
            return 1;
        window.Viewport3D1.update();
        const int seen = frames;
        waitFor([&] { return frames > seen; }, 2000);
        QObject::disconnect(check);
        const QImage after = window.Viewport3D1.grabFramebuffer();
        std::printf("nothing %d %d %d %d\n", int(decodes), frames, changed, before == after ? 1 : 0);
    }

    const QStringList files = row + extras;
    for (int d = 0; d < drops; ++d) {
        const QString dropped = files[(d + int(row.size())) % files.size()];
        // Every plane but the first stays; its picture must be in every frame.
        std::vector<quint64> staying;
        for (int i = 1; i < window.Dummy1.ChildrenCount(); ++i)
            staying.push_back(window.Dummy1.child(i).Bitmap ? window.Dummy1.child(i).Bitmap->id() : 0);
        int frames = 0, without = 0;
        double finalAt = -1, decodedAt = -1;
        QElapsedTimer sinceDrop;
        const int newIndex = int(row.size()) - 1;
        const auto arrived = QObject::connect(&window.Dummy1Loading, &RowLoader::pictureArrived, [&](int index) {
            if (replaced && index == newIndex && decodedAt < 0 && window.Dummy1.child(index).Bitmap
                && !window.Dummy1.child(index).Bitmap->isPreview())
                decodedAt = measuring::msSince(sinceDrop);
        });
        const auto check = QObject::connect(&window.Viewport3D1, &Viewport3D::frameDrawn, [&] {
            ++frames;
            const std::vector<quint64> &drawn = window.Viewport3D1.drawnPictures();
            for (quint64 id : staying)
                if (std::find(drawn.begin(), drawn.end(), id) == drawn.end()) {
                    ++without;
                    break;
                }
            if (finalAt < 0 && replaced && allFinal(window))
                finalAt = measuring::msSince(sinceDrop);
        });
        decodes = 0;
        replaced = false;
        sinceDrop.start();
        dropFiles(window, {dropped});
        if (!waitFor([&] { return finalAt >= 0; }, 120000))
            return 1;
        QObject::disconnect(check);
        QObject::disconnect(arrived);
        // One photo's decode as the loading makes it, in this process, while the window idles.
        double oneDecode = 0;
        std::thread([&] {
            QElapsedTimer timer;
            timer.start();
            const QImage picture = load_picture(dropped);
            oneDecode = measuring::msSince(timer);
            if (picture.isNull())
                oneDecode = -1;
        }).join();
        // The same in a sandboxed helper, as the window decodes it (when helpers can be had).
        double helperDecode = -1;
        std::thread([&] {
            QElapsedTimer timer;
            timer.start();
            FileDecode file(dropped, Decoding::Sandboxed);
            const bool sandboxed = file.isSandboxed();
            const QImage picture = file.finish();
            if (sandboxed && !picture.isNull())
                helperDecode = measuring::msSince(timer);
        }).join();
        QCoreApplication::processEvents();
        std::printf("drop %.1f %d %d %d %.1f %ld %.1f %d %.1f\n", finalAt, int(decodes), frames, without, oneDecode,
                    memoryKilobytes("VmRSS"), decodedAt, window.Viewport3D1.textureCount(), helperDecode);
        std::fflush(stdout);
    }
    // What the allocator keeps but no longer uses, told apart from what is still held.
    ::malloc_trim(0);
    std::printf("trimmed %ld\n", memoryKilobytes("VmRSS"));
    return report.count() == 0 ? 0 : 1;
}

// In a child, with every open and read of a picture file taking a second: the ten photos, a drop
// of a new photo at 2 s and of a PNG at 4 s, until every picture in view is final. Prints
// "SHOWN FINAL GAP_AFTER_FIRST_FRAME GAP_BEFORE AT MARKED IN_VIEW", in ms from the window's
// creation; the last three of the first frame drawn 1 s after it or later: when, and on how many
// of the planes in view it drew a loading mark.
int slowWindowOnce(const TimedApplication &app, const QElapsedTimer &clock, const QStringList &row,
                   const QString &extra, const QString &png)
{
    LoopGaps gaps(clock);
    RecordingErrorReport report;
    TForm1 window(row, report, slowStorage(slowReadMsecs));
    // As at start-up with fast storage: after the end of the window's first expose.
    gaps.markAt([&] { return app.firstExposeEnd(); });
    double oneSecondFrame = -1;
    std::pair<int, int> marked{0, 0};
    QObject::connect(&window.Viewport3D1, &Viewport3D::frameDrawn, [&] {
        if (oneSecondFrame < 0 && measuring::msSince(clock) >= 1000) {
            oneSecondFrame = measuring::msSince(clock);
            marked = markedInView(window);
        }
    });
    window.show();
    QTimer::singleShot(2000, [&] { dropFiles(window, {extra}); });
    QTimer::singleShot(4000, [&] { dropFiles(window, {png}); });
    double final = -1;
    if (!waitFor([&] { return measuring::msSince(clock) > 4100 && allFinal(window); }, 600000))
        return 1;
    final = measuring::msSince(clock);
    gaps.tick();
    std::printf("%.1f %.1f %.1f %.1f %.1f %d %d\n", app.firstExposeEnd(), final, gaps.after(), gaps.before(), oneSecondFrame,
                marked.first, marked.second);
    return report.count() == 0 ? 0 : 1;
}

// In a child, with every open and read taking a second: the exit button clicked at clickMs after
// the window's creation (after a drop of a new photo at dropMs, when that is not negative). Prints
// the monotonic clock at the click, in ns.
int slowExitOnce(const QStringList &row, const QString &extra, int clickMs, int dropMs)
{
    RecordingErrorReport report;
    TForm1 window(row, report, slowStorage(slowReadMsecs));
    window.show();
    if (dropMs >= 0)
        QTimer::singleShot(dropMs, [&] { dropFiles(window, {extra}); });
    QTimer::singleShot(clickMs, [&] {
        std::printf("%lld %d\n", static_cast<long long>(monotonicNs()), window.isLoading() ? 1 : 0);
        std::fflush(stdout);
        clickExit(window);
    });
    return QCoreApplication::exec();
}

// In a child, with every open and read taking a second: once the ten photos are final, a folder
// of 100 000 pictures is dropped. Prints "GAP_MS FINAL_MS", the longest turn of the event loop
// from the drop until the new row is final, and when that was, from the drop.
int bigFolderOnce(const QElapsedTimer &clock, const QStringList &row, const QString &folder)
{
    RecordingErrorReport report;
    TForm1 window(row, report);
    window.show();
    if (!waitFor([&] { return allFinal(window); }, 120000))
        return 1;
    window.Dummy1Loading.setEnvironment(slowStorage(slowReadMsecs));
    bool replaced = false;
    QObject::connect(&window.Dummy1Loading, &RowLoader::rowReplaced, [&] { replaced = true; });
    LoopGaps gaps(clock);
    gaps.mark();
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    dropFiles(window, {folder});
    if (!waitFor([&] { return replaced && allFinal(window); }, 300000))
        return 1;
    gaps.tick();
    std::printf("%.1f %.1f %d\n", gaps.after(), measuring::msSince(sinceDrop), window.LB_Imgs->entryCount());
    return 0;
}

// What this process's memory cgroup holds now, in bytes (the process, its helpers and the page
// cache they brought in); -1 where it cannot be read.
qint64 cgroupUsage()
{
    QFile cgroups(QStringLiteral("/proc/self/cgroup"));
    if (!cgroups.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : cgroups.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const QString path = QString::fromUtf8(fields[2]);
        const QString file = fields[1].split(',').contains("memory")
            ? QStringLiteral("/sys/fs/cgroup/memory%1/memory.usage_in_bytes").arg(path)
            : fields[0] == "0" ? QStringLiteral("/sys/fs/cgroup%1/memory.current").arg(path) : QString();
        QFile usage(file);
        if (!file.isEmpty() && usage.open(QIODevice::ReadOnly))
            return usage.readAll().trimmed().toLongLong();
    }
    return -1;
}

// In a child started as the program starts: the photos, and once they are loaded each entry of the
// list selected in turn, the camera's flight to it run to its end at once, until that entry's
// picture is drawn in full. Prints "tour SHOWN COUNT LOADED_MS RSS_KB HWM_KB CGROUP_BYTES
// BUDGET_MIB", the memory read once the tour is over.
int tourOnce(const QStringList &paths)
{
    RecordingErrorReport report;
    TForm1 window(paths, report);
    window.Camera1Moves.setTimerEnabled(false);
    window.show();
    QElapsedTimer clock;
    clock.start();
    if (!waitFor([&] { return !window.isLoading(); }, 300000))
        return 1;
    const double loaded = msSince(clock);
    int shown = 0;
    for (int i = 0; i < window.Dummy1.ChildrenCount(); ++i) {
        window.LB_Imgs->setCurrentRow(i);
        while (window.Camera1Moves.anyRunning())
            window.Camera1Moves.advance(0.25);
        const PicturePlane &plane = window.Dummy1.child(i);
        shown += waitFor([&] {
            const std::vector<quint64> &drawn = window.Viewport3D1.drawnPictures();
            return plane.Bitmap && !plane.Bitmap->isPreview() && window.Viewport3D1.drewEveryPicture()
                && std::find(drawn.begin(), drawn.end(), plane.Bitmap->id()) != drawn.end();
        }, 30000) ? 1 : 0;
    }
    std::printf("tour %d %d %.0f %ld %ld %lld %lld\n", shown, window.Dummy1.ChildrenCount(), loaded,
                memoryKilobytes("VmRSS"), memoryKilobytes("VmHWM"), static_cast<long long>(cgroupUsage()),
                static_cast<long long>(Workers::program().budget().isUnlimited() ? -1 : Workers::program().budget().total() >> 20));
    return report.count() == 0 ? 0 : 1;
}

// In a child: the rebuild at once, as the window did it before it loaded in the background; ms.
int atOnceOnce(const QStringList &paths)
{
    Dummy row;
    RowLoader loader;
    QElapsedTimer clock;
    clock.start();
    loader.rebuild(row, paths, {});
    rowtesting::waitUntilLoaded(loader);
    std::printf("%.1f\n", msSince(clock));
    return 0;
}

// bench: another build's window-bench in place of this one.
std::optional<QList<double>> child(const QString &mode, const QStringList &paths, const QString &bench = {})
{
    QProcess process;
    process.start(bench.isEmpty() ? QCoreApplication::applicationFilePath() : bench, QStringList{mode} + paths);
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

// The lines a child printed, each split into words.
QList<QList<QByteArray>> linesOf(const QByteArray &out)
{
    QList<QList<QByteArray>> lines;
    for (const QByteArray &line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            lines << line.simplified().split(' ');
    return lines;
}

std::optional<QByteArray> childOutput(const QStringList &arguments, int timeoutMs = 600000)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed (%s %d): %s\n", qPrintable(arguments.value(0)),
                     process.exitStatus() == QProcess::NormalExit ? "exit code" : "crashed, signal or error", process.exitCode(),
                     process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

void report(const char *title, const QStringList &paths, int runs, const QString &program, const QString &scratch)
{
    // Progressive files take some six times as long to decode as baseline ones: the same start-up
    // and hand-over weigh less against them.
    const bool progressive = qstrcmp(title, "progressive") == 0;
    const double finalTarget = progressive ? 1.5 : 1.25, screenshotTarget = progressive ? 0.3 : 0.6;
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    DecodeFloor decodeFloor(read_files(paths));
    std::vector<double> atOnce, floor, shown, front, final, loaded, gap, startupGap, shot, thumbs;
    std::vector<double> localShown, localFront, localFinal;
    int marked = 0;
    for (int run = 0; run < runs; ++run) {
        floor.push_back(decodeFloor.run());
        if (const auto v = child(QStringLiteral("--at-once"), paths))
            atOnce.push_back(v->at(0));
        if (const auto v = child(QStringLiteral("--window"), paths); v && v->size() == 7) {
            shown.push_back(v->at(0));
            front.push_back(v->at(1) - v->at(0));
            final.push_back(v->at(2));
            loaded.push_back(v->at(3));
            gap.push_back(v->at(4));
            startupGap.push_back(v->at(5));
            marked += int(v->at(6));
        }
        // The same window with the decoding in process: what the helpers cost a user.
        if (const auto v = child(QStringLiteral("--window-in-process"), paths); v && v->size() == 7) {
            localShown.push_back(v->at(0));
            localFront.push_back(v->at(1) - v->at(0));
            localFinal.push_back(v->at(2));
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
    const double o = median(atOnce), l = median(loaded), f = median(floor), fin = median(final);
    std::printf("%s, %d pictures, median of %d runs, in ms from the window's creation (the window in a process of the benchmark's, decoding in helpers):\n", title,
                int(paths.size()), runs);
    std::printf("  window shown (first frame on screen) %6.0f   (target ≤ 500)\n", median(shown));
    std::printf("  picture in front shown, after that  %7.0f   (target ≤ 400)\n", median(front));
    std::printf("  every picture decoded               %7.0f   the same loading without a window %.0f: ratio %.3f\n",
                l, o, l / o);
    std::printf("  every picture final and drawn       %7.0f   true floor %.0f (%d threads): ratio %.3f (target ≤ %.2f)\n",
                fin, f, decodeFloor.threads(), fin / f, finalTarget);
    if (!localShown.empty())
        std::printf("  decoding in process instead         shown %.0f, in front after that %.0f, final %.0f: "
                    "final in helpers / in process %.3f (target ≤ 1.05)\n",
                    median(localShown), median(localFront), median(localFinal), fin / median(localFinal));
    std::printf("  longest turn of the event loop      %7.1f   after the first frame, while pictures load "
                "(target ≤ 50; worst run %.1f)\n",
                median(gap), *std::max_element(gap.begin(), gap.end()));
    std::printf("                                      %7.1f   up to the first frame: the renderer's start-up\n",
                median(startupGap));
    std::printf("  frames that drew a loading mark     %7d   over the %d runs (target 0)\n", marked, int(shown.size()));
    if (!shot.empty() && !thumbs.empty())
        std::printf("  glimmerdeck --screenshot process    %7.0f   vipsthumbnail %.0f: ratio %.3f (target ≤ %.1f)\n",
                    median(shot), median(thumbs), median(shot) / median(thumbs), screenshotTarget);
    else
        std::printf("  --screenshot against vipsthumbnail  skipped (no vipsthumbnail, or a run failed)\n");
    if (const auto v = child(QStringLiteral("--background-memory"), paths); v && v->size() == 2) {
        const QSize capped = capped_size(QSize(6000, 4000));
        const double bitmapsMB = double(paths.size()) * double(bitmap_bytes(capped)) / (1 << 20);
        std::printf("  peak memory of the loading without a window: %.0f MiB added; ten capped bitmaps are %.0f MiB\n",
                    v->at(1) / 1024, bitmapsMB);
    }
}

// The program itself started on the photos, as a user starts it: its resident memory once it
// holds steady (no change over a second, after two), when every picture has long been final.
std::optional<double> programResidentMiB(const QString &program, const QStringList &paths)
{
    QProcess process;
    process.start(program, paths);
    if (!process.waitForStarted(10000))
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    long last = -1;
    qint64 steadySince = 0;
    std::optional<double> steady;
    while (clock.elapsed() < 60000 && process.state() == QProcess::Running) {
        process.waitForFinished(200);
        const long now = memoryKilobytes("VmRSS", process.processId());
        if (now != last) {
            last = now;
            steadySince = clock.elapsed();
        } else if (now > 0 && clock.elapsed() > 2000 && clock.elapsed() - steadySince >= 1000) {
            steady = double(now) / 1024;
            break;
        }
    }
    process.kill();
    process.waitForFinished(5000);
    return steady;
}

// Drops onto the shown row, in one child: see dropsOnce.
void reportDrops(const QStringList &paths, const QStringList &extras, const QString &png, int drops,
                 const QString &program)
{
    const auto out = childOutput(QStringList{QStringLiteral("--drops"), QString::number(drops), png} + paths
                                 + QStringList{QStringLiteral("+")} + extras);
    if (!out) {
        std::printf("  drops: not measured\n");
        return;
    }
    double finalRss = 0, textures = 0;
    std::vector<double> times, ratios, helperRatios, rss, decodedAt;
    double trimmed = 0;
    int mostTextures = 0;
    int wrongDecodes = 0, framesWithout = 0, frames = 0;
    for (const auto &w : linesOf(*out)) {
        if (w[0] == "final" && w.size() == 3) {
            finalRss = w[1].toDouble() / 1024;
            textures = w[2].toDouble();
        } else if (w[0] == "nothing" && w.size() == 5) {
            std::printf("  a drop that adds nothing (a PNG): %d decodes (target 0), %d of %d frames differ from "
                        "the one before (target 0), grabbed frame after %s\n",
                        w[1].toInt(), w[3].toInt(), w[2].toInt(), w[4] == "1" ? "identical" : "DIFFERENT");
        } else if (w[0] == "trimmed" && w.size() == 2) {
            trimmed = w[1].toDouble() / 1024;
        } else if (w[0] == "drop" && w.size() == 10) {
            if (w[9].toDouble() > 0)
                helperRatios.push_back(w[1].toDouble() / w[9].toDouble());
            decodedAt.push_back(w[7].toDouble());
            mostTextures = std::max(mostTextures, w[8].toInt());
            times.push_back(w[1].toDouble());
            ratios.push_back(w[1].toDouble() / w[5].toDouble());
            wrongDecodes += w[2].toInt() == 1 ? 0 : 1;
            frames += w[3].toInt();
            framesWithout += w[4].toInt();
            rss.push_back(w[6].toDouble() / 1024);
        }
    }
    if (times.empty()) {
        std::printf("  drops: not measured\n");
        return;
    }
    std::printf("  %d drops of one new photo, the whole row in view: %d frames, %d without all nine that stay "
                "(target 0); %d drops decoding other than one file (target 0)\n",
                int(times.size()), frames, framesWithout, wrongDecodes);
    std::printf("    time to final %.0f ms (median; the new picture handed over at %.0f), one photo's decode in the "
                "same process after it: ratio %.3f median, %.3f worst (target ≤ 1.3)\n",
                median(times), median(decodedAt), median(ratios), *std::max_element(ratios.begin(), ratios.end()));
    if (!helperRatios.empty())
        std::printf("      against its decode in a sandboxed helper, as the window decodes it: ratio %.3f median, %.3f "
                    "worst\n",
                    median(helperRatios), *std::max_element(helperRatios.begin(), helperRatios.end()));
    const double targetMiB = textures + 150 / 1.048576; // 150 MB besides the textures
    std::printf("  resident memory once final %.0f MiB: ten textures with mipmaps are %.0f MiB, target ≤ %.0f MiB\n",
                finalRss, textures, targetMiB);
    if (const auto own = programResidentMiB(program, paths))
        std::printf("    the program itself (glimmerdeck with the photos, its camera where it starts), once steady: "
                    "%.1f MiB (target ≤ %.0f MiB)\n",
                    *own, targetMiB);
    std::printf("    over the drops: first %.0f, median %.0f, highest %.0f, last %.0f MiB (flat: last − first %+.0f)\n",
                rss.front(), median(rss), *std::max_element(rss.begin(), rss.end()), rss.back(),
                rss.back() - rss.front());
    std::printf("    after the last drop and malloc_trim(0): %.0f MiB; at most %d textures held once a drop was final\n",
                trimmed, mostTextures);
}

// One line of tools/in-memory-cgroup.sh's report: "cgroup vN limit BYTES peak BYTES oom_kills N".
struct CgroupRun {
    bool made = false; // false where no memory cgroup could be made (the tool said why)
    QString why;
    qint64 peak = -1;
    int oomKills = 0;
    std::optional<Ended> ended;
};

CgroupRun inMemoryCgroup(qint64 limitBytes, const QStringList &command, const QString &scratch)
{
    const QString reportFile = QDir(scratch).filePath(QStringLiteral("cgroup-report"));
    QFile::remove(reportFile);
    CgroupRun run;
    run.ended = spawnAndWait(QStringList{QStringLiteral(GLIMMERDECK_CGROUP_TOOL), QStringLiteral("--report"), reportFile,
                                         QString::number(limitBytes)}
                             + command);
    if (!run.ended || (run.ended->exited && run.ended->code == 77)) {
        run.why = run.ended ? QString::fromLocal8Bit(run.ended->lastError) : QStringLiteral("the tool did not start");
        return run;
    }
    QFile report(reportFile);
    if (!report.open(QIODevice::ReadOnly))
        return run;
    const QList<QByteArray> w = report.readAll().simplified().split(' ');
    if (w.size() == 8) {
        run.made = true;
        run.peak = w[5].toLongLong();
        run.oomKills = w[7].toInt();
    }
    return run;
}

QString endedAs(const std::optional<Ended> &ended)
{
    if (!ended)
        return QStringLiteral("not started");
    if (ended->exited)
        return QStringLiteral("exit %1").arg(ended->code);
    return QStringLiteral("signal %1").arg(ended->code);
}

// The window in memory cgroups: with no limit, what the program and its helpers take while the
// row loads and once it is final; then in cgroups of a small machine's size, whether it lives
// through the load and a tour of every picture (and the real program through --screenshot).
void reportMemoryCgroups(const QStringList &paths, const QString &program, const QString &scratch)
{
    for (const qint64 limit : {qint64(0), qint64(300000000), qint64(200000000)}) {
        const CgroupRun tour = inMemoryCgroup(limit, QStringList{QCoreApplication::applicationFilePath(),
                                                                 QStringLiteral("--tour")} + paths, scratch);
        if (!tour.made) {
            std::printf("  in a memory cgroup: not measured (%s)\n", qPrintable(tour.why));
            return;
        }
        const QList<QByteArray> w = tour.ended ? linesOf(tour.ended->out).value(0) : QList<QByteArray>();
        const bool toured = w.size() == 8 && w[0] == "tour";
        const double peakMB = double(tour.peak) / 1e6;
        if (limit == 0) {
            if (!toured) {
                std::printf("  in a memory cgroup without a limit: the tour failed (%s)\n", qPrintable(endedAs(tour.ended)));
                continue;
            }
            std::printf("  in a memory cgroup without a limit (the default budget, %lld MiB): the program and its helpers "
                        "at their peak %.0f MiB while the row loads, %.0f MiB once final and toured (the window's own "
                        "resident memory %.0f MiB, at its peak %.0f MiB)\n",
                        w[7].toLongLong(), double(tour.peak) / (1 << 20), w[6].toDouble() / (1 << 20),
                        w[4].toDouble() / 1024, w[5].toDouble() / 1024);
            continue;
        }
        const CgroupRun shot = inMemoryCgroup(limit, QStringList{program, QStringLiteral("--screenshot"),
                                                                 QDir(scratch).filePath(QStringLiteral("cgroup.png"))}
                                                        + paths, scratch);
        std::printf("  in a memory cgroup of %.0f MB: the window %s, %s%s; OOM kills %d (target 0); peak %.0f MB (%.0f %% "
                    "of the limit); the program's --screenshot %s, OOM kills %d, peak %.0f MB\n",
                    double(limit) / 1e6, qPrintable(endedAs(tour.ended)),
                    toured ? qPrintable(QStringLiteral("loaded at %1 ms, %2 of %3 pictures shown in the tour (budget %4 MiB)")
                                            .arg(w[3].toDouble(), 0, 'f', 0).arg(w[1].toInt()).arg(w[2].toInt()).arg(w[7].toInt()))
                           : "no tour",
                    toured && w[1] == w[2] ? "" : " (target: all)", tour.oomKills, peakMB, 100 * double(tour.peak) / double(limit),
                    qPrintable(endedAs(shot.ended)), shot.oomKills, double(shot.peak) / 1e6);
    }
}

// Start-ups of the real program under an address-space limit.
void reportLimited(const QStringList &paths, const QString &program, const QString &scratch, int startups)
{
    constexpr qint64 limitMiB = 1400;
    int normal = 0;
    QStringList outcomes;
    for (int i = 0; i < startups; ++i) {
        const auto ended = spawnAndWait(QStringList{QStringLiteral("prlimit"),
                                                    QStringLiteral("--as=%1").arg(limitMiB * 1024 * 1024),
                                                    program, QStringLiteral("--screenshot"),
                                                    QDir(scratch).filePath(QStringLiteral("limited.png"))}
                                        + paths);
        if (!ended) {
            outcomes << QStringLiteral("not started");
            continue;
        }
        if (ended->exited && ended->code == 0) {
            ++normal;
            outcomes << QStringLiteral("exit 0");
        } else {
            outcomes << (ended->exited ? QStringLiteral("exit %1").arg(ended->code)
                                       : QStringLiteral("signal %1 (%2)").arg(ended->code).arg(QString::fromLocal8Bit(strsignal(ended->code))));
            if (!ended->lastError.isEmpty())
                outcomes.back() += QStringLiteral(": ") + QString::fromLocal8Bit(ended->lastError.left(100));
        }
    }
    std::printf("  under prlimit --as=%lld MiB, --screenshot start-ups that end normally: %d of %d (target all): %s\n",
                static_cast<long long>(limitMiB), normal, startups, qPrintable(outcomes.join(QStringLiteral("; "))));
}

// The window on storage where every open and read of a picture file takes a second.
void reportSlow(const QStringList &paths, const QString &extra, const QString &png, const QString &bigFolder)
{
    std::printf("  slow storage, every open and read of a picture file taking %d ms (a sleep in the loading "
                "environment's storageAccess):\n",
                slowReadMsecs);
    if (const auto out = childOutput(QStringList{QStringLiteral("--slow-window"), extra, png} + paths)) {
        const auto w = linesOf(*out).value(0);
        if (w.size() == 7) {
            std::printf("    window shown %.0f ms (target ≤ 500); every picture final at %.0f ms, with a drop of a new "
                        "photo at 2 s and of a PNG at 4 s; longest turn of the event loop %.1f ms after the first "
                        "frame (target ≤ 50), %.1f ms before it (the renderer's start-up)\n",
                        w[0].toDouble(), w[1].toDouble(), w[2].toDouble(), w[3].toDouble());
            std::printf("    the first frame 1 s after the start or later (at %.0f ms) drew a loading mark on %d of the "
                        "%d planes in view (target all)\n",
                        w[4].toDouble(), w[5].toInt(), w[6].toInt());
        }
    } else {
        std::printf("    the window under slow storage: not measured\n");
    }
    // Exit from the click to the process's end, at moments of the load.
    QStringList exits;
    double worst = 0;
    for (const auto &[clickMs, dropMs] : std::vector<std::pair<int, int>>{
             {100, -1}, {600, -1}, {1500, -1}, {4000, -1}, {9000, -1}, {2500, 2000}}) {
        const auto ended = spawnAndWait(QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--slow-exit"),
                                                    QString::number(clickMs), QString::number(dropMs), extra}
                                        + paths);
        const auto w = ended ? linesOf(ended->out).value(0) : QList<QByteArray>();
        if (!ended || !ended->exited || ended->code != 0 || w.size() != 2) {
            exits << QStringLiteral("at %1 ms: FAILED").arg(clickMs);
            worst = 1e9;
            continue;
        }
        const double ms = double(ended->endNs - w[0].toLongLong()) / 1e6;
        worst = std::max(worst, ms);
        exits << QStringLiteral("%1 ms%2%3: %4").arg(clickMs).arg(dropMs >= 0 ? QStringLiteral(" (drop at %1)").arg(dropMs) : QString(),
                                                 w[1] == "1" ? QString() : QStringLiteral(" (loaded)"))
                     .arg(ms, 0, 'f', 0);
    }
    std::printf("    exit, click to the process's end, clicked at %s; worst %.0f ms (target ≤ 300)\n",
                qPrintable(exits.join(QStringLiteral(", "))), worst);
    if (const auto out = childOutput(QStringList{QStringLiteral("--big-folder"), bigFolder} + paths)) {
        const auto w = linesOf(*out).value(0);
        if (w.size() == 3)
            std::printf("    a folder of 100000 pictures dropped onto the ten: longest turn of the event loop %.1f ms "
                        "from the drop until the new row (%d entries) is final at %.0f ms (target ≤ 50)\n",
                        w[0].toDouble(), w[2].toInt(), w[1].toDouble());
    } else {
        std::printf("    a folder of 100000 pictures: not measured\n");
    }
}

// The event loop's longest turn while the pictures load, this build against another build's
// window-bench, their children run in turn (in alternating order): the window with the photos as
// in report(), and on storage where every read takes a second as in reportSlow().
void reportLoadingTurns(const QStringList &paths, const QString &extra, const QString &png, const QString &other,
                        int runs)
{
    std::vector<double> fast[2], slow[2];
    // This build's loading marks: frames that drew one on fast storage, and at 1 s on slow storage
    // the planes in view with one, and those without.
    int markedFrames = 0, markedAtOneSecond = 0, unmarkedAtOneSecond = 0;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (run + turn) % 2; // 0 this build, 1 the other
            const QString bench = which == 0 ? QString() : other;
            if (const auto v = child(QStringLiteral("--window"), paths, bench); v && v->size() >= 6) {
                fast[which].push_back(v->at(4));
                markedFrames += which == 0 && v->size() == 7 ? int(v->at(6)) : 0;
            }
            if (const auto v = child(QStringLiteral("--slow-window"), QStringList{extra, png} + paths, bench);
                v && v->size() >= 4) {
                slow[which].push_back(v->at(2));
                if (which == 0 && v->size() == 7) {
                    markedAtOneSecond += int(v->at(5));
                    unmarkedAtOneSecond += int(v->at(6) - v->at(5));
                }
            }
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    const auto row = [](const char *what, const std::vector<double> (&turns)[2]) {
        if (turns[0].empty() || turns[1].empty()) {
            std::printf("  %s: not measured\n", what);
            return;
        }
        std::printf("  %s: this build %.1f ms (worst %.1f), the other %.1f ms (worst %.1f): ratio %.3f\n", what,
                    median(turns[0]), *std::max_element(turns[0].begin(), turns[0].end()), median(turns[1]),
                    *std::max_element(turns[1].begin(), turns[1].end()), median(turns[0]) / median(turns[1]));
    };
    std::printf("longest turn of the event loop after the first frame until every picture is final, median of %d "
                "runs each, against %s:\n",
                runs, qPrintable(other));
    row("the photos", fast);
    row("every read taking 1 s, drops at 2 s and 4 s", slow);
    std::printf("  this build's loading marks: %d frames with one on the photos (target 0); at 1 s with every read "
                "taking 1 s, %d planes in view with one and %d without (target 0), over the runs\n",
                markedFrames, markedAtOneSecond, unmarkedAtOneSecond);
}

// The named steps of start-ups with the photos: runs of this bench's --window and, when given,
// another build's window-bench alternated run by run; the median of each step, in ms from the
// process's start, and of the time the longest events held the window's thread before the first
// frame with the picture in front.
void reportSteps(const QStringList &paths, int runs, const QString &other)
{
    QStringList benches{QCoreApplication::applicationFilePath()};
    if (!other.isEmpty())
        benches << other;
    struct Runs {
        std::map<QByteArray, std::vector<double>> steps;
        std::vector<QByteArray> order; // as the first run noted them
        std::map<QByteArray, std::vector<double>> events; // total ms a run
        int count = 0;
    };
    std::vector<Runs> results(size_t(benches.size()));
    for (int run = 0; run < runs; ++run) {
        for (qsizetype b = 0; b < benches.size(); ++b) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("GLIMMERDECK_BENCH_MAIN_MS"));
            env.insert(QStringLiteral("GLIMMERDECK_BENCH_SPAWNED_NS"), QString::number(monotonicNs()));
            process.setProcessEnvironment(env);
            process.start(benches[b], QStringList{QStringLiteral("--window")} + paths);
            if (!process.waitForFinished(180000) || process.exitCode() != 0)
                continue;
            Runs &r = results[size_t(b)];
            ++r.count;
            std::map<QByteArray, double> events;
            for (const QByteArray &line : process.readAllStandardError().split('\n')) {
                const QList<QByteArray> w = line.split(' ');
                if (w.size() >= 3 && w[0] == "step") {
                    const QByteArray name = w.mid(1, w.size() - 2).join(' ');
                    if (r.steps[name].empty() && std::find(r.order.begin(), r.order.end(), name) == r.order.end())
                        r.order.push_back(name);
                    r.steps[name].push_back(w.back().toDouble());
                } else if (w.size() == 4 && w[0] == "event") {
                    events[w[1]] += w[3].toDouble();
                }
            }
            for (const auto &[name, ms] : events)
                r.events[name].push_back(ms);
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    if (results[0].count == 0) {
        std::printf("start-up steps: not measured\n");
        return;
    }
    // Order by the first build's medians.
    std::vector<std::pair<double, QByteArray>> order;
    for (const QByteArray &name : results[0].order)
        order.push_back({median(results[0].steps[name]), name});
    std::sort(order.begin(), order.end());
    std::printf("start-up with %d photos, named steps, median of %d runs, ms from the process's start%s:\n",
                int(paths.size()), results[0].count, other.isEmpty() ? "" : " (this build | the other)");
    for (const auto &[at, name] : order) {
        std::printf("  %-58s %7.1f", name.constData(), at);
        if (other.size() > 0 && !results[1].steps[name].empty())
            std::printf(" | %7.1f", median(results[1].steps[name]));
        std::printf("\n");
    }
    for (size_t b = 0; b < results.size(); ++b) {
        // Median over the runs of each event's time a run (0 in a run without it), the largest first.
        std::vector<std::pair<double, QByteArray>> events;
        for (auto &[name, ms] : results[b].events) {
            std::vector<double> all = ms;
            all.resize(size_t(results[b].count), 0);
            events.push_back({median(all), name});
        }
        std::sort(events.rbegin(), events.rend());
        std::printf("  %s: what held the window's thread before the frame with the picture in front (event type/receiver, "
                    "median ms a run):\n",
                    b == 0 ? "this build" : "the other");
        for (size_t i = 0; i < events.size() && i < 12; ++i)
            if (events[i].first >= 1)
                std::printf("    %-64s %6.1f\n", events[i].second.constData(), events[i].first);
    }
}

// A photo like the bench's, for drops: written once, beside the others.
QString extraPhoto(const QString &dir, bool progressive)
{
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("photo-10.jpg"));
    if (!QFile::exists(path)) {
        std::fprintf(stderr, "writing %s\n", qPrintable(path));
        const QByteArray jpeg = photolike::encodeJpeg(photolike::draw(6000, 4000, 11), 90, progressive);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(jpeg) != jpeg.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// A folder of count names of one small picture (hard links: one file, many names).
QString bigFolder(const QString &scratch, int count)
{
    const QString dir = QDir(scratch).filePath(QStringLiteral("big"));
    QDir().mkpath(dir);
    const QString first = QDir(dir).filePath(QStringLiteral("IMG_000000.jpg"));
    QImage small(64, 48, QImage::Format_RGB888);
    small.fill(Qt::darkCyan);
    QFile out(first);
    const QByteArray jpeg = photolike::encodeJpeg(small, 90, false);
    if (!out.open(QIODevice::WriteOnly) || out.write(jpeg) != jpeg.size())
        qFatal("cannot write %s", qPrintable(first));
    out.close();
    const QByteArray target = QFile::encodeName(first);
    for (int i = 1; i < count; ++i) {
        // Camera-like names in no particular order, as a folder lists them.
        const quint32 n = quint32(i) * 2654435761u % 1000000u;
        const QString name = QStringLiteral("%1_%2.%3")
                                 .arg(i % 7 ? QStringLiteral("img") : QStringLiteral("IMG"))
                                 .arg(n, 6, 10, QChar(u'0'))
                                 .arg(i % 5 ? QStringLiteral("jpg") : QStringLiteral("JPG"));
        ::link(target.constData(), QFile::encodeName(QDir(dir).filePath(name)).constData());
    }
    return dir;
}

} // namespace

int main(int argc, char *argv[])
{
    StartupSteps::instance().note("main");
    const auto workers = startup::prepare_process(); // its windows run as the program's does
    const std::set<QByteArray> childModes{"--window", "--window-in-process", "--slow-window", "--drops", "--slow-exit",
                                          "--big-folder", "--tour", "--at-once", "--background-memory"};
    if (argc < 2 || !childModes.count(QByteArray(argv[1])))
        restart_with_helpers_heap(argv); // the benchmark itself, which runs the floor
    if (argc >= 3 && argv[1][0] == '-' && argv[1][1] == '-') {
        const QByteArray mode = argv[1];
        QStringList paths;
        for (int i = 2; i < argc; ++i)
            paths << QString::fromLocal8Bit(argv[i]);
        if (mode == "--window" || mode == "--window-in-process" || mode == "--slow-window") {
            StartupSteps &steps = StartupSteps::instance();
            // As the program does with pictures to show.
            startup::prepare_window(mode == "--window-in-process" ? 0 : int(paths.size()));
            QElapsedTimer clock;
            TimedApplication app(argc, argv, clock);
            steps.note("application made");
            if (mode == "--window-in-process")
                decode_helpers::setUnavailable();
            clock.start(); // the window's creation
            if (mode != "--slow-window")
                return windowOnce(app, clock, paths);
            // EXTRA PNG PATHS...
            return slowWindowOnce(app, clock, paths.mid(2), paths[0], paths[1]);
        }
        if (mode == "--drops" || mode == "--slow-exit" || mode == "--big-folder" || mode == "--tour") {
            startup::prepare_window(mode == "--tour" ? int(paths.size()) : 0); // as the program starts
            QApplication app(argc, argv);
            if (mode == "--tour")
                return tourOnce(paths);
            if (mode == "--drops") {
                // DROPS PNG PATHS... + EXTRAS...
                const qsizetype plus = paths.indexOf(QStringLiteral("+"));
                return dropsOnce(paths.mid(2, plus - 2), paths.mid(plus + 1), paths[1], paths[0].toInt());
            }
            if (mode == "--slow-exit") // CLICK_MS DROP_MS EXTRA PATHS...
                return slowExitOnce(paths.mid(3), paths[2], paths[0].toInt(), paths[1].toInt());
            QElapsedTimer clock;
            clock.start();
            return bigFolderOnce(clock, paths.mid(1), paths[0]); // FOLDER PATHS...
        }
        QGuiApplication app(argc, argv);
        if (mode == "--at-once")
            return atOnceOnce(paths);
        if (mode == "--background-memory")
            return print_rebuild_peak_memory(paths);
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
    const int drops = value("--drops").isEmpty() ? 30 : value("--drops").toInt();
    const int startups = value("--limited-startups").isEmpty() ? 5 : value("--limited-startups").toInt();
    // Slow storage takes about a minute a kind: baseline only, unless asked for both.
    const bool slowBoth = args.contains(QStringLiteral("--slow-both"));
    const bool noSlow = args.contains(QStringLiteral("--no-slow"));
    if (args.contains(QStringLiteral("--steps"))) {
        // Only the named steps of the start, on the baseline photos (or --count of them).
        QStringList paths = picturesIn(QDir(dir).filePath(QStringLiteral("baseline")));
        if (!value("--count").isEmpty())
            paths = paths.mid(0, value("--count").toInt());
        if (paths.isEmpty()) {
            std::fprintf(stderr, "no pictures in %s/baseline\n", qPrintable(dir));
            return 2;
        }
        reportSteps(paths, runs, value("--against"));
        return 0;
    }
    // Only the event loop's turns while loading, against another build's window-bench.
    const QString against = value("--against");
    if (dir.isEmpty() || (program.isEmpty() && against.isEmpty())) {
        std::fprintf(stderr, "usage: window-bench --pictures DIR --program GLIMMERDECK [--runs N] [--drops N] "
                             "[--limited-startups N] [--slow-both | --no-slow] [--no-cgroups]\n"
                             "       window-bench --pictures DIR --against OTHER_WINDOW_BENCH [--runs N]\n");
        return 2;
    }
    QTemporaryDir scratch;
    const QString png = QDir(scratch.path()).filePath(QStringLiteral("dropped.png"));
    {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.save(png, "PNG");
    }
    QString folder;
    for (const char *kind : {"baseline", "progressive"}) {
        const QStringList paths = picturesIn(QDir(dir).filePath(QString::fromLatin1(kind)));
        if (paths.isEmpty()) {
            std::printf("%s: no pictures in %s (rebuild-bench writes them)\n", kind, qPrintable(dir));
            continue;
        }
        const bool progressive = qstrcmp(kind, "progressive") == 0;
        if (!against.isEmpty() && progressive)
            continue;
        const QString extra = extraPhoto(QDir(dir).filePath(QStringLiteral("%1-extra").arg(QString::fromLatin1(kind))),
                                         progressive);
        if (!against.isEmpty()) {
            reportLoadingTurns(paths, extra, png, against, runs);
            continue;
        }
        report(kind, paths, runs, program, scratch.path());
        if (drops > 0)
            reportDrops(paths, {extra}, png, drops, program);
        if (startups > 0)
            reportLimited(paths, program, scratch.path(), startups);
        if (!args.contains(QStringLiteral("--no-cgroups")))
            reportMemoryCgroups(paths, program, scratch.path());
        if (!noSlow && (slowBoth || !progressive)) {
            if (folder.isEmpty())
                folder = bigFolder(scratch.path(), 100000);
            reportSlow(paths, extra, png, folder);
        }
        std::fflush(stdout);
    }
    return 0;
}
