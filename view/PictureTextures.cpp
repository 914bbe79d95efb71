#include "PictureTextures.h"

#include "BitmapMemory.h"
#include "Camera.h"
#include "Dummy.h"
#include "Projection.h"
#include "SoftwareRendering.h"

#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QTimer>

#include <utility>

// A picture's texture; deleted with the view's context current.
struct PictureTextures::Texture {
    Texture(QOpenGLFunctions &gl, QList<TextureTile> tiles, QSize size)
        : gl(gl), tiles(std::move(tiles)), size(size)
    {
    }
    ~Texture() { delete_tiles(gl, tiles); }
    Texture(const Texture &) = delete;
    Texture &operator=(const Texture &) = delete;

    QOpenGLFunctions &gl;
    QList<TextureTile> tiles;
    QSize size;
};

PictureTextures::PictureTextures(QOpenGLWindow &view, QOpenGLFunctions &gl, const Camera &camera, Dummy &row)
    : m_view(view), m_gl(gl), m_camera(camera), m_row(row)
{
    // A timer, not a posted call: the window's other timers and input get their turn between two
    // slices, where posted calls made one after the other run in the same turn.
    m_buildTimer.setSingleShot(true);
    m_buildTimer.setInterval(0);
    connect(&m_buildTimer, &QTimer::timeout, this, &PictureTextures::buildSome);
}

PictureTextures::~PictureTextures() = default;

const QList<TextureTile> &PictureTextures::tiles(const PictureRef &picture) const
{
    return m_textures.at(picture->id())->tiles;
}

QSize PictureTextures::textureSize(const PictureRef &picture) const
{
    return m_textures.at(picture->id())->size;
}

int PictureTextures::most_halvings(QSize size)
{
    int halvings = 0;
    for (int side = std::max(size.width(), size.height()); side / 2 >= min_texture_side; side /= 2)
        ++halvings;
    return halvings;
}

qint64 PictureTextures::texture_bytes(QSize size)
{
    // The levels below the first add a third.
    return qint64(size.width()) * size.height() * bitmap_bytes_per_pixel * 4 / 3;
}

qint64 PictureTextures::memoryUsed() const
{
    qint64 used = 0;
    for (const auto &entry : m_textures)
        used += texture_bytes(entry.second->size);
    // The pixels of the pictures shown that wait for their textures, each once.
    std::unordered_set<quint64> counted;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        for (const PictureRef &picture : {plane.Bitmap, plane.Previous})
            if (picture && !has(picture) && counted.insert(picture->id()).second)
                used += picture->pixels().sizeInBytes();
    }
    return used;
}

bool PictureTextures::isMemoryTight() const
{
    return m_budget != std::numeric_limits<qint64>::max() && memoryUsed() > m_budget / 2;
}

namespace {
QSize halvedTimes(QSize size, int halvings)
{
    for (int h = 0; h < halvings; ++h)
        size = QSize(std::max(1, size.width() / 2), std::max(1, size.height() / 2));
    return size;
}
} // namespace

int PictureTextures::halvingsWithinBudget(const PictureRef &picture) const
{
    if (m_budget == std::numeric_limits<qint64>::max())
        return 0;
    // What the others still to go up will take at the least; the picture in front, when it is
    // another one, at its whole size: it gets memory first, however late it comes.
    const PicturePlane *front = nullptr;
    float frontDistance = 0;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        const float distance = (plane.Position - m_camera.Position()).length();
        if (projection::in_view(m_camera.Position(), m_view.size(), plane) && (!front || distance < frontDistance)) {
            front = &plane;
            frontDistance = distance;
        }
    }
    const QSize largest(max_picture_side, max_picture_side * 2 / 3);
    qint64 left = m_budget - memoryUsed();
    const bool isFront = front && front->Bitmap == picture;
    std::unordered_set<quint64> waiting;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        const PictureRef &other = plane.Bitmap;
        // A plane whose file could not be opened shows nothing and takes nothing.
        if (other == picture || (other && has(other)) || plane.OpenFailed)
            continue;
        // The picture in front is not made smaller for the pixels of others that came before it
        // and wait for their textures: they are let go as those go up, each within what is left
        // then, and the least of those textures is counted below.
        if (isFront && other && waiting.insert(other->id()).second)
            left += other->pixels().sizeInBytes();
        const QSize size = other && !other->pixels().isNull() ? other->pixels().size() : largest;
        left -= texture_bytes(&plane == front ? size : halvedTimes(size, most_halvings(size)));
    }
    // While it is made: the texture, its smaller levels on the way up, and the picture halved.
    const auto making = [](QSize size, int halvings) {
        const QSize made = halvedTimes(size, halvings);
        const qint64 level = qint64(made.width()) * made.height() * bitmap_bytes_per_pixel;
        return texture_bytes(made) + level / 3 + (halvings > 0 ? level : 0);
    };
    const QSize size = picture->pixels().size();
    const int most = most_halvings(size);
    int halvings = 0;
    while (halvings < most && making(size, halvings) > left)
        ++halvings;
    return halvings;
}

