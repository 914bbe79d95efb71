/*
 * Checks the parts of the scene that can be tested without a window: how a picture fits its plane,
 * how world points map to view pixels and back, which plane a ray picks, how a row is rebuilt from
 * files, how a tile is halved, and when drawing counts as software. QTest::qExec runs the private
 * slots, and a slot with a matching _data slot runs once for every row of that table, fetching its
 * columns by name. The tests build their own planes, rows and images. Only rowEnvironment is
 * shared between rows, and the one test that uses it clears it first.
 */
#include "Camera.h"
#include "Dummy.h"
#include "Projection.h"
#include "RowLoader.h"
#include "RowTesting.h"
#include "SoftwareRendering.h"
#include "TestPictures.h"
#include "TextureTiles.h"
#include "Workers.h"

#include <QTemporaryDir>
#include <QtTest>

// Qt Test finds the tests through the meta-object, so a new one must be declared under private
// slots. A table belongs to its test by name alone: the test's name followed by _data.
class TstScene : public QObject {
    Q_OBJECT
private slots:
    void softwareRenderingIsDecided_data();
    void softwareRenderingIsDecided();
    void rendererNamesASoftwareOne_data();
    void rendererNamesASoftwareOne();
    void fit_data();
    void fit();
    void pressPicksTheDrawnPoint_data();
    void pressPicksTheDrawnPoint();
    void pickTakesTheNearestHitTestable_data();
    void pickTakesTheNearestHitTestable();
    void rowLayout();
    void rebuildReplacesTheRow();
    void emptyListEmptiesTheRow();
    void halvedAveragesTwoByTwo_data();
    void halvedAveragesTwoByTwo();
};

// The plane spans x from 3 to 7 and y from -2 to 2. A 4000 x 3000 picture is limited by its width:
// 4 units wide, hence 3 high, with its top at -1.5. The rows of 40 and 20 pixels pin the cap on
// enlargement at 10 pixels to a unit: 40 pixels just fill the 4 units, while 20 pixels stay 2
// units wide, from x = 4 to 6.
void TstScene::fit_data()
{
    QTest::addColumn<QSize>("bitmap");
    QTest::addColumn<QRectF>("drawn"); // for a 4 x 4 plane centred at (5, 0)
    QTest::newRow("landscape, bands above and below") << QSize(4000, 3000) << QRectF(3, -1.5, 4, 3);
    QTest::newRow("capped landscape") << QSize(3000, 2250) << QRectF(3, -1.5, 4, 3);
    QTest::newRow("portrait, bands left and right") << QSize(3000, 4000) << QRectF(3.5, -2, 3, 4);
    QTest::newRow("exactly 40 pixels wide") << QSize(40, 20) << QRectF(3, -1, 4, 2);
    QTest::newRow("small: not enlarged") << QSize(20, 10) << QRectF(4, -0.5, 2, 1);
    QTest::newRow("nothing to draw") << QSize(0, 0) << QRectF();
}

void TstScene::fit()
{
    QFETCH(QSize, bitmap);
    QFETCH(QRectF, drawn);
    PicturePlane plane;
    plane.Width = 4;
    plane.Height = 4;
    plane.Position = QVector3D(5, 0, 0);
    plane.Wrap = WrapMode::Fit;
    // The empty size leaves Bitmap at its default, which covers a plane that has no picture yet.
    // Otherwise only the image's size matters here, so its pixels are left unset.
    if (!bitmap.isEmpty())
        plane.Bitmap = make_picture(QImage(bitmap, QImage::Format_RGBX8888));
    const QRectF got = plane.drawnRect();
    QCOMPARE(got.isEmpty(), drawn.isEmpty());
    // An empty expectation ends at the emptiness check, so the position of an empty rectangle is
    // left open. The sides are compared one by one so that a failure names the wrong one.
    if (!drawn.isEmpty()) {
        QCOMPARE(got.x(), drawn.x());
        QCOMPARE(got.y(), drawn.y());
        QCOMPARE(got.width(), drawn.width());
        QCOMPARE(got.height(), drawn.height());
    }
}

void TstScene::pressPicksTheDrawnPoint_data()
{
    QTest::addColumn<QVector3D>("camera");
    QTest::addColumn<QVector3D>("point");
    QTest::newRow("centre of the first picture") << QVector3D(0, 0, -5) << QVector3D(0, 0, 0);
    QTest::newRow("corner, seen from aside") << QVector3D(10, 0, -7) << QVector3D(12.2f, -1.5f, 0);
    QTest::newRow("near") << QVector3D(3, 1.5f, -1) << QVector3D(3.2f, 1.8f, 0);
}

