#pragma once

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

// One libjpeg decompress object with its error manager and its progress monitor.
//
// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the step
// that called into the library (runCatchingErrors). Warnings (corrupt data that the decoder steps
// over, data that ends early) are not errors: the decode goes on with what it has.
class JpegDecompressor {
public:
    JpegDecompressor();
    // Safe also when create() failed or was never called: libjpeg frees only what it made.
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor &) = delete;
    JpegDecompressor &operator=(const JpegDecompressor &) = delete;

    // Runs step, which calls into libjpeg, with the jump target for libjpeg's errors set: false
    // when libjpeg reported an error and the step was cut short. Every call into libjpeg goes
    // through here; the C++ objects live outside the step, so a jump skips no destructor.
    template<typename Step>
    bool runCatchingErrors(Step &&step)
    {
        if (setjmp(m_err.jump))
            return false;
        step();
        return true;
    }

    bool create();

    // Once abandon is set, the decode stops the next time it checks its progress.
    void setAbandon(const std::atomic<bool> *abandon) { m_progress.abandon = abandon; }

    // Ends the step under way, as an error does, when the decode is abandoned or has gone past
    // max_decode_scans scans. libjpeg calls it as the decode goes; a loop that drives libjpeg
    // itself calls it too, inside runCatchingErrors.
    void checkProgress();

    jpeg_decompress_struct cinfo{};

private:
    struct ErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };
    struct Progress {
        jpeg_progress_mgr pub;
        const std::atomic<bool> *abandon = nullptr;
    };

    [[noreturn]] static void jumpOut(j_common_ptr cinfo);
    static void progressMonitor(j_common_ptr cinfo);

    ErrorManager m_err{};
    Progress m_progress{};
};
