// The 3D view on whatever OpenGL the machine offers: desktop GL, OpenGL ES 2.0 and 3.x (CTest runs
// this program once for each, GLIMMERDECK_OPENGL saying which), none at all, shaders the driver
// refuses, and texture memory that runs out.
#include "ErrorReport.h"
#include "GlCapabilities.h"
#include "JpegFile.h"
#include "MemoryBudget.h"
#include "PictureList.h"
#include "PictureTextures.h"
#include "Projection.h"
#include "RecordingErrorReport.h"
#include "RowGeometry.h"
#include "SoftwareRendering.h"
#include "TForm1.h"
#include "TestPictures.h"
#include "TextureTiles.h"
#include "ViewNotice.h"
#include "WindowTesting.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

using windowtesting::pictureIds;

// A picture whose every tile (of texture_tile_side) has a colour of its own, so that a tile drawn
// in the wrong place, or not at all, shows.
QImage tileColours(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int y = 0; y < size.height(); y += texture_tile_side)
        for (int x = 0; x < size.width(); x += texture_tile_side) {
            const int k = x / texture_tile_side + 3 * (y / texture_tile_side);
            painter.fillRect(QRect(x, y, texture_tile_side, texture_tile_side), QColor::fromHsv(k * 57 % 360, 200, 220));
        }
    return image;
}

// Where pixel of the picture plane i draws stands in the view, in the view's pixels.
std::optional<QPointF> viewPointOf(TForm1 &window, int i, QPointF pixel)
{
    const PicturePlane &plane = window.Dummy1.child(i);
    const QRectF rect = plane.drawnRect();
    const QSize size = plane.shownSize();
    const QVector3D at(float(rect.x() + pixel.x() / size.width() * rect.width()),
                       float(rect.y() + pixel.y() / size.height() * rect.height()), plane.Position.z());
    return projection::toView(window.Camera1.Position(), window.Viewport3D1.size(), at);
}

bool near(QColor seen, QRgb want, int tolerance)
{
    return std::abs(seen.red() - qRed(want)) <= tolerance && std::abs(seen.green() - qGreen(want)) <= tolerance
           && std::abs(seen.blue() - qBlue(want)) <= tolerance;
}

// Ten pictures of size, each of its own colour.
QStringList writeRow(const QTemporaryDir &dir, QSize size)
{
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        paths << dir.filePath(QStringLiteral("p%1.jpg").arg(i));
        if (!testpictures::writeJpeg(paths.back(), size, QColor::fromHsv(i * 36, 200, 220)))
            qFatal("cannot write %s", qPrintable(paths.back()));
    }
    return paths;
}

// Once memory allows again: a rebuild makes every texture of the row (of pictures of size) whole.
void rebuildWhole(TForm1 &window, QSize size)
{
    window.draw_pictures();
    QVERIFY(windowtesting::waitForPictures(window, 60000));
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(10));
    for (int i = 0; i < 10; ++i)
        QCOMPARE(window.Viewport3D1.textureSize(window.Dummy1.child(i).Bitmap), size);
}

// The camera far enough back that the whole row is in view.
void viewWholeRow(TForm1 &window)
{
    window.Camera1.setX(picture_spacing * 4.5f);
    window.Camera1.setZ(-90);
}

// As the program runs, in a child: the window without a view, or with shaders the driver refuses;
// the exit button then ends it, and the exit code is the event loop's.
int childWithoutView(int argc, char *argv[])
{
    const bool spoilShaders = std::strcmp(argv[1], "--child-shaders-refused") == 0;
    QApplication app(argc, argv);
    QStringList paths;
    for (int i = 2; i < argc; ++i)
        paths << QString::fromLocal8Bit(argv[i]);
    StderrErrorReport report;
    TForm1 window(paths, report);
    if (spoilShaders)
        window.Viewport3D1.setShaderSourceHook([](const QByteArray &source) {
            return QByteArray(source).replace("void main", "void broken");
        });
    window.setWindowState(Qt::WindowNoState);
    window.show();
    QObject::connect(&window, &TForm1::viewUnavailable, &window, [&window] {
        // The rest of the window goes on: the list takes its keys, the exit button its click.
        QTest::keyClick(window.LB_Imgs, Qt::Key_Down);
        if (window.LB_Imgs->ItemIndex() != 0)
            QCoreApplication::exit(3);
        else
            QTest::mouseClick(window.B_Exit, Qt::LeftButton);
    });
    return app.exec();
}

} // namespace

