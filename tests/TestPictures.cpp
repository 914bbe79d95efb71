#include "TestPictures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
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
    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr); // a test picture that cannot be written ends the test
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = JDIMENSION(pixels.width());
    cinfo.image_height = JDIMENSION(pixels.height());
    cinfo.input_components = stored == StoredAs::Rgb ? 3 : stored == StoredAs::Gray ? 1 : 4;
    cinfo.in_color_space = stored == StoredAs::Rgb ? JCS_RGB : stored == StoredAs::Gray ? JCS_GRAYSCALE : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (stored == StoredAs::Ycck)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (!adobeMarker)
        cinfo.write_Adobe_marker = FALSE;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (!profile.isEmpty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET *>(profile.constData()), unsigned(profile.size()));
    std::vector<uchar> row(size_t(pixels.width()) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uchar *in = pixels.constScanLine(int(cinfo.next_scanline));
        for (int x = 0; x < pixels.width(); ++x) {
            for (int c = 0; c < cinfo.input_components; ++c)
                row[size_t(x * cinfo.input_components + c)] = in[4 * x + c];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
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

} // namespace testpictures
