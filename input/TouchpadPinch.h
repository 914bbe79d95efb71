#pragma once

#include "TouchGestures.h"

#include <QPointF>
#include <Qt>

#include <functional>
#include <utility>

// A touchpad's pinch, which Qt gives as native zoom gestures, made the zoom of two fingers. The
// pinch reports how its scale changes, not where fingers are: it becomes the zoom of two fingers
// that start native_pinch_distance apart and whose distance follows the scale, so the camera moves
// just as for a touch pinch of the same ratio in the same steps.
class TouchpadPinch {
public:
    // At this distance a whole pixel is a thousandth of the scale, finer than a touchpad reports.
    static constexpr double native_pinch_distance = 1000;

    // Hears each event of the zoom: its flags, the fingers' distance and the pointer's point.
    using Zoom = std::function<void(TInteractiveGestureFlags flags, int distance, QPointF at)>;
    explicit TouchpadPinch(Zoom zoom) : m_zoom(std::move(zoom)) {}

    // One native gesture, of the given kind and value, with the pointer at at. False for a kind
    // that is not a pinch's.
    bool take(Qt::NativeGestureType type, double value, QPointF at);

private:
    void end(QPointF at);

    Zoom m_zoom;
    bool m_running = false; // a pinch is running
    double m_scale = 1;     // its scale since it began
    int m_distance = 0;     // the distance last reported for it
};
