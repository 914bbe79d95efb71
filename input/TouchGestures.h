#pragma once

#include "Camera.h"
#include "TGestureEventInfo.h"

#include <cstdint>

// What the pan and the pinch remember between events.
struct GestureState {
    TPointF &fxy;       // the pan location of the previous pan event
    TPointF &xy;        // the pan location of the pan event being handled
    std::int32_t &dist; // the finger distance of the previous zoom event
};

// Moves the camera at once for one pan or zoom event. pictureCount bounds the pan along the row.
void apply_gesture(Camera &camera, int pictureCount, GestureState state, const TGestureEventInfo &event);
