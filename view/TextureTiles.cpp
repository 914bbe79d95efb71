#include "TextureTiles.h"

#include "BitmapMemory.h"
#include "ProcessHeap.h"
#include "SoftwareRendering.h"

#include <QOpenGLFunctions>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
// The rounded averages of two pixels above two others (four bytes each, as they stand in memory):
// the channels go in pairs through 16-bit lanes, where their sums (at most 1022) have room.
inline uint32_t average2x2(uint64_t top, uint64_t bottom)
{
    constexpr uint64_t lanes = 0x00FF00FF00FF00FFull;
    const uint64_t even = (top & lanes) + (bottom & lanes);               // bytes 0 and 2 of each pixel
    const uint64_t odd = ((top >> 8) & lanes) + ((bottom >> 8) & lanes);  // bytes 1 and 3
    const uint64_t evenSums = (even & 0xFFFFFFFFu) + (even >> 32) + 0x00020002u; // left + right, rounded
    const uint64_t oddSums = (odd & 0xFFFFFFFFu) + (odd >> 32) + 0x00020002u;
    return uint32_t(((evenSums >> 2) & 0x00FF00FFu) | (((oddSums >> 2) & 0x00FF00FFu) << 8));
}

// Two pixels from p: p and the one after it, or p twice where the picture is one pixel wide.
inline uint64_t pixelPair(const uchar *p, bool single)
{
    uint64_t pair = 0;
    if (single) {
        uint32_t one;
        std::memcpy(&one, p, 4);
        pair = one | (uint64_t(one) << 32);
    } else {
        std::memcpy(&pair, p, 8);
    }
    return pair;
}

QSize halvedSize(QSize size)
{
    return {std::max(1, size.width() / 2), std::max(1, size.height() / 2)};
}

// halved() into smaller, of halvedSize(image.size()) and image's format.
void halveInto(const QImage &image, QImage &smaller)
{
    static_assert(bitmap_bytes_per_pixel == 4);
    const int w = image.width(), h = image.height();
    // Where a side is odd its last row or column has no partner and is left out; where it is one
    // pixel long, that pixel is its own partner.
    for (int y = 0; y < smaller.height(); ++y) {
        const uchar *top = image.constScanLine(std::min(2 * y, h - 1));
        const uchar *bottom = image.constScanLine(std::min(2 * y + 1, h - 1));
        uchar *out = smaller.scanLine(y);
        int x = 0;
#ifdef __SSE2__
        // Four at a time, through 16-bit lanes: the same sums and rounding as below.
        const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        const auto sums = [&](int at) { // two pixel pairs' vertical sums, then across each pair
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + at));
            const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
            const __m128i added = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
            return _mm_srli_epi16(_mm_add_epi16(added, two), 2);
        };
        for (; x + 4 <= smaller.width(); x += 4) {
            const __m128i four = _mm_packus_epi16(sums(8 * x), sums(8 * x + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), four);
        }
#endif
        for (; x < smaller.width(); ++x) {
            const uint32_t averaged = average2x2(pixelPair(top + 8 * x, w == 1), pixelPair(bottom + 8 * x, w == 1));
            std::memcpy(out + 4 * x, &averaged, 4);
        }
    }
}
} // namespace

QImage halved(const QImage &image)
{
    QImage smaller(halvedSize(image.size()), image.format());
    if (!smaller.isNull())
        halveInto(image, smaller);
    return smaller;
}

