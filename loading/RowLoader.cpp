/*
 * Builds a row's planes and fills them as a LoadJob hands over what it finds. rebuild() drops the
 * old job, carries pictures over by path and starts a new job, whose signals lead to show() or
 * showPreview(). The paths, identities, errors and m_shownFrom are indexed like the planes, while
 * m_known maps file identities to finished pictures so that they are not decoded again. A held row
 * has its first picture's index in m_front, and is released when that picture is drawn, has
 * nothing to draw, or has had its time alone.
 */
#include "RowLoader.h"

#include "LoadJob.h"

#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

std::vector<int> nearest_first(int count, float front)
{
    std::vector<int> order(size_t(std::max(0, count)));
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so of two pictures equally far from front the lower index goes first:
    // distances 4, 1, 1 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [front](int a, int b) {
        return std::abs(picture_centre(a).x() - front) < std::abs(picture_centre(b).x() - front);
    });
    return order;
}

RowLoader::RowLoader(QObject *parent) : QObject(parent) {}

RowLoader::~RowLoader()
{
    abandonJob();
}

void RowLoader::abandonJob()
{
    if (!m_job)
        return;
    // Disconnected first, so that nothing the job still emits can reach planes that are about to
    // be replaced.
    disconnect(m_job, nullptr, this, nullptr);
    m_job->abandon();
    std::exchange(m_job, nullptr)->deleteLater();
}

void RowLoader::setPlaceholder(std::function<QImage()> make)
{
    m_makePlaceholder = std::move(make);
    // Drops the cached picture, so that the next placeholder() calls the new function.
    m_placeholder = nullptr;
}

PictureRef RowLoader::placeholder()
{
    // Made on first need and then shared, which lets show() recognise by pointer that a plane
    // already has it. A null image is not cached, and the function is asked again next time.
    if (!m_placeholder && m_makePlaceholder) {
        const QImage pixels = m_makePlaceholder();
        if (!pixels.isNull())
            m_placeholder = std::make_shared<Picture>(pixels, pixels.size(), Picture::Kind::Placeholder);
    }
    return m_placeholder;
}

void RowLoader::forgetPictures()
{
    m_known.clear();
}

// Keeps a known picture only if some plane shows that very picture and was given it for that
// identity; the rest are let go.
void RowLoader::keepOnlyShown()
{
    std::map<FileIdentity, Known> shown;
    for (int i = 0; m_row && i < m_row->ChildrenCount() && size_t(i) < m_shownFrom.size(); ++i) {
        const auto &identity = m_shownFrom[size_t(i)];
        const auto known = identity ? m_known.find(*identity) : m_known.end();
        // A picture shown smaller than it is for want of memory is decoded again, for another try
        // at its whole size.
        if (known != m_known.end() && m_row->child(i).Bitmap == known->second.picture
            && !(known->second.picture && known->second.picture->isShownSmaller()))
            shown.insert(*known);
    }
    m_known = std::move(shown);
}

