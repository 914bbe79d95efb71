/*
 * Makes decodes wait until the limit admits their peak and no earlier position has a claim before
 * them. The sets of positions are touched only under the limit's mutex, and waiters sleep on its
 * condition. Entering, passing and giving up each wake all of them, since any may now be next.
 */
#include "MemoryGate.h"

#include <QDeadlineTimer>

bool MemoryGate::mayEnter(int position, qint64 peak) const
{
    if (!m_limit.admits(peak))
        return false;
    // An earlier position that waits blocks even if it was marked late before; one that is merely
    // absent blocks until it settles or is marked.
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

bool MemoryGate::enter(int position, qint64 peak, const std::atomic<bool> &abandoned)
{
    QMutexLocker lock(&m_limit.mutex());
    m_waiting.insert(position);
    const QDeadlineTimer grace(order_grace_ms);
    while (!mayEnter(position, peak)) {
        if (abandoned) {
            m_waiting.erase(position);
            m_limit.changed().wakeAll();
            return false;
        }
        // The grace runs from this decode's own arrival. Once it is over, newly marked positions
        // call for another look; with none new, only a wake can change anything, so the wait has
        // no deadline.
        if (!grace.hasExpired())
            m_limit.changed().wait(&m_limit.mutex(), grace);
        else if (!markLate(position))
            m_limit.changed().wait(&m_limit.mutex());
    }
    m_waiting.erase(position);
    m_settled.insert(position);
    m_limit.take(peak);
    m_limit.changed().wakeAll(); // the next in the order may go now
    return true;
}

void MemoryGate::leave(qint64 peak)
{
    QMutexLocker lock(&m_limit.mutex());
    m_limit.give(peak);
}

void MemoryGate::pass(int position)
{
    QMutexLocker lock(&m_limit.mutex());
    m_settled.insert(position);
    m_limit.changed().wakeAll();
}

void MemoryGate::wakeAll()
{
    // With the mutex held, no waiter is between its look at abandoned and its sleep, so a flag set
    // beforehand is not missed.
    QMutexLocker lock(&m_limit.mutex());
    m_limit.changed().wakeAll();
}
