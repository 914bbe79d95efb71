#include "ProcessHeap.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>

void bound_allocator_arenas()
{
    mallopt(M_ARENA_MAX, 2);
}

void restart_with_huge_page_heap(char **argv)
{
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb="))
        return;
    // Ours first: where the environment sets the same tunable, its own value comes last and holds.
    std::string value = "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432";
    if (tunables && *tunables)
        value += std::string(":") + tunables;
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // Not started again: go on as we are, without the setting, which the helpers would take.
    if (tunables)
        ::setenv("GLIBC_TUNABLES", tunables, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}
