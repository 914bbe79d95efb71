#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// A timer on the user-interface thread that hands its listener the real time elapsed since its
// previous tick (for the first tick, since it was started), read from a millisecond clock. Motion
// driven by it therefore lasts as long as it should whatever the timer's actual period. Tests
// replace the clock, or switch the timer off and call tick() themselves.
class Ticker : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds, never decreasing
    using Listener = std::function<void(double seconds)>;

    Ticker(int periodMsecs, Listener listener, QObject *parent = nullptr);

    void setClock(Clock clock);
    // With the timer off, time passes for the listener only through tick().
    void setTimerEnabled(bool enabled);

    // Starts counting from now; the timer runs from here on while it is enabled.
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    // The clock's present reading.
    qint64 now() const { return m_clock(); }

    // One tick at the clock's present time. A tick with no elapsed time does nothing.
    void tick();

private:
    void syncTimer();

    QTimer m_timer;
    QElapsedTimer m_wallClock;
    Clock m_clock;
    Listener m_listener;
    qint64 m_lastTick = 0;
    bool m_running = false;
    bool m_timerEnabled = true;
};
