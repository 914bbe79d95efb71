// The window while its pictures load: storage that holds every read back, a texture that cannot
// be made, a GL context that is replaced.
#include "ErrorReport.h"
#include "JpegFile.h"
#include "LoadJob.h"
#include "Look.h"
#include "PictureFile.h"
#include "PictureList.h"
#include "Projection.h"
#include "RecordingErrorReport.h"
#include "RowGeometry.h"
#include "TForm1.h"
#include "TestPictures.h"
#include "TextureTiles.h"
#include "WindowTesting.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

using windowtesting::pictureIds;
using windowtesting::writePictures;

// Storage that holds back every open and read of the files it is told, until let go. The loading
// it is given to shares its state, which so lives as long as the last thread that reads it.
class HeldStorage {
public:
    explicit HeldStorage(QStringList held = {}) : m_state(std::make_shared<State>(std::move(held))) {}
    ~HeldStorage() { release(); }
    // What the loading is to be given: its storage is this.
    LoadingEnvironment environment() const
    {
        LoadingEnvironment environment;
        environment.storageAccess = [state = m_state](const QString &path) {
            while (state->holding && (state->held.isEmpty() || state->held.contains(path)))
                std::this_thread::sleep_for(1ms);
            ++state->accesses;
        };
        return environment;
    }
    void release() { m_state->holding = false; }
    int accesses() const { return m_state->accesses; }

private:
    struct State {
        explicit State(QStringList files) : held(std::move(files)) {}
        const QStringList held; // every file when empty
        std::atomic<bool> holding{true};
        std::atomic<int> accesses{0};
    };
    std::shared_ptr<State> m_state;
};

// When a widget first paints, and what was true then.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget &widget, std::function<bool()> condition) : m_condition(std::move(condition))
    {
        widget.installEventFilter(this);
        m_clock.start();
    }
    bool painted() const { return m_painted; }
    // What the condition said at the first paint, and when it came, in ms from the making.
    bool held() const { return m_held; }
    qint64 at() const { return m_at; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !std::exchange(m_painted, true)) {
            m_held = m_condition();
            m_at = m_clock.elapsed();
        }
        return false;
    }

private:
    std::function<bool()> m_condition;
    QElapsedTimer m_clock;
    bool m_painted = false;
    bool m_held = false;
    qint64 m_at = -1;
};

bool drew(TForm1 &window, quint64 id)
{
    const std::vector<quint64> &drawn = window.Viewport3D1.drawnPictures();
    return std::find(drawn.begin(), drawn.end(), id) != drawn.end();
}

// Which planes had their loading marks in each frame drawn from now on, and when (ms from now).
class MarkFrames : public QObject {
public:
    explicit MarkFrames(TForm1 &window) : m_view(window.Viewport3D1.nativeWindow())
    {
        m_clock.start();
        m_connection = QObject::connect(&window.Viewport3D1, &Viewport3D::frameDrawn, &window, [this, &window] {
            m_frames.push_back(Frame{m_clock.elapsed(), window.Viewport3D1.loadingMarks().drawn(),
                                     std::exchange(m_exposed, false)});
        });
        m_view->installEventFilter(this);
    }
    ~MarkFrames() override
    {
        QObject::disconnect(m_connection);
        m_view->removeEventFilter(this);
    }
    qint64 elapsed() const { return m_clock.elapsed(); }
    int count() const { return int(m_frames.size()); }
    // The frames the view asked for itself: the view's native window draws anew too when the
    // platform exposes it (another window on the same screen moved off it).
    int askedFor() const
    {
        return int(std::count_if(m_frames.begin(), m_frames.end(), [](const Frame &frame) { return !frame.exposed; }));
    }
    // When the first frame with a mark was drawn; -1 when none was.
    qint64 firstMarked() const
    {
        for (const Frame &frame : m_frames)
            if (!frame.marked.empty())
                return frame.at;
        return -1;
    }
    // Whether every frame had marks only on these planes.
    bool markedOnlyAmong(const std::vector<int> &planes) const
    {
        return std::all_of(m_frames.begin(), m_frames.end(), [&](const Frame &frame) {
            return std::includes(planes.begin(), planes.end(), frame.marked.begin(), frame.marked.end());
        });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The platform's paint of a window already shown comes as a paint event of its own.
        if (event->type() == QEvent::Expose || (event->type() == QEvent::Paint && event->spontaneous()))
            m_exposed = true;
        return false;
    }

private:
    struct Frame {
        qint64 at;
        std::vector<int> marked;
        bool exposed; // drawn after an expose
    };
    QWindow *m_view;
    QElapsedTimer m_clock;
    std::vector<Frame> m_frames;
    QMetaObject::Connection m_connection;
    bool m_exposed = false;
};

