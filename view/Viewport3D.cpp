#include "Viewport3D.h"

#include "QuadShader.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLWindow>
#include <QTouchEvent>
#include <QWheelEvent>

namespace {
// Like quad_vertex_shader, valid GLSL 1.10 and GLSL ES 1.00 at once; only ES asks for a precision
// in the fragment shader.
const char *const fragmentShader = R"(
#ifdef GL_ES
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
#endif
uniform sampler2D picture;
varying vec2 texCoord;
void main() {
    gl_FragColor = texture2D(picture, texCoord);
}
)";

// The surface asked for: the default format (the kind of OpenGL the program asked for), with the
// depth buffer the planes are drawn against.
QSurfaceFormat viewFormat()
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    if (format.depthBufferSize() < 16)
        format.setDepthBufferSize(24);
    return format;
}
} // namespace

// The native window the view draws in. It hands everything to its view.
class ViewWindow : public QOpenGLWindow {
public:
    explicit ViewWindow(Viewport3D &view) : m_view(view)
    {
        setFormat(viewFormat());
        // The keyboard stays with the window's widgets: a click on the view must not take it from
        // the list and the window's keys.
        setFlag(Qt::WindowDoesNotAcceptFocus);
    }

protected:
    void initializeGL() override { m_view.initializeGL(); }
    void paintGL() override { m_view.paintGL(); }
    void mousePressEvent(QMouseEvent *event) override { m_view.mousePressed(event); }
    void wheelEvent(QWheelEvent *event) override { m_view.wheelTurned(event); }
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::NativeGesture:
            // To the view's widget, whose local coordinates are this window's: whoever watches
            // the view's touch watches it there. Left untaken, Qt makes mouse events of it.
            event->ignore();
            QCoreApplication::sendEvent(&m_view, event);
            return event->isAccepted();
        default:
            return QOpenGLWindow::event(event);
        }
    }

private:
    Viewport3D &m_view;
};

Viewport3D::Viewport3D(Camera &camera, Dummy &row, QWidget *parent)
    : QWidget(parent), m_camera(camera), m_row(row), m_window(new ViewWindow(*this)),
      m_textures(*m_window, static_cast<QOpenGLFunctions &>(*this), camera, row),
      m_loadingMarks(*m_window, *this, m_camera, m_row, m_textures)
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Drawn over in full by the native window.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_container = QWidget::createWindowContainer(m_window, this);
    m_container->setObjectName(QStringLiteral("Viewport3DWindow"));
    // Not in the focus chain: the view takes no keys.
    m_container->setFocusPolicy(Qt::NoFocus);
    connect(&m_camera, &Camera::moved, this, &Viewport3D::Repaint);
    connect(&m_textures, &PictureTextures::made, this, &Viewport3D::textureMade);
}

Viewport3D::~Viewport3D()
{
    // Nothing may call back into what goes now: the camera and the context outlive this part of
    // the object.
    disconnect(&m_camera, nullptr, this, nullptr);
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    // The textures go while the context is still there, then the window with its context.
    releaseGL();
    delete m_container;
}

void Viewport3D::update()
{
    // The one way a frame is asked for: the platform paces it (the compositor's frame callbacks,
    // the swap interval), and any number of asks before it comes make one frame.
    m_window->update();
}

QOpenGLWindow *Viewport3D::nativeWindow() const
{
    return m_window;
}

QOpenGLContext *Viewport3D::context() const
{
    return m_window->context();
}

bool Viewport3D::isValid() const
{
    return m_window->isValid();
}

void Viewport3D::makeCurrent()
{
    m_window->makeCurrent();
}

void Viewport3D::doneCurrent()
{
    m_window->doneCurrent();
}

void Viewport3D::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_container->setGeometry(rect());
    // The textures' order (what is in view first) goes by the window's size: it follows at once,
    // where the container would pass it on only once shown.
    m_window->resize(size());
}

QByteArray Viewport3D::shaderSource(const char *source) const
{
    return m_shaderSourceHook ? m_shaderSourceHook(QByteArray(source)) : QByteArray(source);
}

void Viewport3D::releaseGL()
{
    if (!context() || !m_glReady)
        return;
    makeCurrent();
    m_textures.clear();
    m_loadingMarks.release();
    m_quad.destroy();
    m_program.reset(); // it belongs to the context that goes
    doneCurrent();
}

void Viewport3D::initializeGL()
{
    if (!context() || !context()->isValid() || QOpenGLContext::currentContext() != context()) {
        fail(QStringLiteral("no OpenGL context could be made for the view"));
        return;
    }
    initializeOpenGLFunctions();
    m_glReady = true;
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Viewport3D::releaseGL,
            Qt::UniqueConnection);
    m_caps = GlCapabilities::of(*context());
    m_textures.setCapabilities(m_caps);
    if (!makeProgram())
        return;

    static const GLfloat corners[] = {0, 0, 1, 0, 0, 1, 1, 1};
    m_quad.create();
    m_quad.bind();
    m_quad.allocate(corners, sizeof corners);
    m_quad.release();
    m_loadingMarks.initialize();
    if (m_contextSeen) {
        // A new context, as after the view moved to another window: what it drew is gone.
        QMetaObject::invokeMethod(this, &Viewport3D::texturesLost, Qt::QueuedConnection);
    }
    m_contextSeen = true;
}

