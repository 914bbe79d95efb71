/*
 * Works out targets for list picks, presses and wheel turns and hands them to AnimateFloat(), one
 * call per coordinate.
 */
#include "Navigation.h"

#include "RowGeometry.h"

namespace navigation {

void fly_to_entry(CameraMoves &moves, int itemIndex)
{
    moves.AnimateFloat(Axis::X, picture_centre(itemIndex).x(), selection_seconds);
    moves.AnimateFloat(Axis::Y, 0, selection_seconds);
    moves.AnimateFloat(Axis::Z, -home_distance, selection_seconds);
}

void centre_on_press(CameraMoves &moves, const PicturePlane &plane, const QVector3D &rayPos,
                     const QVector3D &rayDir)
{
    QVector3D hit;
    if (!plane.RayCastIntersect(rayPos, rayDir, hit))
        return;
    moves.AnimateFloat(Axis::X, hit.x(), press_seconds);
    moves.AnimateFloat(Axis::Y, hit.y(), press_seconds);
}

float within_z_bounds(float z)
{
    if (z > nearest_z)
        z = nearest_z;
    if (z < farthest_z)
        z = farthest_z;
    return z;
}

// A delta of 120 at Z = -1.5 asks for -0.7 and is held to -1. Z is read before AnimateFloat() ends
// a running move, so it may lie partway along that move.
void wheel_zoom(CameraMoves &moves, const Camera &camera, int wheelDelta)
{
    const float z = float(double(wheelDelta) / wheel_divisor + double(camera.Z()));
    moves.AnimateFloat(Axis::Z, within_z_bounds(z), wheel_seconds);
}

} // namespace navigation
