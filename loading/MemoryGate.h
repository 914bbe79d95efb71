#pragma once

#include "DecodeLimit.h"

#include <QtGlobal>

#include <atomic>
#include <set>

// Lets a row's decodes start within the program's DecodeLimit, in their decode order: a decode
// waits while one before it in the order waits, and gives one before it that has not come yet
// (its file still being opened) a moment, order_grace_ms, to come; one that has had its moment is
// not waited for again. Without the order the files opened first took the memory: with two
// progressive photos' worth of it, the picture in front of the camera, whose header came a little
// later, waited for a whole decode before its first scan showed.
class MemoryGate {
public:
    static constexpr int order_grace_ms = 100;

    explicit MemoryGate(DecodeLimit &limit) : m_limit(limit) {}

    // The decode at position in the order, whose peak is peak bytes, waits for its turn; false
    // when the wait was given up.
    bool enter(int position, qint64 peak, const std::atomic<bool> &abandoned);
    // The decode that entered leaves.
    void leave(qint64 peak);
    // The position will not decode (its file failed, or another entry decodes it).
    void pass(int position);
    // Waiters look at abandoned again.
    void wakeAll();

private:
    bool mayEnter(int position, qint64 peak) const;
    // The positions before position that have not come are waited for no more; false when there
    // were none new.
    bool markLate(int position);

    DecodeLimit &m_limit; // its mutex guards what follows too
    std::set<int> m_waiting; // positions that wait to enter
    std::set<int> m_settled; // positions that entered or passed
    std::set<int> m_late;    // positions that had their moment to come and did not
};