namespace {
int mipLevels(QSize size)
{
    int levels = 1;
    for (int side = std::max(size.width(), size.height()); side > 1; side /= 2)
        ++levels;
    return levels;
}

// Makes the smaller levels of the builds' tiles, one tile a task. Its threads are started by the
// thread that builds (the window's) and take its priority, ahead of the loading's: the window
// waits for them.
QThreadPool &levelMakers()
{
    static QThreadPool pool;
    // Halving needs little stack: the threads take little of an address space that may be bounded.
    constexpr uint stack_bytes = 512 * 1024;
    static const bool sized = (pool.setStackSize(stack_bytes), true);
    Q_UNUSED(sized);
    return pool;
}

// The sizes of the levels of a part below its first, down to 1 × 1.
std::vector<QSize> smallerSizes(QSize part)
{
    const int levels = mipLevels(part);
    std::vector<QSize> sizes;
    for (QSize size = halvedSize(part); int(sizes.size()) + 1 < levels; size = halvedSize(size))
        sizes.push_back(size);
    return sizes;
}

qsizetype levelBytes(QSize size)
{
    return qsizetype(size.width()) * size.height() * bitmap_bytes_per_pixel;
}

// Fills levels from part of picture, each halving the one above it.
void fillSmallerLevels(const QImage &picture, QRect part, std::vector<QImage> &levels)
{
    const QImage first(picture.constScanLine(part.y()) + bitmap_bytes_per_pixel * part.x(), part.width(),
                       part.height(), picture.bytesPerLine(), picture.format());
    for (size_t l = 0; l < levels.size(); ++l)
        halveInto(l == 0 ? first : levels[l - 1], levels[l]);
}

GLint internalFormat(const GlCapabilities &caps)
{
    return caps.sizedRgba ? GL_RGBA8 : GL_RGBA;
}

// Makes the storage of a level of the bound texture, its pixels to be stored later.
void makeLevel(QOpenGLFunctions &gl, const GlCapabilities &caps, int level, QSize size)
{
    gl.glTexImage2D(GL_TEXTURE_2D, level, internalFormat(caps), size.width(), size.height(), 0, GL_RGBA,
                    GL_UNSIGNED_BYTE, nullptr);
}

// Stores a level of the bound texture: anew, or into the storage it has (refill), from row y on.
void setLevel(QOpenGLFunctions &gl, const GlCapabilities &caps, int level, const QImage &pixels, bool refill,
              int y = 0)
{
    const bool packed = pixels.bytesPerLine() == qsizetype(pixels.width()) * bitmap_bytes_per_pixel;
    // Without a row length to read by, the rows of a tile out of a wider picture are packed first.
    const QImage rows = packed || caps.unpackRowLength ? pixels : pixels.copy();
    if (caps.unpackRowLength)
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, packed ? 0 : GLint(pixels.bytesPerLine() / bitmap_bytes_per_pixel));
    if (refill)
        gl.glTexSubImage2D(GL_TEXTURE_2D, level, 0, y, rows.width(), rows.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                           rows.constBits());
    else
        gl.glTexImage2D(GL_TEXTURE_2D, level, internalFormat(caps), rows.width(), rows.height(), 0, GL_RGBA,
                        GL_UNSIGNED_BYTE, rows.constBits());
}

// The lengths a side is cut into: whole tiles, then the rest, or the rest in powers of two.
QList<int> sideParts(int length, int tile, bool anyLength)
{
    QList<int> parts;
    for (; length >= tile; length -= tile)
        parts << tile;
    for (int power = tile / 2; length > 0 && !anyLength; power /= 2)
        if (length >= power) {
            parts << power;
            length -= power;
        }
    if (length > 0 && anyLength)
        parts << length;
    return parts;
}
} // namespace

QList<QRect> texture_parts(QSize size, const GlCapabilities &caps)
{
    int tile = 1;
    while (tile * 2 <= std::min(texture_tile_side, caps.maxTextureSize))
        tile *= 2;
    QList<QRect> parts;
    int y = 0;
    for (int height : sideParts(size.height(), tile, caps.npotMipmaps)) {
        int x = 0;
        for (int width : sideParts(size.width(), tile, caps.npotMipmaps)) {
            parts << QRect(x, y, width, height);
            x += width;
        }
        y += height;
    }
    return parts;
}

void delete_tiles(QOpenGLFunctions &gl, const QList<TextureTile> &tiles)
{
    for (const TextureTile &tile : tiles)
        gl.glDeleteTextures(1, &tile.name);
}

