/*
 * Places a plane's picture in the scene and tests rays against its square. Rays come in the
 * plane's own frame and hits leave through toScene(), while drawnRect() works outward from the
 * centre in scene units.
 */
#include "PicturePlane.h"

#include <algorithm>
#include <cmath>

QVector3D PicturePlane::toLocal(const QVector3D &scenePoint) const
{
    return scenePoint - Position + QVector3D(Width / 2, Height / 2, 0);
}

QVector3D PicturePlane::toScene(const QVector3D &localPoint) const
{
    return localPoint + Position - QVector3D(Width / 2, Height / 2, 0);
}

bool PicturePlane::RayCastIntersect(const QVector3D &rayPos, const QVector3D &rayDir,
                                    QVector3D &intersection) const
{
    // The plane z = 0 of the own frame, its normal toward the viewer.
    const QVector3D normal(0, 0, -1);
    const double along = double(QVector3D::dotProduct(rayDir, normal));
    if (std::abs(along) <= 1e-30)
        return false;
    // A start at z = -5 with direction z = 1 gives -5 / -1 = 5.
    const double t = -double(QVector3D::dotProduct(rayPos, normal)) / along;
    // Written this way round so that NaN misses too.
    if (!(t > 0))
        return false;
    const double x = double(rayPos.x()) + t * double(rayDir.x());
    const double y = double(rayPos.y()) + t * double(rayDir.y());
    if (x < 0 || x > Width || y < 0 || y > Height)
        return false;
    intersection = toScene(QVector3D(float(x), float(y), 0));
    return true;
}

QRectF PicturePlane::drawnRect(QSize shown) const
{
    if (shown.width() <= 0 || shown.height() <= 0)
        return {};
    qreal w = Width, h = Height;
    if (Wrap == WrapMode::Fit) {
        // Ten pixels to a scene unit; pictures smaller than the square are not enlarged.
        const qreal pw = shown.width(), ph = shown.height();
        // The tighter side rules. In a square of 4 units, 80 by 20 pixels give r = 2, scale 20 and
        // 4 by 1 units; 20 by 10 pixels keep scale 10 and take 2 by 1.
        const qreal r = std::max(pw / (10 * Width), ph / (10 * Height));
        const qreal scale = r >= 1 ? 10 * r : 10;
        w = pw / scale;
        h = ph / scale;
    }
    return QRectF(Position.x() - w / 2, Position.y() - h / 2, w, h);
}
