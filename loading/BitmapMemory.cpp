#include "BitmapMemory.h"

#include <QMutex>

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {
// A bitmap in memory advised as huge pages when it is big. First writes to fresh memory cost a
// page fault per 4 KiB page, which on virtual machines was measured to cost more than decoding
// into it (about 11 µs a page, 0.7 s for ten 3000 × 2000 bitmaps); 2 MiB pages take 512 times
// fewer faults.
// address is null for a memfd kept without a mapping (a decoding helper's bitmap), fd -1 for
// memory of this process.
struct Mapping {
    void *address;
    size_t length;
    int fd = -1;
};

// Mappings of freed bitmaps kept for the decodes of the rebuild under way (see BitmapReuse): only
// as many of each length as decodes to come have asked for, so nothing is held that no one uses.
struct ReusePool {
    QMutex mutex;
    int scopes = 0;
    std::vector<size_t> wanted;
    std::vector<Mapping *> kept;

    static ReusePool &instance()
    {
        // Never destroyed: a bitmap may be freed during the program's exit.
        static ReusePool *pool = new ReusePool;
        return *pool;
    }
    static void release(Mapping *m)
    {
        if (m->address)
            ::munmap(m->address, m->length);
        if (m->fd >= 0)
            ::close(m->fd);
        delete m;
    }
    // Called with the mutex held.
    bool unwant(size_t length)
    {
        const auto it = std::find(wanted.begin(), wanted.end(), length);
        if (it == wanted.end())
            return false;
        wanted.erase(it);
        return true;
    }
    Mapping *take(size_t length, bool shared = false)
    {
        QMutexLocker lock(&mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if ((*it)->length == length && ((*it)->fd >= 0) == shared) {
                Mapping *m = *it;
                kept.erase(it);
                return m;
            }
        }
        unwant(length);
        return nullptr;
    }
    void give(Mapping *m)
    {
        {
            QMutexLocker lock(&mutex);
            if (scopes > 0 && unwant(m->length)) {
                kept.push_back(m);
                return;
            }
        }
        release(m);
    }
};

size_t bitmapLength(QSize size)
{
    const size_t pageSize = size_t(::sysconf(_SC_PAGESIZE));
    return (size_t(size.width()) * 4 * size_t(size.height()) + pageSize - 1) / pageSize * pageSize;
}

constexpr size_t hugePage = size_t(2) << 20;
} // namespace

QImage new_bitmap(QSize size)
{
    const size_t stride = size_t(size.width()) * 4;
    const size_t bytes = stride * size_t(size.height());
    if (bytes < 2 * hugePage)
        return QImage(size, QImage::Format_RGBX8888);
    const size_t length = bitmapLength(size);
    Mapping *mapping = ReusePool::instance().take(length);
    if (!mapping) {
        // A mapping of its own, trimmed to start on a huge page and to end at the bitmap's last
        // small page, so that the memory it takes is the bitmap's and no more.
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
        mapping = new Mapping{aligned, length};
    }
    return QImage(static_cast<uchar *>(mapping->address), size.width(), size.height(), qsizetype(stride),
                  QImage::Format_RGBX8888, [](void *m) { ReusePool::instance().give(static_cast<Mapping *>(m)); },
                  mapping);
}

void give_shared_bitmap(int fd, QSize size)
{
    ReusePool::instance().give(new Mapping{nullptr, bitmapLength(size), fd});
}

int take_shared_bitmap(QSize size)
{
    Mapping *m = ReusePool::instance().take(bitmapLength(size), true);
    if (!m)
        return -1;
    const int fd = m->fd;
    delete m;
    return fd;
}

BitmapReuse::BitmapReuse()
{
    QMutexLocker lock(&ReusePool::instance().mutex);
    ++ReusePool::instance().scopes;
}

BitmapReuse::~BitmapReuse()
{
    std::vector<Mapping *> left;
    {
        ReusePool &pool = ReusePool::instance();
        QMutexLocker lock(&pool.mutex);
        if (--pool.scopes > 0)
            return;
        left.swap(pool.kept);
        pool.wanted.clear();
    }
    for (Mapping *m : left)
        ReusePool::release(m);
}

void BitmapReuse::expect(const QList<QSize> &sizes)
{
    ReusePool &pool = ReusePool::instance();
    QMutexLocker lock(&pool.mutex);
    for (QSize size : sizes)
        if (qint64(size.width()) * size.height() * 4 >= qint64(2 * hugePage))
            pool.wanted.push_back(bitmapLength(size));
}
