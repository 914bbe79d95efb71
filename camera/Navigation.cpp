/*
 * Turns navigation input into camera animations: each function works out target coordinates and
 * hands them to CameraMoves one axis at a time, requesting nothing for axes it does not change.
 */
#include "Navigation.h"

#include "SceneRebuild.h"

namespace navigation {

void fly_to_entry(CameraMoves &moves, int itemIndex)
{
    moves.AnimateFloat(Axis::X, picture_spacing * float(itemIndex), selection_seconds);
    moves.AnimateFloat(Axis::Y, 0, selection_seconds);
    moves.AnimateFloat(Axis::Z, -home_distance, selection_seconds);
}

void centre_on_press(CameraMoves &moves, const PicturePlane &plane, const QVector3D &rayPos,
                     const QVector3D &rayDir)
{
    QVector3D hit;
    // A ray that misses the plane requests no move at all.
    if (!plane.RayCastIntersect(rayPos, rayDir, hit))
        return;
    moves.AnimateFloat(Axis::X, hit.x(), press_seconds);
    moves.AnimateFloat(Axis::Y, hit.y(), press_seconds);
}

void wheel_zoom(CameraMoves &moves, const Camera &camera, int wheelDelta)
{
    float z = float(double(wheelDelta) / wheel_divisor + double(camera.Z()));
    // The near limit is the larger Z, so it caps from above and farthest_z from below.
    if (z > nearest_z)
        z = nearest_z;
    if (z < farthest_z)
        z = farthest_z;
    moves.AnimateFloat(Axis::Z, z, wheel_seconds);
}

} // namespace navigation
