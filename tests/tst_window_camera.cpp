#include "CameraMoves.h"
#include "DesktopMotion.h"
#include "EntryDelegate.h"
#include "ErrorReport.h"
#include "GestureRecognizer.h"
#include "Look.h"
#include "Navigation.h"
#include "PathOnHold.h"
#include "PictureList.h"
#include "PicturePlane.h"
#include "Projection.h"
#include "RecordingErrorReport.h"
#include "TestPictures.h"
#include "TForm1.h"
#include "VectorTesting.h"
#include "Viewport3D.h"
#include "WindowTesting.h"

#include <QLabel>
#include <QNativeGestureEvent>
#include <QScreen>
#include <QStyleHints>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

using vectortesting::near;
using vectortesting::text;

namespace {

// Counts the touch events that reach a widget.
struct TouchCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        const QEvent::Type t = event->type();
        if (t == QEvent::TouchBegin || t == QEvent::TouchUpdate || t == QEvent::TouchEnd)
            ++count;
        return false;
    }
};

const QColor pictureColours[] = {QColor(220, 30, 30), QColor(30, 200, 30), QColor(40, 40, 220)};

} // namespace

// The real window with three small square pictures; time for the camera's moves and for the
// touch recognizer passes only when the test says so.
class TstWindowCamera : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clickOnAnEntryFliesToItsPicture();
    void pressOnTheView_data();
    void pressOnTheView();
    void doubleClickIsTwoPresses();
    void wheelZoomsOverTheViewOnly();
    void touchPanAndPinch();
    void touchpadPinchZoomsTheView_data();
    void touchpadPinchZoomsTheView();
    void flickCarriesTheCameraOnAndStops();
    void tapPressesThePictureUnderTheFinger();
    void touchStartingOnTheColumnNeverReachesTheView();
    void heldPressShowsTheWholePathOfACutEntry_data();
    void heldPressShowsTheWholePathOfACutEntry();
    void withoutAnimationsEveryMoveIsAtOnce();

    void firstKeyChoosesAnEntry_data();
    void firstKeyChoosesAnEntry();
    void keyboardStaysInTheList();
    void zoomKeys_data();
    void zoomKeys();
    void ctrlWheelZoomsOverTheWholeWindow();
    void fullScreenKeys();
    void ctrlQEndsTheProgram();

    void placeholderShowsAtEveryDistance_data();
    void placeholderShowsAtEveryDistance();

private:
    // animations: what the window is told of the desktop's wish, whatever the desktop running the
    // test says (these tests step the timed moves themselves).
    void open(const QStringList &paths, const char *animations = "on");
    void activate();
    QPoint windowPointOf(QVector3D scenePoint) const;
    QPoint middleOfTheView() const;
    QColor renderedAt(QPoint windowPoint) const;
    // The next frame of touch points on the touch screen, 16 ms after the one before.
    QTest::QTouchEventWidgetSequence touchFrame();
    // The same on the view's native window, which a finger on the view touches; points in the
    // view's coordinates, which are its window's.
    QTest::QTouchEventSequence viewTouchFrame();
    QVector3D camera() const { return m_form->Camera1.Position(); }

    QTemporaryDir m_dir;
    QStringList m_paths;
    // Ours to delete: Qt only lists the devices.
    std::unique_ptr<QPointingDevice> m_touchScreen;
    std::unique_ptr<QPointingDevice> m_touchpad;
    std::unique_ptr<RecordingErrorReport> m_report;
    std::unique_ptr<TForm1> m_form;
    qint64 m_now = 0;
};

void TstWindowCamera::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int i = 0; i < 3; ++i) {
        const QString path = m_dir.filePath(QStringLiteral("picture%1.jpg").arg(i));
        QVERIFY(testpictures::writeJpeg(path, QSize(80, 80), pictureColours[i]));
        m_paths.append(path);
    }
    m_touchScreen.reset(QTest::createTouchDevice());
    m_touchpad.reset(QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad));
}

void TstWindowCamera::open(const QStringList &paths, const char *animations)
{
    m_form.reset();
    m_report = std::make_unique<RecordingErrorReport>();
    const QByteArray before = qgetenv(DesktopMotion::environment_variable);
    const bool wasSet = qEnvironmentVariableIsSet(DesktopMotion::environment_variable);
    qputenv(DesktopMotion::environment_variable, animations);
    m_form = std::make_unique<TForm1>(paths, *m_report);
    if (wasSet)
        qputenv(DesktopMotion::environment_variable, before);
    else
        qunsetenv(DesktopMotion::environment_variable);
    m_form->Camera1Moves.setTimerEnabled(false);
    m_now = 1000;
    m_form->Viewport3D1Touch->setClock([this] { return m_now; });
    m_form->Viewport3D1Touch->setTimerEnabled(false);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(windowtesting::waitForPictures(*m_form));
}

