#include "Camera.h"
#include "CameraMoves.h"
#include "GestureRecognizer.h"
#include "Navigation.h"
#include "PicturePlane.h"
#include "Projection.h"
#include "TouchGestures.h"
#include "VectorTesting.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWidget>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(TGestureEventInfo)
using GestureEvents = QList<TGestureEventInfo>;
using vectortesting::near;
using vectortesting::text;

namespace {

TGestureEventInfo pan(TInteractiveGestureFlags flags, float x, float y)
{
    TGestureEventInfo info;
    info.GestureID = igiPan;
    info.Flags = flags;
    info.Location = {x, y};
    return info;
}

TGestureEventInfo zoom(TInteractiveGestureFlags flags, int distance)
{
    TGestureEventInfo info;
    info.GestureID = igiZoom;
    info.Flags = flags;
    info.Distance = distance;
    return info;
}

void place(Camera &camera, QVector3D at)
{
    camera.setX(at.x());
    camera.setY(at.y());
    camera.setZ(at.z());
}

// A camera whose moves only go on when the test says time has passed.
struct Rig {
    Camera camera;
    CameraMoves moves{camera};
    Rig() { moves.setTimerEnabled(false); }
};

// A picture plane of the row: 4 x 4, centred at (5 i, 0, 0).
PicturePlane planeAt(int i)
{
    PicturePlane plane;
    plane.Width = 4;
    plane.Height = 4;
    plane.Position = QVector3D(5.0f * float(i), 0, 0);
    return plane;
}

// The ray from the camera toward a scene point, as a press delivers it to a plane: start in the
// plane's own frame, unit direction.
void rayToward(const PicturePlane &plane, QVector3D camera, QVector3D point, QVector3D &pos, QVector3D &dir)
{
    pos = plane.toLocal(camera);
    dir = (point - camera).normalized();
}

} // namespace

class TstCamera : public QObject {
    Q_OBJECT
private slots:
    // Timed moves.
    void moveIsLinearAndEndsExactlyOnItsTarget();
    void newMoveEndsTheRunningOneAtItsTarget();
    void movesStartedTogetherArriveTogether();
    void moveLastsItsDurationWhateverTheTickPeriod_data();
    void moveLastsItsDurationWhateverTheTickPeriod();

    // Selection, press and wheel.
    void flyToEntry_data();
    void flyToEntry();
    void flyToAnotherEntryMidFlight();
    void pressCentresThePressedPoint_data();
    void pressCentresThePressedPoint();
    void doubleClickGlidesOnFromTheFirstTarget();
    void pressLeavesARunningZoomAlone();
    void wheelZoom_data();
    void wheelZoom();
    void quickWheelNotchesAddUpToLess();
    void timedMovesWhereMotionIsOff_data();
    void timedMovesWhereMotionIsOff();
    void motionTurnedOffLandsTheRunningMoves();

    // Pan and pinch.
    void gesture_data();
    void gesture();
    void gestureDuringATimedMoveLastsUntilItsNextStep();

    // Recognizing touches.
    void recognizer_data();
    void recognizer();
    void flickCoastsWithFallingSpeedThenEnds();
    void touchCatchesACoastingPan();
    void flickWithoutCoastEndsAtTheLift();
    void pinchKeepsTheCameraWithinBounds_data();
    void pinchKeepsTheCameraWithinBounds();
    void touchpadPinchMatchesATouchPinch_data();
    void touchpadPinchMatchesATouchPinch();

private:
    static QPointingDevice *touchScreen();
};

// ---- Timed moves -------------------------------------------------------------------------------

void TstCamera::moveIsLinearAndEndsExactlyOnItsTarget()
{
    Rig rig;
    rig.moves.AnimateFloat(Axis::X, 10, 1.0f);
    QVERIFY(rig.moves.isRunning(Axis::X));
    rig.moves.advance(0.3);
    QCOMPARE_EQ(rig.camera.X(), 3.0f);
    rig.moves.advance(0.3);
    QCOMPARE_EQ(rig.camera.X(), 6.0f);

    // A tick without elapsed time does nothing.
    rig.moves.advance(0);
    QCOMPARE_EQ(rig.camera.X(), 6.0f);

    rig.moves.advance(0.3);
    QVERIFY(rig.moves.isRunning(Axis::X));
    // The tick that passes the end lands on the target, not beyond it, and is the last.
    rig.moves.advance(0.3);
    QCOMPARE_EQ(rig.camera.X(), 10.0f);
    QVERIFY(!rig.moves.anyRunning());
    rig.moves.advance(0.3);
    QCOMPARE_EQ(rig.camera.X(), 10.0f);
}

void TstCamera::newMoveEndsTheRunningOneAtItsTarget()
{
    Rig rig;
    QSignalSpy settled(&rig.moves, &CameraMoves::settled);
    rig.moves.AnimateFloat(Axis::X, 10, 1.0f);
    rig.moves.AnimateFloat(Axis::Z, -9, 1.0f);
    rig.moves.advance(0.5);
    QCOMPARE_EQ(rig.camera.X(), 5.0f);

    rig.moves.AnimateFloat(Axis::X, 0, 1.0f);
    QCOMPARE_EQ(rig.camera.X(), 10.0f); // the superseded move has ended at its target
    QCOMPARE_EQ(rig.camera.Z(), -7.0f); // the other coordinate's move goes on untouched
    QCOMPARE_EQ(rig.moves.target(Axis::X).value_or(-1), 0.0f);

    rig.moves.advance(0.25);
    QCOMPARE_EQ(rig.camera.X(), 7.5f); // from 10, where the new move started, not from 5
    QCOMPARE_EQ(rig.camera.Z(), -8.0f);
    rig.moves.advance(0.25);
    QCOMPARE_EQ(rig.camera.Z(), -9.0f);
    QVERIFY(!rig.moves.isRunning(Axis::Z));
    QCOMPARE(settled.count(), 0); // neither a superseded move nor one of two ending settles
    rig.moves.advance(0.5);
    QCOMPARE_EQ(rig.camera.X(), 0.0f);
    QVERIFY(!rig.moves.anyRunning());
    QCOMPARE(settled.count(), 1);
    rig.moves.advance(0.5); // at rest already
    QCOMPARE(settled.count(), 1);
}

void TstCamera::movesStartedTogetherArriveTogether()
{
    // Entry 0 chosen after a pan and the wheel left the camera at (3, 1.5, -2).
    Rig rig;
    const QVector3D start(3, 1.5f, -2), home(0, 0, -5);
    place(rig.camera, start);
    navigation::fly_to_entry(rig.moves, 0);

    double t = 0;
    for (const double tick : {0.013, 0.2, 0.0, 0.31, 0.4}) {
        rig.moves.advance(tick);
        t += tick;
        // On the straight line, at constant speed.
        QVERIFY2(near(rig.camera.Position(), start + (home - start) * float(t)), text(rig.camera.Position()));
        QVERIFY(rig.moves.isRunning(Axis::X) && rig.moves.isRunning(Axis::Y) && rig.moves.isRunning(Axis::Z));
    }
    rig.moves.advance(0.2);
    QVERIFY(!rig.moves.anyRunning());
    QCOMPARE_EQ(rig.camera.Position(), home);
}

