#pragma once

#include "GlCapabilities.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <qopengl.h>

#include <functional>
#include <memory>
#include <vector>

class QOpenGLFunctions;

// One part of a picture's texture: a mipmapped texture of the pixels in its rectangle.
struct TextureTile {
    GLuint name = 0;
    QRect pixels;
};

// The side of a tile. A texture is made of tiles because making one is a single call into GL, which
// for a whole camera photo holds a software renderer's caller for many frames: tiles let the
// window's thread make a texture between its frames. Each tile is also a draw of its own, whose
// state a software renderer keeps for the frame: the smaller the tiles, the more of it a frame of
// the whole row holds (at half this side, four times as much).
inline constexpr int texture_tile_side = 1024;

// The rectangles a picture of size is cut into, each a tile: texture_tile_side a side or less where
// the context takes no larger texture, and where it takes no mipmaps of sides that are not powers of
// two, a picture's last column and row are cut into such powers (952 into 512, 256, 128, 32, 16, 8).
QList<QRect> texture_parts(QSize size, const GlCapabilities &caps);

// A mipmapped texture of picture (Format_RGBX8888 or RGBA8888; others are converted) made a tile
// at a time in the current context, so that the thread that makes it is never held long: on a
// software renderer a whole camera photo takes many times what a tile does. Each tile's smaller
// levels are made from its own pixels, 2 × 2 averaged into one. The texture cannot be made whole
// when GL cannot name a tile or store a level of it (out of memory, as a renderer in system memory
// can be): the build then ends with no tiles.
// reusable: tiles made before that nothing draws with any more, which the build takes over: a tile
// of the same size is filled again rather than made anew, which spares the renderer allocating and
// clearing its memory (most of an upload on a software renderer); those left over are deleted at
// the end. On a software renderer (software_rendering::in_use()), or where GL cannot make mipmaps
// itself, the smaller levels, most of a tile's time there, are made on other threads from the
// start, every tile at once, and the steps only store them; elsewhere GL makes them
// (glGenerateMipmap), which a GPU does in no time.
class TextureBuild {
public:
    // halvings: how many times the picture is halved first (a texture at half, a quarter... of its
    // size, where a whole one could not be made). storage, when set, is asked first whether GL has
    // memory for the pixels (LoadingEnvironment::textureStorage): false makes the build fail.
    TextureBuild(const QImage &picture, const GlCapabilities &caps, QList<TextureTile> reusable = {},
                 int halvings = 0, const std::function<bool(const QImage &picture)> &storage = {});

    // The size of the texture's pixels: the picture's, or less after halvings.
    QSize size() const { return m_rgba.size(); }

    // Stores the next band of band_rows of a tile (the tile's last with its smaller levels); false
    // once the texture is whole or cannot be made. The context may draw between two steps: each
    // leaves GL's bindings and unpacking as they were by default.
    bool step(QOpenGLFunctions &gl);
    static constexpr int band_rows = 256;
    // Whether step() would go on at once, without waiting for the next tile's smaller levels.
    bool isNextReady() const;
    // Once step() has said false: the tiles, the caller's from now on; empty when the texture
    // could not be made, whose tiles have then been deleted, like the reusable ones left over.
    QList<TextureTile> finish(QOpenGLFunctions &gl);
    // Ends the build without GL: the tiles made so far and those it was to reuse, which nothing
    // draws with, for another build to take over (or the context to delete).
    QList<TextureTile> abandon();

private:
    // Leaves the memory of the smaller levels to the next build, once nothing writes to it.
    void keepSmallerMemory();

    GlCapabilities m_caps;
    QImage m_rgba;
    QList<QRect> m_parts;
    // Each part's levels below its first, as they are made.
    struct Smaller;
    std::vector<std::shared_ptr<Smaller>> m_smaller;
    std::shared_ptr<QImage> m_smallerMemory; // where they all are
    qsizetype m_next = 0; // the tile being stored
    int m_row = 0;        // the rows of it stored, 0 until it is begun
    bool m_refill = false; // it was made before and is filled again
    QList<TextureTile> m_tiles;
    QList<TextureTile> m_reusable;
    bool m_failed = false;
    bool m_levelsByGl = false;
};

// Builds leave the memory of their smaller levels to the next one, on the same thread: whether
// some is kept, and letting it go (once no more textures are to be made soon).
bool has_spare_texture_memory();
void release_spare_texture_memory();

// The whole build at once: the tiles, or none when the texture could not be made.
QList<TextureTile> upload_texture(QOpenGLFunctions &gl, const QImage &picture, const GlCapabilities &caps,
                                  QList<TextureTile> reusable = {});

// Deletes the tiles' textures, in the current context or one that shares them.
void delete_tiles(QOpenGLFunctions &gl, const QList<TextureTile> &tiles);

// The next mipmap level of image, max(1, width / 2) × max(1, height / 2): each pixel the rounded
// average of the 2 × 2 pixels above it. A side of one pixel takes its only row or column twice;
// where a side is odd, its last row or column is left out.
QImage halved(const QImage &image);
