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

// The files of a row, opened in list order up to the first that cannot be opened: the row ends
// there, and the files after it are left alone.
struct OpenedFiles {
    std::vector<std::unique_ptr<PictureDecode>> files;
    std::exception_ptr error; // for the entry after the last opened one
};

OpenedFiles openAll(const QStringList &paths)
{
    OpenedFiles opened;
    for (const QString &path : paths) {
        try {
            opened.files.push_back(std::make_unique<PictureDecode>(path));
        } catch (...) {
            opened.error = std::current_exception();
            break;
        }
    }
    return opened;
}

// Decodes the opened files on the calling thread and on as many idle pool threads as there are
// cores to spare, each taking the next file not yet taken.
std::vector<QImage> decodeAll(OpenedFiles &opened)
{
    std::vector<std::unique_ptr<PictureDecode>> &files = opened.files;
    std::vector<QImage> decoded(files.size());
    qint64 allBitmaps = 0;
    for (const auto &file : files)
        allBitmaps += file->bitmapBytes();
    MemoryGate gate(allBitmaps);
    const int count = int(files.size());
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            PictureDecode &file = *files[size_t(i)];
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
} // namespace

void rebuild_row(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress)
{
    // Opening and reading the headers first tells which bitmap sizes the new row needs, so that
    // the old row's memory can serve it where the sizes match. Nothing of it is visible: the row
    // is cleared and built as always.
    BitmapReuse reuse;
    OpenedFiles opened = openAll(paths);
    QList<QSize> sizes;
    for (const auto &file : opened.files)
        sizes << file->directBitmapSize();
    reuse.expect(sizes);

    for (int k = row.ChildrenCount() - 1; k >= 0; --k)
        row.freeChild(k);

    // Files are decoded side by side; their planes are then made strictly in list order, so that
    // a file that cannot be opened ends the row exactly where it stands in the list.
    std::vector<QImage> decoded = decodeAll(opened);
    for (int i = 0; i < int(paths.size()); ++i) {
        PicturePlane &plane = row.addPlane();
        plane.Width = picture_side;
        plane.Height = picture_side;
        plane.Position = QVector3D(picture_spacing * float(i), 0, 0);
        plane.Wrap = WrapMode::Fit;
        if (size_t(i) == decoded.size())
            std::rethrow_exception(opened.error);
        plane.HitTest = true;
        plane.OnMouseDown = onPress;
        plane.Bitmap = std::move(decoded[size_t(i)]);
    }
}
