#pragma once

#include "Projection.h"
#include "SceneObjects.h"
#include "TextureUploader.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <memory>
#include <unordered_map>
#include <vector>


// The 3D view: draws the planes held by a Dummy through a Camera on black, and delivers presses
// to the nearest hit-testable plane under the pointer.
class Viewport3D : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    Viewport3D(Camera &camera, Dummy &row, QWidget *parent = nullptr);
    ~Viewport3D() override;

    // Draw anew once the current event is done.
    void Repaint() { update(); }

    bool hasDrawnFrame() const { return m_firstFrameDrawn; }
    // True when the last frame drawn showed the final picture of every plane in view.
    bool drewEveryPicture() const { return m_drewEveryPicture; }
    // True when the last frame drawn showed the plane at index (its picture or its preview).
    bool drewPlane(int index) const { return size_t(index) < m_drawn.size() && m_drawn[size_t(index)]; }
    // True when every plane's picture (or preview) has its texture, in view or not.
    bool hasEveryTexture() const { return !nextToUpload(false); }

    // Whether the pictures out of view may go up now, ahead of need, or only those in view: while
    // pictures are being decoded the cores are better spent on them.
    void setUploadAhead(bool ahead);

    // The planes of the row were replaced: what was uploaded for them goes now.
    void forgetRow();

    projection::Ray rayThrough(QPointF viewPoint) const;
    // A press at a point of the view: it goes to the nearest hit-testable plane under it.
    void press(QPointF viewPoint, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    // The nearest hit-testable plane that the ray meets, and where; nullptr when none.
    PicturePlane *pick(const projection::Ray &ray, QVector3D *hit = nullptr) const;

signals:
    // A wheel turn over the view; 120 is one notch, positive away from the user.
    void mouseWheel(Qt::KeyboardModifiers shift, int wheelDelta);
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
    const PicturePlane *nextToUpload(bool inViewOnly) const;
    bool hasItsTexture(const PicturePlane &plane) const;
    bool inView(const PicturePlane &plane) const;
    // Drops what belongs to planes that are gone or show nothing now.
    void pruneTextures();
    // Asks for the next texture, when none is on its way.
    void uploadNext();
    void adoptTexture(qint64 key, const QList<TextureTile> &tiles);
    void releaseGL();

    Camera &m_camera;
    Dummy &m_row;
    QOpenGLShaderProgram m_program;
    QOpenGLBuffer m_quad{QOpenGLBuffer::VertexBuffer};
    // What each plane is drawn with; an older picture (its preview) until the new one is up.
    std::unordered_map<const PicturePlane *, std::unique_ptr<Texture>> m_textures;
    std::unique_ptr<TextureUploader> m_uploader;
    enum class UploaderState { None, Coming, Ready } m_uploaderState = UploaderState::None;
    struct Uploading {
        const PicturePlane *plane = nullptr;
        qint64 key = 0;
    } m_uploading;
    bool m_firstFrameDrawn = false;
    bool m_drewEveryPicture = false;
    std::vector<bool> m_drawn;
    bool m_uploadAhead = true;

};
