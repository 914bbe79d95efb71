/*
 * Moves the camera along X, Y and Z by linear interpolation over time, with at most one move in
 * flight per axis. AnimateFloat fills an axis slot, and advance steps the filled slots and empties
 * those that finish. Time comes from the timer through tick, or from direct calls to advance while
 * the timer is disabled.
 */
#include "CameraMoves.h"

CameraMoves::CameraMoves(Camera &camera, QObject *parent) : QObject(parent), m_camera(camera)
{
    m_timer.setInterval(tick_msecs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CameraMoves::tick);
}

bool CameraMoves::anyRunning() const
{
    for (const auto &move : m_moves) {
        if (move)
            return true;
    }
    return false;
}

std::optional<float> CameraMoves::target(Axis axis) const
{
    const auto &move = m_moves[index(axis)];
    if (!move)
        return std::nullopt;
    return float(move->target);
}

void CameraMoves::set(Axis axis, double value)
{
    switch (axis) {
    case Axis::X: m_camera.setX(float(value)); break;
    case Axis::Y: m_camera.setY(float(value)); break;
    case Axis::Z: m_camera.setZ(float(value)); break;
    }
}

void CameraMoves::AnimateFloat(Axis axis, float target, float durationSeconds)
{
    auto &slot = m_moves[index(axis)];
    // A move still running on this axis jumps to its target first, so the new one starts from
    // there, not from a midway point.
    if (slot) {
        set(axis, slot->target);
        slot.reset();
    }
    const QVector3D position = m_camera.Position();
    const double start = axis == Axis::X ? position.x() : axis == Axis::Y ? position.y() : position.z();
    slot = Move{start, target, durationSeconds};
    set(axis, start);

    if (m_timerEnabled && !m_timer.isActive()) {
        startTicking();
    }
}

void CameraMoves::advance(double seconds)
{
    // Written as a negation so that NaN is rejected along with zero and negative steps.
    if (!(seconds > 0))
        return;
    for (size_t i = 0; i < m_moves.size(); ++i) {
        auto &move = m_moves[i];
        if (!move)
            continue;
        move->elapsed += seconds;
        const Axis axis = Axis(i);
        // A zero or negative duration ends here, so the division below is never by zero. With
        // start 2, target 6 and duration 2, elapsed 0.5 gives 3.
        if (move->elapsed >= move->duration || move->duration <= 0) {
            set(axis, move->target);
            move.reset();
        } else {
            set(axis, move->start + (move->target - move->start) * (move->elapsed / move->duration));
        }
    }
    if (!anyRunning())
        m_timer.stop();
}

void CameraMoves::tick()
{
    // Real time since the previous tick, so that a move lasts its duration whatever the period.
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 elapsed = now - m_lastTick;
    m_lastTick = now;
    advance(double(elapsed) / 1e9);
}

void CameraMoves::startTicking()
{
    m_clock.start();
    // The clock restarts from zero, so time spent stopped is not added to paused moves.
    m_lastTick = 0;
    m_timer.start();
}

void CameraMoves::setTimerEnabled(bool enabled)
{
    m_timerEnabled = enabled;
    if (!enabled)
        m_timer.stop();
    else if (anyRunning() && !m_timer.isActive()) {
        startTicking();
    }
}