bool nearColour(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A frame of the view with the scene points it shows.
struct Frame {
    explicit Frame(TForm1 &window)
        : window(window), image(window.Viewport3D1.grabFramebuffer()),
          scale(qreal(image.width()) / window.Viewport3D1.width())
    {
    }
    // Where a point of the plane z = 0 is in the image.
    QPointF at(qreal x, qreal y) const
    {
        return *projection::toView(window.Camera1.Position(), window.Viewport3D1.size(), QVector3D(float(x), float(y), 0))
               * scale;
    }
    QColor colour(QPointF p) const { return image.pixelColor(p.toPoint()); }
    // On how many sides of rect (in scene units) the loading outline runs: a pixel of its colour
    // within a few pixels of the side's middle.
    int outlinedSides(const QRectF &rect) const
    {
        const QColor outline = window.Viewport3D1.loadingMarks().look().outline;
        const QPointF c = rect.center();
        const std::pair<QPointF, QPointF> sides[] = {{at(c.x(), rect.top()), {0, 1}},
                                                     {at(c.x(), rect.bottom()), {0, -1}},
                                                     {at(rect.left(), c.y()), {1, 0}},
                                                     {at(rect.right(), c.y()), {-1, 0}}};
        int found = 0;
        for (const auto &[middle, inward] : sides) {
            bool seen = false;
            for (int k = -4; k <= 4 && !seen; ++k) {
                const QPoint p = (middle + inward * k).toPoint();
                seen = image.rect().contains(p) && nearColour(image.pixelColor(p), outline, 12);
            }
            found += seen ? 1 : 0;
        }
        return found;
    }
    // The brightest grey within radius view pixels of a point of the plane z = 0.
    int brightestNear(qreal x, qreal y, qreal radius) const
    {
        const QPointF centre = at(x, y);
        const int r = int(radius * scale);
        int brightest = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const QPoint p = centre.toPoint() + QPoint(dx, dy);
                if (image.rect().contains(p))
                    brightest = std::max(brightest, image.pixelColor(p).value());
            }
        return brightest;
    }

    TForm1 &window;
    const QImage image;
    const qreal scale;
};

// Saves a frame for a look by eye when GLIMMER_LOADING_SHOTS names a folder.
void shot(const Frame &frame, const QString &name)
{
    const QString dir = qEnvironmentVariable("GLIMMER_LOADING_SHOTS");
    if (!dir.isEmpty())
        frame.image.save(dir + u'/' + name + QStringLiteral(".png"));
}

// In a child process: the window with reads that storage holds for a minute, and the exit
// button pressed once it shows. Ends when the program would.
int exitWhileReadsAreHeld(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList paths;
    for (int i = 2; i < argc; ++i)
        paths << QString::fromLocal8Bit(argv[i]);
    LoadingEnvironment environment;
    environment.storageAccess = [](const QString &) { std::this_thread::sleep_for(60s); };
    RecordingErrorReport report;
    TForm1 window(paths, report, environment);
    window.show();
    QObject::connect(&window.Viewport3D1, &Viewport3D::firstFrameDrawn, &window,
                     [&] { QTest::mouseClick(window.B_Exit, Qt::LeftButton); });
    return app.exec();
}

} // namespace

class TstWindowLoading : public QObject {
    Q_OBJECT
private slots:
    void answersWhileStorageHoldsEveryRead();
    void dropWhileTheLastRowsReadsAreHeld();
    void everyPictureDrawnOnlyAfterItArrived();
    void exitDoesNotWaitForStorage();
    void aTextureThatCannotBeMadeIsNeverDrawn();
    void aNewContextShowsEveryPictureAgain();
    void refilledTilesHoldOnlyTheNewPicture();
    void aTextureMadeTileByTileBetweenFrames();
    void theRestOfTheWindowPaintsAfterThePictureInFront_data();
    void theRestOfTheWindowPaintsAfterThePictureInFront();
    void aDropShowsEveryPictureInItsOwnColours();
    void aLoadingPlaneShowsWhereItsPictureWillStand_data();
    void aLoadingPlaneShowsWhereItsPictureWillStand();
    void aFileThatFailsShowsNoMark();
    void aPlaneThatKeepsItsPictureShowsNoMark();
    void aReportThatRebuildsTheRow();
    void theReportStaysUpWhileADropRebuildsTheRow();
};