void TstCamera::moveLastsItsDurationWhateverTheTickPeriod_data()
{
    QTest::addColumn<int>("periodMsecs");
    QTest::newRow("16 ms") << 16;
    QTest::newRow("37 ms") << 37;
    QTest::newRow("300 ms") << 300;
}

void TstCamera::moveLastsItsDurationWhateverTheTickPeriod()
{
    // The real timer, reading a clock that jumps by the period between ticks. Ticks that come
    // while the clock stands still see no elapsed time and do nothing.
    QFETCH(int, periodMsecs);
    Camera camera;
    CameraMoves moves(camera);
    qint64 now = 5000;
    moves.setClock([&now] { return now; });
    QSignalSpy moved(&camera, &Camera::moved);
    moves.AnimateFloat(Axis::X, 10, 1.0f);

    int ticks = 0;
    while (moves.anyRunning() && ticks < 100) {
        now += periodMsecs;
        ++ticks;
        const qsizetype before = moved.count();
        QTRY_VERIFY(moved.count() > before);
        QCOMPARE(camera.X(), std::min(10.0f, 10.0f * float(ticks * periodMsecs) / 1000.0f));
        QTest::qWait(15); // more ticks at the same reading
        QCOMPARE_EQ(moved.count(), before + 1);
    }
    QCOMPARE_EQ(ticks, (1000 + periodMsecs - 1) / periodMsecs);
    QCOMPARE_EQ(camera.X(), 10.0f);
}

// ---- Selection, press and wheel ----------------------------------------------------------------

void TstCamera::flyToEntry_data()
{
    QTest::addColumn<QVector3D>("from");
    QTest::addColumn<int>("itemIndex");
    QTest::addColumn<QVector3D>("halfway");
    QTest::addColumn<QVector3D>("home");

    QTest::newRow("entry 3 from rest") << QVector3D(0, 0, -5) << 3 << QVector3D(7.5f, 0, -5) << QVector3D(15, 0, -5);
    QTest::newRow("entry 0 after pan and wheel")
        << QVector3D(3, 1.5f, -2) << 0 << QVector3D(1.5f, 0.75f, -3.5f) << QVector3D(0, 0, -5);
    QTest::newRow("entry 9 from near") << QVector3D(45, -2, -1) << 9 << QVector3D(45, -1, -3) << QVector3D(45, 0, -5);
    QTest::newRow("selected entry removed") << QVector3D(10, 0, -5) << -1 << QVector3D(2.5f, 0, -5)
                                            << QVector3D(-5, 0, -5);
}

void TstCamera::flyToEntry()
{
    QFETCH(QVector3D, from);
    QFETCH(int, itemIndex);
    QFETCH(QVector3D, halfway);
    QFETCH(QVector3D, home);
    Rig rig;
    place(rig.camera, from);
    navigation::fly_to_entry(rig.moves, itemIndex);
    QCOMPARE_EQ(rig.camera.Position(), from);
    rig.moves.advance(0.5);
    QVERIFY2(near(rig.camera.Position(), halfway), text(rig.camera.Position()));
    rig.moves.advance(0.5);
    QVERIFY(!rig.moves.anyRunning());
    QCOMPARE_EQ(rig.camera.Position(), home);
}

void TstCamera::flyToAnotherEntryMidFlight()
{
    Rig rig;
    navigation::fly_to_entry(rig.moves, 3);
    rig.moves.advance(0.3);
    navigation::fly_to_entry(rig.moves, 1);
    QCOMPARE_EQ(rig.camera.Position(), QVector3D(15, 0, -5)); // at once at the first entry's home
    rig.moves.advance(0.5);
    QVERIFY2(near(rig.camera.Position(), QVector3D(10, 0, -5)), text(rig.camera.Position()));
    rig.moves.advance(0.49);
    QVERIFY(rig.moves.anyRunning()); // a full second from there
    rig.moves.advance(0.02);
    QVERIFY(!rig.moves.anyRunning());
    QCOMPARE_EQ(rig.camera.Position(), QVector3D(5, 0, -5));
}

void TstCamera::pressCentresThePressedPoint_data()
{
    // The ray test needs no unit direction: these directions make the meeting points exact.
    QTest::addColumn<QVector3D>("plane"); // its centre; 4 x 4
    QTest::addColumn<QVector3D>("camera");
    QTest::addColumn<QVector3D>("rayPos"); // scene frame
    QTest::addColumn<QVector3D>("rayDir");
    QTest::addColumn<bool>("hits");
    QTest::addColumn<QVector3D>("restsAt");

    const QVector3D c(10, 0, -7), picture2(10, 0, 0);
    QTest::newRow("meets the plane at (12.2, -1.5, 0)")
        << QVector3D(11, 0, 0) << c << c << QVector3D(2.2f, -1.5f, 7) << true << QVector3D(12.2f, -1.5f, -7);
    QTest::newRow("right edge") << picture2 << c << c << QVector3D(2, 0, 7) << true << QVector3D(12, 0, -7);
    QTest::newRow("corner") << picture2 << c << c << QVector3D(-2, 2, 7) << true << QVector3D(8, 2, -7);
    QTest::newRow("just beside the right edge") << picture2 << c << c << QVector3D(2.001f, 0, 7) << false << c;
    QTest::newRow("just below the bottom edge") << picture2 << c << c << QVector3D(0, 2.001f, 7) << false << c;
    QTest::newRow("parallel ray") << picture2 << c << c << QVector3D(1, 0, 0) << false << c;
    QTest::newRow("almost parallel ray") << picture2 << c << c << QVector3D(1, 0, 1e-31f) << false << c;
    QTest::newRow("plane behind the ray") << picture2 << c << QVector3D(10, 0, 1) << QVector3D(0, 0, 1) << false << c;
    QTest::newRow("ray starting on the plane") << picture2 << c << QVector3D(10, 0, 0) << QVector3D(0, 0, 1) << false
                                               << c;
    QTest::newRow("from far out, picture 0") << QVector3D(0, 0, 0) << QVector3D(3, 1, -10) << QVector3D(3, 1, -10)
                                             << QVector3D(-4, -2, 10) << true << QVector3D(-1, -1, -10);
}

