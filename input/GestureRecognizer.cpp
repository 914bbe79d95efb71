/*
 * Follows a widget's touches as a state machine and reports them as pan, zoom and tap signals.
 * eventFilter() hands each touch event to touch(), which first feeds motion of the fingers already
 * down to fingersMoved() and then landings and lifts to fingersChanged(). The former starts and
 * updates gestures; the latter settles what the new set of fingers means for the running one,
 * often through anchor(), which resets the reference that pan_slop and pinch_slop are measured
 * from. After a flick the ticker drives coastOn() until the glide is spent. Touchpad pinches
 * bypass m_mode and go straight to emitZoom().
 */
#include "GestureRecognizer.h"

#include <QEvent>
#include <QLineF>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {
double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}
} // namespace

GestureRecognizer::GestureRecognizer(QWidget &target, QObject *parent)
    : QObject(parent ? parent : &target), m_target(target),
      m_coastTicker(coast_tick_msecs, [this](double seconds) { coastOn(seconds); }),
      m_touchpad([this](TInteractiveGestureFlags flags, int distance, QPointF at) { emitZoom(flags, distance, at); })
{
    // Without this attribute Qt delivers no touch events to the widget.
    m_target.setAttribute(Qt::WA_AcceptTouchEvents);
    m_target.installEventFilter(this);
}

void GestureRecognizer::setClock(Ticker::Clock clock)
{
    m_coastTicker.setClock(std::move(clock));
}

bool GestureRecognizer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_target)
        return false;
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        touch(*static_cast<QTouchEvent *>(event));
        break;
    case QEvent::TouchCancel:
        cancel();
        break;
    case QEvent::NativeGesture: {
        const auto &native = *static_cast<QNativeGestureEvent *>(event);
        // A native gesture that m_touchpad does not take is left to the widget.
        if (!m_touchpad.take(native.gestureType(), native.value(),
                             m_target.mapTo(m_target.window(), native.position())))
            return false;
        break;
    }
    default:
        return false;
    }
    // Taken: the touch stays with the view, and Qt makes no mouse events of it.
    event->accept();
    return true;
}

void GestureRecognizer::touch(const QTouchEvent &event)
{
    // The coast's own clock, so finger samples and glide share one time base.
    const qint64 now = m_coastTicker.now();
    QWidget *window = m_target.window();
    const auto fingerOf = [this](int id) {
        return std::find_if(m_fingers.begin(), m_fingers.end(), [id](const Finger &f) { return f.id == id; });
    };

    // First where the fingers down have got to, the ones lifting included: their last motion counts.
    bool moved = false, pressed = false, released = false;
    for (const QEventPoint &point : event.points()) {
        if (point.state() == QEventPoint::State::Pressed) {
            // A landing finger joins m_fingers only in the second pass, so it cannot shift the
            // centroid of the motion judged here.
            pressed = true;
            continue;
        }
        if (point.state() == QEventPoint::State::Stationary)
            continue; // has not moved; its position need not be filled in
        released = released || point.state() == QEventPoint::State::Released;
        const QPointF at = m_target.mapTo(window, point.position());
        const auto finger = fingerOf(point.id());
        if (finger != m_fingers.end() && finger->at != at) {
            finger->at = at;
            moved = true;
        }
    }
    if (moved)
        fingersMoved(now);

    // Then which fingers are down.
    if (pressed || released) {
        for (const QEventPoint &point : event.points()) {
            const auto finger = fingerOf(point.id());
            if (point.state() == QEventPoint::State::Pressed) {
                const QPointF at = m_target.mapTo(window, point.position());
                if (finger == m_fingers.end())
                    m_fingers.push_back({point.id(), at});
                else
                    finger->at = at;
            } else if (point.state() == QEventPoint::State::Released && finger != m_fingers.end()) {
                m_fingers.erase(finger);
            }
        }
        fingersChanged(now, pressed, released);
    }
    // Set last: fingersMoved() above needs the time of the previous touch event.
    m_lastTouchMsecs = now;
}

