#pragma once

#include "PictureFile.h"

#include <QString>

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <memory>

// A libjpeg source that reads a file piece by piece as the decoder asks, so that memory does not
// grow with the file and nothing past the last scan the decoder needs is read. Like libjpeg's own
// sources it ends data that stops early with an end marker, which makes a truncated file decode
// as far as it goes. The header comes in a small first read; the body in large ones, since on
// slow storage (memory cards, network shares) every read costs a round trip.
class JpegFileSource {
public:
    static constexpr size_t header_read = size_t(1) << 16;
    static constexpr size_t body_read = size_t(1) << 20; // also the size of its buffer

    // Reads fd from where it stands; fd stays the caller's to close. access, when set, hears of
    // each read with path; both must outlive the source.
    JpegFileSource(int fd, const QString &path, const StorageAccess &access);
    JpegFileSource(const JpegFileSource &) = delete;
    JpegFileSource &operator=(const JpegFileSource &) = delete;

    // What the decompressor's src is set to.
    jpeg_source_mgr *manager() { return &m_pub; }

private:
    static boolean fill(j_decompress_ptr cinfo);
    static void skip(j_decompress_ptr cinfo, long count);

    jpeg_source_mgr m_pub; // first: libjpeg's pointer to it is one to the whole source
    int m_fd;
    const QString *m_path;
    const StorageAccess *m_access;
    size_t m_nextRead = header_read;
    std::unique_ptr<JOCTET[]> m_buffer{new JOCTET[body_read]};
};