namespace {
// A report that does something while it is made, as whatever a report's dialog lets run would.
class ActingErrorReport final : public ErrorReport {
public:
    using ErrorReport::show;
    void show(const QStringList &messages) override
    {
        counted();
        reports.append(messages);
        if (act)
            std::exchange(act, nullptr)();
    }
    std::function<void()> act; // once
    QList<QStringList> reports;
};
} // namespace

// Nothing on the window's thread waits for storage: the window shows, the list fills and the
// keys work while every file's open is held back; the one report of the files that cannot be
// opened comes once all were tried.
void TstWindowLoading::answersWhileStorageHoldsEveryRead()
{
    QTemporaryDir dir;
    QStringList paths = writePictures(dir, {"a.jpg", "b.jpg", "d.jpg"});
    paths.insert(2, dir.filePath("c missing.jpg"));
    HeldStorage storage;
    RecordingErrorReport report;
    TForm1 window(paths, report, storage.environment());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.LB_Imgs->entryTexts(), paths);
    QCOMPARE(window.Dummy1.ChildrenCount(), 4);
    QVERIFY(window.isLoading());

    QTest::keyClick(window.LB_Imgs, Qt::Key_Down);
    QCOMPARE(window.LB_Imgs->ItemIndex(), 0);
    QTest::keyClick(window.LB_Imgs, Qt::Key_Down);
    QCOMPARE(window.LB_Imgs->ItemIndex(), 1);
    QVERIFY(window.Camera1Moves.anyRunning());
    QTest::qWait(100);
    QCOMPARE(report.count(), 0);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!window.Dummy1.child(i).Bitmap);

    storage.release();
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(report.reports, QList<QStringList>{{QStringLiteral("ファイル %1 は開けません。 %2 ")
                                                     .arg(paths[2], QString::fromLocal8Bit(std::strerror(ENOENT)))}});
    for (int i : {0, 1, 3})
        QVERIFY(window.Dummy1.child(i).Bitmap);
    QVERIFY(!window.Dummy1.child(2).Bitmap && !window.Dummy1.child(2).OnMouseDown);
}

// Where the view's own window reaches the screen whatever the rest of the window has drawn (X11),
// the rest first paints once the view has shown the picture in front: before that, its paint would
// only hold up that frame. Where no picture comes in time, it paints all the same.
void TstWindowLoading::theRestOfTheWindowPaintsAfterThePictureInFront_data()
{
    QTest::addColumn<bool>("storageHolds");
    QTest::newRow("the pictures come") << false;
    QTest::newRow("storage holds every read") << true;
}

void TstWindowLoading::theRestOfTheWindowPaintsAfterThePictureInFront()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("only X11 shows the view's window without the window around it");
    QFETCH(bool, storageHolds);
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"a.jpg", "b.jpg", "c.jpg"});
    HeldStorage storage;
    if (!storageHolds)
        storage.release();
    RecordingErrorReport report;
    TForm1 window(paths, report, storage.environment());
    bool pictureShown = false;
    connect(&window.Viewport3D1, &Viewport3D::frameDrawn, &window,
            [&] { pictureShown = pictureShown || !window.Viewport3D1.drawnPictures().empty(); });
    FirstPaint exitButton(*window.B_Exit, [&] { return pictureShown; });
    FirstPaint list(*window.LB_Imgs->viewport(), [&] { return pictureShown; });
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(exitButton.painted() && list.painted(), 10000);
    // Without a picture on the screen, only the end of the wait lets the rest paint (a slow
    // machine may see that end before the picture comes, as storage that holds every read does).
    constexpr qint64 timersSlack = 20;
    for (const FirstPaint *paint : {&exitButton, &list}) {
        QVERIFY2(paint->held() || paint->at() >= TForm1::paint_hold_ms - timersSlack,
                 qPrintable(QStringLiteral("painted after %1 ms with no picture shown").arg(paint->at())));
        if (storageHolds)
            QVERIFY(!paint->held());
    }
    QVERIFY(window.Viewport3D1.hasDrawnFrame());
    if (storageHolds) {
        QVERIFY(window.isLoading()); // it did not wait for the pictures
        storage.release();
    }
    QVERIFY(windowtesting::waitForPictures(window));
}

