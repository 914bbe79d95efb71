#pragma once

#include "PictureFile.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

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

// Decodes one JPEG in memory as load_picture does a file: a null image when it does not decode.
// Safe on any bytes whatsoever.
QImage decode_picture(const uchar *data, size_t size);
QImage decode_picture(const QByteArray &data);

// Reads one picture file: decoded (first image, pixels as stored, orientation tags ignored),
// scaled down smoothly to capped_size. The result is Format_RGBX8888, ready for upload.
// Returns a null image for a file that opens but does not decode. Throws FileOpenError for one
// that cannot be opened; opening never waits on a FIFO or a device. Safe to call from any thread.
//
// A truncated file shows what was decoded before its data ended, the rest in libjpeg's fill
// (flat grey for a sequential file; for a progressive one, the picture as refined by the scans
// that arrived). A file that would need more than max_decode_bytes, or has more than
// max_decode_scans scans, shows nothing.
QImage load_picture(const QString &path);

// One load_picture in two steps, for a caller that loads several files and needs to know what
// each decode will cost before it runs: the constructor opens the file (throwing FileOpenError
// as load_picture does) and reads its header; finish() decodes, once, on any thread. A file that
// does not decode reports no cost and finishes with a null image.
class PictureDecode {
public:
    explicit PictureDecode(const QString &path);
    // The same for a file already opened for reading: takes the descriptor, reads from where it
    // stands. path (for the storage hook) and identity are the caller's word.
    explicit PictureDecode(int fd, const QString &path = {}, const FileIdentity &identity = {});
    ~PictureDecode();
    PictureDecode(const PictureDecode &) = delete;
    PictureDecode &operator=(const PictureDecode &) = delete;

    // The opened file's identity; valid until finish().
    const FileIdentity &identity() const;
    // Memory the decode takes while it runs, besides the bitmap it returns.
    qint64 workingBytes() const;
    // The bitmap it returns.
    qint64 bitmapBytes() const;
    // The bitmap it decodes into when that is the one it returns (no resize); else empty.
    QSize directBitmapSize() const;
    // The size of the picture it returns; empty when the header already shows it will not decode.
    QSize pictureSize() const;

    using Preview = std::function<void(QImage)>;
    // Decodes. A file of several scans first shows the whole picture coarsely after its first
    // scan: when preview is set it is called (on the decoding thread) with that coarse picture,
    // preview_size of the finished one, before the rest is read. The finished picture is the same,
    // bit for bit, with or without a preview. Once abandon is set the decode stops as soon as it
    // looks, and returns a null image.
    QImage finish(const Preview &preview = {}, const std::atomic<bool> *abandon = nullptr);

    // Where the decode gets its bitmap of the decoded size from (new_bitmap unless set): the
    // decoding helper decodes into memory it can hand over. A null image ends the decode.
    using BitmapMaker = std::function<QImage(QSize)>;
    void setBitmapMaker(BitmapMaker maker);

private:
    void start(int fd, const QString &path);
    struct State;
    std::unique_ptr<State> d;
};