void TstWindowCamera::init()
{
    open(m_paths);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_form->LB_Imgs->entryCount(), 3);
    QCOMPARE(m_form->Dummy1.ChildrenCount(), 3);
    QVERIFY(m_report->messages.isEmpty());
    QCOMPARE_EQ(camera(), QVector3D(0, 0, -5));
}

void TstWindowCamera::cleanup()
{
    m_form.reset();
    m_report.reset();
}

void TstWindowCamera::activate()
{
    // The keyboard is the window's once it is active, which a window manager does on showing it;
    // without one (as here) the test does it.
    QCOMPARE(m_form->focusWidget(), m_form->LB_Imgs); // the one that takes the focus then
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(QApplication::focusWidget(), m_form->LB_Imgs);
}

QPoint TstWindowCamera::windowPointOf(QVector3D scenePoint) const
{
    return windowtesting::windowPointOf(*m_form, scenePoint);
}

QPoint TstWindowCamera::middleOfTheView() const
{
    const Viewport3D *view = &m_form->Viewport3D1;
    return view->mapTo(m_form.get(), QRectF(view->rect()).center().toPoint());
}

QColor TstWindowCamera::renderedAt(QPoint windowPoint) const
{
    Viewport3D *view = &m_form->Viewport3D1;
    const QImage frame = view->grabFramebuffer();
    const QPoint p = view->mapFrom(m_form.get(), windowPoint) * view->devicePixelRatio();
    return frame.pixelColor(p);
}

QTest::QTouchEventWidgetSequence TstWindowCamera::touchFrame()
{
    m_now += 16;
    return QTest::touchEvent(m_form.get(), m_touchScreen.get());
}

QTest::QTouchEventSequence TstWindowCamera::viewTouchFrame()
{
    m_now += 16;
    return QTest::touchEvent(m_form->Viewport3D1.nativeWindow(), m_touchScreen.get());
}

void TstWindowCamera::clickOnAnEntryFliesToItsPicture()
{
    PictureList *list = m_form->LB_Imgs;
    const QPoint entry = list->viewport()->mapTo(m_form.get(), list->visualItemRect(list->item(2)).center());
    windowtesting::clickAt(*m_form, entry);
    QCOMPARE(list->ItemIndex(), 2);

    m_form->Camera1Moves.advance(0.5);
    QVERIFY2(near(camera(), QVector3D(5, 0, -5), 1e-5f), text(camera()));
    m_form->Camera1Moves.advance(0.5);
    QVERIFY(!m_form->Camera1Moves.anyRunning());
    QCOMPARE_EQ(camera(), QVector3D(10, 0, -5));
    // Head-on in the middle: the third picture fills the centre of the view.
    const QPoint middle = middleOfTheView();
    QCOMPARE(windowPointOf(QVector3D(10, 0, 0)), middle);
    const QColor seen = renderedAt(middle);
    QVERIFY2(seen.blue() > 150 && seen.red() < 100 && seen.green() < 100, qPrintable(seen.name()));

    // Choosing it again moves nothing.
    windowtesting::clickAt(*m_form, entry);
    QVERIFY(!m_form->Camera1Moves.anyRunning());
}

void TstWindowCamera::pressOnTheView_data()
{
    QTest::addColumn<QVector3D>("pressed");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("onPicture");

    QTest::newRow("left, on the first picture") << QVector3D(1.5f, -1, 0) << int(Qt::LeftButton) << 0 << true;
    QTest::newRow("right, on the second picture") << QVector3D(3.2f, 1.5f, 0) << int(Qt::RightButton) << 0 << true;
    QTest::newRow("middle with Shift") << QVector3D(-1.8f, 1.8f, 0) << int(Qt::MiddleButton)
                                       << int(Qt::ShiftModifier) << true;
    QTest::newRow("gap between pictures") << QVector3D(2.5f, 0, 0) << int(Qt::LeftButton) << 0 << false;
    QTest::newRow("background above") << QVector3D(0, -2.6f, 0) << int(Qt::LeftButton) << 0 << false;
}

void TstWindowCamera::pressOnTheView()
{
    QFETCH(QVector3D, pressed);
    QFETCH(int, button);
    QFETCH(int, modifiers);
    QFETCH(bool, onPicture);

    // Far enough out to see the gap and the background beside the first picture.
    m_form->Camera1.setZ(-10);
    const QPoint at = windowPointOf(pressed);
    // Where the press lands is what the view shows there: a picture's colour or the black.
    const QColor seen = renderedAt(at);
    QCOMPARE_EQ(seen.value() > 100, onPicture);

    windowtesting::clickAt(*m_form, at, Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers));
    QCOMPARE_EQ(m_form->Camera1Moves.anyRunning(), onPicture);
    QVERIFY(!m_form->Camera1Moves.isRunning(Axis::Z));
    m_form->Camera1Moves.advance(0.5);
    QVERIFY(!m_form->Camera1Moves.anyRunning());
    // Within the half pixel that the press was rounded to: 8.3 units show as the view's height.
    const QVector3D expected = onPicture ? QVector3D(pressed.x(), pressed.y(), -10) : QVector3D(0, 0, -10);
    QVERIFY2(near(camera(), expected, 0.02f), text(camera()));
    if (onPicture)
        QCOMPARE(windowPointOf(pressed), middleOfTheView());
}