void GestureRecognizer::fingersMoved(qint64 now)
{
    switch (m_mode) {
    case Mode::Undecided:
        if (pinching()) {
            beginZoom(now);
        } else if (length(centroid() - m_anchor) >= pan_slop) {
            // The pan begins where the fingers rested, so the row keeps up with them exactly.
            m_mode = Mode::Pan;
            m_tapPossible = false;
            m_panOffset = {};
            m_panAt = m_anchor;
            // The fingers were still near their resting point at the touch event before this one.
            m_coast.panFrom(std::max(m_anchorMsecs, m_lastTouchMsecs), m_anchor);
            emitPan(gfBegin, m_anchor);
            // Runs again as a pan to report the way already covered: rested at x = 100, now at
            // 110, gives a begin at 100 and an update at 110.
            fingersMoved(now);
        }
        break;
    case Mode::Pan:
        if (pinching()) {
            // The fingers spread or closed while they panned: the pan ends where it got to and
            // the pinch takes over, so the row stands still while it zooms.
            m_coast.forget();
            emitPan(gfEnd, m_panAt);
            beginZoom(now);
        } else {
            panTo(centroid() + m_panOffset, now);
        }
        break;
    case Mode::Zoom:
        if (m_fingers.size() == 2) {
            const int distance = int(std::lround(fingerDistance()));
            // Whole pixels are compared, so a change from 120.1 to 120.4 emits nothing.
            if (distance != m_zoomDistance) {
                m_zoomDistance = distance;
                emitZoom(0, distance, centroid());
            }
        }
        break;
    case Mode::Idle:
    case Mode::Coast:
    case Mode::Ignored:
        break;
    }
}

bool GestureRecognizer::pinching() const
{
    // Against the distance the two fingers had when they last landed or lifted.
    return m_fingers.size() == 2 && std::abs(fingerDistance() - m_anchorDistance) >= pinch_slop;
}

void GestureRecognizer::beginZoom(qint64 now)
{
    // The pinch begins at the distance where the fingers rested, so the camera keeps up with
    // them exactly.
    m_mode = Mode::Zoom;
    m_tapPossible = false;
    // Fingers that rested 100 pixels apart and are now 113 apart give a begin with 100; the
    // fingersMoved() call below then reports 113.
    m_zoomDistance = int(std::lround(m_anchorDistance));
    emitZoom(gfBegin, m_zoomDistance, centroid());
    fingersMoved(now);
}

void GestureRecognizer::panTo(QPointF at, qint64 now)
{
    // A point that stays put gives no event and no sample; lift() still counts the pause, as it
    // divides by the time up to the lift.
    if (at == m_panAt)
        return;
    m_panAt = at;
    emitPan(0, at);
    m_coast.panTo(now, at);
}

// Runs after m_fingers has been updated, while m_mode still tells which gesture was running before
// the change. A pan may survive the change; otherwise the running gesture ends and anchor() starts
// over.
void GestureRecognizer::fingersChanged(qint64 now, bool pressed, bool released)
{
    const size_t count = m_fingers.size();
    // Only the first finger on an idle view can become a tap: one that catches a coast finds
    // Mode::Coast, and a second finger makes count 2. With no finger left the flag stays as it
    // was, for the test below.
    if (pressed)
        m_tapPossible = (count == 1 && m_mode == Mode::Idle);
    else if (count > 0)
        m_tapPossible = false;
    if (count == 0 && m_mode == Mode::Undecided && m_tapPossible) {
        m_tapPossible = false;
        m_mode = Mode::Idle;
        emit tapped(m_target.mapFrom(m_target.window(), m_anchor));
        return;
    }
    switch (m_mode) {
    case Mode::Pan:
        if (count == 0) {
            release(now);
            return;
        }
        // With fingers at x = 100 and 200 the pan is at 150; if the one at 100 lifts, the offset
        // becomes 150 - 200 = -50, and the reported point stays at 150.
        if (count == 1 && released && !pressed) {
            // One of two fingers lifted: the pan goes on with the other, from where it was.
            m_panOffset = m_panAt - centroid();
            return;
        }
        emitPan(gfEnd, m_panAt);
        break;
    case Mode::Zoom:
        emitZoom(gfEnd, m_zoomDistance, centroid());
        break;
    case Mode::Coast:
        // A finger landing catches the gliding row.
        m_coastTicker.stop();
        emitPan(gfEnd, m_panAt);
        break;
    case Mode::Idle:
    case Mode::Undecided:
    case Mode::Ignored:
        break;
    }
    anchor(now);
}

