// The window on a high-density screen: run with QT_SCALE_FACTOR=2, so that every widget has a
// device pixel ratio of 2. The 3D view and the right-hand column must draw at device resolution,
// and a press must still pick the point that is drawn under the pointer.
#include "CameraMoves.h"
#include "ErrorReport.h"
#include "PicturePlane.h"
#include "Projection.h"
#include "RecordingErrorReport.h"
#include "TForm1.h"
#include "Viewport3D.h"
#include "WindowTesting.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {
// Whether an image has any 2 x 2 block, on even coordinates, that is not of one colour: a picture
// painted at half resolution and doubled has none.
bool hasDetailFinerThanTwoPixels(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + 1 < rgb.height(); y += 2) {
        const auto *a = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(rgb.constScanLine(y + 1));
        for (int x = 0; x + 1 < rgb.width(); x += 2) {
            if (a[x] != a[x + 1] || a[x] != b[x] || a[x] != b[x + 1])
                return true;
        }
    }
    return false;
}

// A square picture of 400 x 400 pixels, which fills its plane's 4 x 4 units.
QString writeSquare(const QTemporaryDir &dir, const QString &name, const std::function<void(QPainter &)> &draw)
{
    QImage image(400, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    draw(painter);
    painter.end();
    const QString path = dir.filePath(name);
    if (!image.save(path, "JPEG", 100))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Shows the window at a set size, not maximised, and waits for its first frame.
void showAndDraw(TForm1 &window)
{
    window.setWindowState(Qt::WindowNoState);
    window.resize(640, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));
}
} // namespace

class TstHiDpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void viewDrawsAtDeviceResolution();
    void pressPicksThePointDrawnUnderThePointer();
    void columnPaintsAtDeviceResolution_data();
    void columnPaintsAtDeviceResolution();
};

void TstHiDpi::initTestCase()
{
    if (qApp->devicePixelRatio() != 2)
        QFAIL("run with QT_SCALE_FACTOR=2: this test is about a device pixel ratio of 2");
}

void TstHiDpi::viewDrawsAtDeviceResolution()
{
    // Black and white columns one pixel wide: drawn one picture pixel to one device pixel they
    // stay black and white; drawn at half resolution they would blur to grey.
    QTemporaryDir dir;
    const QString stripes = writeSquare(dir, "stripes.jpg", [](QPainter &p) {
        p.fillRect(0, 0, 400, 400, Qt::white);
        for (int x = 0; x < 400; x += 2)
            p.fillRect(x, 0, 1, 400, Qt::black);
    });
    RecordingErrorReport report;
    TForm1 window({stripes}, report);
    showAndDraw(window);

    const QSize view = window.Viewport3D1.size();
    QImage frame = window.Viewport3D1.grabFramebuffer();
    QCOMPARE(frame.devicePixelRatio(), 2.0);
    QCOMPARE(frame.size(), view * 2);

    // Stand back until one scene unit is 100 device pixels, so the 400 picture pixels across the
    // plane's 4 units meet 400 device pixels, their edges on device pixel edges.
    const double deviceHeight = view.height() * 2.0;
    const double tanHalf = std::tan(double(projection::vertical_angle) / 2 * M_PI / 180);
    window.Camera1.setZ(-float(deviceHeight / (2 * tanHalf * 100)));
    frame = window.Viewport3D1.grabFramebuffer(); // draws anew

    const int centreX = view.width(); // in device pixels
    const int row = view.height();
    int sharpSteps = 0, steps = 0;
    for (int x = centreX - 190; x < centreX + 190; ++x) {
        const int a = qGray(frame.pixel(x, row)), b = qGray(frame.pixel(x + 1, row));
        ++steps;
        if (std::abs(a - b) > 128)
            ++sharpSteps;
    }
    QVERIFY2(sharpSteps > steps * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2 neighbouring device pixels differ clearly").arg(sharpSteps).arg(steps)));
}

void TstHiDpi::pressPicksThePointDrawnUnderThePointer()
{
    // A red mark centred on picture pixel (300, 100): 3 and 1 units from the plane's top-left
    // corner at (-2, -2), so at (1, -1) in the scene.
    QTemporaryDir dir;
    const QString marked = writeSquare(dir, "marked.jpg", [](QPainter &p) {
        p.fillRect(0, 0, 400, 400, Qt::darkGray);
        p.fillRect(290, 90, 20, 20, Qt::red);
    });
    RecordingErrorReport report;
    TForm1 window({marked}, report);
    window.Camera1Moves.setTimerEnabled(false);
    showAndDraw(window);

    // Where the mark is drawn, in device pixels, then in the widget's own (logical) coordinates.
    const QImage frame = window.Viewport3D1.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    double sumX = 0, sumY = 0;
    int count = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                sumX += x + 0.5;
                sumY += y + 0.5;
                ++count;
            }
        }
    }
    QVERIFY2(count > 0, "the red mark is not drawn");
    const QPointF drawnAt(sumX / count / 2, sumY / count / 2);

    QVector3D hit;
    QVERIFY(window.Viewport3D1.pick(window.Viewport3D1.rayThrough(drawnAt), &hit));
    QVERIFY2((hit - QVector3D(1, -1, 0)).length() < 0.03f,
             qPrintable(QStringLiteral("picked (%1, %2)").arg(hit.x()).arg(hit.y())));

    // A real press there: the camera glides until the mark is straight ahead.
    QTest::mouseClick(window.Viewport3D1.nativeWindow(), Qt::LeftButton, {}, drawnAt.toPoint());
    window.Camera1Moves.advance(1.0);
    QVERIFY2(std::abs(window.Camera1.X() - 1) < 0.03f && std::abs(window.Camera1.Y() + 1) < 0.03f,
             qPrintable(QStringLiteral("camera at (%1, %2)").arg(window.Camera1.X()).arg(window.Camera1.Y())));
}

void TstHiDpi::columnPaintsAtDeviceResolution_data()
{
    QTest::addColumn<QString>("widget");
    QTest::newRow("drop area") << "DropTarget1";
    QTest::newRow("exit button") << "B_Exit";
    QTest::newRow("picture list") << "LB_Imgs";
}

void TstHiDpi::columnPaintsAtDeviceResolution()
{
    QFETCH(QString, widget);
    QTemporaryDir dir;
    const QString picture = writeSquare(dir, "a.jpg", [](QPainter &p) { p.fillRect(0, 0, 400, 400, Qt::blue); });
    RecordingErrorReport report;
    TForm1 window({picture}, report);
    showAndDraw(window);
    QWidget *target = window.findChild<QWidget *>(widget);
    QVERIFY(target);
    QVERIFY(target->isVisible());

    const QPixmap grab = target->grab();
    QCOMPARE(grab.devicePixelRatio(), 2.0);
    QCOMPARE(grab.size(), target->size() * 2);
    // Texts and strokes are rasterised at device resolution, not painted small and doubled.
    QVERIFY(hasDetailFinerThanTwoPixels(grab.toImage()));
}

QTEST_MAIN(TstHiDpi)
#include "tst_hidpi.moc"
