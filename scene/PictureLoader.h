#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

// A picture file that cannot be opened for reading.
class FileOpenError : public std::exception {
public:
    FileOpenError(QString path, QString reason);

    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    // "ファイル <path> は開けません。 <reason> "
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_path;
    QString m_reason;
    QString m_message;
    std::string m_utf8;
};

// The longest side a picture keeps; a longer one is scaled down as a whole.
inline constexpr int max_picture_side = 3000;

// The most memory the decoding of one picture may take, all buffers counted. A picture that
// would need more shows nothing.
inline constexpr qint64 max_decode_bytes = qint64(512) << 20;

// The most scans a file may have. Ordinary progressive files have about ten; each scan is a
// pass over the whole picture, so a file of thousands of tiny scans is a way to waste time.
inline constexpr int max_decode_scans = 100;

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
// as load_picture does) and reads its header; finish() decodes, once. A file that does not
// decode reports no cost and finishes with a null image.
class PictureDecode {
public:
    explicit PictureDecode(const QString &path);
    ~PictureDecode();
    PictureDecode(const PictureDecode &) = delete;
    PictureDecode &operator=(const PictureDecode &) = delete;

    // Memory the decode takes while it runs, besides the bitmap it returns.
    qint64 workingBytes() const;
    // The bitmap it returns.
    qint64 bitmapBytes() const;
    // The bitmap it decodes into when that is the one it returns (no resize); else empty.
    QSize directBitmapSize() const;
    QImage finish();

private:
    struct State;
    std::unique_ptr<State> d;
};

// While one of these lives, the memory of a big bitmap that is freed is kept for a decode that
// was announced to need a bitmap of that size, instead of going back to the system: on virtual
// machines first writes to fresh memory cost more than the decode itself. A rebuild announces its
// decodes, then frees the old row and decodes the new one; when the last of these ends, whatever
// is left over is released.
class BitmapReuse {
public:
    BitmapReuse();
    ~BitmapReuse();
    BitmapReuse(const BitmapReuse &) = delete;
    BitmapReuse &operator=(const BitmapReuse &) = delete;

    // Announces decodes into bitmaps of these sizes.
    void expect(const QList<QSize> &sizes);
};
