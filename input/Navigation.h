#pragma once

#include "Camera.h"
#include "CameraMoves.h"
#include "PicturePlane.h"

// The camera moves that the list, a press and the wheel start.
namespace navigation {

inline constexpr float selection_seconds = 1.0f;
inline constexpr float press_seconds = 0.5f;
inline constexpr float wheel_seconds = 0.2f;
inline constexpr int wheel_divisor = 150; // wheel delta per scene unit of Z: a notch of 120 moves 0.8
// The camera's Z stays between these: 1 to 10 units in front of the row.
inline constexpr float nearest_z = -1;
inline constexpr float farthest_z = -10;

// z held within nearest_z and farthest_z.
float within_z_bounds(float z);

// Flies the camera in a straight line to stand in front of picture itemIndex (-1: one spacing
// left of the first picture).
void fly_to_entry(CameraMoves &moves, int itemIndex);

// Glides the camera sideways until the point where the ray meets the plane lies straight ahead.
// The ray is in the plane's own frame. Nothing moves when the ray misses the plane.
void centre_on_press(CameraMoves &moves, const PicturePlane &plane, const QVector3D &rayPos,
                     const QVector3D &rayDir);

// Moves the camera nearer (positive delta) or farther, from where it is now, within its bounds.
void wheel_zoom(CameraMoves &moves, const Camera &camera, int wheelDelta);

} // namespace navigation
