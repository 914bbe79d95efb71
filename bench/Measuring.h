#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <ctime>
#include <vector>

// What the benchmarks share: the median of a number of runs, wall-clock and CPU milliseconds, and
// the options every one of them takes.
namespace measuring {

inline double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The calling thread's own CPU time so far: on a shared machine steadier than the wall clock.
inline double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The pictures' folder (--pictures DIR, else bench-pictures in the current folder).
inline QString picturesOption(const QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--pictures"));
    return at > 0 && at + 1 < args.size() ? args[at + 1] : QDir::current().filePath(QStringLiteral("bench-pictures"));
}

// The number of runs (--runs N, at least 1; else 5).
inline int runsOption(const QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--runs"));
    return at > 0 && at + 1 < args.size() ? std::max(1, args[at + 1].toInt()) : 5;
}

} // namespace measuring