void TstWindowCamera::doubleClickIsTwoPresses()
{
    // Qt hands the second press of a double click over as a double-click event only. A tenth of
    // a second passes between the two clicks: the second ray starts where the first glide has got
    // to, so the camera jumps to the first target and glides on toward a point farther out.
    struct TimeBetweenClicks : QObject {
        CameraMoves *moves;
        int releases = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonRelease && ++releases == 1)
                moves->advance(0.1);
            return false;
        }
    } between;
    between.moves = &m_form->Camera1Moves;
    QPoint at;
    QWindow *receiver = windowtesting::receiverAt(*m_form, windowPointOf(QVector3D(1, 1, 0)), &at);
    QCOMPARE(receiver, m_form->Viewport3D1.nativeWindow());
    receiver->installEventFilter(&between);
    QTest::mouseDClick(receiver, Qt::LeftButton, {}, at);
    QCOMPARE_EQ(between.releases, 2);
    QVERIFY2(near(camera(), QVector3D(1, 1, -5), 0.01f), text(camera())); // jumped to the first target
    const float secondX = m_form->Camera1Moves.target(Axis::X).value_or(0);
    const float secondY = m_form->Camera1Moves.target(Axis::Y).value_or(0);
    // The camera had come a tenth of the way, (0.2, 0.2): the second point lies that much farther.
    QVERIFY2(near(QVector3D(secondX, secondY, -5), QVector3D(1.2f, 1.2f, -5), 0.02f),
             qPrintable(QStringLiteral("%1, %2").arg(secondX).arg(secondY)));
    m_form->Camera1Moves.advance(0.5);
    QCOMPARE_EQ(camera(), QVector3D(secondX, secondY, -5));
}

