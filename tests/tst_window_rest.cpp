// The window at rest: once the camera is still, every picture in view is final and no loading
// mark turns, the view draws no frame, whatever brought it there.
#include "CameraMoves.h"
#include "GestureRecognizer.h"
#include "PictureList.h"
#include "RecordingErrorReport.h"
#include "RowGeometry.h"
#include "TForm1.h"
#include "TestPictures.h"
#include "WindowTesting.h"

#include <QPointingDevice>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using windowtesting::writePictures;

namespace {

void wheelOverTheView(TForm1 &window, int delta)
{
    Viewport3D &view = window.Viewport3D1;
    const QPointF local = QRectF(view.rect()).center();
    QWheelEvent event(local, view.mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(view.nativeWindow(), &event);
}

// Fingers on the view's native window, a frame of touch points every 16 ms of real time.
class Fingers {
public:
    Fingers(TForm1 &window, QPointingDevice *device) : m_window(*window.Viewport3D1.nativeWindow()), m_device(device) {}
    QTest::QTouchEventSequence frame()
    {
        QTest::qWait(16);
        return QTest::touchEvent(&m_window, m_device);
    }

private:
    QWindow &m_window;
    QPointingDevice *m_device;
};

// Counts what the window system shows of the view's window anew (another window that covered it
// went away, say): each asks for a frame of its own.
class Exposures : public QObject {
public:
    explicit Exposures(QWindow &window) { window.installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // An exposed window shown anew gets a paint event instead.
        count += event->type() == QEvent::Expose || event->type() == QEvent::Paint;
        return false;
    }
    int count = 0;
};

using Action = std::function<void(TForm1 &, const QStringList &more)>;

} // namespace
Q_DECLARE_METATYPE(Action)

class TstWindowRest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noFrameOnceAllIsStill_data();
    void noFrameOnceAllIsStill();

private:
    QTemporaryDir m_dir;
    QStringList m_paths; // the row
    QStringList m_more;  // for a drop
    std::unique_ptr<QPointingDevice> m_touchScreen;
};

void TstWindowRest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_paths = writePictures(m_dir, {"a.jpg", "b.jpg", "c.jpg"}, QSize(1600, 1200));
    m_more = writePictures(m_dir, {"d.jpg"}, QSize(1200, 1600));
    m_touchScreen.reset(QTest::createTouchDevice());
}

