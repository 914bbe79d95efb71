#pragma once

#include "LoadingEnvironment.h"
#include "Picture.h"
#include "SizePolicy.h"
#include "TextureTiles.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

class Camera;
class Dummy;
class QOpenGLFunctions;
class QOpenGLWindow;

// The textures of the pictures a row's planes show, by the pictures' ids, and their making: one
// at a time, the picture in view and nearest the camera first, a few tiles a turn of the window's
// event loop, between frames. The textures belong to the view's context; whatever makes or deletes
// them runs with that context current. Lives on the window's thread.
//
// They are made on this thread, and not in a context of their own on another: with the software
// renderer, an upload in one context reads the drawing lists of every context, which the thread
// drawing with them frees at the same time, and the upload then crashed now and then.
class PictureTextures : public QObject {
    Q_OBJECT
public:
    // gl: the view's functions, resolved in its context before the first texture is made.
    PictureTextures(QOpenGLWindow &view, QOpenGLFunctions &gl, const Camera &camera, Dummy &row);
    ~PictureTextures() override;

    bool has(const PictureRef &picture) const { return picture && m_textures.count(picture->id()); }
    // Whether GL could not make picture's texture: it is not tried again until memory may have
    // been freed.
    bool failed(const PictureRef &picture) const { return picture && m_failed.count(picture->id()); }
    // The tiles of a picture that has its texture, and the size of the pixels they hold: the
    // picture's own, or half of it or less where memory did not allow the whole.
    const QList<TextureTile> &tiles(const PictureRef &picture) const;
    QSize textureSize(const PictureRef &picture) const;
    int count() const { return int(m_textures.size()); }
    // True when every picture (or preview) that a plane shows has its texture, in view or not,
    // but for those whose texture could not be made.
    bool hasEvery() const { return !nextToUpload(false); }

    // Whether the pictures out of view may go up now, ahead of need, or only those in view.
    void setUploadAhead(bool ahead);
    // Asked before each texture is made whether GL has memory for it (nothing unless set).
    void setEnvironment(const LoadingEnvironment &environment) { m_storage = environment.textureStorage; }
    // What the context offers, once it is made and before the first texture.
    void setCapabilities(const GlCapabilities &caps) { m_caps = caps; }
    // The memory the textures and the pictures that wait for theirs may take together, in bytes
    // (by default no bound). A picture whose whole texture does not fit beside what is held, and
    // the least of those still to come, while it is made, is made at half its size, or a quarter,
    // and so on: the picture in front, which goes first, at the largest size that fits. Where the
    // pictures' pixels take more than half of it, those out of view go up at once too. Lowering it
    // changes no texture made already.
    void setMemoryBudget(qint64 bytes) { m_budget = bytes; }
    qint64 memoryBudget() const { return m_budget; }
    // The memory the textures take now, and the pixels of the pictures that wait for theirs, as
    // counted against the budget.
    qint64 memoryUsed() const;
    // Memory may have been freed: the pictures whose texture could not be made are tried again.
    void retryFailed() { m_failed.clear(); }

    // With the view's context current: drops the textures of pictures that no plane shows any more.
    // While pictures are still to come, the tiles of one of them wait to be filled again.
    void prune();
    // Asks for the next texture, when none is on its way, and has the one on its way go on after
    // the frame under way. The view is drawn again once a texture is made (or could not be).
    void uploadNext();

    // With the view's context current: every texture goes, with the one on its way.
    void clear();

    // The most tiles that wait to be filled again: those of the largest picture kept.
    // A texture that cannot be made whole is made of the picture halved, and halved again, while
    // its longer side stays at least this long: an eighth of the side of the largest picture
    // (375 of 3000 pixels), a 64th of its memory, still shows what the picture is on a plane that
    // fills the screen's height; fewer pixels would show blocks.
    static constexpr int min_texture_side = 256;
    // How many times a picture of size may be halved for its texture.
    static int most_halvings(QSize size);
    // The memory a texture of size takes with its smaller levels.
    static qint64 texture_bytes(QSize size);

signals:
    // picture has its texture now, at its whole size or, for want of memory, smaller.
    void made(const PictureRef &picture, bool smaller);

public:
    static constexpr int max_reusable_tiles = ((max_picture_side + texture_tile_side - 1) / texture_tile_side)
                                              * ((max_picture_side + texture_tile_side - 1) / texture_tile_side);

private:
    struct Texture;
    // The picture that should go up next: one in view before the others, the nearest to the
    // camera first; none when every picture shown has its texture.
    PictureRef nextToUpload(bool inViewOnly) const;
    // How many halvings the next picture's texture starts from: the fewest whose texture fits in
    // the budget beside those made and the least of those still to come.
    int halvingsWithinBudget(const PictureRef &picture) const;
    bool isMemoryTight() const;
    void startBuild(const PictureRef &picture, int halvings);
    // Goes on with the texture on its way for a slice of time, in the view's context.
    void buildSome();
    void adopt(const PictureRef &picture, const QList<TextureTile> &tiles, QSize size, int halvings);
    // The tiles that wait to be filled again go, once the loading is over and every picture has
    // its texture.
    void dropReusable();

    QOpenGLWindow &m_view;
    QOpenGLFunctions &m_gl;
    const Camera &m_camera;
    Dummy &m_row;
    std::unordered_map<quint64, std::unique_ptr<Texture>> m_textures;
    std::unordered_set<quint64> m_failed;
    // Tiles of textures that nothing draws with any more, for the next upload to fill again: on a
    // software renderer most of making a texture is allocating and clearing its memory. Kept only
    // there (software_rendering::in_use()).
    QList<TextureTile> m_reusable;
    // The texture on its way, and its picture.
    std::unique_ptr<TextureBuild> m_build;
    std::weak_ptr<Picture> m_uploading;
    int m_uploadingHalvings = 0;
    GlCapabilities m_caps;
    std::function<bool(const QImage &)> m_storage;
    qint64 m_budget = std::numeric_limits<qint64>::max();
    QTimer m_buildTimer; // a slice of the build on its way
    bool m_uploadAhead = true;
};
