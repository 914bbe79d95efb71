#include "BitmapMemory.h"

#include "SoftwareRendering.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// A bitmap in memory advised as huge pages when it is big. First writes to fresh memory cost a
// page fault per 4 KiB page, which on virtual machines costs more than decoding into it; 2 MiB
// pages take 512 times fewer faults.
struct Mapping {
    void *address;
    size_t length;
};

void release(void *m)
{
    const auto *mapping = static_cast<Mapping *>(m);
    ::munmap(mapping->address, mapping->length);
    delete mapping;
}

size_t bitmapLength(QSize size)
{
    const size_t pageSize = size_t(::sysconf(_SC_PAGESIZE));
    return (size_t(bitmap_bytes(size)) + pageSize - 1) / pageSize * pageSize;
}

constexpr size_t hugePage = size_t(2) << 20;

// From this size on a bitmap is a mapping of its own, which goes back to the system when it is
// freed: from the allocator, the previews of a row of progressive files left memory behind in
// the loading threads' arenas once the row was final.
constexpr size_t ownMappingFrom = size_t(64) << 10;

QImage wrapped(void *address, size_t length, QSize size, size_t stride)
{
    auto *mapping = new Mapping{address, length};
    return QImage(static_cast<uchar *>(address), size.width(), size.height(), qsizetype(stride),
                  QImage::Format_RGBX8888, release, mapping);
}
} // namespace

QImage new_bitmap(QSize size)
{
    const size_t stride = size_t(size.width()) * bitmap_bytes_per_pixel;
    const size_t bytes = stride * size_t(size.height());
    if (bytes < ownMappingFrom)
        return QImage(size, QImage::Format_RGBX8888);
    const size_t length = bitmapLength(size);
    if (bytes < 2 * hugePage) {
        void *mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapped == MAP_FAILED ? QImage() : wrapped(mapped, length, size, stride);
    }
    // A mapping of its own, trimmed to start on a huge page and to end at the bitmap's last small
    // page, so that the memory it takes is the bitmap's and no more.
    void *mapped = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {};
    auto *start = static_cast<uchar *>(mapped);
    auto *aligned = reinterpret_cast<uchar *>((reinterpret_cast<uintptr_t>(start) + hugePage - 1) & ~(hugePage - 1));
    if (aligned > start)
        ::munmap(start, size_t(aligned - start));
    if (const size_t tail = size_t(start + length + hugePage - (aligned + length)))
        ::munmap(aligned + length, tail);
    ::madvise(aligned, length, MADV_HUGEPAGE);
    return wrapped(aligned, length, size, stride);
}

void populate_bitmap(QImage &bitmap)
{
    const size_t bytes = size_t(bitmap.sizeInBytes());
    if (bytes < ownMappingFrom || !software_rendering::in_use())
        return; // from the allocator, which may have had it written already
    // A write on every page, each fault taken on its own: MADV_POPULATE_WRITE would hold the
    // process's memory map through the whole bitmap, and the window's thread, which maps and
    // unmaps as it starts, would wait for it. Fresh memory is zeros already.
    uchar *const bits = bitmap.bits();
    const size_t length = bitmapLength(bitmap.size());
    const size_t pageSize = size_t(::sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < length; at += pageSize)
        reinterpret_cast<volatile uchar *>(bits)[at] = 0;
}
