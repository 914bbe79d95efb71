#include "MemoryGate.h"

#include <QDeadlineTimer>

bool MemoryGate::mayEnter(int position, qint64 working) const
{
    if (m_working > 0 && m_working + working > m_bound)
        return false;
    for (int earlier = 0; earlier < position; ++earlier) {
        if (m_waiting.count(earlier) || (!m_settled.count(earlier) && !m_late.count(earlier)))
            return false;
    }
    return true;
}

bool MemoryGate::markLate(int position)
{
    bool marked = false;
    for (int earlier = 0; earlier < position; ++earlier)
        if (!m_waiting.count(earlier) && !m_settled.count(earlier))
            marked = m_late.insert(earlier).second || marked;
    return marked;
}

bool MemoryGate::enter(int position, qint64 working, const std::atomic<bool> &abandoned)
{
    QMutexLocker lock(&m_mutex);
    m_waiting.insert(position);
    const QDeadlineTimer grace(order_grace_ms);
    while (!mayEnter(position, working)) {
        if (abandoned) {
            m_waiting.erase(position);
            m_changed.wakeAll();
            return false;
        }
        if (!grace.hasExpired())
            m_changed.wait(&m_mutex, grace);
        else if (!markLate(position))
            m_changed.wait(&m_mutex);
    }
    m_waiting.erase(position);
    m_settled.insert(position);
    m_working += working;
    m_changed.wakeAll(); // the next in the order may go now
    return true;
}

void MemoryGate::leave(qint64 working)
{
    QMutexLocker lock(&m_mutex);
    m_working -= working;
    m_changed.wakeAll();
}

void MemoryGate::pass(int position)
{
    QMutexLocker lock(&m_mutex);
    m_settled.insert(position);
    m_changed.wakeAll();
}

void MemoryGate::wakeAll()
{
    QMutexLocker lock(&m_mutex);
    m_changed.wakeAll();
}
