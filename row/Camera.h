#pragma once

#include "RowGeometry.h"

#include <QObject>
#include <QVector3D>

// The camera: never rotated, looking along +Z. Setting a coordinate to the value it holds changes
// nothing; any other value notifies.
class Camera : public QObject {
    Q_OBJECT
public:
    // At home before the first picture, which stands at the origin.
    static constexpr QVector3D start_position{0.0f, 0.0f, -home_distance};

    explicit Camera(QObject *parent = nullptr) : QObject(parent) {}

    float X() const { return m_position.x(); }
    float Y() const { return m_position.y(); }
    float Z() const { return m_position.z(); }
    QVector3D Position() const { return m_position; }
    void setX(float x);
    void setY(float y);
    void setZ(float z);

signals:
    void moved();

private:
    QVector3D m_position = start_position;
};
