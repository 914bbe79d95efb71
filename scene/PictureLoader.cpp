#include "PictureLoader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileOpenError::FileOpenError(QString path, QString reason)
    : m_path(std::move(path)), m_reason(std::move(reason)),
      m_message(QStringLiteral("ファイル %1 は開けません。 %2 ").arg(m_path, m_reason)),
      m_utf8(m_message.toStdString())
{
}

QSize capped_size(QSize full)
{
    const qint64 w = full.width(), h = full.height();
    if (w <= max_picture_side && h <= max_picture_side)
        return full;
    if (w > h)
        return QSize(max_picture_side, int(std::max<qint64>(1, max_picture_side * h / w)));
    return QSize(int(std::max<qint64>(1, max_picture_side * w / h)), max_picture_side);
}

namespace {
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray readWholeFile(const QString &path)
{
    // Non-blocking, so that a FIFO or a device named like a picture cannot stall the window.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A name that did not decode in the locale's encoding keeps U+FFFD in place of its bytes
        // and cannot be found again: say so rather than that the file does not exist.
        const int error = errno == ENOENT && path.contains(QChar::ReplacementCharacter) ? EILSEQ : errno;
        throw FileOpenError(path, systemReason(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileOpenError(path, systemReason(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileOpenError(path, systemReason(S_ISDIR(st.st_mode) ? EISDIR : ENODEV));
    }
    QByteArray data;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        data.append(chunk, got);
    }
    ::close(fd);
    return data;
}
} // namespace

QImage load_picture(const QString &path)
{
    QByteArray data = readWholeFile(path);
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    const QSize capped = capped_size(image.size());
    if (capped != image.size())
        image = image.scaled(capped, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_RGBX8888);
}