namespace {
// The memory of the last build's smaller levels, for the next build to fill again: fresh memory
// costs page faults, which on virtual machines cost more than the halving.
std::shared_ptr<QImage> &spareSmallerMemory()
{
    static std::shared_ptr<QImage> spare;
    return spare;
}
} // namespace

bool has_spare_texture_memory()
{
    return bool(spareSmallerMemory());
}

void release_spare_texture_memory()
{
    spareSmallerMemory().reset();
}

// A part's smaller levels: filled by a task, then taken by a step. Only the task touches them
// until it is done, and it holds no copy of them, which writing would detach.
struct TextureBuild::Smaller {
    void fill(const QImage &picture, QRect part)
    {
        fillSmallerLevels(picture, part, levels);
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        ready.notify_one();
    }
    std::vector<QImage> take()
    {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return done; });
        return std::move(levels);
    }
    bool isDone()
    {
        const std::lock_guard lock(mutex);
        return done;
    }

    std::vector<QImage> levels;
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
};

TextureBuild::TextureBuild(const QImage &picture, const GlCapabilities &caps, QList<TextureTile> reusable,
                           int halvings, const std::function<bool(const QImage &)> &storage)
    : m_caps(caps), m_reusable(std::move(reusable))
{
    // The decoded pictures are RGBX in memory, which GL takes as RGBA as it stands.
    m_rgba = picture.format() == QImage::Format_RGBX8888 || picture.format() == QImage::Format_RGBA8888
                 ? picture
                 : picture.convertToFormat(QImage::Format_RGBA8888);
    for (int h = 0; h < halvings && !m_rgba.isNull(); ++h)
        m_rgba = halved(m_rgba);
    m_failed = m_rgba.isNull() || (storage && !storage(m_rgba));
    if (m_failed)
        return;
    m_parts = texture_parts(m_rgba.size(), m_caps);
    m_levelsByGl = m_caps.generateMipmap && !software_rendering::in_use();
    if (m_levelsByGl)
        return;
    // The smaller levels of every part in one block of memory of their own, which goes back to the
    // system with the build (from the allocator, a build's levels stayed resident once the row
    // was final). Each task holds the pixels it reads and the block it writes, however soon the
    // build goes.
    qsizetype bytes = 0;
    for (const QRect &part : std::as_const(m_parts))
        for (QSize size : smallerSizes(part.size()))
            bytes += levelBytes(size);
    constexpr qsizetype rowBytes = qsizetype(texture_tile_side) * bitmap_bytes_per_pixel;
    const int rows = int((bytes + rowBytes - 1) / rowBytes);
    std::shared_ptr<QImage> block = std::exchange(spareSmallerMemory(), nullptr);
    if (!block || block->sizeInBytes() < bytes)
        block = std::make_shared<QImage>(new_bitmap(QSize(texture_tile_side, std::max(1, rows))));
    if (block->isNull()) {
        m_failed = true;
        return;
    }
    m_smallerMemory = block;
    uchar *free = block->bits();
    for (const QRect &part : std::as_const(m_parts)) {
        auto smaller = std::make_shared<Smaller>();
        for (QSize size : smallerSizes(part.size())) {
            smaller->levels.emplace_back(free, size.width(), size.height(), size.width() * bitmap_bytes_per_pixel,
                                         m_rgba.format());
            free += levelBytes(size);
        }
        m_smaller.push_back(smaller);
        levelMakers().start([smaller, block, picture = m_rgba, part] { smaller->fill(picture, part); });
    }
}

bool TextureBuild::isNextReady() const
{
    return m_failed || m_levelsByGl || m_next >= m_parts.size()
           || m_row + band_rows < m_parts.at(m_next).height() // not the tile's last band
           || m_smaller[size_t(m_next)]->isDone();
}

