#pragma once

#include "TPointF.h"

#include <cstdint>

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
