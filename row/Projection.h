#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QSizeF>
#include <QVector3D>

#include <optional>

class Dummy;
class PicturePlane;

// The view of the scene: a perspective with a vertical angle of 45 degrees, near plane 1 and far
// plane 1000, seen from an unrotated camera looking along +Z, with X to the right and Y downward.
namespace projection {

inline constexpr float vertical_angle = 45;
inline constexpr float near_plane = 1;
inline constexpr float far_plane = 1000;

struct Ray {
    QVector3D origin;
    QVector3D direction; // unit length
};

// Scene coordinates to clip coordinates, for a view of the given size: what the view draws with,
// and what the two below are worked out from.
QMatrix4x4 viewProjection(const QVector3D &camera, QSizeF viewSize);

// The ray from the camera through a point of the view (in the view's own pixels), which picks
// what is drawn under that point.
Ray rayThrough(const QVector3D &camera, QSizeF viewSize, QPointF point);

// Where a scene point shows in the view, in the view's own pixels; nothing when it lies behind
// the camera.
std::optional<QPointF> toView(const QVector3D &camera, QSizeF viewSize, const QVector3D &point);

// Whether anything of what the plane shows falls in the view; a plane not wholly in front of the
// camera counts as seen.
bool in_view(const QVector3D &camera, QSizeF viewSize, const PicturePlane &plane);

// The nearest hit-testable plane of the row that the ray meets, and where (in scene coordinates);
// nullptr when none.
PicturePlane *pick_plane(Dummy &row, const Ray &ray, QVector3D *hit = nullptr);

} // namespace projection