bool TextureBuild::step(QOpenGLFunctions &gl)
{
    if (m_failed || m_next >= m_parts.size())
        return false;
    const qsizetype part = m_next;
    const QRect pixels = m_parts.at(part);
    // What went wrong before (a frame drawn since the last step) is not this texture's. A lost
    // context may say so at every call: the looking is bounded.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
    if (m_row == 0) {
        // A tile of the same size has every level of the same size: its storage is filled again.
        const auto same = std::find_if(m_reusable.begin(), m_reusable.end(),
                                       [&](const TextureTile &tile) { return tile.pixels.size() == pixels.size(); });
        m_refill = same != m_reusable.end();
        GLuint name = 0;
        if (m_refill) {
            name = same->name;
            m_reusable.erase(same);
        } else {
            gl.glGenTextures(1, &name);
        }
        if (!name) {
            m_failed = true; // a texture with a hole in it is no texture
            return false;
        }
        m_tiles.append({name, pixels});
        gl.glBindTexture(GL_TEXTURE_2D, name);
        if (!m_refill) {
            // Filters first: with them the renderer allocates every level at the first one.
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // A software renderer takes the tile's storage from the heap, every level at once.
            ready_heap_for(size_t(levelBytes(pixels.size())) * 4 / 3 + 4096);
            makeLevel(gl, m_caps, 0, pixels.size());
        }
    } else {
        gl.glBindTexture(GL_TEXTURE_2D, m_tiles.constLast().name);
    }
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The next band of the tile's rows, where they stand in the picture, without a copy: a band a
    // step keeps the window's turns short, whatever a renderer takes for a whole tile.
    const int rows = std::min(band_rows, pixels.height() - m_row);
    const QImage band(m_rgba.constScanLine(pixels.y() + m_row) + bitmap_bytes_per_pixel * pixels.x(), pixels.width(),
                      rows, m_rgba.bytesPerLine(), m_rgba.format());
    setLevel(gl, m_caps, 0, band, true, m_row);
    m_row += rows;
    if (m_row >= pixels.height()) {
        m_row = 0;
        ++m_next;
        if (m_levelsByGl) {
            gl.glGenerateMipmap(GL_TEXTURE_2D);
        } else {
            // Every level down to 1 × 1, in the memory the build was given at its start.
            const std::vector<QImage> smaller = m_smaller[size_t(part)]->take(); // waits while they are made
            for (size_t l = 0; l < smaller.size(); ++l)
                setLevel(gl, m_caps, int(l) + 1, smaller[l], m_refill);
        }
    }
    if (m_caps.unpackRowLength)
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    // A level that could not be stored leaves the texture incomplete, and drawing with it may
    // crash a renderer: such a texture is never handed out.
    if (gl.glGetError() != GL_NO_ERROR)
        m_failed = true;
    return !m_failed && m_next < m_parts.size();
}

void TextureBuild::keepSmallerMemory()
{
    // Only once no task writes to it any more.
    if (m_smallerMemory
        && std::all_of(m_smaller.begin(), m_smaller.end(), [](const auto &smaller) { return smaller->isDone(); })) {
        std::shared_ptr<QImage> &spare = spareSmallerMemory();
        if (!spare || spare->sizeInBytes() < m_smallerMemory->sizeInBytes())
            spare = m_smallerMemory;
    }
    m_smaller.clear();
    m_smallerMemory.reset();
}

QList<TextureTile> TextureBuild::finish(QOpenGLFunctions &gl)
{
    keepSmallerMemory();
    delete_tiles(gl, std::exchange(m_reusable, {}));
    if (m_failed || m_next < m_parts.size())
        delete_tiles(gl, std::exchange(m_tiles, {}));
    m_failed = true; // nothing more comes of it
    return std::exchange(m_tiles, {});
}

QList<TextureTile> TextureBuild::abandon()
{
    keepSmallerMemory();
    m_failed = true;
    return std::exchange(m_tiles, {}) + std::exchange(m_reusable, {});
}

QList<TextureTile> upload_texture(QOpenGLFunctions &gl, const QImage &picture, const GlCapabilities &caps,
                                  QList<TextureTile> reusable)
{
    TextureBuild build(picture, caps, std::move(reusable));
    while (build.step(gl)) {
    }
    return build.finish(gl);
}
