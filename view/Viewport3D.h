#pragma once

#include "Camera.h"
#include "Dummy.h"
#include "GlCapabilities.h"
#include "LoadingMarks.h"
#include "PictureTextures.h"
#include "Projection.h"

#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>


class QOpenGLContext;
class QOpenGLWindow;
class ViewWindow;

// The 3D view: draws the planes held by a Dummy through a Camera on black, and delivers presses
// to the nearest hit-testable plane under the pointer.
// It draws in a native OpenGL window of its own, held by a container that fills this widget: the
// rest of the window stays raster, where a GL widget would make Qt compose the whole window
// through GL at every frame. The native window gets the pointer, the wheel and touch; the widget
// is what the window's layout, focus chain and screen readers know.
class Viewport3D : public QWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    Viewport3D(Camera &camera, Dummy &row, QWidget *parent = nullptr);
    ~Viewport3D() override;

    // Draw anew once the current event is done.
    void Repaint() { update(); }
    void update();
    // The native window the view draws in: its mouse, wheel and touch events arrive there.
    QOpenGLWindow *nativeWindow() const;
    // Its context, once it has been made on the first expose.
    QOpenGLContext *context() const;
    bool isValid() const;
    void makeCurrent();
    void doneCurrent();
    // What the view shows now, drawn afresh into a framebuffer of its own, at device pixels: a
    // grab of the widget cannot see into the native window.
    QImage grabFramebuffer();
    // A plane was given another picture: what the last frame drew no longer says whether every
    // picture is shown. Its texture is asked for now, without waiting for the frame.
    void pictureChanged()
    {
        m_drewEveryPicture = false;
        update();
        m_textures.uploadNext();
    }

    bool hasDrawnFrame() const { return m_firstFrameDrawn; }
    // Why the view cannot draw (its shaders did not compile or link, its context is gone), in the
    // driver's words; empty while it can.
    const QString &failure() const { return m_failure; }
    // What its context offers; read when the context is made.
    const GlCapabilities &capabilities() const { return m_caps; }

    // The memory its textures may take together (see PictureTextures::setMemoryBudget).
    void setTextureMemoryBudget(qint64 bytes) { m_textures.setMemoryBudget(bytes); }
    // What making its textures asks on its way (see PictureTextures::setEnvironment).
    void setLoadingEnvironment(const LoadingEnvironment &environment) { m_textures.setEnvironment(environment); }
    // The size of the texture the last frame drew a picture from; empty when it has none.
    QSize textureSize(const PictureRef &picture) const
    {
        return m_textures.has(picture) ? m_textures.textureSize(picture) : QSize();
    }

    // Tests spoil the shaders' source with this, to see a view whose shaders fail: while set, each
    // source goes through it before it is compiled (on the first expose).
    using ShaderSourceHook = std::function<QByteArray(const QByteArray &source)>;
    void setShaderSourceHook(ShaderSourceHook hook) { m_shaderSourceHook = std::move(hook); }
    // True when the last frame drawn showed the final picture of every plane in view (leaving out
    // those whose texture could not be made).
    bool drewEveryPicture() const { return m_drewEveryPicture; }
    // True when every picture (or preview) that a plane shows has its texture, in view or not,
    // but for those whose texture could not be made.
    bool hasEveryTexture() const { return m_textures.hasEvery(); }
    // The pictures the last frame drew, one an entry of the row that showed something, in the
    // row's order.
    const std::vector<quint64> &drawnPictures() const { return m_drawnPictures; }
    // How many textures the view holds.
    int textureCount() const { return m_textures.count(); }
    // What it draws for the planes whose pictures are on their way.
    LoadingMarks &loadingMarks() { return m_loadingMarks; }
    const LoadingMarks &loadingMarks() const { return m_loadingMarks; }

    // Whether the pictures out of view may go up now, ahead of need, or only those in view: while
    // pictures are being decoded the cores are better spent on them.
    void setUploadAhead(bool ahead) { m_textures.setUploadAhead(ahead); }

    // The row was replaced: memory may have been freed, so pictures whose texture could not be
    // made are tried again.
    void rowReplaced();

    projection::Ray rayThrough(QPointF viewPoint) const;
    // A press at a point of the view: it goes to the nearest hit-testable plane under it.
    void press(QPointF viewPoint, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    // The nearest hit-testable plane of the row that the ray meets, and where; nullptr when none.
    PicturePlane *pick(const projection::Ray &ray, QVector3D *hit = nullptr) const
    {
        return projection::pick_plane(m_row, ray, hit);
    }

signals:
    // A wheel turn over the view; 120 is one notch, positive away from the user.
    void mouseWheel(Qt::KeyboardModifiers shift, int wheelDelta);
    void firstFrameDrawn();
    // The view cannot draw, for good: reason says why, in the driver's words. Sent once.
    void cannotDraw(const QString &reason);
    // After each frame has reached the window.
    void frameDrawn();
    // picture can be drawn now: its texture is made, at its whole size or smaller (for want of
    // memory). What a plane showed before it may go.
    void textureMade(const PictureRef &picture, bool smaller);
    // The GL context was replaced and every texture with it: the pictures have to be made anew.
    void texturesLost();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class ViewWindow;
    void initializeGL();
    void paintGL();
    // The native window's input: a press picks, a wheel turn is told, touch goes to this widget,
    // where the gesture recognizer watches for it.
    void mousePressed(QMouseEvent *event);
    void wheelTurned(QWheelEvent *event);
    // The planes and the loading marks, into the framebuffer bound now.
    void drawScene();
    QByteArray shaderSource(const char *source) const;
    // Draws the row; what it drew goes to m_drawnPictures.
    void drawRow();
    // After a frame is drawn: whether it showed every picture, the next upload, the signals.
    void afterFrame();
    void releaseGL();
    // Compiles and links the shaders; false, with m_failure set, when the driver refuses them.
    bool makeProgram();
    void fail(const QString &reason);

    Camera &m_camera;
    Dummy &m_row;
    // Owned by m_container, which owns it from the constructor's end.
    ViewWindow *m_window;
    QWidget *m_container = nullptr;
    PictureTextures m_textures;
    LoadingMarks m_loadingMarks;
    ShaderSourceHook m_shaderSourceHook;
    bool m_glReady = false; // the functions resolved in a context that was made
    // Of the current context: the program, where its uniforms are, and the corners of a tile.
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    int m_transformUniform = -1;
    int m_rectUniform = -1;
    int m_depthUniform = -1;
    QOpenGLBuffer m_quad{QOpenGLBuffer::VertexBuffer};
    GlCapabilities m_caps;
    QString m_failure;
    bool m_contextSeen = false;
    bool m_firstFrameDrawn = false;
    bool m_drewEveryPicture = false;
    std::vector<quint64> m_drawnPictures;
};
