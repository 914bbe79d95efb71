/*
 * Rebuilds the row of picture planes from a list of files, either in one blocking call or with the
 * pictures following in the background. Both ways take the same steps in the same order: open the
 * files and read their headers, note the bitmap sizes they need, then replace the planes.
 * rebuild_row then decodes and fills in the bitmaps itself, while RowLoader hands the opened files
 * to a LoadJob, whose signals bring previews and pictures to the planes by index.
 */
#include "SceneRebuild.h"

#include "BitmapMemory.h"
#include "JpegDecode.h"
#include "LoadJob.h"

#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace {
// The files of a row, opened in list order and their headers read; null where a file could not
// be opened.
struct OpenedRow {
    std::vector<std::unique_ptr<FileDecode>> files;
    QList<FileOpenError> errors;
};

// A file that fails still takes a slot, so that an index in files is also the index in paths and
// of the plane. With the second of three paths failing, files holds a file, null and a file, and
// errors holds one entry.
OpenedRow openAll(const QStringList &paths, Decoding decoding)
{
    OpenedRow opened;
    for (const QString &path : paths) {
        try {
            opened.files.push_back(std::make_unique<FileDecode>(path, decoding));
        } catch (const FileOpenError &error) {
            opened.files.emplace_back();
            opened.errors << error;
        }
    }
    return opened;
}

// Opening and reading the headers first tells which bitmap sizes the new row needs, so that the
// old row's memory can serve it where the sizes match.
std::unique_ptr<BitmapReuse> reuseFor(const OpenedRow &opened)
{
    // This has to come before placePlanes, which frees the old row and its bitmaps.
    auto reuse = std::make_unique<BitmapReuse>();
    QList<QSize> sizes;
    for (const auto &file : opened.files)
        if (file)
            sizes << file->directBitmapSize();
    reuse->expect(sizes);
    return reuse;
}

// Clears the row and makes one plane per file in its place; those of opened files answer presses.
void placePlanes(Dummy &row, const OpenedRow &opened, const PlaneMouseDown &onPress)
{
    // Last first, so that the indexes still to come stay valid as the row shrinks.
    for (int k = row.ChildrenCount() - 1; k >= 0; --k)
        row.freeChild(k);
    for (size_t i = 0; i < opened.files.size(); ++i) {
        PicturePlane &plane = row.addPlane();
        plane.Width = picture_side;
        plane.Height = picture_side;
        plane.Position = picture_centre(int(i));
        plane.Wrap = WrapMode::Fit;
        // The plane keeps its place in the row, but without OnMouseDown a press on it calls
        // nothing.
        if (!opened.files[i])
            continue;
        plane.HitTest = true;
        plane.OnMouseDown = onPress;
    }
}
} // namespace

// Sorts the indexes by the distance of their centres from front. The sort is stable and starts
// from ascending indexes, so on a tie the lower index wins: with centres at X 0, 10 and 20 and
// front at 10, the order is 1, 0, 2. A negative count gives an empty order.
std::vector<int> nearest_first(int count, float front)
{
    std::vector<int> order(size_t(std::max(0, count)));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [front](int a, int b) {
        return std::abs(picture_centre(a).x() - front) < std::abs(picture_centre(b).x() - front);
    });
    return order;
}

void rebuild_row(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress, Decoding decoding)
{
    OpenedRow opened = openAll(paths, decoding);
    const auto reuse = reuseFor(opened);
    placePlanes(row, opened, onPress);
    // The decoder gets the files without gaps, and indexes leads back to the planes: when only
    // files 0 and 2 opened, decoded[1] belongs to child 2.
    std::vector<std::unique_ptr<FileDecode>> files;
    std::vector<int> indexes;
    for (size_t i = 0; i < opened.files.size(); ++i) {
        if (opened.files[i]) {
            files.push_back(std::move(opened.files[i]));
            indexes.push_back(int(i));
        }
    }
    std::vector<QImage> decoded = decode_all_now(files);
    for (size_t k = 0; k < indexes.size(); ++k)
        row.child(indexes[k]).Bitmap = std::move(decoded[k]);
    if (!opened.errors.isEmpty())
        throw FileOpenErrors(opened.errors);
}

RowLoader::RowLoader(QObject *parent) : QObject(parent) {}

// Defined here because LoadJob is only declared in the header, and deleting it needs the whole
// type.
RowLoader::~RowLoader() = default;

QList<FileOpenError> RowLoader::rebuild(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress,
                                        float front)
{
    m_job.reset(); // abandoned: its decodes stop, and what it had decoded goes with the old row
    OpenedRow opened = openAll(paths, m_decoding);
    auto reuse = reuseFor(opened);
    placePlanes(row, opened, onPress);
    m_row = &row;
    emit rowCleared();

    // Indexed by plane, not by loading order; a file that did not open leaves an invalid size.
    m_sizes.assign(opened.files.size(), QSize());
    std::vector<RowFile> files;
    for (int i : nearest_first(int(opened.files.size()), front)) {
        if (auto &file = opened.files[size_t(i)]) {
            m_sizes[size_t(i)] = file->pictureSize();
            files.push_back(RowFile{i, std::move(file)});
        }
    }
    // When no file opened there is no job, isLoading() is false and loaded() is not emitted.
    if (!files.empty()) {
        m_job = std::make_unique<LoadJob>(std::move(files), std::move(reuse));
        // Connected before the start, so that no result can come before there is a slot for it.
        connect(m_job.get(), &LoadJob::previewReady, this, &RowLoader::showPreview);
        connect(m_job.get(), &LoadJob::pictureReady, this, &RowLoader::showPicture);
        connect(m_job.get(), &LoadJob::finished, this, &RowLoader::loaded);
        m_job->start();
    }
    return opened.errors;
}

bool RowLoader::isLoading() const
{
    return m_job && !m_job->isFinished();
}

void RowLoader::waitUntilLoaded()
{
    // Without a job under way loaded() would not come, and the loop would not end.
    if (!isLoading())
        return;
    QEventLoop loop;
    connect(this, &RowLoader::loaded, &loop, &QEventLoop::quit);
    // A rebuild started from within this loop drops the job waited for, so its loaded() would
    // never arrive; the clearing of the row ends the wait instead.
    connect(this, &RowLoader::rowCleared, &loop, &QEventLoop::quit);
    loop.exec();
}

// A preview that comes after its picture is dropped, so it cannot replace the finished one.
// PreviewSize is the full picture's size, so the coarse image stands at the size of what it
// represents.
void RowLoader::showPreview(int index, const QImage &preview)
{
    PicturePlane &plane = m_row->child(index);
    if (!plane.Bitmap.isNull())
        return;
    plane.Preview = preview;
    plane.PreviewSize = m_sizes[size_t(index)];
    emit pictureArrived(index);
}

void RowLoader::showPicture(int index, const QImage &picture)
{
    PicturePlane &plane = m_row->child(index);
    plane.Bitmap = picture;
    plane.Preview = QImage();
    plane.PreviewSize = QSize();
    emit pictureArrived(index);
}
