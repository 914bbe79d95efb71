/*
 * Makes the inputs the tests run on: flat and noisy images, their JPEG and PNG encodings, files on
 * disk, drag data and awkward file names. The encoders write into memory and hand back a
 * QByteArray, which writeBytes or writeBytesAt can put in a file. Nothing is kept between calls,
 * and noise comes from a generator seeded anew in each call. The file writers report failure
 * through their result, while jpegBytes and jpegWithProfile end the process when encoding fails.
 */
#include "TestPictures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <jpeglib.h>
#include <vector>

namespace testpictures {

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QImage detailed(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    // Blue is noise drawn row by row, so the same seed gives other pixels when the width changes.
    // Red and green are integer ramps that stop short of 255: at width 100, x = 99 gives 99 * 255
    // / 100 = 252.
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb((x * 255) / size.width(), (y * 255) / size.height(), int(random.bounded(256)));
    }
    return image;
}

QByteArray jpegBytes(const QImage &image, bool progressive, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("cannot encode a test picture: %s", qPrintable(writer.errorString()));
    return bytes;
}

QByteArray pngBytes(QSize size, QColor color)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    solid(size, color).save(&buffer, "PNG");
    return bytes;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

QByteArray jpegWithProfile(const QImage &image, const QByteArray &profile, StoredAs stored, bool progressive,
                           int quality, bool adobeMarker)
{
    // Fixes the byte order as R, G, B, A on any platform, which the copy loop relies on; for CMYK
    // the alpha byte serves as K.
    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr); // a test picture that cannot be written ends the test
    jpeg_create_compress(&cinfo);
    // Null and zero make jpeg_mem_dest allocate the output itself and grow it as needed; freeing
    // it is left to this function.
    unsigned char *buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = JDIMENSION(pixels.width());
    cinfo.image_height = JDIMENSION(pixels.height());
    cinfo.input_components = stored == StoredAs::Rgb ? 3 : stored == StoredAs::Gray ? 1 : 4;
    cinfo.in_color_space = stored == StoredAs::Rgb ? JCS_RGB : stored == StoredAs::Gray ? JCS_GRAYSCALE : JCS_CMYK;
    // Chooses the stored colour space from in_color_space and resets the other parameters, so the
    // input fields are set before it and the adjustments after it.
    jpeg_set_defaults(&cinfo);
    if (stored == StoredAs::Ycck)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Has to follow the colour space calls, which set this flag themselves.
    if (!adobeMarker)
        cinfo.write_Adobe_marker = FALSE;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes the profile's markers only between jpeg_start_compress and the first scanline.
    if (!profile.isEmpty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET *>(profile.constData()), unsigned(profile.size()));
    std::vector<uchar> row(size_t(pixels.width()) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uchar *in = pixels.constScanLine(int(cinfo.next_scanline));
        for (int x = 0; x < pixels.width(); ++x) {
            // Gray copies just the first byte, red, and Rgb drops the alpha. For Rgb at x = 2, c =
            // 1, row[7] takes in[9].
            for (int c = 0; c < cinfo.input_components; ++c)
                row[size_t(x * cinfo.input_components + c)] = in[4 * x + c];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buffer and length are final only after jpeg_finish_compress. Destroying the compressor
    // leaves the buffer alone, so it is copied here and then freed.
    QByteArray out(reinterpret_cast<const char *>(buffer), qsizetype(length));
    std::free(buffer);
    return out;
}

bool writeJpeg(const QString &path, QSize size, QColor color, int quality)
{
    return solid(size, color).save(path, "JPEG", quality);
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

std::unique_ptr<QMimeData> fileUrls(const QStringList &paths)
{
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

QList<NameInBytes> namesInAnyBytes()
{
    // Bytes that are not valid UTF-8 read as \x and two upper-case hex digits, valid ones as their
    // character: in the last entry four bytes make one camera and 0xFF is escaped. A literal is
    // split where a hex escape would swallow the letter after it, as with \xaf before b.
    return {
        {"Latin-1", QByteArray("caf\xe9.jpg"), QStringLiteral("caf\\xE9.jpg")},
        {"Latin-1, upper case", QByteArray("\xc9T\xc9.JPG"), QStringLiteral("\\xC9T\\xC9.JPG")},
        {"a lone continuation byte", QByteArray("\x80photo.jpg"), QStringLiteral("\\x80photo.jpg")},
        {"an over-long slash", QByteArray("a\xc0\xaf" "b.jpg"), QStringLiteral("a\\xC0\\xAFb.jpg")},
        {"a sequence cut short", QByteArray("\xe3\x81.jpg"), QStringLiteral("\\xE3\\x81.jpg")},
        // What an escaped byte stands for inside, spelled in UTF-8: no valid UTF-8, so its own bytes.
        {"a surrogate in UTF-8", QByteArray("\xed\xb3\xa9.jpg"), QStringLiteral("\\xED\\xB3\\xA9.jpg")},
        {"a replacement character of its own", QByteArray("\xef\xbf\xbd.jpg"), QStringLiteral("\uFFFD.jpg")},
        {"UTF-8 with accents and kana", QByteArray("\xc3\x89t\xc3\xa9 \xe3\x81\x82\xe3\x82\xa2.jpg"),
         QStringLiteral("Été あア.jpg")},
        // Which Qt's UTF-8 decoder drops at the start of a text.
        {"a byte-order mark first", QByteArray("\xef\xbb\xbf" "bom.jpg"), QStringLiteral("\uFEFFbom.jpg")},
        {"UTF-8 beside a bad byte", QByteArray("\xf0\x9f\x93\xb7\xff.jpg"), QStringLiteral("📷\\xFF.jpg")},
    };
}

bool writeBytesAt(const QByteArray &name, const QByteArray &bytes)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    // close stands first so that the descriptor is released even after a failed or short write;
    // its own failure counts too.
    return ::close(fd) == 0 && written;
}

} // namespace testpictures
