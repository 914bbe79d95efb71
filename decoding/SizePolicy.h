#pragma once

#include <QSize>
#include <QtGlobal>

// What size a picture is kept and previewed at, and the most one decode may cost.

// The longest side a picture keeps; a longer one is scaled down as a whole.
inline constexpr int max_picture_side = 3000;

// The most memory the decoding of one picture may take, all buffers counted. A picture that
// would need more shows nothing.
inline constexpr qint64 max_decode_bytes = qint64(512) << 20;

// The most scans a file may have. Ordinary progressive files have about ten; each scan is a
// pass over the whole picture, so a file of thousands of tiny scans is a way to waste time.
inline constexpr int max_decode_scans = 100;

// A preview is this many times smaller than the picture on each side: the first scan of a
// progressive file holds one value per 8 × 8 block, and most pictures are decoded at half scale,
// so a quarter keeps all the detail it has.
inline constexpr int preview_divisor = 4;

// The size a picture of the given size is kept at: unchanged when both sides are at most
// max_picture_side, else the longer side becomes max_picture_side and the shorter one follows,
// truncated (but never below 1).
QSize capped_size(QSize full);

// The reduced scale, in eighths, at which a picture of the given full size is decoded before the
// final smooth resize to capped_size: the smallest of 1/8, 1/4 and 1/2 that gives at least the
// capped size on both sides, else 8 (full size). Other eighths are left out: libjpeg-turbo has
// fast paths for these three only; the others were measured slower than a full decode, and for
// progressive files slower even than a full decode plus the resize (bench/scale-survey).
int decode_scale_eighths(QSize full);

// The size of the preview of a picture of the given (capped) size.
QSize preview_size(QSize picture);