void RowLoader::rebuild(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress, float front)
{
    abandonJob(); // nothing of it reaches the new row
    // Has to come before m_shownFrom is reset and the planes are freed, as it reads both. For
    // another row nothing is kept.
    if (m_row == &row)
        keepOnlyShown();
    else
        m_known.clear();

    // What the old row showed of each path, for the new planes of the same paths.
    struct Shown {
        PictureRef picture;
        bool undecoded;
        std::optional<FileIdentity> from;
    };
    QHash<QString, Shown> shownBefore;
    for (int i = 0; m_row == &row && i < row.ChildrenCount() && i < int(m_paths.size()); ++i) {
        const PicturePlane &plane = row.child(i);
        // Previews are left out, so only finished pictures and placeholders pass to the new
        // planes. If a path occurs twice, the later plane's entry replaces the earlier one.
        if (plane.Bitmap && !plane.Bitmap->isPreview())
            shownBefore.insert(m_paths[i], Shown{plane.Bitmap, plane.Undecoded, m_shownFrom[size_t(i)]});
    }
    const size_t count = size_t(paths.size());
    m_shownFrom.assign(count, std::nullopt);

    // Backwards, so that the indexes still to be freed hold whatever happens to those behind them.
    for (int k = row.ChildrenCount() - 1; k >= 0; --k)
        row.freeChild(k);
    for (int i = 0; i < int(paths.size()); ++i) {
        PicturePlane &plane = row.addPlane();
        plane.Width = picture_side;
        plane.Height = picture_side;
        plane.Position = picture_centre(i);
        plane.Wrap = WrapMode::Fit;
        plane.HitTest = true;
        plane.OnMouseDown = onPress;
        // The old picture shows at once, before the file is even opened. If the file has changed,
        // its new identity is not among the known ones, and the decoded picture replaces this one
        // later.
        const auto before = shownBefore.constFind(paths[i]);
        if (before != shownBefore.constEnd()) {
            plane.Bitmap = before->picture;
            plane.Undecoded = before->undecoded;
            m_shownFrom[size_t(i)] = before->from;
        }
    }
    m_row = &row;
    m_paths = paths;
    m_identities.assign(count, std::nullopt);
    m_errors.assign(count, std::nullopt);
    // Emitted once the planes and all the lists beside them have their new size, so that receivers
    // find them in step.
    emit rowReplaced();
    // An empty row starts no job, so loaded() does not follow.
    if (count == 0)
        return;

    std::vector<FileIdentity> known;
    for (const auto &entry : m_known)
        known.push_back(entry.first);
    std::vector<int> order = nearest_first(int(count), front);
    // The wish to hold serves one rebuild only. order is read here because the next line moves it
    // away.
    m_front = std::exchange(m_holdNext, false) ? order.front() : -1;
    m_job = new LoadJob(paths, std::move(order), std::move(known), m_environment, this);
    m_job->setDecoding(m_decoding);
    if (m_front >= 0)
        m_job->holdBehindFirst(LoadJob::decodes_beside_the_front());
    connect(m_job, &LoadJob::opened, this, &RowLoader::opened);
    connect(m_job, &LoadJob::openFailed, this, &RowLoader::openFailed);
    connect(m_job, &LoadJob::allOpened, this, &RowLoader::reportErrors);
    connect(m_job, &LoadJob::previewReady, this, &RowLoader::showPreview);
    connect(m_job, &LoadJob::pictureReady, this, &RowLoader::showPicture);
    connect(m_job, &LoadJob::finished, this, [this] {
        // Pictures that no plane shows any more are dropped before anyone hears that the row is
        // loaded.
        keepOnlyShown();
        emit loaded();
    });
    m_job->start();
}

bool RowLoader::holdsRow() const
{
    return m_front >= 0;
}

void RowLoader::releaseRow()
{
    // Several events may ask for the release; only the first finds an index here, and the others
    // return without a signal.
    if (std::exchange(m_front, -1) < 0)
        return;
    if (m_job)
        m_job->releaseHeld();
    emit rowReleased();
}

void RowLoader::frameShown(const std::vector<quint64> &drawnPictures)
{
    if (m_front < 0)
        return;
    const PicturePlane &plane = m_row->child(m_front);
    // A preview counts as well: what matters is that the plane's current picture was in the frame.
    if (plane.Bitmap && std::find(drawnPictures.begin(), drawnPictures.end(), plane.Bitmap->id()) != drawnPictures.end())
        releaseRow();
}

void RowLoader::frontSettled(int index)
{
    // While nothing is held m_front is -1, which no index equals.
    if (index != m_front)
        return;
    const PicturePlane &plane = m_row->child(index);
    if (!plane.Bitmap) {
        releaseRow(); // nothing of it will be drawn
        return;
    }
    // The job is the timer's context, so the timer ends with the job. If the row was released in
    // the meantime, releaseRow() does nothing.
    QTimer::singleShot(front_alone_ms, m_job, [this] { releaseRow(); });
}

void RowLoader::pictureDrawable(const PictureRef &picture, bool smaller)
{
    picture->setShownSmaller(smaller);
    for (int i = 0; m_row && i < m_row->ChildrenCount(); ++i)
        if (m_row->child(i).Bitmap == picture)
            m_row->child(i).Previous = nullptr;
}

