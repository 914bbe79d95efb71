#include "ProcessHeap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
constexpr int mmap_threshold = 32 << 20;
// What the heap grows by beyond a request, and what it keeps at its top once freed: room for a
// few of a texture's tiles (some 6 MB each with their levels), so that the next one finds memory
// advised already, and little enough that freed memory goes back soon.
constexpr int top_pad = 16 << 20;
constexpr int trim_threshold = 2 * top_pad;

std::atomic<bool> hugePageHeap{false};
std::uintptr_t heapStart = 0;

bool onFirstThread()
{
    return ::gettid() == ::getpid();
}

void adviseHeap()
{
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (end > heapStart)
        ::madvise(reinterpret_cast<void *>(heapStart), end - heapStart, MADV_HUGEPAGE);
}
} // namespace

void bound_allocator_arenas()
{
    mallopt(M_ARENA_MAX, allocator_arenas);
}

void use_huge_page_heap()
{
    if (hugePageHeap.exchange(true))
        return;
    mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    mallopt(M_TOP_PAD, top_pad);
    mallopt(M_TRIM_THRESHOLD, trim_threshold);
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    heapStart = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(page - 1);
    // The renderer's own start-up allocates on this thread too.
    ready_heap_for(top_pad);
}

void ready_heap_for(std::size_t bytes)
{
    if (!hugePageHeap || !onFirstThread())
        return;
    // The heap's top, which the next allocation too big for a free block is carved from.
    const std::size_t top = mallinfo2().keepcost;
    if (top < bytes) {
        // Grown by a block that the allocator takes from beyond its top, sized so that the heap
        // then ends on a huge page's boundary: a 2 MiB range cut by the end of one growth and the
        // start of the next would take small pages. The allocator asks the system for the block
        // (its size and header), its pad and its least chunk, less what its top has already.
        constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
        constexpr std::size_t header = 2 * sizeof(std::size_t), leastChunk = 4 * sizeof(std::size_t);
        const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
        const std::uintptr_t alignedEnd = (end + bytes + top_pad + leastChunk + huge - 1) & ~(huge - 1);
        const std::size_t block = alignedEnd - end + top - top_pad - leastChunk - header / 2;
        void *volatile grown = std::malloc(block);
        std::free(grown); // back into the top, which keeps it
    }
    adviseHeap();
}