void TstCamera::pressCentresThePressedPoint()
{
    QFETCH(QVector3D, plane);
    QFETCH(QVector3D, camera);
    QFETCH(QVector3D, rayPos);
    QFETCH(QVector3D, rayDir);
    QFETCH(bool, hits);
    QFETCH(QVector3D, restsAt);

    Rig rig;
    place(rig.camera, camera);
    PicturePlane pressed = planeAt(0);
    pressed.Position = plane;
    navigation::centre_on_press(rig.moves, pressed, pressed.toLocal(rayPos), rayDir);
    QCOMPARE_EQ(rig.moves.anyRunning(), hits);
    QVERIFY(!rig.moves.isRunning(Axis::Z));
    rig.moves.advance(0.25);
    QVERIFY2(near(rig.camera.Position(), (camera + restsAt) / 2), text(rig.camera.Position()));
    rig.moves.advance(0.25);
    QVERIFY(!rig.moves.anyRunning());
    QVERIFY2(near(rig.camera.Position(), restsAt, 1e-6f), text(rig.camera.Position()));
}

void TstCamera::doubleClickGlidesOnFromTheFirstTarget()
{
    // Two presses on the same pixel 0.1 s apart: the second ray starts where the first glide has
    // got to, so it meets the picture farther out in the same direction.
    Rig rig;
    const PicturePlane plane = planeAt(0);
    const QSizeF view(800, 600);
    const QPointF pixel(500, 380);
    QVector3D hit1, hit2;

    auto press = [&](QVector3D &hit) {
        const projection::Ray ray = projection::rayThrough(rig.camera.Position(), view, pixel);
        QVERIFY(plane.RayCastIntersect(plane.toLocal(ray.origin), ray.direction, hit));
        navigation::centre_on_press(rig.moves, plane, plane.toLocal(ray.origin), ray.direction);
    };
    press(hit1);
    rig.moves.advance(0.1);
    const QVector3D between = rig.camera.Position();
    press(hit2);
    QCOMPARE_EQ(rig.camera.X(), hit1.x()); // the first glide ended at its target
    QCOMPARE_EQ(rig.camera.Y(), hit1.y());
    QVERIFY(hit2.x() > hit1.x() && hit2.y() > hit1.y());
    // The same direction from the camera: the step from the first hit to the second is the
    // camera's own step in between.
    QVERIFY2(near(hit2 - hit1, between - QVector3D(0, 0, -5)), text(hit2 - hit1));
    rig.moves.advance(0.5);
    QVERIFY(!rig.moves.anyRunning());
    QCOMPARE_EQ(rig.camera.Position(), QVector3D(hit2.x(), hit2.y(), -5));
}

void TstCamera::pressLeavesARunningZoomAlone()
{
    Rig rig;
    navigation::wheel_zoom(rig.moves, rig.camera, 120);
    rig.moves.advance(0.1);
    const PicturePlane plane = planeAt(0);
    QVector3D pos, dir;
    rayToward(plane, rig.camera.Position(), QVector3D(1, 1, 0), pos, dir);
    navigation::centre_on_press(rig.moves, plane, pos, dir);
    rig.moves.advance(0.5);
    QVERIFY(!rig.moves.anyRunning());
    QCOMPARE_EQ(rig.camera.Z(), -4.2f);
    QVERIFY(near(rig.camera.Position(), QVector3D(1, 1, -4.2f)));
}

void TstCamera::wheelZoom_data()
{
    QTest::addColumn<float>("fromZ");
    QTest::addColumn<int>("wheelDelta");
    QTest::addColumn<float>("toZ");

    QTest::newRow("forward notch") << -5.0f << 120 << -4.2f;
    QTest::newRow("backward notch") << -5.0f << -120 << -5.8f;
    QTest::newRow("forward notch stops at the nearest") << -1.5f << 120 << -1.0f;
    QTest::newRow("at the nearest already") << -1.0f << 120 << -1.0f;
    QTest::newRow("backward notch stops at the farthest") << -9.5f << -120 << -10.0f;
    QTest::newRow("fine wheel step of 30") << -5.0f << 30 << -4.8f;
    QTest::newRow("huge step forward") << -10.0f << 100000 << -1.0f;
    QTest::newRow("huge step back") << -1.0f << -100000 << -10.0f;
}

void TstCamera::wheelZoom()
{
    QFETCH(float, fromZ);
    QFETCH(int, wheelDelta);
    QFETCH(float, toZ);
    Rig rig;
    rig.camera.setZ(fromZ);
    navigation::wheel_zoom(rig.moves, rig.camera, wheelDelta);
    QCOMPARE_EQ(rig.moves.target(Axis::Z).value_or(0), toZ); // the single-precision value
    QVERIFY(!rig.moves.isRunning(Axis::X) && !rig.moves.isRunning(Axis::Y));
    rig.moves.advance(0.1);
    QVERIFY(std::abs(rig.camera.Z() - (fromZ + toZ) / 2) < 1e-5f);
    rig.moves.advance(0.1);
    rig.moves.advance(0.001); // 0.2 s in single precision is a hair longer than 0.2
    QVERIFY(!rig.moves.anyRunning());
    QCOMPARE_EQ(rig.camera.Z(), toZ);
}

void TstCamera::quickWheelNotchesAddUpToLess()
{
    Rig rig;
    navigation::wheel_zoom(rig.moves, rig.camera, 120);
    rig.moves.advance(0.05);
    QVERIFY(std::abs(rig.camera.Z() - -4.8f) < 1e-5f);
    navigation::wheel_zoom(rig.moves, rig.camera, 120);
    QCOMPARE_EQ(rig.camera.Z(), -4.2f); // the first move ended at its target at once
    const float second = *rig.moves.target(Axis::Z);
    QVERIFY(std::abs(second - -4.0f) < 1e-5f); // counted from about -4.8: less than 1.6 in all
    rig.moves.advance(0.1);
    QVERIFY(std::abs(rig.camera.Z() - -4.1f) < 1e-5f);
    rig.moves.advance(0.2);
    QCOMPARE_EQ(rig.camera.Z(), second);
}

// ---- Pan and pinch -----------------------------------------------------------------------------

