#include "ProcessHeap.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// What GLIBC_TUNABLES said before the program started itself again: empty when it was not set.
constexpr const char *tunablesBefore = "GLIMMERDECK_GLIBC_TUNABLES_BEFORE";

void setTunables(const char *value)
{
    if (value && *value)
        ::setenv("GLIBC_TUNABLES", value, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}
} // namespace

void bound_allocator_arenas()
{
    mallopt(M_ARENA_MAX, 2);
}

void restart_with_huge_page_heap(char **argv)
{
    if (const char *before = std::getenv(tunablesBefore)) {
        // Started again. The allocator read its setting as it started; what this process starts
        // (the decoding helpers, which set their own) gets the environment as it was.
        setTunables(before);
        ::unsetenv(tunablesBefore);
        // Started through /proc/self/exe, the process would be called "exe" in ps, top and
        // killall; it takes back the name it was started by.
        if (argv[0] && *argv[0]) {
            const char *slash = std::strrchr(argv[0], '/');
            ::prctl(PR_SET_NAME, slash ? slash + 1 : argv[0], 0, 0, 0);
        }
        return;
    }
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb="))
        return;
    const std::string original = tunables ? tunables : "";
    // Ours first: where the environment sets the same tunable, its own value comes last and holds.
    std::string value = "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432";
    if (!original.empty())
        value += ":" + original;
    if (::setenv(tunablesBefore, original.c_str(), 1) != 0 || ::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // Not started again: go on as we are.
    setTunables(original.c_str());
    ::unsetenv(tunablesBefore);
}
