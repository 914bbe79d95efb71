#pragma once

#include <QMutex>

#include <atomic>
#include <memory>
#include <vector>

// A function that tests and benchmarks set while loading threads may be calling it. Every
// function ever set stays alive, so that a thread still inside an old one never runs a destroyed
// one; there are only as many as tests set. Made once and never destroyed, since loading threads
// may outlive main().
template<typename Function> class ThreadSafeHook {
public:
    void set(Function function)
    {
        QMutexLocker lock(&m_mutex);
        if (!function) {
            m_current.store(nullptr);
            return;
        }
        m_all.push_back(std::make_unique<Function>(std::move(function)));
        m_current.store(m_all.back().get());
    }
    // Null while none is set.
    const Function *get() const { return m_current.load(); }

private:
    QMutex m_mutex;
    std::vector<std::unique_ptr<Function>> m_all;
    std::atomic<const Function *> m_current{nullptr};
};
