#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The memory this program may take, read from the machine's limits once, as it starts (the
// program's is its Workers'), and shared between the decodes under way and the textures and
// pictures (docs/architecture.md, "Memory"). Nothing the program allocates for pictures is to
// take it past this.
class MemoryBudget {
public:
    // What the machine says, in bytes; none where it sets no limit.
    struct Limits {
        // The lowest room left, limit less usage, over the program's own cgroup and its
        // ancestors: cgroup v2's memory.max and memory.high against memory.current, v1's
        // memory.limit_in_bytes against memory.usage_in_bytes.
        std::optional<qint64> cgroupRoom;
        // The system's MemAvailable.
        std::optional<qint64> available;
        // RLIMIT_AS less the address space the process has mapped.
        std::optional<qint64> addressSpaceRoom;
        // The cores: the program has threads and decoding helpers for each.
        int cores = 1;
    };

    // What the program takes besides its pictures, beyond what it had when the budget was read
    // (before the application object), for so many cores: the window system's and the renderer's
    // libraries and state, the window and the drawing of a frame, and a core's threads and its
    // decoding helper (which keeps two bands of rows). Measured on a software renderer, in a
    // memory cgroup (where the libraries' pages were cached already), with ten small pictures
    // and then ten camera photos' textures taken off, resident memory and address space
    // (libraries, thread stacks, allocator arenas) grow by a part for the program and one for
    // each core (bench/README.md); the figures here are those with a little room to spare.
    static qint64 residentNeededAnyway(int cores);
    static qint64 addressSpaceNeededAnyway(int cores);

    // Reads the limits from the files under root (/proc/self/cgroup, the cgroup's files under
    // sys/fs/cgroup, /proc/meminfo, /proc/self/limits and /proc/self/status): "/" for this
    // machine, a folder of made-up files for tests; and the cores.
    static Limits readLimits(const QString &root = QStringLiteral("/"));

    // The budget those limits leave: see the architecture notes for the formula.
    static MemoryBudget from(const Limits &limits);
    static MemoryBudget ofBytes(qint64 total);
    static MemoryBudget unlimited();

    bool isUnlimited() const { return !m_total; }
    // What the program may take for its pictures in all: decodes under way, pictures and textures.
    qint64 total() const;
    // What the decodes under way may take together at their peaks: their coefficients and
    // buffers, and the bitmaps they fill (see DecodeQueue, which also lets one decode run
    // whatever its size).
    qint64 decodeBytes() const;
    // What is left for the textures and the pictures that wait to become textures.
    qint64 pictureBytes() const;

private:
    explicit MemoryBudget(std::optional<qint64> total) : m_total(total) {}
    std::optional<qint64> m_total; // none: unlimited
};
