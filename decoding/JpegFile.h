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

// Decodes one JPEG in memory as load_picture does a file: a null image when it does not decode.
// Safe on any bytes whatsoever.
QImage decode_picture(const uchar *data, size_t size);
QImage decode_picture(const QByteArray &data);

// One opened JPEG file, its header read, and its decode: load_picture in two steps, for a caller
// that loads several files and needs to know what each decode will cost before it runs. The
// constructor opens the file (throwing FileOpenError as load_picture does) and reads its header;
// finish() decodes, once, on any thread. A file that does not decode reports no cost and finishes
// with a null image.
class JpegFile {
public:
    explicit JpegFile(const QString &path);
    // The same for a file already opened for reading: takes the descriptor, reads from where it
    // stands. path and identity are the caller's word; access, when set, hears of each read.
    explicit JpegFile(int fd, const QString &path = {}, const FileIdentity &identity = {},
                      StorageAccess access = {});
    ~JpegFile();
    JpegFile(const JpegFile &) = delete;
    JpegFile &operator=(const JpegFile &) = delete;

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

    // Decoding a band of rows at a time into memory of the caller's, for a picture that needs no
    // resizing (directBitmapSize): memory(first) is where the rows from first on go,
    // Format_RGBX8888 rows packed, rows of them at most (null stops the decode); done(first, count)
    // says that they are in (false stops it). The rows are those finish() returns, and the preview
    // of a file of several scans is the one finish() shows, made without a whole bitmap.
    struct Bands {
        int rows = 0;
        std::function<uchar *(int first)> memory;
        std::function<bool(int first, int count)> done;
    };
    // Whether finishInBands can decode this file.
    bool decodesInBands() const;
    // True when every row was handed on.
    bool finishInBands(const Bands &bands, const Preview &preview = {}, const std::atomic<bool> *abandon = nullptr);

private:
    struct State;
    std::unique_ptr<State> d;
};
