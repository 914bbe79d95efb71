#include "Viewport3D.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLTexture>
#include <QTimer>
#include <QWheelEvent>

#include <limits>

struct Viewport3D::Texture {
    qint64 imageKey = 0;
    std::unique_ptr<QOpenGLTexture> texture;
};

namespace {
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
    releaseGL();
}

void Viewport3D::releaseGL()
{
    if (!context())
        return;
    makeCurrent();
    m_textures.clear();
    m_uploads.clear();
    m_quad.destroy();
    m_program.removeAllShaders();
    doneCurrent();
}

void Viewport3D::initializeGL()
{
    initializeOpenGLFunctions();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Viewport3D::releaseGL,
            Qt::UniqueConnection);
    m_program.addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShader);
    m_program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader);
    m_program.bindAttributeLocation("corner", 0);
    m_program.link();

    static const GLfloat corners[] = {0, 0, 1, 0, 0, 1, 1, 1};
    m_quad.create();
    m_quad.bind();
    m_quad.allocate(corners, sizeof corners);
    m_quad.release();
}

namespace {
// How long one turn of the event loop may spend uploading: well below a frame, so that input and
// frames are not held up while pictures go up.
constexpr int uploadBudgetMsecs = 6;

float distanceTo(const PicturePlane &plane, const QVector3D &camera)
{
    return (plane.Position - camera).length();
}
} // namespace

bool Viewport3D::inView(const PicturePlane &plane) const
{
    const QRectF drawn = plane.drawnRect();
    const float z = plane.Position.z();
    const auto a = projection::toView(m_camera.Position(), size(), QVector3D(float(drawn.left()), float(drawn.top()), z));
    const auto b = projection::toView(m_camera.Position(), size(), QVector3D(float(drawn.right()), float(drawn.bottom()), z));
    if (!a || !b)
        return true; // not in front of the camera as a whole: take it as seen
    return QRectF(*a, *b).normalized().intersects(QRectF(rect()));
}

bool Viewport3D::hasItsTexture(const PicturePlane &plane) const
{
    const auto found = m_textures.find(&plane);
    return found != m_textures.end() && found->second->imageKey == plane.shownImage().cacheKey();
}

const PicturePlane *Viewport3D::nextToUpload() const
{
    const PicturePlane *best = nullptr;
    bool bestInView = false;
    float bestDistance = 0;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        if (plane.shownImage().isNull() || hasItsTexture(plane))
            continue;
        const bool seen = inView(plane);
        const float distance = distanceTo(plane, m_camera.Position());
        if (!best || (seen && !bestInView) || (seen == bestInView && distance < bestDistance)) {
            best = &plane;
            bestInView = seen;
            bestDistance = distance;
        }
    }
    return best;
}

void Viewport3D::pruneTextures()
{
    std::unordered_map<const PicturePlane *, const QImage *> shown;
    for (int i = 0; i < m_row.ChildrenCount(); ++i)
        shown.emplace(&m_row.child(i), &m_row.child(i).shownImage());
    std::erase_if(m_textures, [&](const auto &entry) {
        const auto plane = shown.find(entry.first);
        return plane == shown.end() || plane->second->isNull();
    });
    std::erase_if(m_uploads, [&](const auto &entry) {
        const auto plane = shown.find(entry.first);
        return plane == shown.end() || plane->second->cacheKey() != entry.second->imageKey();
    });
}

void Viewport3D::forgetRow()
{
    if (!context())
        return;
    makeCurrent();
    m_textures.clear();
    m_uploads.clear();
    doneCurrent();
    m_drewEveryPicture = false;
}

void Viewport3D::uploadWhenIdle()
{
    if (m_idleUploadQueued)
        return;
    m_idleUploadQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_idleUploadQueued = false;
        uploadSome();
    });
}

void Viewport3D::uploadSome()
{
    if (!context() || !isValid())
        return;
    makeCurrent();
    pruneTextures();
    const PicturePlane *plane = nextToUpload();
    if (plane) {
        std::unique_ptr<TextureUpload> &upload = m_uploads[plane];
        if (!upload)
            upload = std::make_unique<TextureUpload>(plane->shownImage());
        if (upload->step(uploadBudgetMsecs)) {
            auto texture = std::make_unique<Texture>();
            texture->imageKey = upload->imageKey();
            texture->texture = upload->take();
            m_textures[plane] = std::move(texture);
            m_uploads.erase(plane);
            update();
        }
    }
    doneCurrent();
    if (plane)
        uploadWhenIdle();
}

void Viewport3D::paintGL()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE); // both faces of a plane are drawn

    pruneTextures();

    m_program.bind();
    m_program.setUniformValue("transform", projection::viewProjection(m_camera.Position(), size()));
    m_program.setUniformValue("picture", 0);
    m_quad.bind();
    m_program.enableAttributeArray(0);
    m_program.setAttributeBuffer(0, GL_FLOAT, 0, 2);
    glActiveTexture(GL_TEXTURE0);
    bool everyPicture = true;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        const QRectF rect = plane.drawnRect();
        const auto found = m_textures.find(&plane);
        if (!plane.Bitmap.isNull() && (found == m_textures.end() || found->second->imageKey != plane.Bitmap.cacheKey()))
            everyPicture = false;
        if (rect.isEmpty() || found == m_textures.end())
            continue;
        found->second->texture->bind();
        m_program.setUniformValue("rect", QVector4D(float(rect.x()), float(rect.y()),
                                                    float(rect.width()), float(rect.height())));
        m_program.setUniformValue("depth", plane.Position.z());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    m_program.disableAttributeArray(0);
    m_quad.release();
    m_program.release();
    m_drewEveryPicture = everyPicture;
    if (nextToUpload())
        uploadWhenIdle();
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

PicturePlane *Viewport3D::pick(const projection::Ray &ray, QVector3D *hit) const
{
    PicturePlane *nearest = nullptr;
    float nearestDistance = std::numeric_limits<float>::infinity();
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        PicturePlane &plane = const_cast<Dummy &>(m_row).child(i);
        if (!plane.HitTest)
            continue;
        QVector3D point;
        if (!plane.RayCastIntersect(plane.toLocal(ray.origin), ray.direction, point))
            continue;
        const float distance = (point - ray.origin).length();
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = &plane;
            if (hit)
                *hit = point;
        }
    }
    return nearest;
}

void Viewport3D::press(QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    const projection::Ray ray = rayThrough(at);
    PicturePlane *plane = pick(ray);
    if (plane && plane->OnMouseDown) {
        // A copy: the handler may lead to a rebuild that frees the plane.
        const PlaneMouseDown handler = plane->OnMouseDown;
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
    if (delta == 0 || !OnMouseWheel) {
        event->ignore();
        return;
    }
    bool handled = false;
    OnMouseWheel(event->modifiers(), delta, handled);
    event->accept();
}
