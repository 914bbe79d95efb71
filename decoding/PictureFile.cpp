/*
 * Opens picture files and turns failures into exceptions that carry their finished text. The name
 * is checked by stat and the opened descriptor again by fstat, because the two may be different
 * files.
 */
#include "PictureFile.h"

#include "PathBytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The message is built from the members, as the parameters are already moved from; this relies on
// the order in which the class declares them.
FileOpenError::FileOpenError(QString path, QString reason)
    : m_path(std::move(path)), m_reason(std::move(reason)),
      m_message(QStringLiteral("ファイル %1 は開けません。 %2 ").arg(path_bytes::readable(m_path), m_reason)),
      m_utf8(m_message.toStdString())
{
}

// messages() reads m_errors, which must therefore be declared before m_utf8.
FileOpenErrors::FileOpenErrors(QList<FileOpenError> errors)
    : m_errors(std::move(errors)), m_utf8(messages().join(QLatin1Char('\n')).toStdString())
{
}

QStringList FileOpenErrors::messages() const
{
    QStringList lines;
    for (const FileOpenError &error : m_errors)
        lines << error.message();
    return lines;
}

namespace {
QString systemReason(int error)
{
    char buffer[256];
    // The GNU strerror_r, which is safe in any thread and may return a static text.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// The reason given for a name that is not a regular file.
int notAFileError(mode_t mode)
{
    return S_ISDIR(mode) ? EISDIR : ENXIO;
}
} // namespace

namespace {
qint64 nsecs(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}
} // namespace

int open_picture_file(const QString &path, FileIdentity *identity, const StorageAccess &access)
{
    if (access)
        access(path);
    const QByteArray name = path_bytes::encode(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        throw FileOpenError(path, systemReason(errno));
    if (!S_ISREG(st.st_mode))
        throw FileOpenError(path, systemReason(notAFileError(st.st_mode)));
    // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs executed later.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw FileOpenError(path, systemReason(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Picked before close, which may overwrite errno.
        const int error = S_ISREG(st.st_mode) ? errno : notAFileError(st.st_mode);
        ::close(fd);
        throw FileOpenError(path, systemReason(error));
    }
    // Taken from fstat, so it describes the file behind the descriptor even if the name has been
    // replaced since.
    if (identity)
        *identity = FileIdentity{qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size), nsecs(st.st_mtim),
                                 nsecs(st.st_ctim)};
    return fd;
}
