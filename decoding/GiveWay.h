#pragma once

#include <sys/resource.h>

// Loading threads, and the decoding helpers' processes, give way to the window's thread and to the
// renderer's: with every core decoding, a frame or an answer to input would otherwise wait for the
// scheduler's next turn. On Linux this sets the niceness of the calling thread alone; a process
// started afterwards takes the niceness of the thread that starts it.
inline constexpr int loading_niceness = 10;

inline void give_way_to_the_window()
{
    if (::getpriority(PRIO_PROCESS, 0) < loading_niceness)
        ::setpriority(PRIO_PROCESS, 0, loading_niceness);
}
