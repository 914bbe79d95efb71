/*
 * Opens a picture file once and decodes it through either a sandboxed helper or a JpegFile in this
 * process. The constructor settles which, and the size and memory queries ask whichever is held.
 * finish lets go of both, so queries made after it give zero or an empty size.
 */
#include "FileDecode.h"

#include "HelperFile.h"
#include "PictureFile.h"

#include <unistd.h>

FileDecode::FileDecode(const QString &path, Decoding decoding, const LoadingEnvironment &environment)
    : m_path(path), m_storageAccess(environment.storageAccess), m_afterDecodeRequest(environment.afterDecodeRequest)
{
    const int fd = open_picture_file(path, &m_identity, m_storageAccess);
    if (decoding == Decoding::Sandboxed) {
        // The helper reads the file: the storage access is heard of here, as it would be of a read.
        if (m_storageAccess)
            m_storageAccess(path);
        m_helper = HelperFile::open(fd);
    }
    // A null from HelperFile::open leaves the descriptor with us, so JpegFile can take it. A
    // helper that failed over the header still gives an object, and the file is then not tried in
    // process.
    if (!m_helper)
        m_local = std::make_unique<JpegFile>(fd, path, m_identity, m_storageAccess);
}

// Defined here because unique_ptr needs the complete HelperFile to delete it.
FileDecode::~FileDecode() = default;

qint64 FileDecode::workingBytes() const
{
    return m_helper ? m_helper->plan().workingBytes : m_local ? m_local->workingBytes() : 0;
}

qint64 FileDecode::bitmapBytes() const
{
    return m_helper ? m_helper->plan().bitmapBytes : m_local ? m_local->bitmapBytes() : 0;
}

qint64 FileDecode::peakBytes() const
{
    if (m_helper)
        return m_helper->peakBytes();
    return m_local ? m_local->workingBytes() + m_local->bitmapBytes() : 0;
}

QSize FileDecode::directBitmapSize() const
{
    if (m_helper)
        return m_helper->plan().decodes ? m_helper->plan().direct : QSize();
    return m_local ? m_local->directBitmapSize() : QSize();
}

QSize FileDecode::pictureSize() const
{
    if (m_helper)
        return m_helper->plan().decodes ? m_helper->plan().picture : QSize();
    return m_local ? m_local->pictureSize() : QSize();
}

QImage FileDecode::finish(const JpegFile::Preview &preview, const std::atomic<bool> *abandon)
{
    QImage picture;
    if (m_helper) {
        if (m_storageAccess)
            m_storageAccess(m_path);
        picture = m_helper->finish(preview, abandon, m_afterDecodeRequest);
        // Copied before the reset below destroys the object that holds it.
        m_helperFailed = m_helper->helperFailed();
    }
    else if (m_local)
        picture = m_local->finish(preview, abandon);
    // The file and the decoder's memory go now, as JpegFile's do.
    m_helper.reset();
    m_local.reset();
    return picture;
}
