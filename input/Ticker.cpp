/*
 * Measures time between clock readings, not timeouts: start() and setClock() set the reference,
 * tick() moves it on, so a late timeout gives a longer step.
 */
#include "Ticker.h"

Ticker::Ticker(int periodMsecs, Listener listener, QObject *parent)
    : QObject(parent), m_listener(std::move(listener))
{
    m_wallClock.start();
    m_clock = [this] { return m_wallClock.elapsed(); };
    m_timer.setInterval(periodMsecs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Ticker::tick);
}

void Ticker::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // The new clock may count from another origin, so the old reading is no reference.
    m_lastTick = m_clock();
}

void Ticker::setTimerEnabled(bool enabled)
{
    m_timerEnabled = enabled;
    syncTimer();
}

void Ticker::start()
{
    m_lastTick = m_clock();
    m_running = true;
    syncTimer();
}

void Ticker::stop()
{
    m_running = false;
    syncTimer();
}

void Ticker::syncTimer()
{
    if (m_running && m_timerEnabled) {
        // Starting an active QTimer again would restart its interval.
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        m_timer.stop();
    }
}

void Ticker::tick()
{
    if (!m_running)
        return;
    const qint64 now = m_clock();
    const qint64 elapsed = now - m_lastTick;
    if (elapsed <= 0)
        return;
    // Set before the call, so a listener calling tick() does not get this span twice.
    m_lastTick = now;
    m_listener(double(elapsed) / 1000.0);
}
