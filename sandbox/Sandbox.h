#pragma once

#include <cstdint>

// What enter_sandbox managed: sandbox_* flags of DecodeProtocol.h, and the errno of the first
// step that failed among those that must not fail (then seccomp is not among the flags).
struct SandboxResult {
    std::uint32_t layers = 0;
    int error = 0;
    bool ok() const;
};

// Shuts the calling process (a decoding helper, still single-threaded) in, before it reads any
// input: every descriptor but keep is closed (0 to 2 become an empty memfd sealed against
// writing, so that nothing written to "standard error" reaches anything), no new privileges, not
// dumpable (no core, and no other process of the user may trace it or read its memory), limits
// on address space, CPU time and descriptors, Landlock and new namespaces where the kernel allows
// them, and last a seccomp filter that kills the process on any system call that decoding does
// not need: no open, no socket, no exec, no ptrace, no kill.
// The socket keep must already be connected.
SandboxResult enter_sandbox(int keep);

// The CPU time a helper may use in its whole life; the program retires one that has used half.
inline constexpr int helper_cpu_seconds = 120;