void TstWindowCamera::wheelZoomsOverTheViewOnly()
{
    auto wheel = [this](QWidget *over, int delta) {
        const QPointF local = QRectF(over->rect()).center();
        QPoint inReceiver;
        QWindow *receiver = windowtesting::receiverAt(*m_form, over->mapTo(m_form.get(), local).toPoint(), &inReceiver);
        QWheelEvent event(inReceiver, over->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // To the window under the pointer, which hands it to its widget there.
        QGuiApplication::sendEvent(receiver, &event);
    };

    wheel(m_form->LB_Imgs, 120);
    wheel(m_form->LB_Imgs, -120);
    QVERIFY(!m_form->Camera1Moves.anyRunning());

    wheel(&m_form->Viewport3D1, 120);
    QVERIFY(m_form->Camera1Moves.isRunning(Axis::Z));
    m_form->Camera1Moves.advance(0.25);
    QCOMPARE_EQ(camera(), QVector3D(0, 0, -4.2f));

    wheel(&m_form->Viewport3D1, -3000);
    m_form->Camera1Moves.advance(0.25);
    QCOMPARE_EQ(camera(), QVector3D(0, 0, -10));
}

void TstWindowCamera::touchPanAndPinch()
{
    // A finger dragged 50 px left and 20 px up slides the camera right and up.
    viewTouchFrame().press(0, QPoint(300, 200));
    viewTouchFrame().move(0, QPoint(290, 200));
    viewTouchFrame().move(0, QPoint(250, 180));
    m_now += 300;
    viewTouchFrame().release(0, QPoint(250, 180));
    QVERIFY(!m_form->Viewport3D1Touch->isCoasting());
    QVERIFY2(near(camera(), QVector3D(0.5f, 0.2f, -5), 1e-5f), text(camera()));

    // Spreading two fingers from 100 to 150 px apart brings it 1.5 nearer.
    viewTouchFrame().press(0, QPoint(200, 200)).press(1, QPoint(300, 200));
    viewTouchFrame().move(0, QPoint(175, 200)).move(1, QPoint(325, 200));
    viewTouchFrame().release(0, QPoint(175, 200)).release(1, QPoint(325, 200));
    QCOMPARE_EQ(camera().z(), -3.5f);
    QVERIFY2(near(camera(), QVector3D(0.5f, 0.2f, -3.5f), 1e-5f), text(camera()));
    // Taken by the view: neither touch was turned into a press on a picture.
    QVERIFY(!m_form->Camera1Moves.anyRunning());
}

void TstWindowCamera::touchpadPinchZoomsTheView_data()
{
    QTest::addColumn<QList<qreal>>("scaleSteps"); // of one pinch, begun and ended
    QTest::addColumn<int>("pinches");
    QTest::addColumn<float>("toZ");
    // As the touch pinch from 100 to 150 px apart: 1.5 nearer.
    QTest::newRow("spread to 1.5") << QList<qreal>{0.5} << 1 << -3.5f;
    // Each step counts against the scale before it, as each step of a touch pinch does.
    QTest::newRow("in small steps") << QList<qreal>{0.1, 0.1, 0.1, 0.1, 0.1} << 1
                                    << float(-5 + 3 * (0.1 / 1.0 + 0.1 / 1.1 + 0.1 / 1.2 + 0.1 / 1.3 + 0.1 / 1.4));
    QTest::newRow("closed to 0.6") << QList<qreal>{-0.4} << 1 << -6.2f;
    QTest::newRow("many spreads stop at the nearest") << QList<qreal>{0.5} << 4 << -1.0f;
    QTest::newRow("many closes stop at the farthest") << QList<qreal>{-0.5} << 4 << -10.0f;
}

void TstWindowCamera::touchpadPinchZoomsTheView()
{
    QFETCH(QList<qreal>, scaleSteps);
    QFETCH(int, pinches);
    QFETCH(float, toZ);
    // The pinch comes to the native window the view draws in, where the pointer is.
    QWidget *view = &m_form->Viewport3D1;
    const QPointF at = QRectF(view->rect()).center();
    auto send = [&](Qt::NativeGestureType type, qreal value) {
        QNativeGestureEvent event(type, m_touchpad.get(), 2, at, at, view->mapToGlobal(at), value, QPointF());
        QGuiApplication::sendEvent(m_form->Viewport3D1.nativeWindow(), &event);
    };
    for (int i = 0; i < pinches; ++i) {
        send(Qt::BeginNativeGesture, 0);
        for (const qreal step : scaleSteps)
            send(Qt::ZoomNativeGesture, step);
        send(Qt::EndNativeGesture, 0);
    }
    QVERIFY2(std::abs(camera().z() - toZ) < 1e-5f, text(camera()));
    QCOMPARE_EQ(camera().toVector2D(), QVector2D(0, 0));
    QVERIFY(!m_form->Camera1Moves.anyRunning());
}

void TstWindowCamera::flickCarriesTheCameraOnAndStops()
{
    viewTouchFrame().press(0, QPoint(300, 200));
    for (int x = 280; x >= 200; x -= 20)
        viewTouchFrame().move(0, QPoint(x, 200));
    viewTouchFrame().release(0, QPoint(200, 200));
    const float atLift = camera().x();
    QVERIFY2(std::abs(atLift - 1.0f) < 1e-5f, qPrintable(QString::number(atLift)));
    // About 1000 px/s at the lift.
    QVERIFY(m_form->Viewport3D1Touch->isCoasting());

    int ticks = 0;
    float previous = atLift;
    while (m_form->Viewport3D1Touch->isCoasting() && ticks < 100) {
        m_now += GestureRecognizer::coast_tick_msecs;
        m_form->Viewport3D1Touch->stepCoast();
        ++ticks;
        QVERIFY(camera().x() >= previous);
        previous = camera().x();
    }
    QVERIFY(ticks < 100);
    // That coasts on for about 100 px more: 1 unit at the home distance.
    QVERIFY2(camera().x() > atLift + 0.8f && camera().x() < atLift + 1.1f, qPrintable(QString::number(camera().x())));
    QCOMPARE_EQ(camera().y(), 0.0f);
}

void TstWindowCamera::tapPressesThePictureUnderTheFinger()
{
    QWidget *view = &m_form->Viewport3D1;
    // A finger that wavers a few pixels and lifts is a tap where it landed.
    const QPoint onPicture = view->mapFrom(m_form.get(), windowPointOf(QVector3D(1, -1, 0)));
    viewTouchFrame().press(0, onPicture);
    viewTouchFrame().move(0, onPicture + QPoint(3, 2));
    QVERIFY(!m_form->Camera1Moves.anyRunning()); // nothing before the finger lifts
    viewTouchFrame().release(0, onPicture + QPoint(3, 2));
    m_form->Camera1Moves.advance(0.5);
    QVERIFY2(near(camera(), QVector3D(1, -1, -5), 0.02f), text(camera()));

    // In the gap between two pictures a tap moves nothing; nor does a pan once it ends.
    const QPoint inTheGap = view->mapFrom(m_form.get(), windowPointOf(QVector3D(2.5f, 0, 0)));
    viewTouchFrame().press(0, inTheGap);
    viewTouchFrame().release(0, inTheGap);
    QVERIFY(!m_form->Camera1Moves.anyRunning());
    const QPoint further = view->mapFrom(m_form.get(), windowPointOf(QVector3D(1, 0, 0)));
    viewTouchFrame().press(0, further);
    viewTouchFrame().move(0, further + QPoint(-30, 0));
    m_now += 300;
    viewTouchFrame().release(0, further + QPoint(-30, 0));
    QVERIFY(!m_form->Camera1Moves.anyRunning());
}

void TstWindowCamera::touchStartingOnTheColumnNeverReachesTheView()
{
    TouchCounter counter;
    m_form->Viewport3D1.installEventFilter(&counter);
    QWidget *list = m_form->LB_Imgs->viewport();
    QWidget *view = &m_form->Viewport3D1;
    const QPointF from = list->mapTo(m_form.get(), list->rect().center());
    const QPointF to = view->mapTo(m_form.get(), view->rect().center());

    touchFrame().press(0, from.toPoint(), m_form.get());
    for (int step = 1; step <= 4; ++step)
        touchFrame().move(0, (from + (to - from) * step / 4).toPoint(), m_form.get());
    touchFrame().release(0, to.toPoint(), m_form.get());
    QCOMPARE_EQ(counter.count, 0);
    QCOMPARE_EQ(camera(), QVector3D(0, 0, -5));
}

void TstWindowCamera::heldPressShowsTheWholePathOfACutEntry_data()
{
    QTest::addColumn<bool>("byTouch");
    QTest::addColumn<int>("entry");
    QTest::addColumn<bool>("cut");
    for (const bool touch : {false, true}) {
        const char *by = touch ? "touch" : "mouse";
        QTest::addRow("%s, a cut entry", by) << touch << 1 << true;
        QTest::addRow("%s, an entry that fits", by) << touch << 0 << false;
    }
}

// A finger has no hover: a press held on an entry whose text is cut shows the whole path beside
// it, above the press, and only while the press holds. The entry is chosen on the press as ever.
void TstWindowCamera::heldPressShowsTheWholePathOfACutEntry()
{
    QFETCH(bool, byTouch);
    QFETCH(int, entry);
    QFETCH(bool, cut);
    PictureList *list = m_form->LB_Imgs;
    const QString longPath = QStringLiteral("/home/user/Pictures/Holiday 2024/海辺の夕焼け/IMG_20240817_101112.jpg");
    list->setEntryText(0, QStringLiteral("/p/a.jpg"));
    list->setEntryText(1, longPath);
    const auto *delegate = qobject_cast<const EntryDelegate *>(list->itemDelegate());
    QVERIFY(delegate);
    const QModelIndex index = list->model()->index(entry, 0);
    QCOMPARE(delegate->clippedText(index).isEmpty(), !cut);
    const auto *hold = list->findChild<PathOnHold *>();
    QVERIFY(hold);

    QWidget *viewport = list->viewport();
    const QRect entryRect = list->visualItemRect(list->item(entry));
    const QPoint inViewport = entryRect.center() - QPoint(entryRect.width() / 4, 0);
    const QPoint at = viewport->mapTo(m_form.get(), inViewport);
    const QPoint global = viewport->mapToGlobal(inViewport);
    QPoint local;
    QWindow *receiver = windowtesting::receiverAt(*m_form, at, &local);
    if (byTouch)
        touchFrame().press(0, at, m_form.get());
    else
        QTest::mousePress(receiver, Qt::LeftButton, {}, local);
    QCOMPARE(list->ItemIndex(), entry); // chosen on the press
    QVERIFY(!hold->isShown());

    const int interval = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    if (cut) {
        QTRY_VERIFY_WITH_TIMEOUT(hold->isShown(), interval + 2000);
        const QLabel *label = hold->label();
        QString shown = label->text();
        shown.remove(QChar(0x200B)); // where a line too long for the screen may break
        QCOMPARE(shown, EntryDelegate::shownText(longPath));
        QCOMPARE(label->accessibleName(), EntryDelegate::shownText(longPath));
        // Where the finger does not cover it: above the press, clear of it, inside the screen.
        const QRect where = label->frameGeometry();
        QVERIFY2(where.bottom() < global.y() - PathOnHold::finger_clearance / 2,
                 qPrintable(QStringLiteral("%1 above %2").arg(where.bottom()).arg(global.y())));
        QVERIFY(list->screen()->availableGeometry().contains(where));
        // It stays while the press holds.
        QTest::qWait(100);
        QVERIFY(hold->isShown());
    } else {
        QTest::qWait(interval + 200);
        QVERIFY(!hold->isShown());
    }
    if (byTouch)
        touchFrame().release(0, at, m_form.get());
    else
        QTest::mouseRelease(receiver, Qt::LeftButton, {}, local);
    QVERIFY(!hold->isShown());
    QCOMPARE(list->ItemIndex(), entry);
    QCOMPARE(list->entryText(1), longPath);
}

// Where the desktop wants no animations, the camera is where a move goes as soon as it is asked
// for: the first frame after a choice in the list shows the chosen picture head-on.
void TstWindowCamera::withoutAnimationsEveryMoveIsAtOnce()
{
    open(m_paths, "off");
    QVERIFY(m_form->Camera1Moves.isInstant());
    PictureList *list = m_form->LB_Imgs;
    QSignalSpy frames(&m_form->Viewport3D1, &Viewport3D::frameDrawn);
    windowtesting::clickAt(*m_form, list->viewport()->mapTo(m_form.get(), list->visualItemRect(list->item(2)).center()));
    QCOMPARE(list->ItemIndex(), 2);
    QVERIFY(!m_form->Camera1Moves.anyRunning());
    QCOMPARE_EQ(camera(), QVector3D(10, 0, -5));
    QTRY_VERIFY(frames.count() > 0);
    const QColor seen = renderedAt(middleOfTheView());
    QVERIFY2(seen.blue() > 150 && seen.red() < 100 && seen.green() < 100, qPrintable(seen.name()));

    // A press on the view, and the wheel.
    const QPoint right = windowPointOf(QVector3D(11, 1, 0));
    windowtesting::clickAt(*m_form, right);
    QVERIFY(!m_form->Camera1Moves.anyRunning());
    QVERIFY2(near(camera(), QVector3D(11, 1, -5), 0.02f), text(camera()));
    const QPointF local = QRectF(m_form->Viewport3D1.rect()).center();
    QWheelEvent wheel(local, m_form->Viewport3D1.mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(m_form->Viewport3D1.nativeWindow(), &wheel);
    QVERIFY(!m_form->Camera1Moves.anyRunning());
    QVERIFY2(near(camera(), QVector3D(11, 1, -4.2f), 0.02f), text(camera()));

    // A flick stops where the finger lifts.
    const QPoint middle = m_form->Viewport3D1.rect().center();
    viewTouchFrame().press(0, middle);
    for (int step = 1; step <= 4; ++step)
        viewTouchFrame().move(0, middle + QPoint(-30 * step, 0));
    viewTouchFrame().release(0, middle + QPoint(-150, 0));
    QVERIFY(!m_form->Viewport3D1Touch->isCoasting());
}

void TstWindowCamera::firstKeyChoosesAnEntry_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("chosen");
    QTest::newRow("Down: the first") << int(Qt::Key_Down) << 0;
    QTest::newRow("Up: the first") << int(Qt::Key_Up) << 0;
    QTest::newRow("Home: the first") << int(Qt::Key_Home) << 0;
    QTest::newRow("End: the last") << int(Qt::Key_End) << 2;
}

void TstWindowCamera::firstKeyChoosesAnEntry()
{
    // At start the list has the focus with nothing selected; the first key selects an entry, and
    // the camera flies to it.
    QFETCH(int, key);
    QFETCH(int, chosen);
    PictureList *list = m_form->LB_Imgs;
    activate();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(list->ItemIndex(), -1);
    QCOMPARE(list->selectedItems().size(), 0);

    QSignalSpy changed(list, &PictureList::changed);
    m_form->Camera1.setX(3); // somewhere else, so that flying to the first picture shows
    QTest::keyClick(m_form->windowHandle(), Qt::Key(key));
    QCOMPARE(list->ItemIndex(), chosen);
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{list->item(chosen)});
    QCOMPARE(changed.count(), 1);
    m_form->Camera1Moves.advance(1.0);
    QCOMPARE_EQ(camera(), QVector3D(5.0f * float(chosen), 0, -5));
}

