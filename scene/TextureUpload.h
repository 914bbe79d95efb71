#pragma once

#include <QImage>
#include <QOpenGLTexture>

#include <memory>

// One picture's mipmapped texture, uploaded a band of rows at a time so that no single step holds
// up the window: on a software renderer a 3000 × 2000 picture with its mipmaps takes over 100 ms.
// The base level comes from the picture's rows as they are; each smaller level is made from the
// one before, 2 × 2 pixels averaged into one, band by band as it is uploaded.
class TextureUpload {
public:
    // picture: Format_RGBX8888 or Format_RGBA8888 (others are converted first).
    explicit TextureUpload(const QImage &picture);
    ~TextureUpload();
    TextureUpload(const TextureUpload &) = delete;
    TextureUpload &operator=(const TextureUpload &) = delete;

    qint64 imageKey() const { return m_key; }
    // Uploads bands until about budgetMsecs have passed (at least one band); true once the whole
    // texture is there. The view's GL context must be current.
    bool step(int budgetMsecs);
    bool isDone() const { return m_done; }
    // The finished texture.
    std::unique_ptr<QOpenGLTexture> take() { return std::move(m_texture); }

private:
    void uploadBand(int rows);

    qint64 m_key;
    QImage m_source;  // the level being uploaded
    QImage m_smaller; // the level being made from it, once the base is up
    std::unique_ptr<QOpenGLTexture> m_texture;
    int m_level = 0;
    int m_row = 0;
    bool m_done = false;
};

// The next mipmap level of rows [first, first + count) of image: each pixel the rounded average
// of the 2 × 2 pixels above it (the last row and column repeated where a side is odd), written
// into smaller, which is max(1, width / 2) × max(1, height / 2).
void halve_rows(const QImage &image, QImage &smaller, int first, int count);
