#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <exception>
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

// The size a picture of the given size is kept at: unchanged when both sides are at most
// max_picture_side, else the longer side becomes max_picture_side and the shorter one follows,
// truncated (but never below 1).
QSize capped_size(QSize full);

// Reads one picture file: decoded (first image, pixels as stored, orientation tags ignored),
// scaled down smoothly to capped_size. The result is Format_RGBX8888, ready for upload.
// Returns a null image for a file that opens but does not decode. Throws FileOpenError for one
// that cannot be opened; opening never waits on a FIFO or a device. Safe to call from any thread.
QImage load_picture(const QString &path);
