#include "SceneRebuild.h"

#include "PictureLoader.h"

#include <QMutex>
#include <QSemaphore>
#include <QWaitCondition>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

namespace {
// What a rebuild may take at its peak besides the bitmaps it makes: two progressive camera
// pictures decoding side by side would need a whole-picture coefficient buffer each.
constexpr qint64 extra_rebuild_bytes = qint64(96) << 20;

struct Decoded {
    QImage picture;
    std::exception_ptr error;
};

// Lets a decode start when the memory in use stays within the bitmaps of the whole row plus
// extra_rebuild_bytes; one decode may always run.
class MemoryGate {
public:
    explicit MemoryGate(qint64 allBitmaps) : m_limit(allBitmaps + extra_rebuild_bytes) {}
    void enter(qint64 working, qint64 bitmap)
    {
        QMutexLocker lock(&m_mutex);
        while (m_working > 0 && m_bitmaps + m_working + working + bitmap > m_limit)
            m_changed.wait(&m_mutex);
        m_working += working;
        m_bitmaps += bitmap;
    }
    void leave(qint64 working)
    {
        QMutexLocker lock(&m_mutex);
        m_working -= working;
        m_changed.wakeAll();
    }

private:
    QMutex m_mutex;
    QWaitCondition m_changed;
    const qint64 m_limit;
    qint64 m_working = 0;
    qint64 m_bitmaps = 0;
};

// Opens the files in list order up to the first that cannot be opened (the row ends there), then
// decodes them on the calling thread and on as many idle pool threads as there are cores to
// spare, each taking the next file not yet taken.
std::vector<Decoded> loadAll(const QStringList &paths)
{
    std::vector<Decoded> decoded(static_cast<size_t>(paths.size()));
    std::vector<std::unique_ptr<PictureDecode>> opened;
    qint64 allBitmaps = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        try {
            opened.push_back(std::make_unique<PictureDecode>(paths[i]));
            allBitmaps += opened.back()->bitmapBytes();
        } catch (...) {
            decoded[size_t(i)].error = std::current_exception();
            break;
        }
    }

    MemoryGate gate(allBitmaps);
    const int count = int(opened.size());
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            PictureDecode &file = *opened[size_t(i)];
            const qint64 working = file.workingBytes();
            gate.enter(working, file.bitmapBytes());
            decoded[size_t(i)].picture = file.finish();
            gate.leave(working);
            opened[size_t(i)].reset();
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
} // namespace

void rebuild_row(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress)
{
    for (int k = row.ChildrenCount() - 1; k >= 0; --k)
        row.freeChild(k);

    // Files are decoded side by side; their planes are then made strictly in list order, so that
    // a file that cannot be opened ends the row exactly where it stands in the list.
    std::vector<Decoded> decoded = loadAll(paths);
    for (int i = 0; i < int(paths.size()); ++i) {
        PicturePlane &plane = row.addPlane();
        plane.Width = picture_side;
        plane.Height = picture_side;
        plane.Position = QVector3D(picture_spacing * float(i), 0, 0);
        plane.Wrap = WrapMode::Fit;
        if (decoded[size_t(i)].error)
            std::rethrow_exception(decoded[size_t(i)].error);
        plane.HitTest = true;
        plane.OnMouseDown = onPress;
        plane.Bitmap = std::move(decoded[size_t(i)].picture);
    }
}
