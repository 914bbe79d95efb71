/*
 * Keeps the textures of the pictures in a row, uploading one picture at a time and drawing on
 * tiles left by pictures that have gone. uploadNext picks a picture and hands its pixels to the
 * uploader, or to a timer on this thread when there is none; both end in adopt, which stores or
 * deletes the tiles and calls uploadNext again. The weak m_uploading marks the upload under way
 * and tells a late result from a current one.
 */
#include "PictureTextures.h"

#include "Camera.h"
#include "PicturePlane.h"
#include "Projection.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTimer>

#include <utility>

// A picture's texture; deleted with the view's context current.
struct PictureTextures::Texture {
    Texture(QOpenGLFunctions &gl, QList<TextureTile> tiles) : gl(gl), tiles(std::move(tiles)) {}
    ~Texture() { delete_tiles(gl, tiles); }
    Texture(const Texture &) = delete;
    Texture &operator=(const Texture &) = delete;

    QOpenGLFunctions &gl;
    QList<TextureTile> tiles;
};

PictureTextures::PictureTextures(QOpenGLWidget &view, QOpenGLFunctions &gl, const Camera &camera, Dummy &row)
    : m_view(view), m_gl(gl), m_camera(camera), m_row(row)
{
}

PictureTextures::~PictureTextures() = default;

const QList<TextureTile> &PictureTextures::tiles(const PictureRef &picture) const
{
    // at() throws for a picture without a texture, so the caller must know that it has one.
    return m_textures.at(picture->id())->tiles;
}

// A picture in view goes before one out of view, and the nearer first among equals: one seen at
// distance 9 beats an unseen one at 2. Pictures that failed or hold no pixels are passed over; the
// result is null when none is left.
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

// Erasing an entry deletes its remaining tiles, so the view's context must be current here.
void PictureTextures::prune()
{
    std::unordered_set<quint64> shown;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        // Previous counts as shown too, so a plane's earlier picture keeps its texture while the
        // plane still refers to it.
        for (const PictureRef &picture : {plane.Bitmap, plane.Previous})
            if (picture)
                shown.insert(picture->id());
    }
    const size_t before = m_textures.size();
    const qsizetype reusableBefore = m_reusable.size();
    std::erase_if(m_textures, [&](const auto &entry) {
        if (shown.count(entry.first))
            return false;
        // Pictures are still to come while the loading does not upload ahead.
        QList<TextureTile> &tiles = entry.second->tiles;
        // Tiles moved out here escape the Texture's destructor; those beyond max_reusable_tiles
        // stay in it and are deleted.
        while (!m_uploadAhead && !tiles.isEmpty() && m_reusable.size() < max_reusable_tiles)
            m_reusable.append(tiles.takeLast());
        return true;
    });
    if (m_reusable.size() > reusableBefore) {
        // Another context writes into them next: the frames that drew with them end first.
        m_gl.glFinish();
    }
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
    // The weak reference also expires when the uploading picture is dropped, so its upload does
    // not hold up the next one.
    if (!m_uploading.expired() || !m_view.context() || !m_view.isValid())
        return;
    if (m_uploaderState != UploaderState::Ready) {
        if (m_uploaderState == UploaderState::None) {
            m_uploaderState = UploaderState::Coming;
            // makeUploader calls uploadNext when it is done; until then the Coming state keeps
            // further calls from scheduling a second one.
            QTimer::singleShot(0, this, &PictureTextures::makeUploader);
        }
        return;
    }
    // Until uploading ahead is allowed, only pictures in view go up.
    const PictureRef next = nextToUpload(!m_uploadAhead);
    if (!next) {
        if (m_uploadAhead && !m_reusable.isEmpty())
            QTimer::singleShot(0, this, &PictureTextures::dropReusable); // out of the frame under way
        return;
    }
    m_uploading = next;
    const qint64 key = qint64(next->id());
    if (m_uploader) {
        // The exchange empties m_reusable, so no tile is given to two uploads.
        m_uploader->upload(key, next->pixels(), std::exchange(m_reusable, {}));
        return;
    }
    // Without a thread of its own: one upload a turn of the event loop.
    QTimer::singleShot(0, this, [this, key, image = next->pixels()] {
        // The picture may have been dropped or the uploads stopped since the timer was set; the
        // tiles in m_reusable then stay there.
        const PictureRef uploading = m_uploading.lock();
        if (!uploading || qint64(uploading->id()) != key || !m_view.context() || !m_view.isValid())
            return;
        m_view.makeCurrent();
        const QList<TextureTile> tiles = upload_texture(m_gl, image, std::exchange(m_reusable, {}));
        m_view.doneCurrent();
        adopt(key, tiles);
    });
}

void PictureTextures::dropReusable()
{
    // Checked again because a new picture may have arrived in the meantime that can use the tiles.
    if (m_reusable.isEmpty() || !m_uploadAhead || nextToUpload(false) || !m_view.context())
        return;
    m_view.makeCurrent();
    delete_tiles(m_gl, std::exchange(m_reusable, {}));
    m_view.doneCurrent();
}

void PictureTextures::makeUploader()
{
    if (!m_view.context())
        return;
    m_uploader = std::make_unique<TextureUploader>(*m_view.context());
    if (m_uploader->isValid())
        connect(m_uploader.get(), &TextureUploader::uploaded, this, &PictureTextures::adopt);
    else
        m_uploader.reset(); // pictures then go up on this thread, between frames
    // Ready is set even without an uploader, so the attempt is not repeated until stopUploads
    // resets the state.
    m_uploaderState = UploaderState::Ready;
    uploadNext();
}

void PictureTextures::adopt(qint64 key, const QList<TextureTile> &tiles)
{
    if (!m_view.context())
        return;
    PictureRef picture = m_uploading.lock();
    // m_uploading is left alone on a mismatch, as it may belong to a newer upload; the late tiles
    // are deleted below.
    if (!picture || qint64(picture->id()) != key)
        picture = nullptr; // from before the context was replaced
    else
        m_uploading.reset();
    bool shown = false;
    for (int i = 0; picture && i < m_row.ChildrenCount() && !shown; ++i)
        shown = m_row.child(i).Bitmap == picture;
    m_view.makeCurrent();
    if (shown && !tiles.isEmpty()) {
        m_textures[picture->id()] = std::make_unique<Texture>(m_gl, tiles);
        // The texture holds the picture from now on.
        picture->releasePixels();
    } else {
        delete_tiles(m_gl, tiles);
        // Without this mark nextToUpload could choose the same picture again at once, and the
        // uploadNext below would repeat the failure endlessly.
        if (shown)
            m_failed.insert(picture->id());
    }
    m_view.doneCurrent();
    if (shown)
        m_view.update();
    uploadNext();
}

void PictureTextures::stopUploads()
{
    m_uploader.reset();
    // The next uploadNext then makes a new uploader from the context the view has at that time.
    m_uploaderState = UploaderState::None;
    m_uploading.reset();
}

// Makes no context current itself: the caller must have the view's current, since tiles are
// deleted both here and by the textures' destructors.
void PictureTextures::clear()
{
    delete_tiles(m_gl, std::exchange(m_reusable, {}));
    m_textures.clear();
    m_failed.clear();
}
