/*
 * Numbers each picture from an atomic counter and drops its pixels on request, except a
 * placeholder's.
 */
#include "Picture.h"

#include <atomic>

namespace {
quint64 nextId()
{
    static std::atomic<quint64> last{0};
    // Counts from 1, so 0 is no picture's id.
    return ++last;
}
} // namespace

Picture::Picture(QImage pixels, QSize size, Kind kind)
    : m_id(nextId()), m_size(size), m_kind(kind), m_pixels(std::move(pixels))
{
}

void Picture::releasePixels()
{
    if (m_kind != Kind::Placeholder)
        m_pixels = QImage();
}

PictureRef make_picture(const QImage &pixels)
{
    return std::make_shared<Picture>(pixels, pixels.size(), Picture::Kind::Final);
}