class TstViewOpenGL : public QObject {
    Q_OBJECT
private slots:
    void theContextIsTheKindAskedFor();
    void picturesShowTheirOwnPixels_data();
    void picturesShowTheirOwnPixels();
    void tilesOfEveryKindHoldEveryLevel_data();
    void tilesOfEveryKindHoldEveryLevel();
    void aViewWhoseShadersFailSaysSo();
    void withoutAViewTheWindowLives_data();
    void withoutAViewTheWindowLives();
    void aScreenshotWithoutOpenGLFails();
    void texturesThatDoNotFitAreMadeSmaller();
    void aTextureBudgetServesTheFrontPictureFirst();
};

// Run by CTest for each kind; a run meant for ES that got desktop GL would prove nothing.
void TstViewOpenGL::theContextIsTheKindAskedFor()
{
    RecordingErrorReport report;
    TForm1 window({}, report);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Viewport3D1.hasDrawnFrame());
    const QByteArray asked = qgetenv("GLIMMERDECK_OPENGL");
    const GlCapabilities &caps = window.Viewport3D1.capabilities();
    qInfo("drawing with OpenGL%s %d.%d, textures up to %d pixels", caps.es ? " ES" : "", caps.major, caps.minor,
          caps.maxTextureSize);
    QCOMPARE(caps.es, asked.startsWith("es"));
    if (asked == "es2")
        QCOMPARE(caps.major, 2);
    if (asked == "es3")
        QCOMPARE(caps.major, 3);
}

void TstViewOpenGL::picturesShowTheirOwnPixels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("one tile") << QSize(300, 200);
    QTest::newRow("six tiles") << QSize(2 * texture_tile_side + 300, texture_tile_side + 200);
}

// At the middle of each of its tiles a picture shows the colour it was decoded to, within 2 a
// channel, whatever GL draws it.
void TstViewOpenGL::picturesShowTheirOwnPixels()
{
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tiles.jpg"));
    QVERIFY(tileColours(size).save(path, "JPEG", 95));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QImage decoded = decode_picture(file.readAll());
    QCOMPARE(decoded.size(), size);
    RecordingErrorReport report;
    TForm1 window({path}, report);
    window.setWindowState(Qt::WindowNoState);
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(1));
    QCOMPARE(window.Viewport3D1.textureSize(window.Dummy1.child(0).Bitmap), size);

    const QImage frame = window.Viewport3D1.grabFramebuffer();
    const qreal scale = qreal(frame.width()) / window.Viewport3D1.width();
    int checked = 0;
    for (int y = 0; y < size.height(); y += texture_tile_side)
        for (int x = 0; x < size.width(); x += texture_tile_side) {
            const QRect tile = QRect(x, y, texture_tile_side, texture_tile_side) & QRect(QPoint(), size);
            const auto at = viewPointOf(window, 0, QRectF(tile).center());
            QVERIFY(at);
            const QColor seen = frame.pixelColor((*at * scale).toPoint());
            const QRgb want = decoded.pixel(tile.center());
            QVERIFY2(near(seen, want, 2), qPrintable(QStringLiteral("the tile at %1, %2 shows %3, not %4")
                                                         .arg(x).arg(y).arg(seen.name(), QColor(want).name())));
            ++checked;
        }
    QCOMPARE(checked, (size.width() + texture_tile_side - 1) / texture_tile_side
                          * ((size.height() + texture_tile_side - 1) / texture_tile_side));
    QCOMPARE(report.count(), 0);
}

void TstViewOpenGL::tilesOfEveryKindHoldEveryLevel_data()
{
    QTest::addColumn<bool>("rowLength");
    QTest::addColumn<bool>("npot");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<bool>("levelsByGl");
    QTest::newRow("as the context offers") << true << true << 0 << false;
    QTest::newRow("rows packed, as ES 2 without unpack_subimage") << false << true << 0 << false;
    QTest::newRow("sides of powers of two, as ES 2 without npot") << true << false << 0 << false;
    QTest::newRow("textures of 256 at most") << true << true << 256 << false;
    // As with a GPU, GL makes the smaller levels: its filter rounds otherwise, by a little more at
    // each level down.
    QTest::newRow("levels made by GL, sides of powers of two") << true << false << 0 << true;
    QTest::newRow("levels made by GL, rows packed") << false << false << 0 << true;
}