void TstCamera::gesture_data()
{
    QTest::addColumn<int>("pictures");
    QTest::addColumn<QVector3D>("from");
    QTest::addColumn<GestureEvents>("events");
    QTest::addColumn<QVector3D>("to");

    const QVector3D home(0, 0, -5);
    // A finger moving 10 px left moves the camera 0.1 to the right at the home distance.
    QTest::newRow("pan left") << 10 << home << GestureEvents{pan(gfBegin, 100, 100), pan(0, 90, 100)}
                              << QVector3D(0.1f, 0, -5);
    QTest::newRow("pan down lowers Y") << 10 << home << GestureEvents{pan(gfBegin, 100, 100), pan(0, 100, 130)}
                                       << QVector3D(0, -0.3f, -5);
    QTest::newRow("twice as far per pixel at Z -10")
        << 10 << QVector3D(0, 0, -10) << GestureEvents{pan(gfBegin, 100, 100), pan(0, 90, 100)}
        << QVector3D(0.2f, 0, -10);
    QTest::newRow("a fifth as far at Z -1") << 10 << QVector3D(0, 0, -1)
                                            << GestureEvents{pan(gfBegin, 100, 100), pan(0, 90, 100)}
                                            << QVector3D(0.02f, 0, -1);
    QTest::newRow("updates add up") << 10 << home
                                    << GestureEvents{pan(gfBegin, 100, 100), pan(0, 90, 100), pan(0, 70, 90)}
                                    << QVector3D(0.3f, 0.1f, -5);

    // Bounds along the row: from the outer edge of the first picture to that of the last.
    QTest::newRow("no pictures: every update lands on -3")
        << 0 << home << GestureEvents{pan(gfBegin, 500, 100), pan(0, 1500, 100)} << QVector3D(-3, 0, -5);
    QTest::newRow("no pictures, lower bound first then upper")
        << 0 << QVector3D(-3, 0, -5) << GestureEvents{pan(gfBegin, 100, 100), pan(0, 90, 100)}
        << QVector3D(-3, 0, -5);
    QTest::newRow("one picture, right bound") << 1 << home << GestureEvents{pan(gfBegin, 1000, 0), pan(0, 0, 0)}
                                              << QVector3D(2, 0, -5);
    QTest::newRow("one picture, left bound") << 1 << home << GestureEvents{pan(gfBegin, 0, 0), pan(0, 1000, 0)}
                                             << QVector3D(-2, 0, -5);
    QTest::newRow("ten pictures, right bound") << 10 << QVector3D(45, 0, -10)
                                               << GestureEvents{pan(gfBegin, 1000, 0), pan(0, 0, 0)}
                                               << QVector3D(47, 0, -10);
    QTest::newRow("Y upper bound") << 10 << home << GestureEvents{pan(gfBegin, 0, 0), pan(0, 0, -1000)}
                                   << QVector3D(0, 2, -5);
    QTest::newRow("Y lower bound with no pictures")
        << 0 << QVector3D(-3, 0, -5) << GestureEvents{pan(gfBegin, 0, 0), pan(0, 0, 1000)}
        << QVector3D(-3, -2, -5);
    QTest::newRow("bounds hold for inertia updates")
        << 1 << home << GestureEvents{pan(gfBegin, 0, 0), pan(0, 100, 0), pan(gfInertia, 1000, 0)}
        << QVector3D(-2, 0, -5);

    // Flags.
    QTest::newRow("inertia updates move like updates")
        << 10 << home << GestureEvents{pan(gfBegin, 100, 100), pan(0, 90, 100), pan(gfInertia, 80, 100)}
        << QVector3D(0.2f, 0, -5);
    QTest::newRow("begin with end only stores the location")
        << 10 << home << GestureEvents{pan(gfBegin | gfEnd, 50, 50)} << home;
    QTest::newRow("begin with end stored: the next update counts from it")
        << 10 << home << GestureEvents{pan(gfBegin, 0, 0), pan(gfBegin | gfEnd, 50, 50), pan(0, 40, 50)}
        << QVector3D(0.1f, 0, -5);
    QTest::newRow("begin with inertia only stores")
        << 10 << home << GestureEvents{pan(gfBegin | gfInertia, 50, 50), pan(0, 40, 50)} << QVector3D(0.1f, 0, -5);
    QTest::newRow("the end's location is not applied")
        << 10 << home << GestureEvents{pan(gfBegin, 100, 100), pan(0, 90, 100), pan(gfEnd, 0, 0)}
        << QVector3D(0.1f, 0, -5);
    QTest::newRow("end with inertia is an end") << 10 << home
                                                << GestureEvents{pan(gfBegin, 100, 100), pan(gfEnd | gfInertia, 0, 0)}
                                                << home;
    QTest::newRow("other gestures change nothing") << 10 << home
                                                   << GestureEvents{pan(gfBegin, 100, 100), [] {
                                                          TGestureEventInfo rotate = pan(0, 0, 0);
                                                          rotate.GestureID = 261;
                                                          return rotate;
                                                      }()}
                                                   << home;

    // Zoom.
    QTest::newRow("spread a tenth: 0.3 nearer") << 10 << home << GestureEvents{zoom(gfBegin, 100), zoom(0, 110)}
                                                << QVector3D(0, 0, -4.7f);
    QTest::newRow("pinch") << 10 << home << GestureEvents{zoom(gfBegin, 200), zoom(0, 150), zoom(0, 100)}
                           << QVector3D(0, 0, -6.75f);
    QTest::newRow("equal distance") << 10 << home << GestureEvents{zoom(gfBegin, 100), zoom(0, 100)} << home;
    QTest::newRow("nearest bound") << 10 << QVector3D(0, 0, -1) << GestureEvents{zoom(gfBegin, 100), zoom(0, 200)}
                                   << QVector3D(0, 0, -1);
    QTest::newRow("farthest bound") << 10 << QVector3D(0, 0, -10) << GestureEvents{zoom(gfBegin, 200), zoom(0, 100)}
                                    << QVector3D(0, 0, -10);
    QTest::newRow("stops at the nearest") << 10 << QVector3D(0, 0, -2)
                                          << GestureEvents{zoom(gfBegin, 100), zoom(0, 200)} << QVector3D(0, 0, -1);
    QTest::newRow("the zoom's end is not applied")
        << 10 << home << GestureEvents{zoom(gfBegin, 100), zoom(0, 110), zoom(gfEnd, 500)} << QVector3D(0, 0, -4.7f);
    QTest::newRow("the next zoom counts from its own begin")
        << 10 << home << GestureEvents{zoom(gfBegin, 100), zoom(gfEnd, 100), zoom(gfBegin, 50), zoom(0, 55)}
        << QVector3D(0, 0, -4.7f);
    QTest::newRow("inertia zoom updates count") << 10 << home
                                                << GestureEvents{zoom(gfBegin, 100), zoom(gfInertia, 110)}
                                                << QVector3D(0, 0, -4.7f);
    QTest::newRow("begun at distance 0: the first distance becomes the reference")
        << 10 << home << GestureEvents{zoom(gfBegin, 0), zoom(0, 0), zoom(0, 50), zoom(0, 55)}
        << QVector3D(0, 0, -4.7f);
    QTest::newRow("pan and zoom keep their own state")
        << 10 << home
        << GestureEvents{pan(gfBegin, 100, 100), zoom(gfBegin, 100), pan(0, 90, 100), zoom(0, 150), pan(0, 80, 100)}
        << QVector3D(0.17f, 0, -3.5f);
}

