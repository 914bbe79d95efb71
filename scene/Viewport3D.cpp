/*
 * Draws the row of picture planes with OpenGL, passes presses to the planes' handlers and keeps a
 * texture for each picture it can draw. Uploads form a loop: paintGL calls uploadNext, which picks
 * one picture and gives it to the uploader's thread or to a timer; the tiles come back to
 * adoptTexture, which stores them, asks for a new frame and calls uploadNext again. m_textures and
 * m_failed are keyed by picture id, and m_uploading marks the picture under way. When the context
 * goes, releaseGL drops all of this, and initializeGL starts afresh in the next one.
 */
#include "Viewport3D.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QTimer>
#include <QWheelEvent>

// A texture of the view's share group; deleted with the view's context current.
struct Viewport3D::Texture {
    Texture(QOpenGLFunctions &gl, QList<TextureTile> tiles) : gl(gl), tiles(std::move(tiles)) {}
    ~Texture()
    {
        for (const TextureTile &tile : tiles)
            gl.glDeleteTextures(1, &tile.name);
    }
    // A copy would delete the same texture names a second time.
    Texture(const Texture &) = delete;
    Texture &operator=(const Texture &) = delete;

    QOpenGLFunctions &gl;
    QList<TextureTile> tiles;
};

namespace {
// corner runs from 0 to 1 and serves as texture coordinate too. rect is x, y, width and height in
// scene units: for (2, 3, 4, 5) the corner (1, 1) lands at (6, 8). Scene Y points down and the
// picture's first row is at texture coordinate 0, so nothing needs flipping.
const char *const vertexShader = R"(
attribute vec2 corner;
uniform mat4 transform;
uniform vec4 rect;
uniform float depth;
varying vec2 texCoord;
void main() {
    texCoord = corner;
    gl_Position = transform * vec4(rect.xy + corner * rect.zw, depth, 1.0);
}
)";

const char *const fragmentShader = R"(
uniform sampler2D picture;
varying vec2 texCoord;
void main() {
    gl_FragColor = texture2D(picture, texCoord);
}
)";
} // namespace

Viewport3D::Viewport3D(Camera &camera, Dummy &row, QWidget *parent)
    : QOpenGLWidget(parent), m_camera(camera), m_row(row)
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    connect(&m_camera, &Camera::moved, this, &Viewport3D::Repaint);
}

Viewport3D::~Viewport3D()
{
    // The context outlives this part of the object; it must not call back into it.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    // Called by hand, since the signal that would otherwise call it has just been disconnected,
    // and the textures need the context current to be deleted.
    releaseGL();
}

// Runs when the context is about to go and from the destructor. Clearing m_uploading makes
// adoptTexture treat a result still on its way as stale. The GL objects must go between
// makeCurrent and doneCurrent.
void Viewport3D::releaseGL()
{
    if (!context())
        return;
    m_uploader.reset(); // first: it works in the share group of the context that goes
    m_uploaderState = UploaderState::None;
    m_uploading.reset();
    makeCurrent();
    m_textures.clear();
    m_failed.clear();
    m_quad.destroy();
    m_program.reset(); // it belongs to the context that goes
    doneCurrent();
}

// Runs once for each context, so everything made here must be let go in releaseGL.
void Viewport3D::initializeGL()
{
    initializeOpenGLFunctions();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Viewport3D::releaseGL,
            Qt::UniqueConnection);
    m_program = std::make_unique<QOpenGLShaderProgram>();
    m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShader);
    m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader);
    // Takes effect only at linking, so it must come first; paintGL relies on location 0.
    m_program->bindAttributeLocation("corner", 0);
    m_program->link();

    // In the order of a triangle strip: two triangles that share the edge from (1, 0) to (0, 1).
    static const GLfloat corners[] = {0, 0, 1, 0, 0, 1, 1, 1};
    m_quad.create();
    m_quad.bind();
    m_quad.allocate(corners, sizeof corners);
    m_quad.release();
    m_uploaderState = UploaderState::None;
    // adoptTexture released the pixels of uploaded pictures, so the view cannot upload them again
    // by itself and has to tell others. Queued, so that the receivers run after the
    // initialisation.
    if (m_contextSeen) {
        // A new context, as after the view moved to another window: what it drew is gone.
        QMetaObject::invokeMethod(this, &Viewport3D::texturesLost, Qt::QueuedConnection);
    }
    m_contextSeen = true;
}

namespace {
float distanceTo(const PicturePlane &plane, const QVector3D &camera)
{
    return (plane.Position - camera).length();
}
} // namespace

// False for a null picture, so callers may pass a plane's Bitmap or Previous unchecked.
bool Viewport3D::hasTexture(const PictureRef &picture) const
{
    return picture && m_textures.count(picture->id());
}

