#include "Projection.h"

#include "Dummy.h"

#include <QRectF>
#include <QVector4D>

#include <limits>

namespace projection {

namespace {
double aspectOf(QSizeF viewSize)
{
    return viewSize.height() > 0 ? viewSize.width() / viewSize.height() : 1.0;
}
} // namespace

QMatrix4x4 viewProjection(const QVector3D &camera, QSizeF viewSize)
{
    QMatrix4x4 m;
    m.perspective(vertical_angle, float(aspectOf(viewSize)), near_plane, far_plane);
    // OpenGL's eye looks along -Z with Y up; ours looks along +Z with Y down: a half turn about X.
    m.scale(1, -1, -1);
    m.translate(-camera);
    return m;
}

Ray rayThrough(const QVector3D &camera, QSizeF viewSize, QPointF point)
{
    // The point in normalised device coordinates, where GL counts y upward, taken back into the
    // scene on the far plane.
    const double nx = viewSize.width() > 0 ? 2 * point.x() / viewSize.width() - 1 : 0;
    const double ny = viewSize.height() > 0 ? 1 - 2 * point.y() / viewSize.height() : 0;
    const QVector3D far = viewProjection(camera, viewSize).inverted().map(QVector3D(float(nx), float(ny), 1));
    return {camera, (far - camera).normalized()};
}

std::optional<QPointF> toView(const QVector3D &camera, QSizeF viewSize, const QVector3D &point)
{
    const QVector4D clip = viewProjection(camera, viewSize) * QVector4D(point, 1);
    // w is the point's depth in front of the camera.
    if (clip.w() <= 0)
        return std::nullopt;
    const double nx = double(clip.x()) / double(clip.w());
    const double ny = double(clip.y()) / double(clip.w());
    return QPointF((nx + 1) / 2 * viewSize.width(), (1 - ny) / 2 * viewSize.height());
}

bool in_view(const QVector3D &camera, QSizeF viewSize, const PicturePlane &plane)
{
    const QRectF drawn = plane.drawnRect();
    const float z = plane.Position.z();
    const auto a = toView(camera, viewSize, QVector3D(float(drawn.left()), float(drawn.top()), z));
    const auto b = toView(camera, viewSize, QVector3D(float(drawn.right()), float(drawn.bottom()), z));
    if (!a || !b)
        return true; // not in front of the camera as a whole: take it as seen
    return QRectF(*a, *b).normalized().intersects(QRectF(QPointF(0, 0), viewSize));
}

PicturePlane *pick_plane(Dummy &row, const Ray &ray, QVector3D *hit)
{
    PicturePlane *nearest = nullptr;
    float nearestDistance = std::numeric_limits<float>::infinity();
    for (int i = 0; i < row.ChildrenCount(); ++i) {
        PicturePlane &plane = row.child(i);
        if (!plane.HitTest)
            continue;
        QVector3D point;
        if (!plane.RayCastIntersect(plane.toLocal(ray.origin), ray.direction, point))
            continue;
        const float distance = (point - ray.origin).length();
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = &plane;
            if (hit)
                *hit = point;
        }
    }
    return nearest;
}

} // namespace projection
