#pragma once

#include "Projection.h"
#include "SceneObjects.h"
#include "TextureUpload.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <functional>
#include <memory>
#include <unordered_map>

class QOpenGLTexture;

// The 3D view: draws the planes held by a Dummy through a Camera on black, and delivers presses
// to the nearest hit-testable plane under the pointer.
class Viewport3D : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    using MouseWheel = std::function<void(Qt::KeyboardModifiers shift, int wheelDelta, bool &handled)>;

    Viewport3D(Camera &camera, Dummy &row, QWidget *parent = nullptr);
    ~Viewport3D() override;

    // Called for a wheel turn over the view; 120 is one notch, positive away from the user.
    MouseWheel OnMouseWheel;

    // Draw anew once the current event is done.
    void Repaint() { update(); }

    bool hasDrawnFrame() const { return m_firstFrameDrawn; }
    // True when the last frame drawn showed every plane's final picture.
    bool drewEveryPicture() const { return m_drewEveryPicture; }

    // The planes of the row were replaced: what was uploaded for them goes now.
    void forgetRow();

    projection::Ray rayThrough(QPointF viewPoint) const;
    // A press at a point of the view: it goes to the nearest hit-testable plane under it.
    void press(QPointF viewPoint, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    // The nearest hit-testable plane that the ray meets, and where; nullptr when none.
    PicturePlane *pick(const projection::Ray &ray, QVector3D *hit = nullptr) const;

signals:
    void firstFrameDrawn();
    // After each frame has reached the window.
    void frameDrawn();

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Texture;
    // The plane whose picture should go up next: one in view before the others, the nearest to
    // the camera first; nullptr when every plane has its texture.
    const PicturePlane *nextToUpload() const;
    bool hasItsTexture(const PicturePlane &plane) const;
    bool inView(const PicturePlane &plane) const;
    // Drops what belongs to planes that are gone or show nothing now.
    void pruneTextures();
    void uploadWhenIdle();
    void uploadSome();
    void releaseGL();

    Camera &m_camera;
    Dummy &m_row;
    QOpenGLShaderProgram m_program;
    QOpenGLBuffer m_quad{QOpenGLBuffer::VertexBuffer};
    // What each plane is drawn with; an older picture (its preview) until the new one is up.
    std::unordered_map<const PicturePlane *, std::unique_ptr<Texture>> m_textures;
    std::unordered_map<const PicturePlane *, std::unique_ptr<TextureUpload>> m_uploads;
    bool m_firstFrameDrawn = false;
    bool m_drewEveryPicture = false;
    bool m_idleUploadQueued = false;
};
