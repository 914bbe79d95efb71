#pragma once

#include "Coast.h"
#include "Ticker.h"
#include "TouchGestures.h"
#include "TouchpadPinch.h"

#include <QObject>
#include <QPointF>

#include <vector>

class QTouchEvent;
class QWidget;

// Turns the touch events of one widget into pan and zoom gesture events, each gesture a begin,
// updates and an end, several of them, pan and zoom mixed, in one touch interaction:
// - one or two fingers that travel pan_slop pixels start a pan at the point where they rested
//   (the centroid for two), followed by its updates; after the last finger lifts with some speed
//   the pan coasts on in inertia updates of falling speed (see Coast), then ends;
// - two fingers whose distance changes by pinch_slop pixels start a zoom that reports their
//   distance in whole pixels; it has no inertia. During a two-finger pan this ends the pan and
//   the zoom takes over, as if the fingers had just started pinching;
// - a finger that lands or lifts ends the gesture running (except that a two-finger pan goes on
//   with the finger that stays), and the fingers down decide anew. Three or more fingers make
//   no gesture.
// - a single finger that lifts before it has moved pan_slop pixels is a tap, reported by tapped()
//   at the point where it landed, in the target's own pixels.
// - a touchpad's pinch, which Qt gives as native zoom gestures, is a zoom too (see
//   TouchpadPinch).
// Locations are in the client pixels of the target's window. The touch events are taken, so Qt
// makes no mouse events of them; a tap is the one press a touch makes.
class GestureRecognizer : public QObject {
    Q_OBJECT
public:
    // Travel of the fingers' point before a touch counts as a pan: above the jitter of a finger
    // held still, small enough that the row follows the finger at once.
    static constexpr double pan_slop = 8;
    // Change of the two fingers' distance before they count as a pinch: each finger's own jitter
    // adds to it, so it asks for a little more than the pan, about 6 pixels of each finger.
    static constexpr double pinch_slop = 12;
    // How often the coast moves the pan on.
    static constexpr int coast_tick_msecs = 10;

    // Watches target's touch events. The recognizer belongs to target unless parent says otherwise.
    explicit GestureRecognizer(QWidget &target, QObject *parent = nullptr);

    // Tests replace the clock that times the fingers and the coast, or switch the coast's timer
    // off and step it themselves.
    void setClock(Ticker::Clock clock);
    void setTimerEnabled(bool enabled) { m_coastTicker.setTimerEnabled(enabled); }
    void stepCoast() { m_coastTicker.tick(); }
    bool isCoasting() const { return m_mode == Mode::Coast; }
    // Where motion is unwelcome a flick does not coast: the pan ends as the fingers lift, and a
    // coast under way ends where it is.
    void setCoastEnabled(bool enabled);

signals:
    // One event of a pan or a zoom.
    void gesture(const TGestureEventInfo &info);
    void tapped(QPointF targetPoint);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Mode { Idle, Undecided, Pan, Zoom, Coast, Ignored };
    struct Finger {
        int id;
        QPointF at; // window client pixels
    };

    void touch(const QTouchEvent &event);
    void cancel();
    void fingersMoved(qint64 now);
    bool pinching() const;
    void beginZoom(qint64 now);
    void fingersChanged(qint64 now, bool pressed, bool released);
    void anchor(qint64 now);
    void panTo(QPointF at, qint64 now);
    void release(qint64 now);
    void coastOn(double seconds);
    void endRunning();

    QPointF centroid() const;
    double fingerDistance() const;
    void emitPan(TInteractiveGestureFlags flags, QPointF at);
    void emitZoom(TInteractiveGestureFlags flags, int distance, QPointF at);

    QWidget &m_target;
    Ticker m_coastTicker;
    Coast m_coast;
    TouchpadPinch m_touchpad;

    Mode m_mode = Mode::Idle;
    std::vector<Finger> m_fingers; // in the order they landed
    QPointF m_anchor;              // the fingers' point when they last changed
    double m_anchorDistance = 0;
    qint64 m_anchorMsecs = 0;
    qint64 m_lastTouchMsecs = 0;
    QPointF m_panOffset; // keeps a pan's point in place when one of its two fingers lifts
    QPointF m_panAt;     // the pan's last reported point
    int m_zoomDistance = 0;
    bool m_tapPossible = false; // one finger so far in this touch, and it has not travelled
    bool m_coastEnabled = true;
};