void TstWindowCamera::keyboardStaysInTheList()
{
    PictureList *list = m_form->LB_Imgs;
    activate();
    if (QTest::currentTestFailed())
        return;
    QSignalSpy changed(list, &PictureList::changed);
    const auto key = [this](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(m_form->windowHandle(), k, modifiers);
    };

    key(Qt::Key_Down);
    key(Qt::Key_Down);
    QCOMPARE(list->ItemIndex(), 1);
    QCOMPARE(changed.count(), 2);
    key(Qt::Key_Up);
    key(Qt::Key_Up); // already on the first: no change, no notice
    key(Qt::Key_Home);
    QCOMPARE(list->ItemIndex(), 0);
    QCOMPARE(changed.count(), 3);

    // A press on a picture moves the camera and leaves the keyboard with the list.
    const QPoint onPicture = windowPointOf(QVector3D(5.5f, 1, 0));
    windowtesting::clickAt(*m_form, onPicture);
    QVERIFY(m_form->Camera1Moves.isRunning(Axis::X));
    // The view draws in a native window of its own, which a press asks the platform to activate;
    // it refuses the keyboard, which stays with the window and its list.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("WindowDoesNotAcceptFocus")));
    m_form->Viewport3D1.nativeWindow()->requestActivate();
    QTest::qWait(50);
    QCOMPARE(QGuiApplication::focusWindow(), m_form->windowHandle());
    QCOMPARE(QApplication::focusWidget(), list);
    key(Qt::Key_End);
    QCOMPARE(list->ItemIndex(), 2);

    // Tab reaches the exit button, and Shift+Tab comes back.
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_form->B_Exit);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), list);
    QCOMPARE(list->ItemIndex(), 2);
    QCOMPARE(changed.count(), 4);
}