bool Viewport3D::makeProgram()
{
    m_program = std::make_unique<QOpenGLShaderProgram>();
    const bool made = m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, shaderSource(quad_vertex_shader))
                      && m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, shaderSource(fragmentShader))
                      && (m_program->bindAttributeLocation("corner", 0), m_program->link());
    if (!made) {
        QString log = m_program->log().trimmed();
        for (QOpenGLShader *shader : m_program->shaders())
            if (!shader->isCompiled())
                log = shader->log().trimmed();
        m_program.reset();
        fail(log.isEmpty() ? QStringLiteral("the shaders were refused") : log);
        return false;
    }
    m_transformUniform = m_program->uniformLocation("transform");
    m_rectUniform = m_program->uniformLocation("rect");
    m_depthUniform = m_program->uniformLocation("depth");
    m_program->bind();
    m_program->setUniformValue("picture", 0); // the tiles are bound to texture unit 0
    m_program->release();
    return true;
}

void Viewport3D::fail(const QString &reason)
{
    if (!m_failure.isEmpty())
        return;
    m_failure = reason;
    QMetaObject::invokeMethod(this, [this] { emit cannotDraw(m_failure); }, Qt::QueuedConnection);
}

void Viewport3D::rowReplaced()
{
    m_textures.retryFailed();
    m_loadingMarks.rowReplaced();
    m_drewEveryPicture = false;
    update();
}

void Viewport3D::paintGL()
{
    if (!m_glReady)
        return;
    const qreal ratio = m_window->devicePixelRatio();
    glViewport(0, 0, qRound(m_window->width() * ratio), qRound(m_window->height() * ratio));
    if (!m_failure.isEmpty() || !m_program || !context()->isValid()) {
        if (m_failure.isEmpty())
            fail(QStringLiteral("the OpenGL context was lost"));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // What no plane shows any more loses its texture.
    m_textures.prune();
    drawScene();
    afterFrame();
}

void Viewport3D::drawScene()
{
    drawRow();
    m_loadingMarks.draw(m_quad);
}

QImage Viewport3D::grabFramebuffer()
{
    if (!isValid() || !m_glReady || !m_program)
        return QImage();
    const qreal ratio = m_window->devicePixelRatio();
    const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
    if (pixels.isEmpty())
        return QImage();
    makeCurrent();
    QOpenGLFramebufferObject framebuffer(pixels, QOpenGLFramebufferObject::Depth);
    framebuffer.bind();
    glViewport(0, 0, pixels.width(), pixels.height());
    // What the frame on the screen drew stays what the view tells.
    const std::vector<quint64> drawn = m_drawnPictures;
    drawScene();
    m_drawnPictures = drawn;
    QImage image = framebuffer.toImage();
    framebuffer.release();
    doneCurrent();
    image.setDevicePixelRatio(ratio);
    return image;
}

void Viewport3D::drawRow()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE); // both faces of a plane are drawn

    m_program->bind();
    m_program->setUniformValue(m_transformUniform, projection::viewProjection(m_camera.Position(), size()));
    m_quad.bind();
    m_program->enableAttributeArray(0);
    m_program->setAttributeBuffer(0, GL_FLOAT, 0, 2);
    glActiveTexture(GL_TEXTURE0);
    m_drawnPictures.clear();
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        const PictureRef &drawn = m_textures.has(plane.Bitmap) ? plane.Bitmap : plane.Previous;
        if (!m_textures.has(drawn))
            continue;
        const QRectF rect = plane.drawnRect(drawn->size());
        if (rect.isEmpty())
            continue;
        m_drawnPictures.push_back(drawn->id());
        m_program->setUniformValue(m_depthUniform, plane.Position.z());
        // Each tile where its pixels stand in the drawn rectangle; a texture made smaller than the
        // picture covers the same rectangle.
        const QSize size = m_textures.textureSize(drawn);
        const qreal sx = rect.width() / size.width(), sy = rect.height() / size.height();
        for (const TextureTile &tile : m_textures.tiles(drawn)) {
            glBindTexture(GL_TEXTURE_2D, tile.name);
            m_program->setUniformValue(m_rectUniform, QVector4D(float(rect.x() + tile.pixels.x() * sx),
                                                               float(rect.y() + tile.pixels.y() * sy),
                                                               float(tile.pixels.width() * sx),
                                                               float(tile.pixels.height() * sy)));
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
    }
    m_program->disableAttributeArray(0);
    m_quad.release();
    m_program->release();
}

void Viewport3D::afterFrame()
{
    bool everyPicture = true;
    for (int i = 0; i < m_row.ChildrenCount() && everyPicture; ++i) {
        const PicturePlane &plane = m_row.child(i);
        if (plane.Bitmap && !m_textures.failed(plane.Bitmap)
            && (plane.Bitmap->isPreview() || !m_textures.has(plane.Bitmap))
            && projection::in_view(m_camera.Position(), size(), plane))
            everyPicture = false;
    }
    m_drewEveryPicture = everyPicture;
    m_textures.uploadNext();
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
        handler(*plane, button, modifiers, float(at.x()), float(at.y()), plane->toLocal(ray.origin), ray.direction);
    }
}

void Viewport3D::mousePressed(QMouseEvent *event)
{
    press(event->position(), event->button(), event->modifiers());
    event->accept();
}

void Viewport3D::wheelTurned(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    emit mouseWheel(event->modifiers(), delta);
    event->accept();
}
