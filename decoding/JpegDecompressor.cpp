#include "JpegDecompressor.h"

#include "SizePolicy.h"

namespace {
void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}
} // namespace

JpegDecompressor::JpegDecompressor()
{
    cinfo.err = jpeg_std_error(&m_err.pub);
    m_err.pub.error_exit = jumpOut;
    m_err.pub.emit_message = ignoreMessage;
    m_err.pub.output_message = ignoreOutput;
    m_progress.pub.progress_monitor = progressMonitor;
}

JpegDecompressor::~JpegDecompressor()
{
    jpeg_destroy_decompress(&cinfo);
}

bool JpegDecompressor::create()
{
    return runCatchingErrors([this] {
        jpeg_create_decompress(&cinfo);
        cinfo.progress = &m_progress.pub;
    });
}

void JpegDecompressor::jumpOut(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Every scan is a pass over the whole picture, so their number bounds the work of a small file;
// and a decode nobody waits for any more ends here.
void JpegDecompressor::progressMonitor(j_common_ptr cinfo)
{
    const auto *progress = reinterpret_cast<const Progress *>(cinfo->progress);
    if (progress->abandon && progress->abandon->load(std::memory_order_relaxed))
        jumpOut(cinfo);
    if (cinfo->is_decompressor
        && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > max_decode_scans)
        jumpOut(cinfo);
}

void JpegDecompressor::checkProgress()
{
    progressMonitor(reinterpret_cast<j_common_ptr>(&cinfo));
}