PictureRef PictureTextures::nextToUpload(bool inViewOnly) const
{
    PictureRef best;
    bool bestInView = false;
    float bestDistance = 0;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        const PictureRef &picture = plane.Bitmap;
        if (!picture || has(picture) || picture->pixels().isNull() || failed(picture))
            continue;
        const bool seen = projection::in_view(m_camera.Position(), m_view.size(), plane);
        if (inViewOnly && !seen)
            continue;
        const float distance = (plane.Position - m_camera.Position()).length();
        if (!best || (seen && !bestInView) || (seen == bestInView && distance < bestDistance)) {
            best = picture;
            bestInView = seen;
            bestDistance = distance;
        }
    }
    return best;
}

void PictureTextures::prune()
{
    std::unordered_set<quint64> shown;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        for (const PictureRef &picture : {plane.Bitmap, plane.Previous})
            if (picture)
                shown.insert(picture->id());
    }
    const size_t before = m_textures.size();
    std::erase_if(m_textures, [&](const auto &entry) {
        if (shown.count(entry.first))
            return false;
        // Pictures are still to come while the loading does not upload ahead. A software renderer
        // fills such tiles far sooner than it makes new ones; a GPU's driver needs no such help.
        QList<TextureTile> &tiles = entry.second->tiles;
        const bool keep = !m_uploadAhead && software_rendering::in_use();
        while (keep && !tiles.isEmpty() && m_reusable.size() < max_reusable_tiles)
            m_reusable.append(tiles.takeLast());
        return true;
    });
    if (m_textures.size() < before)
        m_failed.clear(); // memory was freed: what could not go up may fit now
}

void PictureTextures::setUploadAhead(bool ahead)
{
    if (ahead == m_uploadAhead)
        return;
    m_uploadAhead = ahead;
    if (ahead)
        uploadNext();
}

void PictureTextures::uploadNext()
{
    if (!m_view.context() || !m_view.isValid())
        return;
    if (!m_build) {
        // Pictures out of view go up ahead of need too where their pixels would crowd the memory.
        const PictureRef next = nextToUpload(!m_uploadAhead && !isMemoryTight());
        if (!next) {
            if (m_uploadAhead && (!m_reusable.isEmpty() || has_spare_texture_memory()))
                QTimer::singleShot(0, this, &PictureTextures::dropReusable); // out of the frame under way
            return;
        }
        startBuild(next, halvingsWithinBudget(next));
    }
    if (!m_buildTimer.isActive())
        m_buildTimer.start(0);
}

void PictureTextures::startBuild(const PictureRef &picture, int halvings)
{
    m_uploading = picture;
    m_uploadingHalvings = halvings;
    m_build = std::make_unique<TextureBuild>(picture->pixels(), m_caps, std::exchange(m_reusable, {}), halvings,
                                             m_storage);
}

void PictureTextures::buildSome()
{
    if (!m_build || !m_view.context() || !m_view.isValid())
        return;
    const PictureRef picture = m_uploading.lock();
    bool shown = false;
    for (int i = 0; picture && i < m_row.ChildrenCount() && !shown; ++i)
        shown = m_row.child(i).Bitmap == picture;
    if (!shown) {
        // Its plane went, or shows another picture now: what was made is filled again by the next,
        // beside what the frames let go of meanwhile.
        m_reusable += std::exchange(m_build, nullptr)->abandon();
        m_uploading.reset();
        uploadNext();
        return;
    }
    // A slice short beside a frame: the window's turns stay short while a texture goes up.
    constexpr qint64 slice_ns = 4'000'000;
    QElapsedTimer spent;
    spent.start();
    m_view.makeCurrent();
    bool more = true;
    while (more && spent.nsecsElapsed() < slice_ns && m_build->isNextReady())
        more = m_build->step(m_gl);
    if (!more) {
        const QSize size = m_build->size();
        const QList<TextureTile> tiles = std::exchange(m_build, nullptr)->finish(m_gl);
        m_uploading.reset();
        const int halvings = m_uploadingHalvings;
        if (tiles.isEmpty() && halvings < most_halvings(picture->pixels().size()))
            startBuild(picture, halvings + 1); // what GL could not hold whole, at half the size
        else
            adopt(picture, tiles, size, halvings);
    }
    m_view.doneCurrent();
    if (more && !m_build->isNextReady()) {
        // Its next tile's smaller levels are still being made: the window goes on meanwhile.
        constexpr int retry_ms = 1;
        m_buildTimer.start(retry_ms);
        return;
    }
    uploadNext();
}

void PictureTextures::adopt(const PictureRef &picture, const QList<TextureTile> &tiles, QSize size, int halvings)
{
    if (!tiles.isEmpty()) {
        m_textures[picture->id()] = std::make_unique<Texture>(m_gl, tiles, size);
        // The texture holds the picture from now on.
        picture->releasePixels();
        emit made(picture, halvings > 0);
    } else {
        m_failed.insert(picture->id());
    }
    m_view.update();
}

void PictureTextures::dropReusable()
{
    if (!m_uploadAhead || m_build || nextToUpload(false))
        return;
    release_spare_texture_memory();
    if (m_reusable.isEmpty() || !m_view.context())
        return;
    m_view.makeCurrent();
    delete_tiles(m_gl, std::exchange(m_reusable, {}));
    m_view.doneCurrent();
}

void PictureTextures::clear()
{
    if (m_build)
        delete_tiles(m_gl, std::exchange(m_build, nullptr)->abandon());
    m_uploading.reset();
    delete_tiles(m_gl, std::exchange(m_reusable, {}));
    release_spare_texture_memory();
    m_textures.clear();
    m_failed.clear();
}
