#include "Projection.h"

#include <cmath>
#include <numbers>

namespace projection {

namespace {
// Half the height of the view at distance 1 from the camera.
double halfHeightAtUnit()
{
    return std::tan(double(vertical_angle) / 2 * std::numbers::pi / 180);
}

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
    const double h = halfHeightAtUnit();
    const double a = aspectOf(viewSize);
    const double nx = viewSize.width() > 0 ? 2 * point.x() / viewSize.width() - 1 : 0;
    const double ny = viewSize.height() > 0 ? 2 * point.y() / viewSize.height() - 1 : 0;
    const QVector3D direction(float(nx * h * a), float(ny * h), 1);
    return {camera, direction.normalized()};
}

std::optional<QPointF> toView(const QVector3D &camera, QSizeF viewSize, const QVector3D &point)
{
    const QVector3D d = point - camera;
    if (d.z() <= 0)
        return std::nullopt;
    const double h = halfHeightAtUnit();
    const double a = aspectOf(viewSize);
    const double nx = double(d.x()) / double(d.z()) / (h * a);
    const double ny = double(d.y()) / double(d.z()) / h;
    return QPointF((nx + 1) / 2 * viewSize.width(), (ny + 1) / 2 * viewSize.height());
}

} // namespace projection