// One pass over the row finds the best picture still to upload: one in view goes before one out of
// view, and among equals the nearer wins. A plane in view at distance 9 beats one out of view at
// 3, and gives way to another in view at 7. The result has a null picture when nothing is left.
Viewport3D::Candidate Viewport3D::nextToUpload(bool inViewOnly) const
{
    Candidate best;
    bool bestInView = false;
    float bestDistance = 0;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        const PictureRef &picture = plane.Bitmap;
        // Null pixels mean there is nothing to upload, as after adoptTexture released them. A
        // failed picture is passed over until m_failed is cleared.
        if (!picture || hasTexture(picture) || picture->pixels().isNull() || m_failed.count(picture->id()))
            continue;
        const bool seen = projection::in_view(m_camera.Position(), size(), plane);
        if (inViewOnly && !seen)
            continue;
        const float distance = distanceTo(plane, m_camera.Position());
        if (!best.picture || (seen && !bestInView) || (seen == bestInView && distance < bestDistance)) {
            best = {picture, &plane};
            bestInView = seen;
            bestDistance = distance;
        }
    }
    return best;
}

// Drops the textures of pictures that no plane holds any more, as Bitmap or as Previous. The
// context must be current, because erasing an entry deletes its GL textures; paintGL sees to that.
void Viewport3D::pruneTextures()
{
    std::unordered_set<quint64> shown;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        for (const PictureRef &picture : {plane.Bitmap, plane.Previous})
            if (picture)
                shown.insert(picture->id());
    }
    // The count tells whether anything went. Clearing m_failed without that would retry a failed
    // picture at each frame.
    const size_t before = m_textures.size();
    std::erase_if(m_textures, [&](const auto &entry) { return !shown.count(entry.first); });
    if (m_textures.size() < before)
        m_failed.clear(); // memory was freed: what could not go up may fit now
}

// The old row's textures stay until the next paintGL prunes them, when the context is current.
void Viewport3D::rowReplaced()
{
    m_failed.clear();
    m_drewEveryPicture = false;
    update();
}

// Turning it on has to start the uploads, as they may have come to rest once the pictures in view
// were done. Turning it off does not stop the upload under way.
void Viewport3D::setUploadAhead(bool ahead)
{
    if (ahead == m_uploadAhead)
        return;
    m_uploadAhead = ahead;
    if (ahead)
        uploadNext();
}

// Starts at most one upload and may be called at any time: it returns at once while the marked
// picture is alive and under way, or without a usable context. m_uploading holds no ownership, so
// if the row drops that picture the mark expires and the next can start.
void Viewport3D::uploadNext()
{
    if (!m_uploading.expired() || !context() || !isValid())
        return;
    if (m_uploaderState != UploaderState::Ready) {
        // Made once the first frame is on the screen, which it would hold up otherwise.
        if (m_uploaderState == UploaderState::None) {
            // Coming keeps further calls from setting a second timer; the timer itself calls again
            // once the uploader is settled.
            m_uploaderState = UploaderState::Coming;
            QTimer::singleShot(0, this, [this] {
                if (!context())
                    return;
                m_uploader = std::make_unique<TextureUploader>(*context());
                if (m_uploader->isValid())
                    connect(m_uploader.get(), &TextureUploader::uploaded, this, &Viewport3D::adoptTexture);
                else
                    m_uploader.reset(); // pictures then go up on this thread, between frames
                m_uploaderState = UploaderState::Ready;
                uploadNext();
            });
        }
        return;
    }
    const Candidate next = nextToUpload(!m_uploadAhead);
    if (!next.picture)
        return;
    m_uploading = next.picture;
    const qint64 key = qint64(next.picture->id());
    if (m_uploader) {
        m_uploader->upload(key, next.picture->pixels());
        return;
    }
    // Without a thread of its own: one upload a turn of the event loop.
    QTimer::singleShot(0, this, [this, key, image = next.picture->pixels()] {
        // The row or the context may have changed before this turn came. The key shows whether the
        // marked picture is still the one this image was taken from.
        const PictureRef uploading = m_uploading.lock();
        if (!uploading || qint64(uploading->id()) != key || !context() || !isValid())
            return;
        makeCurrent();
        const QList<TextureTile> tiles = upload_texture(*this, image);
        doneCurrent();
        adoptTexture(key, tiles);
    });
}

// Takes over the tiles: they end up in m_textures if a plane still shows the picture, and are
// deleted otherwise.
void Viewport3D::adoptTexture(qint64 key, const QList<TextureTile> &tiles)
{
    if (!context())
        return;
    PictureRef picture = m_uploading.lock();
    // The mark is cleared only by its own result. A late one from an earlier upload must not clear
    // the mark of the upload now running.
    if (!picture || qint64(picture->id()) != key)
        picture = nullptr; // from before the context was replaced
    else
        m_uploading.reset();
    bool shown = false;
    // The row may have changed during the upload, so the picture must still be some plane's
    // Bitmap.
    for (int i = 0; picture && i < m_row.ChildrenCount() && !shown; ++i)
        shown = m_row.child(i).Bitmap == picture;
    makeCurrent();
    if (shown && !tiles.isEmpty()) {
        m_textures[picture->id()] = std::make_unique<Texture>(static_cast<QOpenGLFunctions &>(*this), tiles);
        // The texture holds the picture from now on.
        picture->releasePixels();
    } else {
        for (const TextureTile &tile : tiles)
            glDeleteTextures(1, &tile.name);
        // Without this mark the uploadNext below could pick the same picture again at once, over
        // and over.
        if (shown)
            m_failed.insert(picture->id());
    }
    doneCurrent();
    // A failure needs a new frame too, since paintGL no longer waits for a failed picture when it
    // sets m_drewEveryPicture.
    if (shown)
        update();
    uploadNext();
}