// However the context takes its textures, every level of every tile holds its part of the picture,
// halved as often, and the tiles cover the picture once.
void TstViewOpenGL::tilesOfEveryKindHoldEveryLevel()
{
    QFETCH(bool, rowLength);
    QFETCH(bool, npot);
    QFETCH(int, maxSize);
    QFETCH(bool, levelsByGl);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    QVERIFY(context.create() && context.makeCurrent(&surface));
    QOpenGLFunctions &gl = *context.functions();
    GlCapabilities caps = GlCapabilities::of(context);
    const QByteArray renderer = reinterpret_cast<const char *>(gl.glGetString(GL_RENDERER));
    if (qEnvironmentVariableIsSet("GLIMMERDECK_RENDERING") || (levelsByGl && !caps.generateMipmap))
        QSKIP("the renderer is chosen by the environment, or GL makes no mipmaps");
    // The smaller levels are halved on the CPU for a software renderer, made by GL for a GPU's.
    software_rendering::confirm(levelsByGl ? "a GPU's driver" : "llvmpipe");
    const auto rendererBack = qScopeGuard([&] { software_rendering::confirm(renderer.constData()); });
    QCOMPARE(software_rendering::in_use(), !levelsByGl);
    caps.unpackRowLength = caps.unpackRowLength && rowLength;
    caps.npotMipmaps = caps.npotMipmaps && npot;
    if (maxSize)
        caps.maxTextureSize = maxSize;
    // Wider than a tile, and taller than the band of rows a step stores.
    const QSize size(texture_tile_side + 300, TextureBuild::band_rows + 37);
    const QImage picture = testpictures::detailed(size, 3).convertToFormat(QImage::Format_RGBX8888);
    const QList<TextureTile> tiles = upload_texture(gl, picture, caps);
    QVERIFY(!tiles.isEmpty());
    QRegion covered;
    for (const TextureTile &tile : tiles) {
        QVERIFY(tile.pixels.width() <= caps.maxTextureSize && tile.pixels.height() <= caps.maxTextureSize);
        const auto powerOfTwo = [](int side) { return (side & (side - 1)) == 0; };
        QVERIFY(caps.npotMipmaps || (powerOfTwo(tile.pixels.width()) && powerOfTwo(tile.pixels.height())));
        QVERIFY(!covered.intersects(tile.pixels));
        covered += tile.pixels;
        QVERIFY2(windowtesting::everyLevelHolds(gl, tile, picture, levelsByGl ? 6 : 0),
                 qPrintable(QStringLiteral("tile %1,%2 %3 × %4")
                                .arg(tile.pixels.x()).arg(tile.pixels.y()).arg(tile.pixels.width()).arg(tile.pixels.height())));
    }
    QCOMPARE(covered, QRegion(QRect(QPoint(), size)));
    delete_tiles(gl, tiles);
    context.doneCurrent();
}

// Shaders that the driver refuses: the window says so once, with the word OpenGL and the
// driver's own text, puts a line in the view's place, and the rest of it goes on.
void TstViewOpenGL::aViewWhoseShadersFailSaysSo()
{
    QTemporaryDir dir;
    const QStringList paths = windowtesting::writePictures(dir, {"a.jpg", "b.jpg"});
    RecordingErrorReport report;
    TForm1 window(paths, report);
    window.Viewport3D1.setShaderSourceHook([](const QByteArray &source) {
        return QByteArray(source).replace("gl_Position", "gl_Positio");
    });
    window.setWindowState(Qt::WindowNoState);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!window.viewAvailable());
    QTRY_COMPARE(report.count(), 1);
    const QString message = report.messages.join(QLatin1Char('\n'));
    QVERIFY2(message.contains(QLatin1String("OpenGL")) && message.contains(QLatin1String("gl_Positio")),
             qPrintable(message));
    auto *notice = window.findChild<ViewNotice *>();
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(window.Splitter1->widget(0), notice);
    QVERIFY(!window.Viewport3D1.isVisible());
    QVERIFY(!window.Viewport3D1.failure().isEmpty());
    QCOMPARE(notice->grab().toImage().pixelColor(2, 2), QColor(Qt::black));

    QVERIFY(windowtesting::waitForPictures(window));
    QTest::keyClick(window.LB_Imgs, Qt::Key_Down);
    QCOMPARE(window.LB_Imgs->ItemIndex(), 0);
    QTest::qWait(50);
    QCOMPARE(report.count(), 1); // once
}

void TstViewOpenGL::withoutAViewTheWindowLives_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("integration");
    QTest::newRow("no OpenGL at all") << QStringLiteral("--child-without-opengl") << QStringLiteral("none");
    QTest::newRow("shaders refused") << QStringLiteral("--child-shaders-refused") << QString();
}

// The window without a view in a process of its own, as it runs: it does not crash, tells why on
// standard error, takes the list's keys, and the exit button ends it with exit code 0.
void TstViewOpenGL::withoutAViewTheWindowLives()
{
    QFETCH(QString, mode);
    QFETCH(QString, integration);
    QTemporaryDir dir;
    const QStringList paths = windowtesting::writePictures(dir, {"a.jpg", "b.jpg"});
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!integration.isEmpty())
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), integration);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList{mode} + paths);
    QVERIFY(child.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.contains(ViewNotice::text) && said.contains(QLatin1String("OpenGL")), qPrintable(said));
}

