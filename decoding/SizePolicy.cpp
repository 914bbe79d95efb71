/*
 * Derives a picture's kept size, decoding scale and preview size in integer arithmetic.
 */
#include "SizePolicy.h"

#include <algorithm>

QSize capped_size(QSize full)
{
    const qint64 w = full.width(), h = full.height();
    if (w <= max_picture_side && h <= max_picture_side)
        return full;
    // 6000 × 4000 becomes 3000 × 2000; 10000 × 2 would truncate to a height of 0 without the lower
    // bound.
    if (w > h)
        return QSize(max_picture_side, int(std::max<qint64>(1, max_picture_side * h / w)));
    return QSize(int(std::max<qint64>(1, max_picture_side * w / h)), max_picture_side);
}

namespace {
// What libjpeg makes of a side at scale n/8.
qint64 scaledSide(qint64 side, int eighths)
{
    // Rounds up: 4001 at 4/8 gives 2001.
    return (side * eighths + 7) / 8;
}
} // namespace

int decode_scale_eighths(QSize full)
{
    const QSize capped = capped_size(full);
    if (capped == full)
        return 8;
    // A width of 6000 passes at 4/8 with exactly 3000; 5000 gives only 2500 and falls through to
    // full size.
    for (int eighths : {1, 2, 4}) {
        if (scaledSide(full.width(), eighths) >= capped.width()
            && scaledSide(full.height(), eighths) >= capped.height())
            return eighths;
    }
    return 8;
}

QSize preview_size(QSize picture)
{
    return QSize(std::max(1, picture.width() / preview_divisor), std::max(1, picture.height() / preview_divisor));
}
