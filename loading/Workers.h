#pragma once

#include "DecodeQueue.h"
#include "MemoryBudget.h"

#include <QThreadPool>

#include <memory>

// The program's threads and what they share, from main's start to its end: the memory budget, the
// queue of decodes, the loading threads, the gathering's thread and the decoding helpers. main
// makes it (startup::prepare_process), as do the tests and benchmarks that load, and everything
// that loads takes it from there, on the window's thread. At its end threads are waited for a
// moment only: one that storage holds in a read is left to the process's end, with what it may
// still touch, so that the exit button ends the program at once.
class Workers {
public:
    Workers();
    ~Workers();
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // The one made; the program ends with a message where none was.
    static Workers &program();

    MemoryBudget budget() const { return m_parts->budget; }
    // Tests and benchmarks set their own.
    void setBudget(const MemoryBudget &budget);
    DecodeQueue &decodes() { return m_parts->decodes; }
    // As many threads as decodes may run at once (the queue alone says how many do), and two
    // more, so that reads of an abandoned row that storage holds up do not hold up the next row at
    // once; never more, whatever is abandoned.
    QThreadPool &loading() { return m_parts->loading; }
    // One thread, so that gatherings are done in the order they were asked for.
    QThreadPool &gathering() { return m_parts->gathering; }

private:
    struct Parts {
        MemoryBudget budget;
        DecodeQueue decodes{1, 0};
        QThreadPool loading, gathering;
    };
    std::unique_ptr<Parts> m_parts;
};