// --screenshot without OpenGL: the window is saved as it is, notice and all, the reason goes to
// standard error and the exit code is 1: a view that cannot draw is never reported as success.
void TstViewOpenGL::aScreenshotWithoutOpenGLFails()
{
    QTemporaryDir dir;
    const QStringList paths = windowtesting::writePictures(dir, {"a.jpg", "b.jpg"});
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(GLIMMERDECK_PROGRAM), QStringList{QStringLiteral("--screenshot"), shot} + paths);
    QVERIFY(program.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 1, qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("OpenGL")), qPrintable(said));
    const QImage saved(shot);
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.pixelColor(10, saved.height() / 2), QColor(Qt::black));
}

// Texture memory that runs out (here: GL refuses every texture above 8 MB): each picture is made
// at half its size, or less, and drawn; once memory allows again, a rebuild draws them whole.
void TstViewOpenGL::texturesThatDoNotFitAreMadeSmaller()
{
    constexpr qsizetype limit = qsizetype(8) << 20;
    std::atomic<bool> refuse{true};
    LoadingEnvironment environment;
    environment.textureStorage = [&](const QImage &picture) { return !refuse || picture.sizeInBytes() <= limit; };
    QTemporaryDir dir;
    const QSize size(2000, 1500); // 12 MB
    const QStringList paths = writeRow(dir, size);
    RecordingErrorReport report;
    TForm1 window(paths, report, environment);
    window.setWindowState(Qt::WindowNoState);
    window.resize(1000, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    viewWholeRow(window);
    QVERIFY(windowtesting::waitForPictures(window, 60000));
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(10));
    for (int i = 0; i < 10; ++i)
        QCOMPARE(window.Viewport3D1.textureSize(window.Dummy1.child(i).Bitmap), size / 2);

    refuse = false;
    rebuildWhole(window, size);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(report.count(), 0);
}

// The program's memory budget leaving the textures (and the pictures that wait for theirs) a
// quarter of what the whole row's textures take: every plane drawn, the picture in front at the
// largest size, the budget kept; lifted, a rebuild makes every texture whole again.
void TstViewOpenGL::aTextureBudgetServesTheFrontPictureFirst()
{
    QTemporaryDir dir;
    const QSize size(2000, 1500);
    const QStringList paths = writeRow(dir, size);
    const qint64 quarter = 10 * PictureTextures::texture_bytes(size) / 4;
    Workers &workers = Workers::program();
    const MemoryBudget before = workers.budget();
    workers.setBudget(MemoryBudget::ofBytes(2 * quarter)); // half of it for the decodes
    const auto restore = qScopeGuard([&] { workers.setBudget(before); });
    QCOMPARE(workers.budget().pictureBytes(), quarter);
    RecordingErrorReport report;
    TForm1 window(paths, report);
    window.setWindowState(Qt::WindowNoState);
    window.resize(1000, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window, 60000));
    viewWholeRow(window);
    QVERIFY(windowtesting::waitForPictures(window, 60000));
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(10));
    const auto area = [](QSize s) { return qint64(s.width()) * s.height(); };
    const QSize front = window.Viewport3D1.textureSize(window.Dummy1.child(0).Bitmap);
    qint64 used = 0;
    int smaller = 0;
    for (int i = 0; i < 10; ++i) {
        const QSize made = window.Viewport3D1.textureSize(window.Dummy1.child(i).Bitmap);
        QVERIFY(!made.isEmpty());
        QVERIFY2(area(made) <= area(front), qPrintable(QStringLiteral("plane %1 larger than the front one").arg(i)));
        used += PictureTextures::texture_bytes(made);
        smaller += made != size;
    }
    QVERIFY2(used <= quarter, qPrintable(QStringLiteral("%1 of %2 bytes").arg(used).arg(quarter)));
    QVERIFY(smaller >= 7);

    workers.setBudget(MemoryBudget::unlimited());
    window.Viewport3D1.setTextureMemoryBudget(workers.budget().pictureBytes());
    rebuildWhole(window, size);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(report.count(), 0);
}

int main(int argc, char *argv[])
{
    if (argc >= 2
        && (std::strcmp(argv[1], "--child-without-opengl") == 0 || std::strcmp(argv[1], "--child-shaders-refused") == 0))
        return childWithoutView(argc, argv);
    QApplication app(argc, argv);
    TstViewOpenGL test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_view_opengl.moc"