// A drop is answered while the last row's reads are held; those reads, once let go, bring
// nothing to the new row.
void TstWindowLoading::dropWhileTheLastRowsReadsAreHeld()
{
    QTemporaryDir dir;
    const QStringList old = writePictures(dir, {"old1.jpg", "old2.jpg"}, QSize(40, 30));
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names << QStringLiteral("new%1.jpg").arg(i);
    const QStringList fresh = writePictures(dir, names, QSize(20, 10));
    HeldStorage storage(old);
    RecordingErrorReport report;
    TForm1 window(old, report, storage.environment());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.isLoading());

    window.DropTarget1Dropped(window.DropTarget1, DragObject{nullptr, fresh}, QPointF());
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(window.LB_Imgs->entryTexts(), fresh);
    const QList<quint64> shown = pictureIds(window);
    storage.release();
    QTest::qWait(100); // what the old reads bring would land now
    QCOMPARE(pictureIds(window), shown);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(window.Dummy1.child(i).shownSize(), QSize(20, 10));
    QCOMPARE(report.count(), 0);
}

// A frame drawn before a picture arrived does not say that picture is shown: a screenshot taken
// on that word would show a black view.
void TstWindowLoading::everyPictureDrawnOnlyAfterItArrived()
{
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"a.jpg"});
    HeldStorage storage;
    RecordingErrorReport report;
    TForm1 window(paths, report, storage.environment());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Viewport3D1.hasDrawnFrame());
    QVERIFY(!window.Dummy1.child(0).Bitmap);

    std::vector<bool> saidDrawnOnArrival;
    connect(&window.Dummy1Loading, &RowLoader::pictureArrived, &window,
            [&] { saidDrawnOnArrival.push_back(window.Viewport3D1.drewEveryPicture()); });
    storage.release();
    QVERIFY(windowtesting::waitForPictures(window));
    QVERIFY(!saidDrawnOnArrival.empty());
    QCOMPARE(std::count(saidDrawnOnArrival.begin(), saidDrawnOnArrival.end(), true), 0);
    QTRY_VERIFY(window.Viewport3D1.drewEveryPicture());
    QVERIFY(drew(window, window.Dummy1.child(0).Bitmap->id()));
}

// The exit button ends the program at once, also while storage holds reads for a minute: a
// thread blocked in a read is not waited for, and nothing is lost since nothing is written.
void TstWindowLoading::exitDoesNotWaitForStorage()
{
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"a.jpg", "b.jpg", "c.jpg"});
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--exit-while-reads-are-held")} + paths);
    // Far below the minute the reads are held: the exit did not wait for them.
    QVERIFY(child.waitForFinished(20000));
    qInfo("the child started, showed its window and ended in %lld ms", clock.elapsed());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

// A texture that GL cannot make is never drawn: its plane shows nothing (nothing was shown
// before), the rest of the row shows, and once the row is rebuilt it is tried again.
void TstWindowLoading::aTextureThatCannotBeMadeIsNeverDrawn()
{
    QTemporaryDir dir;
    QStringList paths = writePictures(dir, {"a.jpg", "c.jpg"});
    paths.insert(1, writePictures(dir, {"b refused.jpg"}, QSize(37, 23)).front());
    std::atomic<bool> refuse{true};
    std::atomic<int> refused{0};
    LoadingEnvironment environment;
    environment.textureStorage = [&](const QImage &picture) {
        if (refuse && picture.size() == QSize(37, 23)) {
            ++refused;
            return false;
        }
        return true;
    };
    RecordingErrorReport report;
    TForm1 window(paths, report, environment);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));
    QVERIFY(refused > 0);
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(2));
    const QList<quint64> ids = pictureIds(window);
    QVERIFY(drew(window, ids[0]) && drew(window, ids[2]));
    QVERIFY(!drew(window, ids[1]));
    QVERIFY(window.Dummy1.child(1).Bitmap->pixels().size() == QSize(37, 23)); // kept for another try

    refuse = false;
    const int before = refused;
    window.draw_pictures();
    QVERIFY(windowtesting::waitForPictures(window));
    QTRY_VERIFY(drew(window, ids[1]));
    QCOMPARE(refused.load(), before);
    QCOMPARE(pictureIds(window), ids); // nothing was decoded again
    QCOMPARE(report.count(), 0);
}