void TstCamera::gesture()
{
    QFETCH(int, pictures);
    QFETCH(QVector3D, from);
    QFETCH(GestureEvents, events);
    QFETCH(QVector3D, to);

    Camera camera;
    place(camera, from);
    TPointF fxy, xy;
    std::int32_t dist = 0;
    for (const TGestureEventInfo &event : events)
        apply_gesture(camera, pictures, GestureState{fxy, xy, dist}, event);
    // Each coordinate is the single-precision value nearest to the exact one.
    QCOMPARE_EQ(camera.Position(), to);
}

void TstCamera::gestureDuringATimedMoveLastsUntilItsNextStep()
{
    Rig rig;
    TPointF fxy, xy;
    std::int32_t dist = 0;
    auto apply = [&](const TGestureEventInfo &event) {
        apply_gesture(rig.camera, 10, GestureState{fxy, xy, dist}, event);
    };

    // A pan during the fly-to falls back onto the move's path at its next step.
    navigation::fly_to_entry(rig.moves, 1);
    rig.moves.advance(0.5);
    apply(pan(gfBegin, 100, 100));
    apply(pan(0, 80, 50));
    QCOMPARE_EQ(rig.camera.Position(), QVector3D(2.7f, 0.5f, -5));
    rig.moves.advance(0.1);
    QVERIFY(near(rig.camera.Position(), QVector3D(3.0f, 0, -5)));
    rig.moves.advance(0.5);
    QCOMPARE_EQ(rig.camera.Position(), QVector3D(5, 0, -5));

    // A pinch during the wheel's zoom is overridden; later updates go on from where it ended.
    navigation::wheel_zoom(rig.moves, rig.camera, 120);
    rig.moves.advance(0.1);
    apply(zoom(gfBegin, 100));
    apply(zoom(0, 200));
    QVERIFY(std::abs(rig.camera.Z() - (-4.6f + 3)) < 1e-5f);
    rig.moves.advance(0.15);
    QCOMPARE_EQ(rig.camera.Z(), -4.2f);
    apply(zoom(0, 220));
    QVERIFY(std::abs(rig.camera.Z() - -3.9f) < 1e-6f);

    // Once the moves have ended, a pan starts from where they left the camera, and stays.
    apply(pan(gfBegin, 0, 0));
    apply(pan(0, -100, 0));
    rig.moves.advance(0.1);
    QVERIFY(near(rig.camera.Position(), QVector3D(5 + 0.78f, 0, -3.9f)));
}

// Where the desktop wants no animations every timed move lands on its target as it is asked for;
// elsewhere it is timed as ever. Targets and bounds are the same either way.
void TstCamera::timedMovesWhereMotionIsOff_data()
{
    QTest::addColumn<int>("move");
    QTest::addColumn<QVector3D>("from");
    QTest::addColumn<bool>("instant");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QVector3D>("target");
    enum { FlyTo, Press, Wheel };
    for (const bool instant : {true, false}) {
        const char *how = instant ? "at once" : "timed";
        QTest::addRow("fly-to, %s", how) << int(FlyTo) << QVector3D(3, 1.5f, -2) << instant << 1.0
                                        << QVector3D(15, 0, -5);
        QTest::addRow("press, %s", how) << int(Press) << QVector3D(10, 0, -7) << instant << 0.5
                                       << QVector3D(12.2f, -1.5f, -7);
        QTest::addRow("wheel, %s", how) << int(Wheel) << QVector3D(0, 0, -5) << instant << 0.2
                                       << QVector3D(0, 0, -4.2f);
        QTest::addRow("wheel at its bound, %s", how) << int(Wheel) << QVector3D(0, 0, -1.5f) << instant << 0.2
                                                    << QVector3D(0, 0, -1);
    }
}

void TstCamera::timedMovesWhereMotionIsOff()
{
    QFETCH(int, move);
    QFETCH(QVector3D, from);
    QFETCH(bool, instant);
    QFETCH(double, seconds);
    QFETCH(QVector3D, target);
    Rig rig;
    QSignalSpy settled(&rig.moves, &CameraMoves::settled);
    place(rig.camera, from);
    rig.moves.setInstant(instant);
    PicturePlane plane = planeAt(2);
    plane.Position = QVector3D(11, 0, 0); // reaches to 13
    QVector3D pos, dir;
    rayToward(plane, from, QVector3D(12.2f, -1.5f, 0), pos, dir);
    switch (move) {
    case 0: navigation::fly_to_entry(rig.moves, 3); break;
    case 1: navigation::centre_on_press(rig.moves, plane, pos, dir); break;
    default: navigation::wheel_zoom(rig.moves, rig.camera, 120); break;
    }
    if (instant) {
        // There already, before any tick, and at rest.
        QVERIFY(!rig.moves.anyRunning());
        QVERIFY2(near(rig.camera.Position(), target, 1e-5f), text(rig.camera.Position()));
        QVERIFY(settled.count() > 0);
        return;
    }
    QCOMPARE_EQ(rig.camera.Position(), from);
    QVERIFY(rig.moves.anyRunning());
    rig.moves.advance(seconds * 0.99);
    QVERIFY(rig.moves.anyRunning());
    QVERIFY(!near(rig.camera.Position(), target, 1e-5f));
    rig.moves.advance(seconds * 0.02);
    QVERIFY(!rig.moves.anyRunning());
    QVERIFY2(near(rig.camera.Position(), target, 1e-5f), text(rig.camera.Position()));
    QCOMPARE(settled.count(), 1);
}

void TstCamera::motionTurnedOffLandsTheRunningMoves()
{
    // The desktop's setting changes in the middle of a flight: the flight ends at its target, as
    // a new move would have ended it, and what follows is at once until it changes back.
    Rig rig;
    QSignalSpy settled(&rig.moves, &CameraMoves::settled);
    navigation::fly_to_entry(rig.moves, 3);
    rig.moves.advance(0.5);
    rig.moves.setInstant(true);
    QVERIFY(!rig.moves.anyRunning());
    QCOMPARE_EQ(rig.camera.Position(), QVector3D(15, 0, -5));
    QCOMPARE(settled.count(), 1);
    navigation::wheel_zoom(rig.moves, rig.camera, 120);
    QVERIFY2(near(rig.camera.Position(), QVector3D(15, 0, -4.2f), 1e-5f), text(rig.camera.Position()));

    rig.moves.setInstant(false);
    navigation::wheel_zoom(rig.moves, rig.camera, -120);
    QVERIFY(rig.moves.isRunning(Axis::Z));
    rig.moves.advance(0.1);
    QVERIFY2(near(rig.camera.Position(), QVector3D(15, 0, -4.6f), 1e-5f), text(rig.camera.Position()));
}

// ---- Recognizing touches -----------------------------------------------------------------------

