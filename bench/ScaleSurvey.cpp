// Times libjpeg-turbo's decode of one photo-like picture at every DCT scale n/8, single-threaded,
// into a reused buffer: it shows which reduced scales are worth choosing over a full decode.
#include "BitmapMemory.h"
#include "PhotoLike.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace {
// Returns the ms of one whole decode, from creating the decompressor to destroying it, plus the
// smooth resize to target when resize is set. The decoded pixels stay in buffer.
double decodeMs(const QByteArray &file, int scaleNum, std::vector<uchar> &buffer, bool resize,
                QSize target)
{
    QElapsedTimer timer;
    timer.start();
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // Has to be in place before the decompressor is created, which may already report errors. This
    // standard handler exits the program on a fatal error, so no call below checks for one.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const uchar *>(file.constData()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // Set between reading the header, which resets the scale to its default, and starting the
    // decode, which fixes the output size from it: 4/8 of 4000 × 3000 gives 2000 × 1500.
    cinfo.scale_num = unsigned(scaleNum);
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_RGBX;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * bitmap_bytes_per_pixel;
    // The buffer grows but never shrinks. The caller begins at 8/8, 48,000,000 bytes for 4000 ×
    // 3000, so the smaller scales reuse that memory.
    buffer.resize(std::max(buffer.size(), stride * cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = buffer.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    const int ow = int(cinfo.output_width), oh = int(cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // For a 4000 × 3000 picture, 6/8 gives exactly the 3000 × 2250 target, so nothing is resized
    // there and both columns time the same work.
    if (resize && QSize(ow, oh) != target) {
        // Wraps the buffer without copying it; the format matches the decoder's four-byte RGBX
        // output.
        QImage view(buffer.data(), ow, oh, int(stride), QImage::Format_RGBX8888);
        const QImage scaled = view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        (void)scaled;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int width = argc > 1 ? atoi(argv[1]) : 4000, height = argc > 2 ? atoi(argv[2]) : 3000;
    const QImage picture = photolike::draw(width, height, 7);
    for (bool progressive : {false, true}) {
        const QByteArray file = photolike::encodeJpeg(picture, 90, progressive);
        std::printf("%s %dx%d, %.1f MB: decode ms per scale n/8 (then + smooth resize to 3000 px)\n",
                    progressive ? "progressive" : "baseline", width, height, file.size() / 1e6);
        // The longer side becomes 3000 and the other follows in 64-bit arithmetic: 6000 × 4000
        // gives 3000 × 2000. A smaller picture is enlarged.
        const QSize target = width >= height ? QSize(3000, int(3000LL * height / width))
                                             : QSize(int(3000LL * width / height), 3000);
        std::vector<uchar> buffer;
        for (int n = 8; n >= 1; --n) {
            std::vector<double> plain, resized;
            for (int run = 0; run < 5; ++run) {
                plain.push_back(decodeMs(file, n, buffer, false, target));
                resized.push_back(decodeMs(file, n, buffer, true, target));
            }
            std::sort(plain.begin(), plain.end());
            std::sort(resized.begin(), resized.end());
            // Index 2 of five sorted times is the median.
            std::printf("  %d/8: %7.1f   %7.1f\n", n, plain[2], resized[2]);
        }
    }
}
