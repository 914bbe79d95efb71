/*
 * Decodes one picture file through a helper if sandboxing is asked for and the helper opens, else
 * directly with PictureDecode. Costs and sizes are known before finish(), which uses up the
 * decoder.
 */
#include "FileDecode.h"

#include "DecodeHelper.h"
#include "PictureFile.h"

#include <unistd.h>

FileDecode::FileDecode(const QString &path, Decoding decoding)
{
    const int fd = open_picture_file(path);
    if (decoding == Decoding::Sandboxed)
        m_helper = HelperFile::open(fd);
    // PictureDecode takes the descriptor and reads from where it stands, so this relies on a
    // failed open() leaving it open and unread.
    if (!m_helper)
        m_local = std::make_unique<PictureDecode>(fd);
}

FileDecode::~FileDecode() = default;

qint64 FileDecode::workingBytes() const
{
    return m_helper ? m_helper->plan().workingBytes : m_local ? m_local->workingBytes() : 0;
}

qint64 FileDecode::bitmapBytes() const
{
    return m_helper ? m_helper->plan().bitmapBytes : m_local ? m_local->bitmapBytes() : 0;
}

QSize FileDecode::directBitmapSize() const
{
    if (m_helper)
        return m_helper->plan().decodes ? m_helper->plan().direct : QSize();
    // A 6000 × 4000 file decodes at half scale to exactly its capped 3000 × 2000; a 4000 × 3000
    // one needs a resize, so its size here is empty.
    return m_local ? m_local->directBitmapSize() : QSize();
}

QSize FileDecode::pictureSize() const
{
    if (m_helper)
        return m_helper->plan().decodes ? m_helper->plan().picture : QSize();
    return m_local ? m_local->pictureSize() : QSize();
}

QImage FileDecode::finish(const PictureDecode::Preview &preview, const std::atomic<bool> *abandon)
{
    // Stays null once both decoders are gone, as on a second call.
    QImage picture;
    if (m_helper)
        picture = m_helper->finish(preview, abandon);
    else if (m_local)
        picture = m_local->finish(preview, abandon);
    // The file and the decoder's memory go now, as PictureDecode's do.
    m_helper.reset();
    m_local.reset();
    return picture;
}
