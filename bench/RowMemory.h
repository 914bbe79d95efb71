#pragma once

#include "Dummy.h"
#include "ProcessMemory.h"
#include "RowLoader.h"
#include "RowTesting.h"

#include <QStringList>

#include <cstdio>

// Run in a child process of a benchmark: one rebuild of a row of paths in the background, until
// every picture is there; prints the process's peak memory and what the rebuild added to it, kB.
inline int print_rebuild_peak_memory(const QStringList &paths)
{
    const long before = memoryKilobytes("VmRSS");
    Dummy row;
    RowLoader loader;
    loader.rebuild(row, paths, {});
    rowtesting::waitUntilLoaded(loader);
    std::printf("%ld %ld\n", memoryKilobytes("VmHWM"), memoryKilobytes("VmHWM") - before);
    return 0;
}