QPointingDevice *TstCamera::touchScreen()
{
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

namespace {

QPointingDevice *touchpad()
{
    static QPointingDevice *device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad);
    return device;
}

// A window with the touched widget at (50, 40) in it, a recognizer on that widget and a clock
// the test moves. The gestures move a camera over a row of three pictures.
struct TouchRig {
    QWidget window;
    QWidget *view = new QWidget(&window);
    GestureRecognizer *recognizer = nullptr;
    qint64 now = 100000;
    QList<TGestureEventInfo> events;
    int mousePresses = 0;
    QList<int> down;
    Camera camera;
    TPointF fxy, xy;
    std::int32_t dist = 0;

    struct MouseCounter : QObject {
        int &count;
        explicit MouseCounter(int &c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonPress)
                ++count;
            return false;
        }
    } mouseCounter{mousePresses};

    TouchRig()
    {
        window.resize(420, 300);
        view->setGeometry(50, 40, 300, 200);
        recognizer = new GestureRecognizer(*view);
        QObject::connect(recognizer, &GestureRecognizer::gesture, [this](const TGestureEventInfo &e) {
            events.append(e);
            apply_gesture(camera, 3, GestureState{fxy, xy, dist}, e);
        });
        recognizer->setClock([this] { return now; });
        recognizer->setTimerEnabled(false);
        view->installEventFilter(&mouseCounter);
        window.show();
    }

    // Runs a script of touch frames, 16 ms apart, separated by ';'. A frame lists its points,
    // separated by ',': "p0 10 20" presses finger 0 at (10, 20) of the view, "m0 10 20" moves it,
    // "r0 10 20" lifts it; fingers not named stay where they are. "t+N" lets N ms pass.
    // A touchpad's native gestures, at (150, 100) of the view: "nb" begins one, "nz 0.1" zooms
    // by that scale change, "nr 5" rotates by 5 degrees, "ne" ends it.
    void run(const QString &script, QPointingDevice *device = nullptr)
    {
        for (const QString &frame : script.split(u';', Qt::SkipEmptyParts)) {
            const QString f = frame.trimmed();
            if (f.startsWith(u"t+")) {
                now += f.mid(2).toInt();
                continue;
            }
            if (f.startsWith(u'n')) {
                now += 16;
                native(f);
                continue;
            }
            now += 16;
            auto sequence = QTest::touchEvent(&window, device, false);
            QList<int> named;
            for (const QString &action : f.split(u',')) {
                const QStringList parts = action.trimmed().split(u' ', Qt::SkipEmptyParts);
                const QChar kind = parts[0][0];
                const int id = parts[0].mid(1).toInt();
                const QPoint at(parts[1].toInt(), parts[2].toInt());
                named.append(id);
                if (kind == u'p') {
                    sequence.press(id, at, view);
                    down.append(id);
                } else if (kind == u'm') {
                    sequence.move(id, at, view);
                } else {
                    sequence.release(id, at, view);
                    down.removeAll(id);
                }
            }
            for (const int id : down) {
                if (!named.contains(id))
                    sequence.stationary(id);
            }
            sequence.commit();
        }
    }

    void native(const QString &frame)
    {
        const QChar kind = frame[1];
        const Qt::NativeGestureType type = kind == u'b'   ? Qt::BeginNativeGesture
                                           : kind == u'z' ? Qt::ZoomNativeGesture
                                           : kind == u'r' ? Qt::RotateNativeGesture
                                                          : Qt::EndNativeGesture;
        const qreal value = frame.mid(2).trimmed().toDouble();
        const QPointF at(150, 100);
        QNativeGestureEvent event(type, touchpad(), 2, at, at, view->mapToGlobal(at), value, QPointF());
        QApplication::sendEvent(view, &event);
        QVERIFY(event.isAccepted() || type == Qt::RotateNativeGesture);
    }

    // The events as short words: "pan+ x,y" begin, "pan x,y" update, "pan~" inertia update,
    // "pan-" end; "zoom+ d", "zoom d", "zoom-". Locations in window pixels.
    QStringList words() const
    {
        QStringList out;
        for (const TGestureEventInfo &e : events) {
            const bool isPan = e.GestureID == igiPan;
            QString word = isPan ? QStringLiteral("pan") : e.GestureID == igiZoom ? QStringLiteral("zoom")
                                                                                  : QString::number(e.GestureID);
            const QString where = isPan ? QStringLiteral("%1,%2").arg(e.Location.X).arg(e.Location.Y)
                                        : QString::number(e.Distance);
            if (e.Flags & gfEnd)
                word += u'-';
            else if (e.Flags & gfInertia)
                word += u'~';
            else if (e.Flags & gfBegin)
                word += QStringLiteral("+ ") + where;
            else
                word += u' ' + where;
            if (out.isEmpty() || out.last() != word || !word.endsWith(u'~'))
                out.append(word);
        }
        return out;
    }
};

} // namespace

