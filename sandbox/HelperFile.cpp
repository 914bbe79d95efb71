#include "HelperFile.h"

#include "DecodeHelper.h"
#include "DecodeProtocol.h"

#include <unistd.h>

std::unique_ptr<HelperFile> HelperFile::open(int fd)
{
    auto helper = decode_helpers::acquire();
    if (!helper)
        return nullptr;
    std::unique_ptr<HelperFile> file(new HelperFile(fd));
    // A helper that fails over the header leaves the file opened but not decoded.
    if (auto plan = helper->channel().plan(fd))
        file->m_plan = *plan;
    else
        file->m_helperFailed = true;
    decode_helpers::release(std::move(helper));
    return file;
}

qint64 HelperFile::peakBytes() const
{
    if (!m_plan.decodes)
        return 0;
    // The bitmap here has its memory from the start of the decode; the helper writes the rows
    // into two bands of shared memory, a picture decoded at its own size straight from the
    // decoder, a resized one from a whole bitmap of its own.
    const qint64 helperBitmap = m_plan.direct.isEmpty() ? m_plan.bitmapBytes : 0;
    return m_plan.workingBytes + m_plan.bitmapBytes + helperBitmap + qint64(decode_bands_bytes(m_plan.picture.width()));
}

HelperFile::~HelperFile()
{
    ::close(m_fd);
}

QImage HelperFile::finish(const JpegFile::Preview &preview, const std::atomic<bool> *abandon,
                          const std::function<void(pid_t, QSize)> &afterDecodeRequest)
{
    if (!m_plan.decodes)
        return {};
    auto helper = decode_helpers::acquire();
    if (!helper) {
        m_helperFailed = true;
        return {};
    }
    helper->channel().setAfterDecodeRequest(afterDecodeRequest);
    QImage picture = helper->channel().decode(m_fd, m_plan, preview, abandon);
    helper->channel().setAfterDecodeRequest({}); // the helper goes on to other files
    m_helperFailed = helper->channel().isBroken();
    decode_helpers::release(std::move(helper));
    if (abandon && abandon->load())
        return {};
    return picture;
}