void TstWindowCamera::zoomKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("onTheButton"); // where the keyboard is: else the list
    QTest::addColumn<float>("toZ");
    // One notch of the wheel: 120 / 150 units nearer or farther.
    const float nearer = -5 + 0.8f, farther = -5 - 0.8f;
    QTest::newRow("+") << int(Qt::Key_Plus) << 0 << false << nearer;
    QTest::newRow("+ typed with Shift") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << false << nearer;
    QTest::newRow("-") << int(Qt::Key_Minus) << 0 << false << farther;
    QTest::newRow("keypad +") << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << false << nearer;
    QTest::newRow("keypad -") << int(Qt::Key_Minus) << int(Qt::KeypadModifier) << false << farther;
    QTest::newRow("Ctrl++") << int(Qt::Key_Plus) << int(Qt::ControlModifier) << false << nearer;
    QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << int(Qt::ControlModifier) << false << nearer;
    QTest::newRow("Ctrl+-") << int(Qt::Key_Minus) << int(Qt::ControlModifier) << false << farther;
    QTest::newRow("+ on the exit button") << int(Qt::Key_Plus) << 0 << true << nearer;
    QTest::newRow("- on the exit button") << int(Qt::Key_Minus) << 0 << true << farther;
}

void TstWindowCamera::zoomKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, onTheButton);
    QFETCH(float, toZ);
    PictureList *list = m_form->LB_Imgs;
    activate();
    if (QTest::currentTestFailed())
        return;
    if (onTheButton) {
        QTest::keyClick(m_form->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_form->B_Exit);
    }
    QWidget *focused = QApplication::focusWidget();
    QSignalSpy changed(list, &PictureList::changed);
    QSignalSpy clicked(m_form->B_Exit, &QPushButton::clicked);

    QTest::keyClick(m_form->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(m_form->Camera1Moves.isRunning(Axis::Z));
    m_form->Camera1Moves.advance(navigation::wheel_seconds);
    QVERIFY2(near(camera(), QVector3D(0, 0, toZ), 1e-5f), text(camera()));
    // The key went to neither the list nor the button.
    QCOMPARE(QApplication::focusWidget(), focused);
    QCOMPARE(list->ItemIndex(), -1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(clicked.count(), 0);

    // The list's own keys are still its own.
    if (!onTheButton) {
        QTest::keyClick(m_form->windowHandle(), Qt::Key_End);
        QCOMPARE(list->ItemIndex(), 2);
        QCOMPARE(changed.count(), 1);
    }
}

void TstWindowCamera::ctrlWheelZoomsOverTheWholeWindow()
{
    auto wheel = [this](QWidget *over, Qt::KeyboardModifiers modifiers) {
        const QPointF local = QRectF(over->rect()).center();
        QPoint inReceiver;
        QWindow *receiver = windowtesting::receiverAt(*m_form, over->mapTo(m_form.get(), local).toPoint(), &inReceiver);
        QWheelEvent event(inReceiver, over->mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(receiver, &event);
        m_form->Camera1Moves.advance(navigation::wheel_seconds);
        return camera().z();
    };
    // Each notch once: over the view the view's own wheel takes it, elsewhere the window does.
    const struct {
        QWidget *over;
        Qt::KeyboardModifiers modifiers;
        float toZ;
    } turns[] = {{m_form->LB_Imgs, Qt::ControlModifier, -4.2f},
                 {m_form->DropTarget1, Qt::ControlModifier, -3.4f},
                 {&m_form->Viewport3D1, Qt::ControlModifier, -2.6f},
                 {m_form->LB_Imgs, Qt::NoModifier, -2.6f}};
    for (const auto &turn : turns) {
        const float z = wheel(turn.over, turn.modifiers);
        QVERIFY2(std::abs(z - turn.toZ) < 1e-5f, qPrintable(turn.over->objectName() + QStringLiteral(": %1").arg(z)));
    }
}

void TstWindowCamera::fullScreenKeys()
{
    activate();
    if (QTest::currentTestFailed())
        return;
    const auto key = [this](Qt::Key k) { QTest::keyClick(m_form->windowHandle(), k); };
    key(Qt::Key_Escape); // nothing to leave: the list has it, and it changes nothing there
    QVERIFY(!m_form->isFullScreen());
    key(Qt::Key_F11);
    QVERIFY(m_form->isFullScreen());
    key(Qt::Key_F11);
    QVERIFY(!m_form->isFullScreen());
    key(Qt::Key_F11);
    QVERIFY(m_form->isFullScreen());
    key(Qt::Key_Escape);
    QVERIFY(!m_form->isFullScreen());
    QCOMPARE(QApplication::focusWidget(), m_form->LB_Imgs);
    QCOMPARE(m_form->LB_Imgs->ItemIndex(), -1);
}

void TstWindowCamera::ctrlQEndsTheProgram()
{
    activate();
    if (QTest::currentTestFailed())
        return;
    // As the exit button does: the event loop ends with 0. A timer ends it otherwise, with 1.
    QTimer::singleShot(0, m_form.get(), [this] { QTest::keyClick(m_form->windowHandle(), Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(5000, m_form.get(), [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TstWindowCamera::placeholderShowsAtEveryDistance_data()
{
    QTest::addColumn<QString>("name"); // sorted in among picture0.jpg to picture2.jpg
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("at"); // the entry it is in the list
    QByteArray photo = testpictures::jpegBytes(testpictures::solid(QSize(64, 48), Qt::yellow));
    photo[photo.indexOf("\xFF\xC4") + 5] = char(0xFF); // a Huffman table with impossible counts
    QTest::newRow("text, first") << QStringLiteral("picture.jpg") << QByteArray("not a picture\n") << 0;
    QTest::newRow("text, in the middle") << QStringLiteral("picture1b.jpg") << QByteArray("not a picture\n") << 2;
    QTest::newRow("damaged photo, last") << QStringLiteral("picture3.jpg") << photo << 3;
}

void TstWindowCamera::placeholderShowsAtEveryDistance()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, at);
    QTemporaryDir dir;
    QStringList paths{dir.path()};
    for (const QString &picture : m_paths)
        QVERIFY(QFile::copy(picture, dir.filePath(QFileInfo(picture).fileName())));
    QVERIFY(testpictures::writeBytes(dir.filePath(name), bytes));
    open(paths);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_form->LB_Imgs->entryText(at), dir.filePath(name));
    const PicturePlane &plane = m_form->Dummy1.child(at);
    QVERIFY(plane.Undecoded);
    QVERIFY(m_report->messages.isEmpty()); // nothing to report: the file opened

    const Look &look = Look::get();
    const int fill = look.placeholder.fill.value(), mark = look.placeholder.mark.stroke.value();
    const float x = 5.0f * float(at);
    for (const float distance : {1.0f, 2.5f, 5.0f, 10.0f}) {
        m_form->Camera1.setX(x);
        m_form->Camera1.setZ(-distance);
        // The part of the plane's square in view: all of it drawn, grey on the black, and the
        // broken picture's mark in it, brighter than the fill.
        const QRect square = QRect(windowPointOf(QVector3D(x - 2, -2, 0)), windowPointOf(QVector3D(x + 2, 2, 0)))
                                 .intersected(m_form->Viewport3D1.geometry().translated(
                                     m_form->Viewport3D1.mapTo(m_form.get(), QPoint(0, 0)) - m_form->Viewport3D1.pos()))
                                 .adjusted(4, 4, -4, -4);
        const QImage frame = m_form->Viewport3D1.grabFramebuffer();
        int darkest = 255, brightest = 0, coloured = 0;
        for (int sy = 0; sy <= 40; ++sy) {
            for (int sx = 0; sx <= 40; ++sx) {
                const QPoint inWindow(square.left() + square.width() * sx / 40, square.top() + square.height() * sy / 40);
                const QPoint p = m_form->Viewport3D1.mapFrom(m_form.get(), inWindow) * m_form->Viewport3D1.devicePixelRatio();
                const QColor c = frame.pixelColor(p);
                darkest = std::min(darkest, c.value());
                brightest = std::max(brightest, c.value());
                coloured += c.saturation() > 40;
            }
        }
        const QString seen = QStringLiteral("at %1: %2 to %3, %4 coloured").arg(distance).arg(darkest).arg(brightest).arg(coloured);
        QVERIFY2(darkest >= fill - 8 && coloured == 0, qPrintable(seen));
        QVERIFY2(brightest >= (fill + mark) / 2, qPrintable(seen));
    }

    // A press on it glides there, as on any picture.
    m_form->Camera1.setX(x - 1);
    m_form->Camera1.setZ(-8);
    const QVector3D pressed(x + 1, 0.5f, 0);
    windowtesting::clickAt(*m_form, windowPointOf(pressed));
    QVERIFY(m_form->Camera1Moves.isRunning(Axis::X));
    m_form->Camera1Moves.advance(0.5);
    QVERIFY2(near(camera(), QVector3D(x + 1, 0.5f, -8), 0.02f), text(camera()));
}

QTEST_MAIN(TstWindowCamera)
#include "tst_window_camera.moc"
