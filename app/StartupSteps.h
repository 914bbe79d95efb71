#pragma once

// Named moments of the window's start, for the benchmarks (window-bench --steps): each call
// costs one test of a pointer unless a recorder is set.
namespace startup_steps {
using Recorder = void (*)(const char *step);
inline Recorder recorder = nullptr;
inline void note(const char *step)
{
    if (recorder)
        recorder(step);
}
} // namespace startup_steps
