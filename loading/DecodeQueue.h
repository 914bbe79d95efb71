#pragma once

#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>

#include <climits>
#include <memory>
#include <set>
#include <vector>

// The one queue of the program's decodes, whatever row they are for: it decides which decode runs
// next and how many run at once. At most atOnce run (one a core), their peaks together (a decode's
// coefficients, buffers and the bitmap it fills, while it runs) within bytes; where nothing else
// runs, one runs whatever its size, since a picture bigger than the budget would otherwise never
// show. So where memory allows, progressive files decode side by side on every core, and where it
// is tight, fewer at once, down to one.
//
// Each job's decodes stand in a line, in the job's decode order: the picture in front of the
// camera first, then outward. The earliest place of any line goes first, and none overtakes one
// before it that waits for room. A place whose file is still being opened when a later one comes
// is given a moment, order_grace_ms, to come, and then no longer waited for: without the order the
// files opened first took the memory, and the picture in front, whose header came a little later,
// waited for a whole decode. An abandoned line's waiting decodes leave at once.
class DecodeQueue {
public:
    static constexpr int order_grace_ms = 100;

    DecodeQueue(int atOnce, qint64 bytes);
    DecodeQueue(const DecodeQueue &) = delete;
    DecodeQueue &operator=(const DecodeQueue &) = delete;

    int atOnce() const { return m_atOnce; }
    // The decodes' share of the memory budget, from now on.
    void setBytes(qint64 bytes);

    class Line {
    public:
        ~Line() { abandon(); }
        // The decode at place (in the job's order), of peak bytes, waits for its turn; false once
        // the line is abandoned. Each true is followed by leave().
        bool enter(int place, qint64 peak);
        void leave(int place, qint64 peak);
        // The place will not decode (its file failed, or another entry decodes it).
        void pass(int place);
        // Until release(), at most beside of the places behind the first run at once: the picture
        // in front has the machine first.
        void holdBehindFirst(int beside);
        void release() { holdBehindFirst(unheld); }
        bool isHeld() const;
        void abandon();

    private:
        friend class DecodeQueue;
        static constexpr int unheld = INT_MAX;
        enum class State : char { NotCome, Waiting, Late, Settled };
        Line(DecodeQueue &queue, int places, quint64 age) : m_queue(queue), m_states(size_t(places)), m_age(age) {}
        // Whether the order and the hold let place go now.
        bool mayGo(int place) const;
        // The places before place that have not come are waited for no more; false when none were.
        bool markLate(int place);

        DecodeQueue &m_queue; // its mutex guards what follows
        std::vector<State> m_states;
        const quint64 m_age;
        int m_beside = unheld;
        int m_runningBehind = 0;
        bool m_abandoned = false;
    };
    // A line for a job of so many places.
    std::unique_ptr<Line> line(int places);

private:
    struct Waiter {
        Line *line;
        int place;
        qint64 peak;
        bool admitted = false;
    };
    struct Earlier {
        bool operator()(const Waiter *a, const Waiter *b) const
        {
            return a->place != b->place ? a->place < b->place : a->line->m_age < b->line->m_age;
        }
    };
    // Lets in what may go now, earliest first, and wakes the waiters.
    void admit();

    const int m_atOnce;
    qint64 m_bytes;
    QMutex m_mutex;
    QWaitCondition m_changed;
    std::set<Waiter *, Earlier> m_waiting;
    int m_running = 0;
    qint64 m_taken = 0;
    quint64 m_lines = 0;
};
