#include "TouchGestures.h"

#include "Navigation.h"
#include "RowGeometry.h"

namespace {
constexpr double pan_pixels_per_unit_at_distance_1 = 500;
constexpr float zoom_gain = 3;

void pan(Camera &camera, int pictureCount, GestureState state, const TGestureEventInfo &event)
{
    if (event.Flags & gfBegin) {
        state.fxy = event.Location;
        return;
    }
    if (event.Flags & gfEnd)
        return;
    state.xy = event.Location;
    // A pixel of finger motion moves the row by the same amount on the screen at any distance.
    // Worked out in double in this order and rounded once, so that results are reproducible.
    const double distance = -double(camera.Z());
    float x = float(double(camera.X())
                    + (double(state.fxy.X) - double(state.xy.X)) / pan_pixels_per_unit_at_distance_1 * distance);
    // The lower bound first: with no pictures the upper one lies left of it, and wins.
    if (x < row_left)
        x = row_left;
    if (x > row_right(pictureCount))
        x = row_right(pictureCount);
    camera.setX(x);
    float y = float(double(camera.Y())
                    + (double(state.fxy.Y) - double(state.xy.Y)) / pan_pixels_per_unit_at_distance_1 * distance);
    if (y < row_top)
        y = row_top;
    if (y > row_bottom)
        y = row_bottom;
    camera.setY(y);
    state.fxy = state.xy;
}

void zoom(Camera &camera, GestureState state, const TGestureEventInfo &event)
{
    if (event.Flags & gfBegin) {
        state.dist = event.Distance;
        return;
    }
    if (event.Flags & gfEnd)
        return;
    if (state.dist == 0) {
        // A pinch that began with its fingers together has no scale to compare with: the first
        // update that has a distance becomes the reference.
        state.dist = event.Distance;
        return;
    }
    // The difference in double: two distances far apart must not overflow.
    const float z = float(double(camera.Z())
                          + (double(event.Distance) - double(state.dist)) / double(state.dist) * zoom_gain);
    camera.setZ(navigation::within_z_bounds(z));
    state.dist = event.Distance;
}
} // namespace

void apply_gesture(Camera &camera, int pictureCount, GestureState state, const TGestureEventInfo &event)
{
    if (event.GestureID == igiPan)
        pan(camera, pictureCount, state, event);
    else if (event.GestureID == igiZoom)
        zoom(camera, state, event);
}