// Takes the fingers now down as the new resting state, so slop is measured from here and a gesture
// needs fresh travel to start.
void GestureRecognizer::anchor(qint64 now)
{
    const size_t count = m_fingers.size();
    if (count == 0) {
        m_mode = Mode::Idle;
    } else if (count > 2) {
        m_mode = Mode::Ignored;
    } else {
        m_mode = Mode::Undecided;
        m_anchor = centroid();
        m_anchorDistance = fingerDistance();
        m_anchorMsecs = now;
    }
}

void GestureRecognizer::setCoastEnabled(bool enabled)
{
    m_coastEnabled = enabled;
    if (!enabled && m_mode == Mode::Coast) {
        m_coastTicker.stop();
        // Idle before the end event, so that a handler asking isCoasting() gets false.
        m_mode = Mode::Idle;
        emitPan(gfEnd, m_panAt);
    }
}

void GestureRecognizer::release(qint64 now)
{
    // lift() forgets the pan's points itself, but it is not called when coasting is off.
    if (!m_coastEnabled)
        m_coast.forget();
    if (!m_coastEnabled || !m_coast.lift(now)) {
        m_mode = Mode::Idle;
        emitPan(gfEnd, m_panAt);
        return;
    }
    m_mode = Mode::Coast;
    m_coastTicker.start();
}

void GestureRecognizer::coastOn(double seconds)
{
    if (m_mode != Mode::Coast) {
        m_coastTicker.stop();
        return;
    }
    m_panAt += m_coast.glide(seconds);
    emitPan(gfInertia, m_panAt);
    if (m_coast.spent()) {
        m_coastTicker.stop();
        m_mode = Mode::Idle;
        emitPan(gfEnd, m_panAt);
    }
}

void GestureRecognizer::cancel()
{
    m_tapPossible = false;
    // Before the fingers are cleared, since the end of a zoom is placed at their centroid.
    endRunning();
    m_fingers.clear();
    m_coast.forget();
    m_mode = Mode::Idle;
}

void GestureRecognizer::endRunning()
{
    switch (m_mode) {
    case Mode::Pan:
    case Mode::Coast:
        m_coastTicker.stop();
        emitPan(gfEnd, m_panAt);
        break;
    case Mode::Zoom:
        emitZoom(gfEnd, m_zoomDistance, centroid());
        break;
    default:
        break;
    }
}

// With more than two fingers the first two to land count, so a zoom ended by a third finger still
// ends between the pair that pinched.
QPointF GestureRecognizer::centroid() const
{
    if (m_fingers.empty())
        return {};
    if (m_fingers.size() == 1)
        return m_fingers[0].at;
    return (m_fingers[0].at + m_fingers[1].at) / 2;
}

double GestureRecognizer::fingerDistance() const
{
    return m_fingers.size() >= 2 ? QLineF(m_fingers[0].at, m_fingers[1].at).length() : 0;
}

void GestureRecognizer::emitPan(TInteractiveGestureFlags flags, QPointF at)
{
    TGestureEventInfo info;
    info.GestureID = igiPan;
    info.Location = {float(at.x()), float(at.y())};
    info.Flags = flags;
    emit gesture(info);
}

void GestureRecognizer::emitZoom(TInteractiveGestureFlags flags, int distance, QPointF at)
{
    TGestureEventInfo info;
    info.GestureID = igiZoom;
    info.Location = {float(at.x()), float(at.y())};
    info.Flags = flags;
    info.Distance = distance;
    emit gesture(info);
}
