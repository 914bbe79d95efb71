#pragma once

#include "Camera.h"
#include "Ticker.h"

#include <QObject>

#include <array>
#include <optional>

enum class Axis { X, Y, Z };

// The camera's timed moves: a linear change of one coordinate from its value at the start to a
// target, carried on by a shared 10 ms timer after the caller has returned. At most one move runs
// per coordinate; a new one first ends the running one at that one's target.
class CameraMoves : public QObject {
    Q_OBJECT
public:
    static constexpr int tick_msecs = 10;

    explicit CameraMoves(Camera &camera, QObject *parent = nullptr);

    void AnimateFloat(Axis axis, float target, float durationSeconds);

    // Where motion is unwelcome every move is instant: it lands on its target as it is asked for,
    // after ending the running one as ever. Switching to instant lands the running moves too.
    void setInstant(bool instant);
    bool isInstant() const { return m_instant; }

    bool isRunning(Axis axis) const { return m_moves[index(axis)].has_value(); }
    bool anyRunning() const;
    // The target of the running move of a coordinate.
    std::optional<float> target(Axis axis) const;

    // One tick: every running move advances by the same elapsed time. No time, no step.
    void advance(double seconds);

    // Tests drive time themselves: with the timer off, only advance() moves anything; or they
    // keep the timer and replace the clock it reads.
    void setTimerEnabled(bool enabled) { m_ticker.setTimerEnabled(enabled); }
    void setClock(Ticker::Clock clock) { m_ticker.setClock(std::move(clock)); }

signals:
    // The last running move has reached its target: the camera is at rest.
    void settled();

private:
    struct Move {
        double start;
        double target;
        double duration;
        double elapsed = 0;
    };
    static size_t index(Axis axis) { return size_t(axis); }
    void set(Axis axis, double value);
    // The move of axis under way, if any, ends at its target at once.
    void land(Axis axis);
    void settleIfIdle();

    Camera &m_camera;
    std::array<std::optional<Move>, 3> m_moves;
    Ticker m_ticker;
    bool m_instant = false;
};