void TstScene::pressPicksTheDrawnPoint()
{
    QFETCH(QVector3D, camera);
    QFETCH(QVector3D, point);
    const QSizeF view(444, 560);
    // The pixel that GL draws the point at (it counts y upward)...
    const QVector3D ndc = projection::viewProjection(camera, view).map(point);
    // Normalised coordinates run from -1 to 1 with y upward, while pixels count from the top left.
    // So (0, 0) becomes (222, 280), and y = 1 becomes pixel row 0.
    const QPointF drawn((ndc.x() + 1) / 2 * view.width(), (1 - ndc.y()) / 2 * view.height());
    // ...is where the view shows it, and the ray through that pixel comes back to the point.
    const auto at = projection::toView(camera, view, point);
    QVERIFY(at.has_value());
    QVERIFY(std::abs(at->x() - drawn.x()) < 1e-3 && std::abs(at->y() - drawn.y()) < 1e-3);
    const projection::Ray ray = projection::rayThrough(camera, view, drawn);
    QCOMPARE(ray.origin, camera);
    QVERIFY(qFuzzyCompare(ray.direction.length(), 1.0f));
    // The t at which the ray reaches the point's z. With a unit direction, t is also the distance:
    // from (10, 0, -7) to (12.2, -1.5, 0), direction z is about 0.935 and t about 7.49. Since z
    // agrees by construction, the check below really tests x and y.
    const float t = (point.z() - camera.z()) / ray.direction.z();
    const QVector3D back = ray.origin + t * ray.direction;
    QVERIFY2((back - point).length() < 1e-4f, qPrintable(QStringLiteral("%1 %2").arg(back.x()).arg(back.y())));
}

// Both planes face a ray that runs along +z from z = -5, one at z = 0 and one at z = 3. The second
// row turns off HitTest on the nearer, so the ray must go on to z = 3; the third starts at x = 9,
// outside both.
void TstScene::pickTakesTheNearestHitTestable_data()
{
    QTest::addColumn<bool>("nearHitTest");
    QTest::addColumn<QVector3D>("from");
    QTest::addColumn<QVector3D>("hit"); // where the picked plane is met; none when null
    const QVector3D nothing;
    QTest::newRow("the nearer of two") << true << QVector3D(1, 1, -5) << QVector3D(1, 1, 0);
    QTest::newRow("through one that takes no presses") << false << QVector3D(1, 1, -5) << QVector3D(1, 1, 3);
    QTest::newRow("beside both") << true << QVector3D(9, 1, -5) << nothing;
}

void TstScene::pickTakesTheNearestHitTestable()
{
    QFETCH(bool, nearHitTest);
    QFETCH(QVector3D, from);
    QFETCH(QVector3D, hit);
    // The farther plane first in the row, so that the first plane met is not the nearest.
    Dummy row;
    PicturePlane &far = row.addPlane();
    far.Position = QVector3D(0, 0, 3);
    // The address of far is compared after this second call, so addPlane must leave planes already
    // in the row where they are in memory.
    PicturePlane &near = row.addPlane();
    near.HitTest = nearHitTest;
    // A value that no row expects, so a pick that returns a plane without writing the hit point
    // fails the comparison.
    QVector3D got(-1, -1, -1);
    PicturePlane *picked = projection::pick_plane(row, {from, QVector3D(0, 0, 1)}, &got);
    // isNull is true for (0, 0, 0), so a row cannot expect a hit exactly at the origin: it would
    // be read as no hit.
    if (hit.isNull()) {
        QCOMPARE(picked, nullptr);
        return;
    }
    QCOMPARE(picked, hit.z() == 0 ? &near : &far);
    QCOMPARE(got, hit);
}

void TstScene::rowLayout()
{
    // Seen head-on from the start, a 4 x 4 plane at distance 5 fills most of the view's height;
    // X grows to the right and Y downward.
    const QSizeF view(444, 560);
    const QVector3D camera = Camera::start_position;
    const auto topLeft = projection::toView(camera, view, QVector3D(-2, -2, 0));
    const auto bottomRight = projection::toView(camera, view, QVector3D(2, 2, 0));
    QVERIFY(topLeft && bottomRight);
    QVERIFY(topLeft->x() < bottomRight->x());
    QVERIFY(topLeft->y() < bottomRight->y());
    // At distance 5 a vertical field of view of 45 degrees shows 2 * 5 * tan(22.5°), about 4.14
    // units, over 560 pixels. A plane 4 units high therefore takes about 540.8 pixels.
    const double expected = 560 * 4 / (2 * 5 * std::tan(22.5 * M_PI / 180));
    QVERIFY(std::abs((bottomRight->y() - topLeft->y()) - expected) < 1e-3);
    // Half of the view's width of 444: the row's first plane starts centred from left to right.
    QVERIFY(std::abs((topLeft->x() + bottomRight->x()) / 2 - 222) < 1e-3);
}

