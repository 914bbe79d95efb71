#pragma once

#include "Camera.h"

#include <cstdint>

// A point of two single-precision floats.
struct TPointF {
    float X = 0;
    float Y = 0;
    friend bool operator==(const TPointF &, const TPointF &) = default;
};

// Where an event stands in its gesture.
enum GestureFlag : unsigned {
    gfBegin = 1u << 0,
    gfInertia = 1u << 1,
    gfEnd = 1u << 2,
};
using TInteractiveGestureFlags = unsigned;

// Interactive gesture numbers.
inline constexpr std::int16_t igiZoom = 259;
inline constexpr std::int16_t igiPan = 260;

// One gesture event.
struct TGestureEventInfo {
    std::int16_t GestureID = 0;
    TPointF Location;             // pan: the gesture's point, in the window's client pixels
    TInteractiveGestureFlags Flags = 0;
    double Angle = 0;
    TPointF InertiaVector;
    std::int32_t Distance = 0;    // zoom: distance between the two touch points, whole pixels
    TPointF TapLocation;
};

// What the pan and the pinch remember between events.
struct GestureState {
    TPointF &fxy;       // the pan location of the previous pan event
    TPointF &xy;        // the pan location of the pan event being handled
    std::int32_t &dist; // the finger distance of the previous zoom event
};

// Moves the camera at once for one pan or zoom event. pictureCount bounds the pan along the row.
void apply_gesture(Camera &camera, int pictureCount, GestureState state, const TGestureEventInfo &event);
