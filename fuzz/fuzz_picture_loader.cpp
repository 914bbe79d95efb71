// libFuzzer target for the picture loader: every input is one picture file's bytes, decoded as a
// file's would be. What is checked: no crash, no read or write out of bounds, no undefined
// behaviour, memory within the fuzzer's limit, and a decoded picture within the cap.

#include "BitmapMemory.h"
#include "JpegFile.h"
#include "SizePolicy.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QImage picture = decode_picture(data, size);
    if (picture.isNull())
        return 0;
    if (picture.width() < 1 || picture.height() < 1 || picture.width() > max_picture_side
        || picture.height() > max_picture_side || picture.format() != QImage::Format_RGBX8888)
        std::abort();
    // Touch every row, so that a short or stale buffer shows under the sanitizer.
    unsigned sum = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const uchar *row = picture.constScanLine(y);
        for (qsizetype x = 0; x < qsizetype(picture.width()) * bitmap_bytes_per_pixel; x += 61)
            sum += row[x];
        sum += row[picture.width() * bitmap_bytes_per_pixel - 1];
    }
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