bool RowLoader::isLoading() const
{
    return m_job && !m_job->isFinished();
}

// The planes that show the same file, index among them. The file must have been opened: an empty
// identity would match every entry not opened yet.
std::vector<int> RowLoader::sameFile(int index) const
{
    std::vector<int> planes;
    const auto &identity = m_identities[size_t(index)];
    for (size_t k = 0; k < m_identities.size(); ++k)
        if (m_identities[k] == identity)
            planes.push_back(int(k));
    return planes;
}

void RowLoader::opened(int index, const FileIdentity &identity, QSize size)
{
    // Stored before show(), which copies it into m_shownFrom.
    m_identities[size_t(index)] = identity;
    m_row->child(index).ComingSize = size;
    // A file that was decoded before, in this row or the last, is not decoded again.
    const auto known = m_known.find(identity);
    if (known != m_known.end())
        show(index, known->second);
}

// Takes away even a picture carried over from the old row, and the plane no longer reacts to the
// mouse. With no bitmap left, frontSettled() releases a held row at once if this was its first
// picture.
void RowLoader::openFailed(int index, const FileOpenError &error)
{
    m_errors[size_t(index)] = error;
    PicturePlane &plane = m_row->child(index);
    plane.Bitmap = nullptr;
    plane.Previous = nullptr;
    plane.Undecoded = false;
    plane.OpenFailed = true;
    m_shownFrom[size_t(index)] = std::nullopt;
    plane.HitTest = false;
    plane.OnMouseDown = {};
    emit pictureArrived(index);
    frontSettled(index);
}

void RowLoader::reportErrors()
{
    QList<FileOpenError> errors;
    for (const auto &error : m_errors)
        if (error)
            errors << *error;
    if (!errors.isEmpty())
        emit openErrors(errors);
}

void RowLoader::showPreview(int index, const QImage &preview)
{
    PictureRef coarse;
    for (int k : sameFile(index)) {
        PicturePlane &plane = m_row->child(k);
        // A plane that shows a picture keeps it: a preview would be a step back.
        if (plane.Bitmap && !plane.Bitmap->isPreview())
            continue;
        // Made at the first plane that needs it and shared by the others; if all have finished
        // pictures, none is made.
        if (!coarse)
            coarse = std::make_shared<Picture>(preview, m_row->child(index).ComingSize, Picture::Kind::Preview);
        plane.Previous = plane.Bitmap;
        plane.Bitmap = coarse;
        emit pictureArrived(k);
        frontSettled(k);
    }
}

void RowLoader::showPicture(int index, const QImage &picture, bool helperFailed)
{
    // A file that did not decode gets the placeholder and is remembered like a picture, so that it
    // is not tried again while it is shown.
    const Known known = picture.isNull() ? Known{placeholder(), true} : Known{make_picture(picture), false};
    // A helper that failed says nothing of the file: the next rebuild decodes it again.
    if (!helperFailed)
        m_known[*m_identities[size_t(index)]] = known;
    for (int k : sameFile(index))
        show(k, known);
}

void RowLoader::show(int index, const Known &known)
{
    PicturePlane &plane = m_row->child(index);
    // The plane already has this picture, as when it was carried over by path and opened() then
    // knows the file. Nothing is redrawn or announced, but the identity is noted so that
    // keepOnlyShown() keeps the entry, and a held row still learns that its first picture is
    // there.
    if (plane.Bitmap == known.picture && plane.Undecoded == known.undecoded) {
        m_shownFrom[size_t(index)] = m_identities[size_t(index)];
        frontSettled(index);
        return;
    }
    // Until the new picture can be drawn, the plane draws what it showed.
    plane.Previous = known.picture && plane.Bitmap ? plane.Bitmap : nullptr;
    plane.Bitmap = known.picture;
    plane.Undecoded = known.undecoded;
    m_shownFrom[size_t(index)] = m_identities[size_t(index)];
    emit pictureArrived(index);
    frontSettled(index);
}
