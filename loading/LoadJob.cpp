#include "LoadJob.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <sys/resource.h>

namespace {
// Lets a decode start when the memory in use stays within the bitmaps of the whole row plus
// LoadJob::extra_decode_bytes; one decode may always run.
class MemoryGate {
public:
    explicit MemoryGate(qint64 allBitmaps) : m_limit(allBitmaps + LoadJob::extra_decode_bytes) {}
    // False when the wait was given up.
    bool enter(qint64 working, qint64 bitmap, const std::atomic<bool> *abandoned = nullptr)
    {
        QMutexLocker lock(&m_mutex);
        while (m_working > 0 && m_bitmaps + m_working + working + bitmap > m_limit) {
            if (abandoned && abandoned->load())
                return false;
            m_changed.wait(&m_mutex);
        }
        m_working += working;
        m_bitmaps += bitmap;
        return true;
    }
    void leave(qint64 working)
    {
        QMutexLocker lock(&m_mutex);
        m_working -= working;
        m_changed.wakeAll();
    }
    void wakeAll()
    {
        QMutexLocker lock(&m_mutex);
        m_changed.wakeAll();
    }

private:
    QMutex m_mutex;
    QWaitCondition m_changed;
    const qint64 m_limit;
    qint64 m_working = 0;
    qint64 m_bitmaps = 0;
};

qint64 bitmapsOf(const std::vector<RowFile> &files)
{
    qint64 bytes = 0;
    for (const RowFile &f : files)
        bytes += f.file->bitmapBytes();
    return bytes;
}

// Decoding threads give way to the window's thread and to the renderer's: with both cores decoding,
// a frame or an answer to input would otherwise wait for the scheduler's next turn. On Linux the
// niceness of the calling thread alone is set this way.
void yieldToTheWindow()
{
    constexpr int decodingNiceness = 10;
    if (::getpriority(PRIO_PROCESS, 0) < decodingNiceness)
        ::setpriority(PRIO_PROCESS, 0, decodingNiceness);
}

LoadJob::BeforeDecode &beforeDecodeHook()
{
    static LoadJob::BeforeDecode hook;
    return hook;
}

// The loading threads: as many as there are cores. Waits for its threads when the program ends.
QThreadPool &loadingPool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}
} // namespace

struct LoadJob::Shared {
    Shared(std::vector<RowFile> f, std::unique_ptr<BitmapReuse> r)
        : files(std::move(f)), gate(bitmapsOf(files)), reuse(std::move(r))
    {
    }
    std::vector<RowFile> files;
    MemoryGate gate;
    std::unique_ptr<BitmapReuse> reuse;
    std::atomic<int> next{0};
    std::atomic<int> left{0};
    std::atomic<bool> abandoned{false};
    QSemaphore done; // one release a decoding thread, when it stops

    void decodeNext(LoadJob *job)
    {
        const int count = int(files.size());
        for (int i = next++; i < count && !abandoned; i = next++) {
            RowFile &entry = files[size_t(i)];
            const int index = entry.index;
            if (const BeforeDecode &hook = beforeDecodeHook())
                hook(index, abandoned);
            const qint64 working = entry.file->workingBytes();
            if (!gate.enter(working, entry.file->bitmapBytes(), &abandoned))
                break;
            const auto preview = [&](QImage coarse) {
                QMetaObject::invokeMethod(job, [job, index, coarse] { emit job->previewReady(index, coarse); },
                                          Qt::QueuedConnection);
            };
            QImage picture = entry.file->finish(preview, &abandoned);
            entry.file.reset();
            gate.leave(working);
            if (abandoned)
                break;
            QMetaObject::invokeMethod(job, [job, index, picture] { job->deliver(index, picture); },
                                      Qt::QueuedConnection);
            if (--left == 0)
                reuse.reset(); // every decode is done: memory kept for reuse goes back now
        }
    }
};

LoadJob::LoadJob(std::vector<RowFile> files, std::unique_ptr<BitmapReuse> reuse, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>(std::move(files), std::move(reuse))),
      m_count(int(m_shared->files.size()))
{
    m_shared->left = m_count;
}

LoadJob::~LoadJob()
{
    m_shared->abandoned = true;
    m_shared->gate.wakeAll();
    // The threads stop at their next look at the flag, within a few rows of a decode. What they
    // posted to this job goes with it.
    m_shared->done.acquire(m_threads);
}

void LoadJob::start()
{
    if (m_started)
        return;
    m_started = true;
    const int threads = std::min(m_count, loadingPool().maxThreadCount());
    for (int t = 0; t < threads; ++t) {
        loadingPool().start([shared = m_shared, this] {
            yieldToTheWindow();
            shared->decodeNext(this);
            shared->done.release();
        });
        ++m_threads;
    }
}

void LoadJob::setBeforeDecode(BeforeDecode hook)
{
    beforeDecodeHook() = std::move(hook);
}

void LoadJob::deliver(int index, const QImage &picture)
{
    ++m_delivered;
    emit pictureReady(index, picture);
    if (m_delivered == m_count)
        emit finished();
}

std::vector<QImage> decode_all_now(std::vector<std::unique_ptr<FileDecode>> &files)
{
    std::vector<QImage> decoded(files.size());
    qint64 allBitmaps = 0;
    for (const auto &file : files)
        allBitmaps += file->bitmapBytes();
    MemoryGate gate(allBitmaps);
    const int count = int(files.size());
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            FileDecode &file = *files[size_t(i)];
            const qint64 working = file.workingBytes();
            gate.enter(working, file.bitmapBytes());
            decoded[size_t(i)] = file.finish();
            gate.leave(working);
            files[size_t(i)].reset();
        }
    };

    // Only threads that are free now: waiting for a busy pool could wait on work that itself
    // waits for this thread.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore finished;
    int helpers = 0;
    const int wanted = std::min(count, QThread::idealThreadCount()) - 1;
    for (int h = 0; h < wanted; ++h) {
        if (!pool->tryStart([&] {
                work();
                finished.release();
            }))
            break;
        ++helpers;
    }
    work();
    finished.acquire(helpers);
    return decoded;
}
