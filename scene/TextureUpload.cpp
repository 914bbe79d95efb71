/*
 * Turns one picture into a mipmapped texture in small steps, so that the caller can spread the
 * work over several turns. The constructor brings the pixels into a four-byte format; each call of
 * step() then uploads bands, level after level, until its time is spent. m_level and m_row hold
 * the place between calls. Two images suffice for all levels: m_source is the finished level, and
 * m_smaller the one made from it.
 */
#include "TextureUpload.h"

#include <QElapsedTimer>
#include <QOpenGLPixelTransferOptions>

#include <algorithm>

namespace {
// About 1 MiB of pixels a band: a few milliseconds on a software renderer.
int bandRows(int width)
{
    // A width of 3000 gives 262144 / 3000 = 87 rows; a picture wider than 262144 pixels still
    // advances by one row.
    return std::max(1, (1 << 18) / std::max(1, width));
}

QSize halfSize(QSize size)
{
    return QSize(std::max(1, size.width() / 2), std::max(1, size.height() / 2));
}
} // namespace

void halve_rows(const QImage &image, QImage &smaller, int first, int count)
{
    const int w = image.width(), h = image.height();
    for (int y = first; y < first + count; ++y) {
        const auto *top = reinterpret_cast<const uchar *>(image.constScanLine(std::min(2 * y, h - 1)));
        const auto *bottom = reinterpret_cast<const uchar *>(image.constScanLine(std::min(2 * y + 1, h - 1)));
        uchar *out = smaller.scanLine(y);
        for (int x = 0; x < smaller.width(); ++x) {
            // With smaller sized by halfSize, the clamp matters only for a side of one pixel,
            // whose column or row is then read twice. At a width of 5 the two output pixels read
            // columns 0 to 3. Adding 2 before dividing by 4 rounds to nearest: a sum of 6 gives 2.
            const int left = 4 * std::min(2 * x, w - 1), right = 4 * std::min(2 * x + 1, w - 1);
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = uchar((top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c] + 2) / 4);
        }
    }
}

// The key is taken from the picture as passed in, before a conversion gives the copy a key of its
// own.
TextureUpload::TextureUpload(const QImage &picture) : m_key(picture.cacheKey())
{
    m_source = picture.format() == QImage::Format_RGBX8888 || picture.format() == QImage::Format_RGBA8888
                   ? picture
                   : picture.convertToFormat(QImage::Format_RGBA8888);
}

TextureUpload::~TextureUpload() = default;

void TextureUpload::uploadBand(int rows)
{
    // These rows must be filled before they are uploaded below.
    if (m_level > 0)
        halve_rows(m_source, m_smaller, m_row, rows);
    const QImage &level = m_level == 0 ? m_source : m_smaller;
    QOpenGLPixelTransferOptions layout;
    // GL counts the row length in pixels; taking it from bytesPerLine allows for padding at the
    // end of a row.
    layout.setRowLength(int(level.bytesPerLine() / 4));
    layout.setAlignment(4);
    m_texture->setData(0, m_row, 0, level.width(), rows, 1, m_level, QOpenGLTexture::RGBA, QOpenGLTexture::UInt8,
                       level.constScanLine(m_row), &layout);
    m_row += rows;
}

bool TextureUpload::step(int budgetMsecs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (!m_texture) {
        // The decoded pictures are RGBX in memory, which GL takes as RGBA as it stands.
        m_texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
        // The levels are uploaded one by one, so Qt must not generate them itself.
        m_texture->setAutoMipMapGenerationEnabled(false);
        m_texture->setSize(m_source.width(), m_source.height());
        m_texture->setFormat(QOpenGLTexture::RGBA8_UNorm);
        m_texture->setMipLevels(m_texture->maximumMipLevels());
        m_texture->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
        m_texture->setMinMagFilters(QOpenGLTexture::LinearMipMapLinear, QOpenGLTexture::Linear);
        m_texture->setWrapMode(QOpenGLTexture::ClampToEdge);
    }
    while (!m_done) {
        // The base level is the picture itself; each level after it is made as it goes up.
        const QImage &level = m_level == 0 ? m_source : m_smaller;
        const int rows = std::min(bandRows(level.width()), level.height() - m_row);
        uploadBand(rows);
        if (m_row == level.height()) {
            // A 3000 × 2000 picture has 12 levels, the last of 1 × 1.
            if (m_level + 1 >= m_texture->mipLevels()) {
                m_done = true;
                m_source = QImage();
                m_smaller = QImage();
                break;
            }
            // The finished level becomes the source of the next one. This must precede the new
            // m_smaller, which would otherwise discard it. After the base level m_source is
            // already right.
            if (m_level > 0)
                m_source = m_smaller;
            m_smaller = QImage(halfSize(m_source.size()), m_source.format());
            ++m_level;
            m_row = 0;
        }
        // Checked after the band, so even a budget of 0 makes progress.
        if (elapsed.elapsed() >= budgetMsecs)
            break;
    }
    return m_done;
}