void Viewport3D::paintGL()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE); // both faces of a plane are drawn

    pruneTextures();

    m_program->bind();
    m_program->setUniformValue("transform", projection::viewProjection(m_camera.Position(), size()));
    m_program->setUniformValue("picture", 0);
    // setAttributeBuffer reads from the buffer bound at that moment, so the quad is bound first.
    m_quad.bind();
    m_program->enableAttributeArray(0);
    m_program->setAttributeBuffer(0, GL_FLOAT, 0, 2);
    glActiveTexture(GL_TEXTURE0);
    bool everyPicture = true;
    m_drawn.assign(size_t(m_row.ChildrenCount()), false);
    m_drawnPictures.clear();
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        PicturePlane &plane = m_row.child(i);
        if (hasTexture(plane.Bitmap))
            plane.Previous = nullptr; // its successor can be drawn: what it stood for goes
        const bool failed = plane.Bitmap && m_failed.count(plane.Bitmap->id());
        // The frame is incomplete while a picture in view is a preview or has no texture yet. A
        // failed one does not count, or the row would never be complete.
        if (plane.Bitmap && !failed && (plane.Bitmap->isPreview() || !hasTexture(plane.Bitmap)) && projection::in_view(m_camera.Position(), size(), plane))
            everyPicture = false;
        // Until the new picture has its texture, the one before it stays on the screen; if neither
        // has one, the plane is left out.
        const PictureRef &drawn = hasTexture(plane.Bitmap) ? plane.Bitmap : plane.Previous;
        if (!hasTexture(drawn))
            continue;
        const QRectF rect = plane.drawnRect(drawn->size());
        if (rect.isEmpty())
            continue;
        m_drawn[size_t(i)] = true;
        m_drawnPictures.push_back(drawn->id());
        m_program->setUniformValue("depth", plane.Position.z());
        // Each tile where its pixels stand in the drawn rectangle.
        const QSize size = drawn->size();
        // Scene units per pixel. A picture 1000 pixels wide, drawn 10 units wide from X -5, has sx
        // 0.01: its second tile, at pixel 512 and 488 wide, starts at 0.12 and ends at 5, the
        // right edge.
        const qreal sx = rect.width() / size.width(), sy = rect.height() / size.height();
        for (const TextureTile &tile : m_textures.at(drawn->id())->tiles) {
            glBindTexture(GL_TEXTURE_2D, tile.name);
            m_program->setUniformValue("rect", QVector4D(float(rect.x() + tile.pixels.x() * sx),
                                                        float(rect.y() + tile.pixels.y() * sy),
                                                        float(tile.pixels.width() * sx),
                                                        float(tile.pixels.height() * sy)));
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
    }
    m_program->disableAttributeArray(0);
    m_quad.release();
    m_program->release();
    m_drewEveryPicture = everyPicture;
    // Each frame asks again, as a camera move may have brought new planes into view. The upload
    // itself runs elsewhere or in a later turn, not within this frame.
    uploadNext();
    QMetaObject::invokeMethod(this, &Viewport3D::frameDrawn, Qt::QueuedConnection);

    if (!m_firstFrameDrawn) {
        m_firstFrameDrawn = true;
        // After this frame has reached the window.
        QMetaObject::invokeMethod(this, &Viewport3D::firstFrameDrawn, Qt::QueuedConnection);
    }
}

projection::Ray Viewport3D::rayThrough(QPointF viewPoint) const
{
    return projection::rayThrough(m_camera.Position(), size(), viewPoint);
}

void Viewport3D::press(QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    const projection::Ray ray = rayThrough(at);
    PicturePlane *plane = pick(ray);
    if (plane && plane->OnMouseDown) {
        // A copy: the handler may lead to a rebuild that frees the plane.
        const PlaneMouseDown handler = plane->OnMouseDown;
        // Only the origin is converted: planes are neither rotated nor scaled, so a direction is
        // the same in both frames. The plane may be gone once the handler returns and must not be
        // used after this.
        handler(*plane, button, modifiers, float(at.x()), float(at.y()), plane->toLocal(ray.origin), ray.direction);
    }
}

void Viewport3D::mousePressEvent(QMouseEvent *event)
{
    press(event->position(), event->button(), event->modifiers());
    event->accept();
}

void Viewport3D::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal turn has no vertical part; ignoring the event lets the parent widget
    // have it.
    if (delta == 0) {
        event->ignore();
        return;
    }
    emit mouseWheel(event->modifiers(), delta);
    event->accept();
}
