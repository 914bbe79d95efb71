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
#include <unordered_set>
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
    // A plane was given another picture: what the last frame drew no longer says whether every
    // picture is shown.
    void pictureChanged()
    {
        m_drewEveryPicture = false;
        update();
    }

    bool hasDrawnFrame() const { return m_firstFrameDrawn; }
    // True when the last frame drawn showed the final picture of every plane in view (leaving out
    // those whose texture could not be made).
    bool drewEveryPicture() const { return m_drewEveryPicture; }
    // True when every picture (or preview) that a plane shows has its texture, in view or not,
    // but for those whose texture could not be made.
    bool hasEveryTexture() const { return !nextToUpload(false).picture; }
    // True when the last frame drawn showed something of the plane at index.
    bool drewPlane(int index) const { return size_t(index) < m_drawn.size() && m_drawn[size_t(index)]; }
    // The pictures the last frame drew, one an entry of the row that showed something.
    const std::vector<quint64> &drawnPictures() const { return m_drawnPictures; }
    // How many textures the view holds.
    int textureCount() const { return int(m_textures.size()); }

    // Whether the pictures out of view may go up now, ahead of need, or only those in view: while
    // pictures are being decoded the cores are better spent on them.
    void setUploadAhead(bool ahead);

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
    // After each frame has reached the window.
    void frameDrawn();
    // The GL context was replaced and every texture with it: the pictures have to be made anew.
    void texturesLost();

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Texture;
    struct Candidate {
        PictureRef picture;
        const PicturePlane *plane = nullptr;
    };
    // The picture that should go up next: one in view before the others, the nearest to the
    // camera first; none when every picture shown has its texture.
    Candidate nextToUpload(bool inViewOnly) const;
    bool hasTexture(const PictureRef &picture) const;
    // Drops the textures of pictures that no plane shows any more.
    void pruneTextures();
    // Asks for the next texture, when none is on its way.
    void uploadNext();
    void adoptTexture(qint64 key, const QList<TextureTile> &tiles);
    void releaseGL();

    Camera &m_camera;
    Dummy &m_row;
    std::unique_ptr<QOpenGLShaderProgram> m_program; // of the current context
    QOpenGLBuffer m_quad{QOpenGLBuffer::VertexBuffer};
    // The textures of the pictures the planes show, by the pictures' ids.
    std::unordered_map<quint64, std::unique_ptr<Texture>> m_textures;
    // Pictures whose texture could not be made: not tried again until memory may have been freed.
    std::unordered_set<quint64> m_failed;
    std::unique_ptr<TextureUploader> m_uploader;
    enum class UploaderState { None, Coming, Ready } m_uploaderState = UploaderState::None;
    std::weak_ptr<Picture> m_uploading;
    bool m_contextSeen = false;
    bool m_firstFrameDrawn = false;
    bool m_drewEveryPicture = false;
    bool m_uploadAhead = true;
    std::vector<bool> m_drawn;
    std::vector<quint64> m_drawnPictures;
};