void TstScene::rebuildReplacesTheRow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    const QSize sizes[] = {{60, 30}, {30, 60}, {50, 50}};
    for (int i = 0; i < 3; ++i) {
        paths.append(dir.filePath(QStringLiteral("p%1.JPG").arg(i)));
        QVERIFY(testpictures::writeJpeg(paths.back(), sizes[i], Qt::blue));
    }
    paths.append(paths.front()); // the same file twice: two planes, which share its one picture

    Dummy row;
    int pressed = 0;
    // Holds pressed by reference, so the planes that keep this handler must not call it once the
    // test has returned.
    const PlaneMouseDown press = [&](PicturePlane &, Qt::MouseButton, Qt::KeyboardModifiers, float, float,
                                     const QVector3D &, const QVector3D &) { ++pressed; };
    RowLoader loader;
    rowtesting::loadRow(loader, row, paths, press);
    rowtesting::loadRow(loader, row, paths, press); // a second rebuild replaces, never adds
    QCOMPARE(row.ChildrenCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const PicturePlane &plane = row.child(i);
        QCOMPARE(plane.Position, QVector3D(5.0f * i, 0, 0));
        QCOMPARE(plane.Width, 4.0f);
        QCOMPARE(plane.Height, 4.0f);
        QCOMPARE(plane.Wrap, WrapMode::Fit);
        QVERIFY(plane.HitTest);
        QVERIFY(plane.OnMouseDown);
        // The fourth plane repeats the first file, so index 3 wraps round to sizes[0], 60 x 30.
        QCOMPARE(plane.shownSize(), sizes[i % 3]);
    }
    QCOMPARE(row.child(0).Bitmap, row.child(3).Bitmap);
    // Calls the handler directly, without a pick, to show that the plane carries the one passed to
    // loadRow. A count of exactly 1 also shows that loading did not call it.
    row.child(2).OnMouseDown(row.child(2), Qt::LeftButton, {}, 0, 0, {}, {});
    QCOMPARE(pressed, 1);
}

void TstScene::emptyListEmptiesTheRow()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    QVERIFY(testpictures::writeJpeg(path, QSize(8, 8)));
    Dummy row;
    RowLoader loader;
    rowtesting::loadRow(loader, row, {path, path});
    // Checked first, so that the 0 below means planes were removed and not that none were ever
    // made.
    QCOMPARE(row.ChildrenCount(), 2);
    rowtesting::loadRow(loader, row, {});
    QCOMPARE(row.ChildrenCount(), 0);
}

// Halving rounds a side down but never below one: 37 x 23 gives 18 x 11, without the last column
// and row, and 1 x 9 gives 1 x 4.
void TstScene::halvedAveragesTwoByTwo_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("even") << QSize(64, 32);
    QTest::newRow("odd sides") << QSize(37, 23);
    QTest::newRow("one column") << QSize(1, 9);
    QTest::newRow("one row") << QSize(9, 1);
    QTest::newRow("one pixel") << QSize(1, 1);
    QTest::newRow("a stride wider than the pixels") << QSize(13, 6);
}

// Each pixel of the next level is the rounded average of the 2 × 2 above it, channel by channel,
// the fourth byte included; a side of one takes its only row or column twice.
void TstScene::halvedAveragesTwoByTwo()
{
    QFETCH(QSize, size);
    QImage image(size, QImage::Format_RGBA8888);
    // A fixed seed gives the same pixels on every run, so a failure can be repeated. The
    // arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such a
    // generator repeat after short cycles.
    quint32 seed = 7;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < 4 * size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.scanLine(y)[x] = uchar(seed >> 24);
        }
    // Part of a wider picture, as a tile is.
    QImage wide(size.width() + 3, size.height(), QImage::Format_RGBA8888);
    // The three spare columns stay red, so code that reads past the tile's width, or takes its
    // rows as packed, gets wrong averages.
    wide.fill(Qt::red);
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(wide.scanLine(y), image.constScanLine(y), size_t(4 * size.width()));
    // This QImage only refers to the pixels of wide, which must outlive it and stay unchanged. The
    // line length is passed on: a tile 13 pixels wide uses 52 bytes of each 64-byte line.
    const QImage tile(wide.constBits(), size.width(), size.height(), wide.bytesPerLine(), wide.format());

    const QImage half = halved(tile);
    QCOMPARE(half.size(), QSize(std::max(1, size.width() / 2), std::max(1, size.height() / 2)));
    QCOMPARE(half.format(), tile.format());
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int ix, int iy) {
                    // Reads the separate image, not the tile, so the expected value does not
                    // depend on the tile's line length. The clamping makes a side of one count its
                    // only row or column twice.
                    return int(image.constScanLine(std::min(iy, size.height() - 1))[4 * std::min(ix, size.width() - 1) + c]);
                };
                // Adding 2 before the division rounds to nearest, with halves going up: a sum of 6
                // gives 8 / 4 = 2, and a sum of 5 gives 7 / 4 = 1.
                const int expected = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4;
                if (half.constScanLine(y)[4 * x + c] != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 channel %3: %4, not %5")
                                         .arg(x).arg(y).arg(c).arg(half.constScanLine(y)[4 * x + c]).arg(expected)));
            }
}

