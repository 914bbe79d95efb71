#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

// What the benchmarks share: the median of a number of runs, and wall-clock milliseconds.
namespace measuring {

inline double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace measuring