// The view's context lives with its native window, which moves with the view: out into a window
// of its own and back, the view keeps its textures and decodes nothing. When the textures are
// lost all the same (a new context), every picture is decoded again from its file and shown.
void TstWindowLoading::aNewContextShowsEveryPictureAgain()
{
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"a.jpg", "b.jpg", "c.jpg"});
    RecordingErrorReport report;
    TForm1 window(paths, report);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(3));
    const QList<quint64> before = pictureIds(window);

    std::mutex decodedMutex;
    std::set<int> decoded;
    LoadingEnvironment environment;
    environment.beforeDecode = [&](int index, const std::atomic<bool> &) {
        const std::lock_guard lock(decodedMutex);
        decoded.insert(index);
    };
    window.Dummy1Loading.setEnvironment(environment);
    QSignalSpy lost(&window.Viewport3D1, &Viewport3D::texturesLost);
    // Out into a window of its own, and back.
    window.Viewport3D1.setParent(nullptr);
    window.Viewport3D1.resize(400, 300);
    window.Viewport3D1.show();
    // Its native window covers the whole of the one it is in now.
    QVERIFY(QTest::qWaitForWindowExposed(window.Viewport3D1.nativeWindow()));
    QTRY_VERIFY(window.Viewport3D1.grabFramebuffer().size() == QSize(400, 300) * window.devicePixelRatio());
    QVERIFY(windowtesting::waitForPictures(window));
    window.Splitter1->insertWidget(0, &window.Viewport3D1);
    QVERIFY(windowtesting::waitForPictures(window));
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(3));
    QCOMPARE(lost.count(), 0);
    QCOMPARE(pictureIds(window), before);
    QVERIFY(decoded.empty());

    emit window.Viewport3D1.texturesLost();
    QVERIFY(windowtesting::waitForPictures(window));
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(3));
    QCOMPARE(decoded, (std::set<int>{0, 1, 2}));
    const QList<quint64> after = pictureIds(window);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(after[i] != before[i]);
        QTRY_VERIFY(drew(window, after[i]));
        QCOMPARE(window.Dummy1.child(i).shownSize(), QSize(40, 30));
    }
    QCOMPARE(report.count(), 0);
}

namespace {
QImage solidRgbx(QSize size, QColor colour)
{
    // In the layout the decoded pictures have, which is what is read back.
    return testpictures::solid(size, colour).convertToFormat(QImage::Format_RGBX8888);
}

std::set<GLuint> namesOf(const QList<TextureTile> &tiles)
{
    std::set<GLuint> names;
    for (const TextureTile &tile : tiles)
        names.insert(tile.name);
    return names;
}
} // namespace

// The tiles of a picture that left are filled with the next one of the same size, every level of
// them; a tile of another size is not taken but deleted.
void TstWindowLoading::refilledTilesHoldOnlyTheNewPicture()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    QVERIFY(context.create() && context.makeCurrent(&surface));
    QOpenGLFunctions &gl = *context.functions();
    const GlCapabilities caps = GlCapabilities::of(context);
    const auto solid = solidRgbx;
    // Two tiles wide: one whole and an edge; more than one band of rows high.
    const QSize size(texture_tile_side + 40, TextureBuild::band_rows + 30);
    const QList<TextureTile> red = upload_texture(gl, solid(size, Qt::red), caps);
    const QList<TextureTile> other = upload_texture(gl, solid(QSize(17, 5), Qt::green), caps);
    QCOMPARE(red.size(), 2);
    QCOMPARE(other.size(), 1);

    const QList<TextureTile> blue = upload_texture(gl, solid(size, Qt::blue), caps, red + other);
    QCOMPARE(blue.size(), 2);
    QCOMPARE(namesOf(blue), namesOf(red));
    QVERIFY(!gl.glIsTexture(other.front().name));

    for (const TextureTile &tile : blue)
        QVERIFY(windowtesting::everyLevelHolds(gl, tile, solid(size, Qt::blue)));
    delete_tiles(gl, blue);
    context.doneCurrent();
}

