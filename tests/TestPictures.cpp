#include "TestPictures.h"

#include <QFile>
#include <QImage>

namespace testpictures {

bool writeJpeg(const QString &path, QSize size, QColor color, int quality)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path, "JPEG", quality);
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace testpictures
