/*
 * Times bare libjpeg decoding of files held in memory. The constructor reads every header to size
 * one scratch bitmap a thread for the largest decoded picture. run() then lets the threads draw
 * file indexes from one atomic counter, each overwriting its own bitmap, and returns the wall time
 * until the last has joined. Both passes set their scale through startDecode, so the sizes
 * reckoned at construction hold in the timed run.
 */
#include "DecodeFloor.h"

#include "BitmapMemory.h"
#include "GiveWay.h"
#include "SizePolicy.h"
#include "Measuring.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
struct Header {
    QSize full;
    QSize decoded;
};

// The scale and colour space must follow jpeg_read_header, which sets defaults over them. The
// source is read in place, not copied, so the file's bytes must outlive the decode.
void startDecode(jpeg_decompress_struct &cinfo, const QByteArray &file)
{
    jpeg_mem_src(&cinfo, reinterpret_cast<const uchar *>(file.constData()), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    const QSize full(int(cinfo.image_width), int(cinfo.image_height));
    // A result of 4, for example, means 4/8: 6000 × 4000 comes out as 3000 × 2000.
    cinfo.scale_num = unsigned(decode_scale_eighths(full));
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_RGBX;
}

Header headerOf(const QByteArray &file)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The standard handler ends the process on a fatal error, so the calls after it have no
    // failure to check.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    startDecode(cinfo, file);
    jpeg_calc_output_dimensions(&cinfo);
    const Header header{QSize(int(cinfo.image_width), int(cinfo.image_height)),
                        QSize(int(cinfo.output_width), int(cinfo.output_height))};
    jpeg_destroy_decompress(&cinfo);
    return header;
}
} // namespace

void restart_with_helpers_heap(char **argv)
{
    constexpr const char *before = "GLIMMERDECK_FLOOR_TUNABLES_BEFORE";
    const auto restore = [](const char *value) {
        if (value && *value)
            ::setenv("GLIBC_TUNABLES", value, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
    };
    // The marker is set just before the restart, so finding it means this is the second pass;
    // without it the process would start itself for ever. An empty value stands for a variable
    // that was unset or empty.
    if (const char *original = std::getenv(before)) {
        restore(original); // the allocator has read it; what this starts gets it as it was
        ::unsetenv(before);
        return;
    }
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb="))
        return;
    // An earlier setting is kept behind the new one: a=b becomes glibc.malloc.hugetlb=1:a=b.
    const std::string original = tunables ? tunables : "";
    // As spawnDecoder sets it for the helpers.
    const std::string value = "glibc.malloc.hugetlb=1" + (original.empty() ? std::string() : ":" + original);
    if (::setenv(before, original.c_str(), 1) != 0 || ::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // execv returns only when it failed, so the run goes on here with its environment put back.
    restore(original.c_str());
    ::unsetenv(before);
}

std::vector<QByteArray> read_files(const QStringList &paths)
{
    std::vector<QByteArray> files;
    for (const QString &path : paths) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        files.push_back(f.readAll());
    }
    return files;
}

DecodeFloor::DecodeFloor(std::vector<QByteArray> files)
    : m_files(std::move(files)), m_threads(std::max(1, QThread::idealThreadCount()))
{
    QSize largest;
    for (const QByteArray &file : m_files) {
        const QSize decoded = headerOf(file).decoded;
        // Width and height grow separately: 3000 × 2000 and 2000 × 3000 give 3000 × 3000, which
        // holds either.
        largest = largest.expandedTo(decoded);
    }
    for (int t = 0; t < m_threads; ++t) {
        QImage bitmap = new_bitmap(largest);
        std::memset(bitmap.bits(), 0, size_t(bitmap.sizeInBytes()));
        m_bitmaps.push_back(bitmap);
    }
}

int DecodeFloor::scaleEighths() const
{
    // With no files the answer is 8, full size.
    return m_files.empty() ? 8 : decode_scale_eighths(headerOf(m_files.front()).full);
}

double DecodeFloor::run()
{
    std::atomic<size_t> next{0};
    const auto work = [&](QImage &bitmap) {
        // The loading's niceness: on a machine busy with other work the scheduler would otherwise
        // give the floor a larger share than the loading it is compared with.
        give_way_to_the_window();
        for (size_t i = next++; i < m_files.size(); i = next++) {
            jpeg_decompress_struct cinfo{};
            jpeg_error_mgr jerr{};
            cinfo.err = jpeg_std_error(&jerr);
            jpeg_create_decompress(&cinfo);
            startDecode(cinfo, m_files[i]);
            jpeg_start_decompress(&cinfo);
            const QSize full(int(cinfo.image_width), int(cinfo.image_height));
            const QSize decoded(int(cinfo.output_width), int(cinfo.output_height));
            // Rows of the decoded size inside the reused bitmap.
            const qsizetype stride = bitmap.bytesPerLine();
            uchar *const bits = bitmap.bits();
            JSAMPROW rows[16];
            while (cinfo.output_scanline < cinfo.output_height) {
                const JDIMENSION first = cinfo.output_scanline;
                // The decoder may deliver fewer rows than asked for; output_scanline counts those
                // that came, and the next turn goes on from there. Of 20 rows, 4 are left to ask
                // for after a full first batch.
                const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - first);
                for (JDIMENSION r = 0; r < n; ++r)
                    rows[r] = bits + stride * qsizetype(first + r);
                jpeg_read_scanlines(&cinfo, rows, n);
            }
            jpeg_abort_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            const QSize capped = capped_size(full);
            if (decoded != capped) {
                // The view borrows the bitmap's memory and needs its stride, as the rows lie a
                // full bitmap width apart even for a smaller picture. scaled() writes to an image
                // of its own, leaving the bitmap free for the next file.
                const QImage view(bits, decoded.width(), decoded.height(), stride, QImage::Format_RGBX8888);
                const QImage kept = view.scaled(capped, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                if (kept.size() != capped)
                    qFatal("the floor's resize failed");
            }
        }
    };
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    // std::ref hands over the bitmap itself, as std::thread would otherwise copy its argument. The
    // calling thread decodes nothing and only waits.
    for (int t = 0; t < m_threads; ++t)
        threads.emplace_back(work, std::ref(m_bitmaps[size_t(t)]));
    for (std::thread &thread : threads)
        thread.join();
    return measuring::msSince(timer);
}
