/*
 * Admits waiting decodes from one set, sorted by place and then by the line's age, under one
 * mutex. enter() adds a waiter and sleeps until admit() marks it or its line is abandoned; a
 * change that could let someone in, such as leave(), pass() or a new budget, runs admit() again.
 */
#include "DecodeQueue.h"

#include <QDeadlineTimer>

#include <algorithm>

DecodeQueue::DecodeQueue(int atOnce, qint64 bytes) : m_atOnce(std::max(1, atOnce)), m_bytes(bytes) {}

void DecodeQueue::setBytes(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_bytes = bytes;
    admit();
}

std::unique_ptr<DecodeQueue::Line> DecodeQueue::line(int places)
{
    QMutexLocker lock(&m_mutex);
    return std::unique_ptr<Line>(new Line(*this, std::max(0, places), m_lines++));
}

void DecodeQueue::admit()
{
    // One pass is enough: settling a place can only free later places of its line, and those sort
    // after it.
    for (auto waiter = m_waiting.begin(); waiter != m_waiting.end();) {
        Waiter &w = **waiter;
        if (w.line->m_abandoned || !w.line->mayGo(w.place)) {
            ++waiter;
            continue;
        }
        // Only a waiter that its own line lets go can stop the pass. With 100 bytes, 70 of them
        // taken, a peak of 40 stops it here, though a 10 behind it would fit.
        if (m_running > 0 && (m_running >= m_atOnce || w.peak > m_bytes - m_taken))
            break; // no overtaking it
        ++m_running;
        m_taken += w.peak;
        w.line->m_runningBehind += w.place > 0;
        w.line->m_states[size_t(w.place)] = Line::State::Settled;
        w.admitted = true;
        waiter = m_waiting.erase(waiter);
    }
    m_changed.wakeAll();
}

bool DecodeQueue::Line::mayGo(int place) const
{
    if (place > 0 && m_runningBehind >= m_beside)
        return false;
    return std::none_of(m_states.begin(), m_states.begin() + place,
                        [](State s) { return s == State::NotCome || s == State::Waiting; });
}

bool DecodeQueue::Line::markLate(int place)
{
    const auto end = m_states.begin() + place;
    if (std::find(m_states.begin(), end, State::NotCome) == end)
        return false;
    // A late place that comes after all is set to Waiting by enter(), so later places wait for it
    // again.
    std::replace(m_states.begin(), end, State::NotCome, State::Late);
    return true;
}

bool DecodeQueue::Line::enter(int place, qint64 peak)
{
    QMutexLocker lock(&m_queue.m_mutex);
    Waiter waiter{this, place, peak};
    m_states[size_t(place)] = State::Waiting;
    m_queue.m_waiting.insert(&waiter);
    m_queue.admit();
    const QDeadlineTimer grace(order_grace_ms);
    while (!waiter.admitted && !m_abandoned) {
        if (!grace.hasExpired())
            m_queue.m_changed.wait(&m_queue.m_mutex, grace);
        else if (markLate(place))
            m_queue.admit();
        else
            m_queue.m_changed.wait(&m_queue.m_mutex);
    }
    // The set points at this stack object, so it must be out before returning. One admitted before
    // the abandonment still returns true and owes a leave().
    if (!waiter.admitted) {
        m_queue.m_waiting.erase(&waiter);
        m_queue.admit();
    }
    return waiter.admitted;
}

void DecodeQueue::Line::leave(int place, qint64 peak)
{
    QMutexLocker lock(&m_queue.m_mutex);
    --m_queue.m_running;
    m_queue.m_taken -= peak;
    m_runningBehind -= place > 0;
    m_queue.admit();
}

void DecodeQueue::Line::pass(int place)
{
    QMutexLocker lock(&m_queue.m_mutex);
    m_states[size_t(place)] = State::Settled;
    m_queue.admit();
}

void DecodeQueue::Line::holdBehindFirst(int beside)
{
    QMutexLocker lock(&m_queue.m_mutex);
    m_beside = std::max(0, beside);
    m_queue.admit();
}

bool DecodeQueue::Line::isHeld() const
{
    QMutexLocker lock(&m_queue.m_mutex);
    return m_beside != unheld;
}

void DecodeQueue::Line::abandon()
{
    QMutexLocker lock(&m_queue.m_mutex);
    m_abandoned = true;
    m_queue.admit(); // what waited behind its waiters goes, and they leave
}
