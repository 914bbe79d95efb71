#pragma once

#include <QPointF>
#include <QtGlobal>

#include <deque>

// The coast of a pan after a flick: the pan's recent points give its speed at the lift, and from
// there the point glides on at a speed that falls exponentially. Pixels and milliseconds of the
// touch events' clock.
class Coast {
public:
    // The speed of a flick is measured over the last moments before the lift.
    static constexpr int velocity_window_msecs = 80;
    // Slower lifts end the pan at once; faster ones are held to a sensible speed.
    static constexpr double flick_min_speed = 100;  // pixels per second
    static constexpr double flick_max_speed = 8000; // pixels per second
    // While coasting the speed falls by a factor e every coast_time_constant seconds (by 1 % a
    // millisecond), so the point glides on by speed x coast_time_constant pixels in all; the glide
    // is spent once the speed is below coast_stop_speed, with only a few pixels of it left.
    static constexpr double coast_time_constant = 0.1;
    static constexpr double coast_stop_speed = 40; // pixels per second

    // A pan that began at this point and time; forgets any earlier one.
    void panFrom(qint64 msecs, QPointF at);
    // The pan got to at.
    void panTo(qint64 msecs, QPointF at);
    // The pan ended without a flick.
    void forget() { m_samples.clear(); }

    // The fingers lifted at now: starts the glide at the speed they had, held to flick_max_speed.
    // False, and no glide, when that was below flick_min_speed. Forgets the pan either way.
    bool lift(qint64 now);
    // How far the glide carries the point over the next seconds; its speed falls meanwhile.
    QPointF glide(double seconds);
    // Slow enough to end.
    bool spent() const;

private:
    struct Sample {
        qint64 msecs;
        QPointF at;
    };
    // Keeps the last point reached before the window up to now, and all after it.
    void prune(qint64 now);

    std::deque<Sample> m_samples; // the pan's recent points, for the speed at the lift
    QPointF m_velocity;           // pixels per second while gliding
};
