#include "SceneRebuild.h"

#include "PictureLoader.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

namespace {
struct Decoded {
    QImage picture;
    std::exception_ptr error;
};

// Loads every file on the calling thread and on as many idle pool threads as there are cores to
// spare, each taking the next file not yet taken. Once a file fails to open, the files after it
// are left alone: their planes will not be made.
std::vector<Decoded> loadAll(const QStringList &paths)
{
    const int count = int(paths.size());
    std::vector<Decoded> decoded(static_cast<size_t>(count));
    std::atomic<int> next{0};
    std::atomic<int> firstFailure{count};
    const auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            if (i > firstFailure.load())
                continue;
            Decoded &entry = decoded[size_t(i)];
            try {
                entry.picture = load_picture(paths[i]);
            } catch (...) {
                entry.error = std::current_exception();
                int failed = firstFailure.load();
                while (i < failed && !firstFailure.compare_exchange_weak(failed, i)) {
                }
            }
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