void TstCamera::recognizer_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expected");

    // The view's (0, 0) is the window's (50, 40).
    QTest::newRow("a tap is no gesture") << "p0 100 100; m0 103 102; t+200; r0 103 102" << QStringList{};
    QTest::newRow("one-finger pan, no speed left at the lift")
        << "p0 100 100; m0 104 100; m0 120 110; m0 130 110; t+200; r0 130 110"
        << QStringList{"pan+ 150,140", "pan 170,150", "pan 180,150", "pan-"};
    QTest::newRow("one-finger pan in any direction")
        << "p0 100 100; m0 94 94; m0 80 130; t+200; r0 80 130"
        << QStringList{"pan+ 150,140", "pan 144,134", "pan 130,170", "pan-"};
    QTest::newRow("two-finger pan reports the centroid")
        << "p0 100 100; p1 200 100; m0 100 120, m1 200 120; m0 100 130, m1 200 130; t+200; r0 100 130, r1 200 130"
        << QStringList{"pan+ 200,140", "pan 200,160", "pan 200,170", "pan-"};
    QTest::newRow("two-finger pan goes on with the finger that stays")
        << "p0 100 100; p1 200 100; m0 100 120, m1 200 120; r1 200 120; m0 100 130; t+200; r0 100 130"
        << QStringList{"pan+ 200,140", "pan 200,160", "pan 200,170", "pan-"};
    QTest::newRow("pinch") << "p0 100 100; p1 200 100; m0 90 100, m1 210 100; m0 80 100, m1 220 100; r0 80 100, r1 220 100"
                           << QStringList{"zoom+ 100", "zoom 120", "zoom 140", "zoom-"};
    QTest::newRow("pinch with fingers together, whole pixels")
        << "p0 100 100; p1 200 100; m0 140 100, m1 160 100; m1 160 111; r0 140 100, r1 160 111"
        << QStringList{"zoom+ 100", "zoom 20", "zoom 23", "zoom-"};
    QTest::newRow("pinch then pan in one interaction")
        << "p0 100 100; p1 200 100; m0 80 100, m1 220 100; r1 220 100; m0 80 120; m0 80 130; t+200; r0 80 130"
        << QStringList{"zoom+ 100", "zoom 140", "zoom-", "pan+ 130,140", "pan 130,160", "pan 130,170", "pan-"};
    QTest::newRow("pan, then a second finger pinches")
        << "p0 100 100; m0 120 100; p1 220 100; m0 110 100, m1 230 100; t+200; r0 110 100, r1 230 100"
        << QStringList{"pan+ 150,140", "pan 170,140", "pan-", "zoom+ 100", "zoom 120", "zoom-"};
    QTest::newRow("two-finger pan, then the fingers spread: the pan ends, a pinch begins")
        << "p0 100 100; p1 200 100; m0 100 120, m1 200 120; m0 90 120, m1 210 120; m0 80 120, m1 220 120; "
           "r0 80 120, r1 220 120"
        << QStringList{"pan+ 200,140", "pan 200,160", "pan-", "zoom+ 100", "zoom 120", "zoom 140", "zoom-"};
    QTest::newRow("two-finger pan whose fingers drift less than a pinch goes on")
        << "p0 100 100; p1 200 100; m0 100 120, m1 200 120; m0 96 130, m1 206 130; t+200; r0 96 130, r1 206 130"
        << QStringList{"pan+ 200,140", "pan 200,160", "pan 201,170", "pan-"};
    QTest::newRow("a pinch begun mid-pan ends when a finger lifts; the other pans anew")
        << "p0 100 100; p1 200 100; m0 100 120, m1 200 120; m0 80 120, m1 220 120; r1 220 120; m0 80 140; "
           "t+200; r0 80 140"
        << QStringList{"pan+ 200,140", "pan 200,160", "pan-", "zoom+ 100", "zoom 140", "zoom-",
                       "pan+ 130,160", "pan 130,180", "pan-"};
    // 1.1004 is still 1100 px: nothing to report until the scale has changed by a pixel.
    QTest::newRow("a touchpad pinch: begin, whole pixels of 1000 times the scale, end")
        << "nb; nz 0.1; nz 0.0004; nz 0.0003; nz -0.2; ne"
        << QStringList{"zoom+ 1000", "zoom 1100", "zoom 1101", "zoom 901", "zoom-"};
    QTest::newRow("a touchpad rotation is no zoom") << "nb; nr 15; nr 10; ne" << QStringList{};
    QTest::newRow("three fingers make no gesture")
        << "p0 100 100; p1 200 100; p2 150 150; m0 150 100, m1 250 100, m2 200 150; r0 150 100, r1 250 100, r2 200 150"
        << QStringList{};
}

void TstCamera::recognizer()
{
    QFETCH(QString, script);
    QFETCH(QStringList, expected);
    TouchRig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.run(script, touchScreen());
    QCOMPARE(rig.words(), expected);
    QVERIFY(!rig.recognizer->isCoasting());
    QCOMPARE_EQ(rig.mousePresses, 0); // the touches were taken: no mouse events made of them
}

void TstCamera::flickCoastsWithFallingSpeedThenEnds()
{
    TouchRig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    // 20 px every 16 ms to the right: 1250 px/s at the lift.
    rig.run("p0 20 100; m0 40 100; m0 60 100; m0 80 100; r0 100 100", touchScreen());
    QCOMPARE(rig.words(), (QStringList{"pan+ 70,140", "pan 90,140", "pan 110,140", "pan 130,140", "pan 150,140"}));
    QVERIFY(rig.recognizer->isCoasting());

    int ticks = 0;
    while (rig.recognizer->isCoasting() && ticks < 200) {
        rig.now += GestureRecognizer::coast_tick_msecs;
        rig.recognizer->stepCoast();
        ++ticks;
    }
    const QList<TGestureEventInfo> &events = rig.events;
    QCOMPARE_EQ(events.back().Flags, TInteractiveGestureFlags(gfEnd));
    QCOMPARE_EQ(qsizetype(ticks), events.size() - 5 - 1); // one inertia update a tick, then the end

    float x = 150, step = std::numeric_limits<float>::infinity();
    for (qsizetype i = 5; i < events.size() - 1; ++i) {
        QCOMPARE_EQ(events[i].Flags, TInteractiveGestureFlags(gfInertia));
        QCOMPARE_EQ(events[i].Location.Y, 140.0f);
        const float moved = events[i].Location.X - x;
        QVERIFY2(moved > 0 && moved < step, qPrintable(QString::number(i))); // on, ever slower
        step = moved;
        x = events[i].Location.X;
    }
    // Speed x time constant in all, less the little left at the stop; well under a second.
    QVERIFY2(x - 150 > 100 && x - 150 < 125, qPrintable(QString::number(x)));
    QVERIFY2(ticks * GestureRecognizer::coast_tick_msecs < 500, qPrintable(QString::number(ticks)));
    // The coast ends where the last inertia update left it.
    QCOMPARE_EQ(events.back().Location.X, x);
}

void TstCamera::touchCatchesACoastingPan()
{
    TouchRig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.run("p0 20 100; m0 40 100; m0 60 100; r0 80 100", touchScreen());
    QVERIFY(rig.recognizer->isCoasting());
    rig.now += 10;
    rig.recognizer->stepCoast();
    rig.run("p0 150 150", touchScreen());
    QVERIFY(!rig.recognizer->isCoasting());
    QCOMPARE(rig.words().mid(4), (QStringList{"pan~", "pan-"}));
    // A fresh pan from the new finger.
    rig.run("m0 150 170; t+200; r0 150 170", touchScreen());
    QCOMPARE(rig.words().mid(6), (QStringList{"pan+ 200,190", "pan 200,210", "pan-"}));
}

void TstCamera::flickWithoutCoastEndsAtTheLift()
{
    // Where the desktop wants no animations a flick ends as the finger lifts, where it lifted.
    TouchRig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.recognizer->setCoastEnabled(false);
    rig.run("p0 20 100; m0 40 100; m0 60 100; m0 80 100; r0 100 100", touchScreen());
    QVERIFY(!rig.recognizer->isCoasting());
    QCOMPARE(rig.words(),
             (QStringList{"pan+ 70,140", "pan 90,140", "pan 110,140", "pan 130,140", "pan 150,140", "pan-"}));
    const QVector3D atTheLift = rig.camera.Position();
    rig.now += 100;
    rig.recognizer->stepCoast();
    QCOMPARE_EQ(rig.camera.Position(), atTheLift);

    // A coast under way when the setting changes ends where it is.
    rig.recognizer->setCoastEnabled(true);
    rig.run("p0 20 100; m0 40 100; m0 60 100; m0 80 100; r0 100 100", touchScreen());
    QVERIFY(rig.recognizer->isCoasting());
    rig.now += GestureRecognizer::coast_tick_msecs;
    rig.recognizer->stepCoast();
    const qsizetype before = rig.events.size();
    rig.recognizer->setCoastEnabled(false);
    QVERIFY(!rig.recognizer->isCoasting());
    QCOMPARE(rig.events.size(), before + 1);
    QCOMPARE_EQ(rig.events.back().Flags, TInteractiveGestureFlags(gfEnd));
    const QVector3D stopped = rig.camera.Position();
    rig.now += 100;
    rig.recognizer->stepCoast();
    QCOMPARE_EQ(rig.camera.Position(), stopped);
}

