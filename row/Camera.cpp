/*
 * Each setter changes one coordinate and emits moved() after storing it, so that listeners read
 * the new position.
 */
#include "Camera.h"

void Camera::setX(float x)
{
    if (x == m_position.x())
        return;
    m_position.setX(x);
    emit moved();
}

void Camera::setY(float y)
{
    if (y == m_position.y())
        return;
    m_position.setY(y);
    emit moved();
}

void Camera::setZ(float z)
{
    if (z == m_position.z())
        return;
    m_position.setZ(z);
    emit moved();
}
