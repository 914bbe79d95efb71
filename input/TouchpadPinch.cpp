#include "TouchpadPinch.h"

#include <algorithm>
#include <cmath>

bool TouchpadPinch::take(Qt::NativeGestureType type, double value, QPointF at)
{
    switch (type) {
    case Qt::BeginNativeGesture:
        end(at); // one whose end was lost
        return true;
    case Qt::ZoomNativeGesture: {
        // A zoom with no begin before it starts a pinch all the same.
        if (!m_running) {
            m_running = true;
            m_scale = 1;
            m_distance = int(std::lround(native_pinch_distance));
            m_zoom(gfBegin, m_distance, at);
        }
        // Each value is the change of the pinch's scale since the event before.
        m_scale += value;
        // At least a pixel apart: a distance of 0 would leave the zoom nothing to compare with.
        const int distance = int(std::lround(std::max(1.0, native_pinch_distance * m_scale)));
        if (distance != m_distance) {
            m_distance = distance;
            m_zoom(0, distance, at);
        }
        return true;
    }
    case Qt::EndNativeGesture:
        end(at);
        return true;
    default:
        return false;
    }
}

void TouchpadPinch::end(QPointF at)
{
    if (!m_running)
        return;
    m_running = false;
    m_zoom(gfEnd, m_distance, at);
}
