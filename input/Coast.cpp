#include "Coast.h"

#include <cmath>

namespace {
double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}
} // namespace

void Coast::panFrom(qint64 msecs, QPointF at)
{
    m_samples.assign(1, {msecs, at});
}

void Coast::panTo(qint64 msecs, QPointF at)
{
    m_samples.push_back({msecs, at});
    prune(msecs);
}

void Coast::prune(qint64 now)
{
    while (m_samples.size() > 1 && m_samples[1].msecs < now - velocity_window_msecs)
        m_samples.pop_front();
}

bool Coast::lift(qint64 now)
{
    // The speed from the last point reached before the window up to the lift: a finger that came
    // to rest before it lifted has little left.
    prune(now);
    QPointF velocity;
    if (!m_samples.empty() && now > m_samples.front().msecs)
        velocity = (m_samples.back().at - m_samples.front().at) * (1000.0 / double(now - m_samples.front().msecs));
    m_samples.clear();

    const double speed = length(velocity);
    if (speed < flick_min_speed)
        return false;
    if (speed > flick_max_speed)
        velocity *= flick_max_speed / speed;
    m_velocity = velocity;
    return true;
}

QPointF Coast::glide(double seconds)
{
    // Speed falling exponentially; the glide over the time is its exact integral.
    const double decay = std::exp(-seconds / coast_time_constant);
    const QPointF travelled = m_velocity * (coast_time_constant * (1 - decay));
    m_velocity *= decay;
    return travelled;
}

bool Coast::spent() const
{
    return length(m_velocity) < coast_stop_speed;
}