namespace {
// The environment of the row under test, as the seam reads it.
QHash<QByteArray, QByteArray> rowEnvironment;
// Answers like getenv, with a null pointer for a name that is not set. The text belongs to
// rowEnvironment, so the pointer holds only until that hash is changed.
const char *fromRow(const char *name)
{
    const auto found = rowEnvironment.constFind(name);
    return found == rowEnvironment.cend() ? nullptr : found->constData();
}
} // namespace

// The rows fix an order of precedence. GLIMMERDECK_RENDERING decides first, even against Mesa's
// switch or a missing render node; without it, a variable that asks for software is enough, and so
// is the lack of a node.
void TstScene::softwareRenderingIsDecided_data()
{
    QTest::addColumn<QByteArrayList>("environment"); // NAME=VALUE
    QTest::addColumn<bool>("renderNode");
    QTest::addColumn<bool>("software");
    QTest::newRow("a GPU, nothing asked") << QByteArrayList{} << true << false;
    QTest::newRow("no render node") << QByteArrayList{} << false << true;
    QTest::newRow("Mesa told to draw in software") << QByteArrayList{"LIBGL_ALWAYS_SOFTWARE=1"} << true << true;
    QTest::newRow("Mesa's switch off") << QByteArrayList{"LIBGL_ALWAYS_SOFTWARE=0"} << true << false;
    QTest::newRow("llvmpipe chosen") << QByteArrayList{"GALLIUM_DRIVER=llvmpipe"} << true << true;
    QTest::newRow("softpipe chosen") << QByteArrayList{"GALLIUM_DRIVER=softpipe"} << true << true;
    QTest::newRow("a GPU's driver chosen") << QByteArrayList{"GALLIUM_DRIVER=radeonsi"} << true << false;
    QTest::newRow("Qt's software OpenGL") << QByteArrayList{"QT_OPENGL=software"} << true << true;
    QTest::newRow("the program told: software") << QByteArrayList{"GLIMMERDECK_RENDERING=software"} << true << true;
    QTest::newRow("the program told: a GPU, without a node")
        << QByteArrayList{"GLIMMERDECK_RENDERING=gpu"} << false << false;
    QTest::newRow("the program's word before Mesa's")
        << QByteArrayList{"GLIMMERDECK_RENDERING=gpu", "LIBGL_ALWAYS_SOFTWARE=1"} << true << false;
}

void TstScene::softwareRenderingIsDecided()
{
    QFETCH(QByteArrayList, environment);
    QFETCH(bool, renderNode);
    QFETCH(bool, software);
    // The hash outlives a row, so without this the variables of earlier rows would still be set in
    // later ones.
    rowEnvironment.clear();
    // Splits at the first equals sign: QT_OPENGL=software becomes the name QT_OPENGL and the value
    // software. An entry needs that sign, or its whole text would serve as both name and value.
    for (const QByteArray &variable : environment)
        rowEnvironment.insert(variable.left(variable.indexOf('=')), variable.mid(variable.indexOf('=') + 1));
    QCOMPARE(software_rendering::decided_from(fromRow, renderNode), software);
}

void TstScene::rendererNamesASoftwareOne_data()
{
    QTest::addColumn<QByteArray>("renderer");
    QTest::addColumn<bool>("software");
    QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
    QTest::newRow("softpipe") << QByteArray("softpipe") << true;
    QTest::newRow("Mesa's classic software") << QByteArray("Software Rasterizer") << true;
    QTest::newRow("an Intel GPU") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
    // This GPU's name mentions LLVM just as llvmpipe's does, so LLVM alone must not count as a
    // sign of software.
    QTest::newRow("an AMD GPU") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)") << false;
    QTest::newRow("a virtual machine's GPU") << QByteArray("virgl (Intel(R) UHD Graphics)") << false;
}

void TstScene::rendererNamesASoftwareOne()
{
    QFETCH(QByteArray, renderer);
    QFETCH(bool, software);
    QCOMPARE(software_rendering::names_software_renderer(renderer.toStdString()), software);
}

int main(int argc, char *argv[])
{
    // Locals are destroyed in reverse order, so the workers are made before the application and
    // outlive it. The exit code comes from qExec and is zero only when no test failed.
    Workers workers;
    QCoreApplication app(argc, argv);
    TstScene test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scene.moc"
