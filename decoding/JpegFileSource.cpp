/*
 * Feeds libjpeg from a file descriptor through one buffer, which each fill overwrites from the
 * start; m_pub's pointer and count alone track what is still unread.
 */
#include "JpegFileSource.h"

#include <cerrno>
#include <jerror.h> // after jpeglib.h, which it needs
#include <unistd.h>

namespace {
void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}
} // namespace

// m_pub starts zeroed, so no bytes are buffered and the decoder's first demand for data leads to
// fill.
JpegFileSource::JpegFileSource(int fd, const QString &path, const StorageAccess &access)
    : m_pub{}, m_fd(fd), m_path(&path), m_access(&access)
{
    m_pub.init_source = initSource;
    m_pub.fill_input_buffer = fill;
    m_pub.skip_input_data = skip;
    m_pub.resync_to_restart = jpeg_resync_to_restart;
    m_pub.term_source = termSource;
}

boolean JpegFileSource::fill(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<JpegFileSource *>(cinfo->src);
    ssize_t got;
    do {
        // Inside the loop, so a read retried after a signal is announced again.
        if (*src->m_access)
            (*src->m_access)(*src->m_path);
        got = ::read(src->m_fd, src->m_buffer.get(), src->m_nextRead);
    } while (got < 0 && errno == EINTR);
    src->m_nextRead = body_read;
    if (got <= 0) {
        // The end (or a read error, which shows the same: what came before it).
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->m_buffer[0] = 0xFF;
        src->m_buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->m_pub.next_input_byte = src->m_buffer.get();
    src->m_pub.bytes_in_buffer = size_t(got);
    return TRUE;
}

void JpegFileSource::skip(j_decompress_ptr cinfo, long count)
{
    auto *src = reinterpret_cast<JpegFileSource *>(cinfo->src);
    // With 30 bytes buffered, a skip of 100 drops those, refills and skips 70 more. Past the end
    // each refill supplies two marker bytes, so the loop still ends.
    while (count > long(src->m_pub.bytes_in_buffer)) {
        count -= long(src->m_pub.bytes_in_buffer);
        fill(cinfo);
    }
    if (count > 0) {
        src->m_pub.next_input_byte += count;
        src->m_pub.bytes_in_buffer -= size_t(count);
    }
}