// The window makes a texture a tile at a time, drawing between the tiles: what a frame leaves
// wrong in GL is not the texture's, and a build given up hands back every tile it held.
void TstWindowLoading::aTextureMadeTileByTileBetweenFrames()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    QVERIFY(context.create() && context.makeCurrent(&surface));
    QOpenGLFunctions &gl = *context.functions();
    const GlCapabilities caps = GlCapabilities::of(context);
    const QSize size(2 * texture_tile_side + 8, 20); // three tiles

    // Each tile's levels are made apart from it, on other threads: they must be its own.
    const QImage picture = testpictures::detailed(size, 7).convertToFormat(QImage::Format_RGBX8888);
    TextureBuild build(picture, caps);
    int steps = 1;
    while (build.step(gl)) {
        gl.glEnable(GL_TEXTURE_2D + 1); // a frame's error, left for whoever asks next
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        ++steps;
    }
    QCOMPARE(steps, 3);
    const QList<TextureTile> tiles = build.finish(gl);
    QCOMPARE(tiles.size(), 3);
    for (const TextureTile &tile : tiles)
        QVERIFY(windowtesting::everyLevelHolds(gl, tile, picture));

    // Given up after its first tile: that tile and the two it had not yet filled come back.
    TextureBuild left(solidRgbx(size, Qt::blue), caps, tiles);
    QVERIFY(left.step(gl));
    const QList<TextureTile> back = left.abandon();
    QCOMPARE(back.size(), 3);
    QVERIFY(!left.step(gl));
    QCOMPARE(namesOf(back), namesOf(tiles));
    delete_tiles(gl, back);
}

// A drop that pushes the first picture out of a full row: the new picture goes up in the tiles
// the first one left, and every plane then shows its own picture, the new one included.
void TstWindowLoading::aDropShowsEveryPictureInItsOwnColours()
{
    QTemporaryDir dir;
    QStringList paths;
    QList<QRgb> colours;
    for (int i = 0; i < 11; ++i) {
        const QByteArray jpeg =
            testpictures::jpegWithProfile(testpictures::solid(QSize(64, 48), QColor::fromHsv(i * 33, 220, 230)), {});
        paths << dir.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(testpictures::writeBytes(paths.back(), jpeg));
        colours << decode_picture(jpeg).pixel(32, 24);
    }
    RecordingErrorReport report;
    TForm1 window(paths.mid(0, 10), report);
    window.setWindowState(Qt::WindowNoState);
    window.resize(1000, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The whole row in view, so that every picture goes up before the drop.
    const auto wholeRow = [&] {
        window.Camera1.setX(picture_spacing * 4.5f);
        window.Camera1.setZ(-90);
    };
    wholeRow();
    QVERIFY(windowtesting::waitForPictures(window));
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(10));

    window.DropTarget1Dropped(window.DropTarget1, DragObject{nullptr, {paths[10]}}, QPointF());
    QTRY_VERIFY(!window.rebuildPending());
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(window.LB_Imgs->entryTexts(), paths.mid(1, 10));
    wholeRow();
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(10));
    const QImage frame = window.Viewport3D1.grabFramebuffer();
    const qreal scale = qreal(frame.width()) / window.Viewport3D1.width();
    for (int i = 0; i < 10; ++i) {
        const auto at = projection::toView(window.Camera1.Position(), window.Viewport3D1.size(),
                                           window.Dummy1.child(i).Position);
        QVERIFY(at);
        const QColor seen = frame.pixelColor((*at * scale).toPoint());
        const QRgb want = colours[i + 1];
        QVERIFY2(std::abs(seen.red() - qRed(want)) <= 3 && std::abs(seen.green() - qGreen(want)) <= 3
                     && std::abs(seen.blue() - qBlue(want)) <= 3,
                 qPrintable(QStringLiteral("plane %1 shows %2, not %3").arg(i).arg(seen.name(), QColor(want).name())));
    }
    QCOMPARE(report.count(), 0);
}

void TstWindowLoading::aLoadingPlaneShowsWhereItsPictureWillStand_data()
{
    QTest::addColumn<bool>("headerRead");
    QTest::newRow("its header not read: the square") << false;
    QTest::newRow("its header read: the picture's shape") << true;
}

