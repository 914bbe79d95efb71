#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QMimeData>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

// Small helpers that make the pictures, files and drags the tests need.
namespace testpictures {

// A picture of one colour.
QImage solid(QSize size, QColor color);
// Every pixel its own, the same for the same seed: a decode that differs anywhere differs here.
QImage detailed(QSize size, quint32 seed);

// The bytes of image as a JPEG file.
QByteArray jpegBytes(const QImage &image, bool progressive = false, int quality = 90);
// The bytes of a PNG file of one colour.
QByteArray pngBytes(QSize size, QColor color);
// Bytes that look like noise, the same for the same seed on every run.
QByteArray randomBytes(qsizetype size, quint32 seed);

// What jpegWithProfile stores: the picture's RGB; its red channel as grey; or its four bytes a
// pixel (Format_RGBA8888 read as C, M, Y, K, 255 meaning no ink, as Adobe's files have them),
// compressed as CMYK or as YCCK.
enum class StoredAs { Rgb, Gray, Cmyk, Ycck };

// The bytes of image as a JPEG written by libjpeg (4:2:0 for colour), with profile embedded as an
// ICC profile when it is not empty. The same picture gives the same compressed data with or
// without a profile. adobeMarker false leaves out the Adobe marker, which libjpeg writes for CMYK
// and YCCK unless told not to.
QByteArray jpegWithProfile(const QImage &image, const QByteArray &profile, StoredAs stored = StoredAs::Rgb,
                           bool progressive = false, int quality = 95, bool adobeMarker = true);

// Writes a JPEG of one colour; returns false when it could not be written.
bool writeJpeg(const QString &path, QSize size, QColor color = Qt::red, int quality = 90);

// Creates an empty file (or overwrites one) with the given bytes.
bool writeBytes(const QString &path, const QByteArray &bytes);

// What a file manager's drag of these paths carries: their file URLs, in order.
std::unique_ptr<QMimeData> fileUrls(const QStringList &paths);

// File names in the bytes that cards, archives and shares write, not all of them UTF-8, each with
// the form the window shows it in.
struct NameInBytes {
    const char *tag;
    QByteArray bytes;
    QString readable;
};
QList<NameInBytes> namesInAnyBytes();

// Writes bytes to the file of that name, however it is spelled: QFile would lose what is not UTF-8.
bool writeBytesAt(const QByteArray &name, const QByteArray &bytes);

} // namespace testpictures