void TstCamera::pinchKeepsTheCameraWithinBounds_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<float>("fromZ");
    QTest::addColumn<float>("toY");
    QTest::addColumn<float>("toZ");

    // Touch: fingers 100 px apart spread to 150 bring the camera 1.5 nearer.
    QTest::newRow("touch pinch") << "p0 100 100; p1 200 100; m0 75 100, m1 225 100; r0 75 100, r1 225 100"
                                 << -5.0f << 0.0f << -3.5f;
    QTest::newRow("touch pinch stops at the nearest")
        << "p0 100 100; p1 200 100; m0 50 100, m1 250 100; r0 50 100, r1 250 100" << -3.0f << 0.0f << -1.0f;
    QTest::newRow("touch pinch stops at the farthest")
        << "p0 50 100; p1 250 100; m0 100 100, m1 200 100; r0 100 100, r1 200 100" << -9.0f << 0.0f << -10.0f;
    // Two fingers pan 20 px down (0.2 lower), then spread by 20 px: 0.6 nearer, and the row stays
    // where the pan left it while they go on moving together.
    QTest::newRow("touch pan, then a spread zooms")
        << "p0 100 100; p1 200 100; m0 100 120, m1 200 120; m0 90 120, m1 210 120; m0 90 160, m1 210 160; "
           "r0 90 160, r1 210 160"
        << -5.0f << -0.2f << -4.4f;

    // Touchpad: the scale from 1 to 1.5 in one step zooms as a touch pinch from 100 to 150.
    QTest::newRow("touchpad pinch") << "nb; nz 0.5; ne" << -5.0f << 0.0f << -3.5f;
    QTest::newRow("touchpad pinch without a begin") << "nz 0.5; ne" << -5.0f << 0.0f << -3.5f;
    QTest::newRow("touchpad pinch stops at the nearest") << "nb; nz 1; nz 1; ne" << -5.0f << 0.0f << -1.0f;
    QTest::newRow("touchpad pinch stops at the farthest") << "nb; nz -0.5; nz -0.4; ne" << -8.0f << 0.0f << -10.0f;
    // Each pinch starts from a scale of 1 again: the second is +1.5 as well, not 1500 to 2000.
    QTest::newRow("two touchpad pinches") << "nb; nz 0.5; ne; nb; nz 0.5; ne" << -5.0f << 0.0f << -2.0f;
    QTest::newRow("a touchpad pinch whose end was lost") << "nb; nz 0.5; nb; nz 0.5; ne" << -5.0f << 0.0f << -2.0f;
    // A scale at or below 0 is held at a distance of a pixel: 3 x (1 - 1000) / 1000 and no more.
    QTest::newRow("touchpad scale falling through 0") << "nb; nz -1.5; nz 0.2; ne" << -5.0f << 0.0f << -7.997f;
    QTest::newRow("a touchpad rotation leaves the camera") << "nb; nr 30; ne" << -5.0f << 0.0f << -5.0f;
}

void TstCamera::pinchKeepsTheCameraWithinBounds()
{
    QFETCH(QString, script);
    QFETCH(float, fromZ);
    QFETCH(float, toY);
    QFETCH(float, toZ);
    TouchRig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.camera.setZ(fromZ);
    rig.run(script, touchScreen());
    QVERIFY2(std::abs(rig.camera.Z() - toZ) < 1e-5f, qPrintable(QString::number(rig.camera.Z())));
    QVERIFY2(std::abs(rig.camera.Y() - toY) < 1e-5f, qPrintable(QString::number(rig.camera.Y())));
    QCOMPARE_EQ(rig.camera.X(), 0.0f);
    QVERIFY(!rig.recognizer->isCoasting());
}

void TstCamera::touchpadPinchMatchesATouchPinch_data()
{
    QTest::addColumn<QString>("touch");
    QTest::addColumn<QString>("touchpad");

    // Two fingers 100 px apart, each moving 5 px a frame: the pinch begins at 120 and goes on in
    // steps of 10. The touchpad's scale goes the same way, by 0.2 and then 0.1 a step.
    QString spread = "p0 100 100; p1 200 100", spreadPad = "nb; nz 0.2";
    for (int i = 1; i <= 10; ++i)
        spread += QStringLiteral("; m0 %1 100, m1 %2 100").arg(100 - 5 * i).arg(200 + 5 * i);
    for (int i = 3; i <= 10; ++i)
        spreadPad += "; nz 0.1";
    QTest::newRow("spread to twice the distance") << spread + "; r0 50 100, r1 250 100" << spreadPad + "; ne";

    QString close = "p0 50 100; p1 250 100", closePad = "nb; nz -0.1";
    for (int i = 1; i <= 10; ++i)
        close += QStringLiteral("; m0 %1 100, m1 %2 100").arg(50 + 5 * i).arg(250 - 5 * i);
    for (int i = 3; i <= 10; ++i)
        closePad += "; nz -0.05";
    QTest::newRow("close to half the distance") << close + "; r0 100 100, r1 200 100" << closePad + "; ne";

    QTest::newRow("one step of 1.5")
        << "p0 100 100; p1 200 100; m0 75 100, m1 225 100; r0 75 100, r1 225 100" << "nb; nz 0.5; ne";
}

void TstCamera::touchpadPinchMatchesATouchPinch()
{
    QFETCH(QString, touch);
    QFETCH(QString, touchpad);
    TouchRig byTouch, byTouchpad;
    QVERIFY(QTest::qWaitForWindowExposed(&byTouch.window));
    QVERIFY(QTest::qWaitForWindowExposed(&byTouchpad.window));
    byTouch.run(touch, touchScreen());
    byTouchpad.run(touchpad);
    QVERIFY(byTouch.camera.Z() != -5.0f);
    QCOMPARE_EQ(byTouchpad.camera.Z(), byTouch.camera.Z());
    QCOMPARE_EQ(byTouchpad.words().size(), byTouch.words().size());
}

QTEST_MAIN(TstCamera)
#include "tst_camera.moc"
