/*
 * Carries out timed moves of the camera's three coordinates, with one optional entry for each in
 * m_moves. AnimateFloat() fills an entry and starts the ticker, whose ticks call advance() to
 * interpolate the filled entries and empty those that finish. Once no entry is filled,
 * settleIfIdle() stops the ticker and emits settled().
 */
#include "CameraMoves.h"

CameraMoves::CameraMoves(Camera &camera, QObject *parent)
    : QObject(parent), m_camera(camera), m_ticker(tick_msecs, [this](double seconds) { advance(seconds); })
{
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

void CameraMoves::land(Axis axis)
{
    auto &move = m_moves[index(axis)];
    if (!move)
        return;
    // Copied first, because reset() destroys the move.
    const double target = move->target;
    move.reset();
    set(axis, target);
}

void CameraMoves::AnimateFloat(Axis axis, float target, float durationSeconds)
{
    // A move under way is superseded: it ends where it was going, and the new move starts there.
    land(axis);
    if (m_instant) {
        set(axis, target);
        // Instant moves fill no entry, so each one emits settled() by itself.
        settleIfIdle();
        return;
    }
    const QVector3D position = m_camera.Position();
    const double start = axis == Axis::X ? position.x() : axis == Axis::Y ? position.y() : position.z();
    m_moves[index(axis)] = Move{start, target, durationSeconds};
    set(axis, start);

    if (!m_ticker.isRunning())
        m_ticker.start();
}

void CameraMoves::advance(double seconds)
{
    // The negated test refuses NaN as well as zero and negative time.
    if (!(seconds > 0) || !anyRunning())
        return;
    for (size_t i = 0; i < m_moves.size(); ++i) {
        auto &move = m_moves[i];
        if (!move)
            continue;
        const Axis axis = Axis(i);
        move->elapsed += seconds;
        // A zero duration ends here on its first tick, so the division below never divides by
        // zero.
        if (move->elapsed >= move->duration) {
            // The last step lands exactly on the target.
            const double target = move->target;
            move.reset();
            set(axis, target);
        } else {
            set(axis, move->start + (move->target - move->start) * (move->elapsed / move->duration));
        }
    }
    settleIfIdle();
}

void CameraMoves::settleIfIdle()
{
    if (anyRunning())
        return;
    // Stopped before the signal, so that a handler that starts a new move keeps its timer running.
    m_ticker.stop();
    emit settled();
}

void CameraMoves::setInstant(bool instant)
{
    if (instant == m_instant)
        return;
    m_instant = instant;
    if (!instant || !anyRunning())
        return;
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
        land(axis);
    settleIfIdle();
}
