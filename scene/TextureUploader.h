#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QThread>
#include <qopengl.h>

#include <functional>
#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions;

// One part of a picture's texture: a mipmapped texture of the pixels in its rectangle.
struct TextureTile {
    GLuint name = 0;
    QRect pixels;
};

// The side of a tile. A texture is made of tiles because making one is a single call into GL
// that holds the renderer's lock on the textures of every context that shares them, the window's
// own included: a whole 3000 × 2000 picture held it for most of a second on a software renderer.
inline constexpr int texture_tile_side = 512;

// Makes the tiles of a mipmapped texture of picture (Format_RGBX8888 or RGBA8888; others are
// converted) in the current context. Each tile's smaller levels are made from its own pixels,
// 2 × 2 averaged into one. Empty when the texture could not be made whole: when GL could not
// name a tile or store a level of it (out of memory, as a renderer in system memory can be).
// reusable: tiles made here before that nothing draws with any more, which this takes over: a
// tile of the same size is filled again rather than made anew, which spares the renderer
// allocating and clearing its memory (most of an upload on a software renderer); those left
// over are deleted.
QList<TextureTile> upload_texture(QOpenGLFunctions &gl, const QImage &picture, QList<TextureTile> reusable = {});

// Deletes the tiles' textures, in the current context or one that shares them.
void delete_tiles(QOpenGLFunctions &gl, const QList<TextureTile> &tiles);

// Tests make texture storage fail with this: while it is set, a picture for which it returns
// false is refused as if GL had no memory for it. Set it while no upload runs.
using TextureStorageHook = std::function<bool(const QImage &picture)>;
void set_texture_storage_hook(TextureStorageHook hook);

// The next mipmap level of image, max(1, width / 2) × max(1, height / 2): each pixel the rounded
// average of the 2 × 2 pixels above it. A side of one pixel takes its only row or column twice;
// where a side is odd, its last row or column is left out.
QImage halved(const QImage &image);

// Uploads pictures as textures on a thread of its own, in a context that shares its textures with
// the view's, so that the window's thread never waits for an upload. One upload at a time; the
// tiles follow in uploaded(), on the thread that asked.
class TextureUploader : public QObject {
    Q_OBJECT
public:
    // share: the view's context. Check isValid(): a platform may refuse the shared context.
    explicit TextureUploader(QOpenGLContext &share, QObject *parent = nullptr);
    // Waits for the upload under way.
    ~TextureUploader() override;

    bool isValid() const { return m_valid; }
    // reusable: tiles for upload_texture to fill again, which the upload takes over.
    void upload(qint64 key, const QImage &picture, const QList<TextureTile> &reusable = {});

signals:
    // tiles is empty when the texture could not be made. The receiver owns them.
    void uploaded(qint64 key, const QList<TextureTile> &tiles);

private:
    QThread m_thread;
    std::unique_ptr<QOffscreenSurface> m_surface;
    QOpenGLContext *m_context = nullptr; // lives on m_thread
    bool m_valid = false;
};
