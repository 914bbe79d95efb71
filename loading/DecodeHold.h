#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

// Holds decodes back until released: those of a row behind its first picture, while the window
// starts and that picture makes its way to the screen, which they would otherwise compete with
// for the cores, the memory bus and the process's page tables. While held, at most alongside of
// them run at once. Released for good: a hold is never taken again.
class DecodeHold {
public:
    void hold(int alongside = 0)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_released) {
            m_held = true;
            m_alongside = alongside;
        }
    }
    void release()
    {
        QMutexLocker lock(&m_mutex);
        m_held = false;
        m_released = true;
        m_changed.wakeAll();
    }
    bool isHeld() const
    {
        QMutexLocker lock(&m_mutex);
        return m_held;
    }
    // Waits while held and alongside run; false when the wait was given up. Each true is
    // followed by done() once that decode is over.
    bool enter(const std::atomic<bool> &abandoned)
    {
        QMutexLocker lock(&m_mutex);
        while (m_held && m_running >= m_alongside && !abandoned)
            m_changed.wait(&m_mutex);
        if (abandoned)
            return false;
        ++m_running;
        return true;
    }
    void done()
    {
        QMutexLocker lock(&m_mutex);
        --m_running;
        m_changed.wakeAll();
    }
    // Waiters look at abandoned again.
    void wakeAll()
    {
        QMutexLocker lock(&m_mutex);
        m_changed.wakeAll();
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    bool m_held = false;
    bool m_released = false;
    int m_alongside = 0;
    int m_running = 0;
};
