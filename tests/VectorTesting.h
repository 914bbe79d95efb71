#pragma once

#include <QByteArray>
#include <QString>
#include <QVector3D>

// Comparing camera positions and scene points, which float arithmetic gets near, not exact.
namespace vectortesting {

inline bool near(QVector3D a, QVector3D b, float tolerance = 1e-4f)
{
    return (a - b).length() <= tolerance;
}

// A point as a failure message shows it.
inline QByteArray text(QVector3D v)
{
    return QStringLiteral("(%1, %2, %3)").arg(v.x()).arg(v.y()).arg(v.z()).toUtf8();
}

} // namespace vectortesting
