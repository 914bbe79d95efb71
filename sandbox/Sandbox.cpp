#include "Sandbox.h"

#include "DecodeProtocol.h"
#include "SizePolicy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define GLIMMERDECK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIMMERDECK_ASAN 1
#endif
#endif

bool SandboxResult::ok() const
{
    return (layers & sandbox_seccomp) != 0;
}

namespace {

// Every descriptor but keep goes. 0 to 2 stay taken, by an empty memfd that refuses writes: a
// library writing a warning to standard error must not write into whatever would otherwise get
// descriptor 2. Under AddressSanitizer standard error stays, for its reports.
bool closeAllBut(int keep)
{
    if (keep < 3)
        return false;
    if (::close_range(unsigned(keep) + 1, ~0u, 0) != 0)
        return false;
    if (keep > 3 && ::close_range(3, unsigned(keep) - 1, 0) != 0)
        return false;
    const int blank = ::memfd_create("glimmerdeck-nothing", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (blank < 0 || ::fcntl(blank, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return false;
#ifdef GLIMMERDECK_ASAN
    const int last = 1;
#else
    const int last = 2;
#endif
    for (int fd = 0; fd <= last; ++fd)
        if (::dup2(blank, fd) != fd)
            return false;
    return ::close(blank) == 0;
}

// A limit can only come down: one already lower than asked for (the program itself may run under
// one) stays as it is.
bool setLimit(int resource, rlim_t value)
{
    rlimit current{};
    if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY)
        value = std::min(value, current.rlim_max);
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

#ifndef GLIMMERDECK_ASAN
// The address space the helper has now (code, Qt, the C library) plus what one decode may take and
// room for the bitmaps it hands over and the threads of a smooth resize.
rlim_t addressSpaceLimit()
{
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    if (pages <= 0)
        pages = (qint64(1) << 30) / ::sysconf(_SC_PAGESIZE);
    constexpr qint64 headroom = qint64(256) << 20;
    return rlim_t(qint64(pages) * ::sysconf(_SC_PAGESIZE) + max_decode_bytes + headroom);
}
#endif

bool setLimits()
{
    bool ok = setLimit(RLIMIT_CORE, 0) && setLimit(RLIMIT_CPU, helper_cpu_seconds)
        && setLimit(RLIMIT_NOFILE, 16);
#ifndef GLIMMERDECK_ASAN
    // AddressSanitizer reserves terabytes of shadow memory up front; its build goes without.
    ok = ok && setLimit(RLIMIT_AS, addressSpaceLimit());
#endif
    return ok;
}

// No file may be reached through the file system, not even for reading: a ruleset that handles
// every access and allows none. Absent on older kernels and where the LSM is off.
bool restrictFileSystem()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return false;
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE
        | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE
        | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG
        | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK
        | LANDLOCK_ACCESS_FS_MAKE_SYM;
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0)
        return false;
    const bool ok = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return ok;
}

// A network, IPC and mount view of its own, where the kernel lets an unprivileged process have
// one: nothing to connect to even if a socket could be made.
bool leaveNamespaces()
{
    constexpr int others = CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWNS;
    return ::unshare(CLONE_NEWUSER | others) == 0 || ::unshare(others) == 0;
}

// The system calls that reading a descriptor, decoding, resizing on a few threads and sending
// the pixels back take; anything else ends the process.
bool loadFilter()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx)
        return false;
    int rc = 0;
    const auto allow = [&](int call) {
        if (rc == 0)
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
    };
    const auto allowIf = [&](int call, scmp_arg_cmp cmp) {
        if (rc == 0)
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, cmp);
    };
    for (int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(lseek), SCMP_SYS(close),
                     SCMP_SYS(fstat), SCMP_SYS(recvmsg), SCMP_SYS(sendmsg),
                     // memory
                     SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(brk),
                     SCMP_SYS(madvise),
                     // threads of a smooth resize, and their locks
                     SCMP_SYS(futex), SCMP_SYS(eventfd2), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_getaffinity),
                     SCMP_SYS(sched_yield), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack),
                     SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getrandom), SCMP_SYS(getrlimit),
                     // time
                     SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
                     SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
                     SCMP_SYS(restart_syscall), SCMP_SYS(rt_sigreturn), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        allow(call);
#ifdef GLIMMERDECK_ASAN
    // AddressSanitizer tells readable memory from unreadable by writing it into a pipe of its own,
    // and asks whether standard error is a terminal before it writes a report there.
    allow(SCMP_SYS(pipe2));
    allowIf(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, TCGETS));
#endif
    // A new thread, never a new process.
    allowIf(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    if (rc == 0) // the C library falls back to clone, whose flags the filter can see
        rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    for (int command : {F_GETFD, F_SETFD, F_GETFL})
        allowIf(SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command)));
    for (int option : {PR_SET_NAME, PR_GET_NAME})
        allowIf(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option)));
    // Reading its limits only.
    allowIf(SCMP_SYS(prlimit64), SCMP_A2(SCMP_CMP_EQ, 0));
    // abort() signals the process itself, no other.
    allowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(::getpid())));
    const bool loaded = rc == 0 && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return loaded;
}

} // namespace

SandboxResult enter_sandbox(int keep)
{
    SandboxResult result;
    const auto fail = [&] {
        result.error = errno ? errno : EINVAL;
        return result;
    };
    if (!closeAllBut(keep))
        return fail();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return fail();
    // Not dumpable, whether or not a new user namespace would have made it so: no other process
    // of the user may trace it or read its memory, and it dumps no core.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return fail();
    if (!setLimits())
        return fail();
    if (leaveNamespaces())
        result.layers |= sandbox_namespaces;
    if (restrictFileSystem())
        result.layers |= sandbox_landlock;
    if (!loadFilter())
        return fail();
    result.layers |= sandbox_seccomp;
    return result;
}