// A plane whose picture has not come 0.4 s after the rebuild shows an outline of where it will
// stand and the turning mark in its middle, and nothing before; its picture takes their place, and
// then no frame is asked for.
void TstWindowLoading::aLoadingPlaneShowsWhereItsPictureWillStand()
{
    QFETCH(bool, headerRead);
    QTemporaryDir dir;
    // Fitted into the square of side 4 as 4 × 2.
    const QStringList paths = writePictures(dir, {"wide.jpg"}, QSize(64, 32));
    const QRectF square(-2, -2, 4, 4), fitted(-2, -1, 4, 2);
    std::atomic<bool> holdDecodes{headerRead};
    LoadingEnvironment environment;
    environment.beforeDecode = [&](int, const std::atomic<bool> &abandoned) {
        while (holdDecodes && !abandoned)
            std::this_thread::sleep_for(1ms);
    };
    HeldStorage storage;
    if (headerRead)
        storage.release();
    else
        environment.storageAccess = storage.environment().storageAccess;
    RecordingErrorReport report;
    TForm1 window(paths, report, environment);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.Camera1.setZ(-12); // the whole square in view
    QTRY_VERIFY(window.Viewport3D1.hasDrawnFrame());

    // A rebuild timed from here: nothing shows in its first 0.4 s.
    constexpr qint64 delay = 400;
    MarkFrames frames(window);
    window.draw_pictures();
    const Frame early(window);
    QVERIFY(frames.elapsed() < delay);
    QVERIFY(window.Viewport3D1.loadingMarks().drawn().empty());
    QCOMPARE(early.outlinedSides(square), 0);
    QCOMPARE(early.brightestNear(0, 0, 30), 0);

    QTRY_VERIFY(frames.firstMarked() >= 0);
    QVERIFY(frames.firstMarked() >= delay);
    if (headerRead)
        QTRY_COMPARE(window.Dummy1.child(0).ComingSize, QSize(64, 32));
    else
        QVERIFY(window.Dummy1.child(0).ComingSize.isEmpty());
    const Frame loading(window);
    shot(loading, headerRead ? QStringLiteral("loading-fitted") : QStringLiteral("loading-square"));
    // The two share their left and right sides.
    QCOMPARE(loading.outlinedSides(headerRead ? fitted : square), 4);
    QCOMPARE(loading.outlinedSides(headerRead ? square : fitted), 2);
    // The mark in the middle, dim grey; black between it and the outline.
    const int mark = loading.brightestNear(0, 0, 25);
    QVERIFY2(mark > 0x50 && mark <= window.Viewport3D1.loadingMarks().look().mark.value(), qPrintable(QString::number(mark)));
    for (const QPointF &between : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -0.6), QPointF(0, 0.6)})
        QCOMPARE(loading.colour(loading.at(between.x(), between.y())), QColor(Qt::black));
    // It turns: the next step's frame comes by itself.
    const int seen = frames.count();
    QTRY_VERIFY(frames.count() > seen + 1);

    holdDecodes = false;
    storage.release();
    QVERIFY(windowtesting::waitForPictures(window));
    const Frame shown(window);
    QVERIFY(window.Viewport3D1.loadingMarks().drawn().empty());
    QVERIFY(nearColour(shown.colour(shown.at(0, 0)), Qt::green, 40));
    QCOMPARE(shown.outlinedSides(square), 0);
    // Nothing turns any more, so nothing asks for frames.
    QTest::qWait(100);
    const int settled = frames.askedFor();
    QTest::qWait(500);
    QCOMPARE(frames.askedFor(), settled);
    QCOMPARE(report.count(), 0);
}

// Once a file has failed its plane shows what it shows today: the placeholder for one that gave
// no picture, nothing for one that could not be opened; no mark, no outline.
void TstWindowLoading::aFileThatFailsShowsNoMark()
{
    QTemporaryDir dir;
    QStringList paths = writePictures(dir, {"a.jpg"});
    paths << dir.filePath(QStringLiteral("b broken.jpg")) << dir.filePath(QStringLiteral("c missing.jpg"));
    QVERIFY(testpictures::writeBytes(paths[1], "not a picture\n"));
    HeldStorage storage;
    RecordingErrorReport report;
    TForm1 window(paths, report, storage.environment());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The whole row in view.
    window.Camera1.setX(picture_spacing);
    window.Camera1.setZ(-25);
    // While they are held, nobody knows they will fail.
    QTRY_COMPARE(window.Viewport3D1.loadingMarks().drawn(), (std::vector<int>{0, 1, 2}));
    shot(Frame(window), QStringLiteral("loading-row"));

    storage.release();
    QVERIFY(windowtesting::waitForPictures(window));
    MarkFrames frames(window);
    const Frame done(window);
    shot(done, QStringLiteral("failed"));
    QVERIFY(window.Viewport3D1.loadingMarks().drawn().empty());
    const QColor placeholder = Look::get().placeholder.fill;
    QVERIFY(nearColour(done.colour(done.at(picture_spacing - 1.5, -1.5)), placeholder, 6));
    QCOMPARE(done.colour(done.at(2 * picture_spacing - 1.5, -1.5)), QColor(Qt::black));
    QCOMPARE(done.brightestNear(2 * picture_spacing, 0, 25), 0);
    QCOMPARE(done.outlinedSides(QRectF(2 * picture_spacing - 2, -2, 4, 4)), 0);
    QTest::qWait(500);
    QCOMPARE(frames.firstMarked(), -1);
    QCOMPARE(report.count(), 1); // the missing file
}

