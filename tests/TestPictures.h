#pragma once

#include <QColor>
#include <QSize>
#include <QString>

// Small helpers that make the files and folders the tests need.
namespace testpictures {

// Writes a JPEG of one colour; returns false when it could not be written.
bool writeJpeg(const QString &path, QSize size, QColor color = Qt::red, int quality = 90);

// Creates an empty file (or overwrites one) with the given bytes.
bool writeBytes(const QString &path, const QByteArray &bytes);

} // namespace testpictures
