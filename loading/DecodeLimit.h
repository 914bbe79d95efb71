#pragma once

#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>

#include <optional>

// The one bound on the decodes under way in the whole program, whatever job they are for: one a
// core at most, and their peaks together (a decode's coefficients, buffers and the bitmap it
// fills, while it runs) within the memory budget's decodeBytes. Where nothing else decodes, one
// runs whatever its size: a picture bigger than the budget would otherwise never show. So where
// memory allows, progressive files decode side by side on every core, and where it is tight,
// fewer at once, down to one. The loading's threads and the decoding helpers are at least as
// many as the cores, so that neither is what holds a decode back. A job's MemoryGate keeps its
// decodes in their order within this bound.
class DecodeLimit {
public:
    // The program's: one decode a core, within MemoryBudget::program() as it stands at each look
    // (tests and benchmarks set that).
    static DecodeLimit &program();
    // At most atOnce decodes whose peaks together are within bytes (tests).
    DecodeLimit(int atOnce, qint64 bytes);
    DecodeLimit(const DecodeLimit &) = delete;
    DecodeLimit &operator=(const DecodeLimit &) = delete;

    // One decode a core.
    static int cores();

    int atOnce() const { return m_atOnce; }
    qint64 bytes() const;

    // What follows is for the gates, with mutex() held.
    // Whether a decode of this peak may start now.
    bool admits(qint64 peak) const;
    void take(qint64 peak);
    // A decode that took peak has ended: every waiter looks again.
    void give(qint64 peak);
    QMutex &mutex() { return m_mutex; }
    QWaitCondition &changed() { return m_changed; }

private:
    explicit DecodeLimit(int atOnce);

    const int m_atOnce;
    const std::optional<qint64> m_bytes; // none: the program's budget
    QMutex m_mutex;
    QWaitCondition m_changed;
    int m_running = 0;
    qint64 m_taken = 0;
};