// A drop onto a shown row while storage holds every read: the planes that keep their pictures
// show them throughout, and only the new one shows that it is loading.
void TstWindowLoading::aPlaneThatKeepsItsPictureShowsNoMark()
{
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"a.jpg", "b.jpg", "c.jpg"});
    RecordingErrorReport report;
    TForm1 window(paths.mid(0, 2), report);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.Camera1.setX(picture_spacing);
    window.Camera1.setZ(-25);
    QVERIFY(windowtesting::waitForPictures(window));

    HeldStorage storage;
    window.Dummy1Loading.setEnvironment(storage.environment());
    MarkFrames frames(window);
    window.DropTarget1Dropped(window.DropTarget1, DragObject{nullptr, {paths[2]}}, QPointF());
    QTRY_VERIFY(!window.rebuildPending());
    QCOMPARE(window.LB_Imgs->entryTexts(), paths);
    QTRY_COMPARE(window.Viewport3D1.loadingMarks().drawn(), std::vector<int>{2});
    QTest::qWait(300);
    QVERIFY(frames.markedOnlyAmong({2}));
    const QList<quint64> ids = pictureIds(window);
    QVERIFY(drew(window, ids[0]) && drew(window, ids[1]));

    storage.release();
    QVERIFY(windowtesting::waitForPictures(window));
    QVERIFY(frames.markedOnlyAmong({2}));
    QVERIFY(window.Viewport3D1.loadingMarks().drawn().empty());
    QCOMPARE(report.count(), 0);
}

// The report of files that could not be opened is made inside the loading's signals; a rebuild
// made from there replaces the job whose signal is still on its way out.
void TstWindowLoading::aReportThatRebuildsTheRow()
{
    QTemporaryDir dir;
    QStringList paths = writePictures(dir, {"a.jpg", "c.jpg"});
    paths.insert(1, dir.filePath("b missing.jpg"));
    ActingErrorReport report;
    TForm1 window(paths, report);
    report.act = [&] { window.draw_pictures(); };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Both rows report the missing file: the first from inside the report, the second after it.
    QTRY_COMPARE(report.count(), 2);
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(report.reports[1], report.reports[0]);
    QVERIFY(window.Dummy1.child(0).Bitmap && window.Dummy1.child(2).Bitmap);
    QVERIFY(!window.Dummy1.child(1).Bitmap);
}

// The dialog of the report has no event loop of its own: while it is up, a drop is gathered and
// the row rebuilt, and the drop's own errors join the dialog that is up.
void TstWindowLoading::theReportStaysUpWhileADropRebuildsTheRow()
{
    QTemporaryDir dir;
    QStringList paths = writePictures(dir, {"a.jpg"});
    paths << dir.filePath(QStringLiteral("b missing.jpg"));
    const QStringList dropped{writePictures(dir, {"c.jpg"})[0], dir.filePath(QStringLiteral("d missing.jpg"))};
    DialogErrorReport report;
    TForm1 window(paths, report);
    report.setParent(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(report.dialog() && report.dialog()->isVisible());
    QVERIFY(report.dialog()->text().contains(paths[1]));

    window.DropTarget1Dropped(window.DropTarget1, DragObject{nullptr, dropped}, QPointF());
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(window.LB_Imgs->entryCount(), 4);
    QCOMPARE(report.count(), 2);
    QMessageBox *dialog = report.dialog();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(dialog->text().contains(paths[1]) && dialog->text().contains(dropped[1]));

    QTest::mouseClick(dialog->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(!report.dialog());
    // A later report has a dialog of its own.
    window.draw_pictures();
    QTRY_VERIFY(report.dialog() && report.dialog()->isVisible());
    QCOMPARE(report.count(), 3);
    QVERIFY(!report.dialog()->text().contains(dropped[0]));
}

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], "--exit-while-reads-are-held") == 0)
        return exitWhileReadsAreHeld(argc, argv);
    QApplication app(argc, argv);
    TstWindowLoading test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_loading.moc"