void TstWindowRest::noFrameOnceAllIsStill_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("slowPicture"); // the picture in front comes late: its plane shows the mark
    QPointingDevice *touch = m_touchScreen.get();

    QTest::newRow("start-up") << Action([](TForm1 &, const QStringList &) {}) << false;
    QTest::newRow("fly-to") << Action([](TForm1 &w, const QStringList &) {
        const QRect entry = w.LB_Imgs->visualItemRect(w.LB_Imgs->item(2));
        windowtesting::clickAt(w, w.LB_Imgs->viewport()->mapTo(&w, entry.center()));
    }) << false;
    QTest::newRow("a press's glide") << Action([](TForm1 &w, const QStringList &) {
        windowtesting::clickAt(w, windowtesting::windowPointOf(w, picture_centre(0) + QVector3D(0.6f, 0.4f, 0)));
    }) << false;
    QTest::newRow("wheel") << Action([](TForm1 &w, const QStringList &) {
        wheelOverTheView(w, 120);
        QTest::qWait(50); // a second notch on the way
        wheelOverTheView(w, -240);
    }) << false;
    QTest::newRow("zoom key") << Action([](TForm1 &w, const QStringList &) {
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(w.windowHandle(), Qt::Key_Plus);
    }) << false;
    QTest::newRow("touch pan and its coast") << Action([touch](TForm1 &w, const QStringList &) {
        Fingers fingers(w, touch);
        fingers.frame().press(0, QPoint(300, 200));
        for (int x = 280; x >= 180; x -= 20)
            fingers.frame().move(0, QPoint(x, 200));
        fingers.frame().release(0, QPoint(180, 200));
    }) << false;
    QTest::newRow("pinch") << Action([touch](TForm1 &w, const QStringList &) {
        Fingers fingers(w, touch);
        fingers.frame().press(0, QPoint(200, 200)).press(1, QPoint(300, 200));
        fingers.frame().move(0, QPoint(180, 200)).move(1, QPoint(320, 200));
        fingers.frame().move(0, QPoint(160, 200)).move(1, QPoint(340, 200));
        fingers.frame().release(0, QPoint(160, 200)).release(1, QPoint(340, 200));
    }) << false;
    QTest::newRow("drop") << Action([](TForm1 &w, const QStringList &more) {
        w.DropTarget1Dropped(w.DropTarget1, DragObject{nullptr, more}, QPointF());
    }) << false;
    QTest::newRow("rebuild") << Action([](TForm1 &w, const QStringList &) { w.draw_pictures(); }) << false;
    QTest::newRow("the loading marks ending") << Action([](TForm1 &, const QStringList &) {}) << true;
    QTest::newRow("resize") << Action([](TForm1 &w, const QStringList &) {
        w.setWindowState(Qt::WindowNoState);
        w.resize(900, 640);
    }) << false;
    QTest::newRow("a new GL context") << Action([](TForm1 &w, const QStringList &) {
        // Out into a window of its own and back, then told that its textures are gone.
        w.Viewport3D1.setParent(nullptr);
        w.Viewport3D1.resize(400, 300);
        w.Viewport3D1.show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Viewport3D1.nativeWindow()));
        w.Splitter1->insertWidget(0, &w.Viewport3D1);
        emit w.Viewport3D1.texturesLost();
    }) << false;
    QTest::newRow("hidden and shown again") << Action([](TForm1 &w, const QStringList &) {
        w.hide();
        QTest::qWait(50);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }) << false;
}

void TstWindowRest::noFrameOnceAllIsStill()
{
    QFETCH(Action, action);
    QFETCH(bool, slowPicture);
    LoadingEnvironment environment;
    if (slowPicture) {
        // Well past the marks' delay, so that the middle plane's mark turns for a while.
        environment.beforeDecode = [](int index, const std::atomic<bool> &abandoned) {
            for (int waited = 0; index == 0 && waited < 900 && !abandoned; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
    }
    RecordingErrorReport report;
    TForm1 window(m_paths, report, environment);
    // Large, with large pictures: a frame then takes long enough on a software renderer that a
    // second way of asking for frames keeps the two going.
    window.resize(1800, 1000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (slowPicture)
        QVERIFY(QTest::qWaitFor([&] { return !window.Viewport3D1.loadingMarks().drawn().empty(); }, 5000));
    else
        QVERIFY(windowtesting::waitForPictures(window));
    QSignalSpy frames(&window.Viewport3D1, &Viewport3D::frameDrawn);

    action(window, m_more);
    if (QTest::currentTestFailed())
        return;
    const auto still = [&] {
        return !window.isLoading() && !window.Camera1Moves.anyRunning() && !window.Viewport3D1Touch->isCoasting()
               && window.Viewport3D1.drewEveryPicture() && window.Viewport3D1.hasEveryTexture()
               && window.Viewport3D1.loadingMarks().drawn().empty();
    };
    QVERIFY(QTest::qWaitFor(still, 20000));
    // The frames asked for by the last changes come, late as they may be on a busy machine; a
    // view that keeps asking never falls quiet.
    Exposures exposures(*window.Viewport3D1.nativeWindow());
    bool quiet = false;
    for (int tries = 0; tries < 30 && !quiet; ++tries) {
        frames.clear();
        QTest::qWait(300);
        quiet = frames.isEmpty() && still();
    }
    QVERIFY2(quiet, qPrintable(QStringLiteral("%1 frames in the last 0.3 s of 9 s").arg(frames.count())));
    exposures.count = 0;
    QTest::qWait(700);
    // None but for what the window system exposed anew (other windows on a shared display).
    QCOMPARE_LE(frames.count(), exposures.count);
    QCOMPARE(report.count(), 0);
}

QTEST_MAIN(TstWindowRest)
#include "tst_window_rest.moc"
