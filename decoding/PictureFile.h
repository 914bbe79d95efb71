#pragma once

#include <QList>
#include <QString>

#include <compare>
#include <exception>
#include <functional>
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

// Every file of one rebuild that could not be opened, in list order: they are reported together.
class FileOpenErrors : public std::exception {
public:
    explicit FileOpenErrors(QList<FileOpenError> errors);

    const QList<FileOpenError> &errors() const { return m_errors; }
    // One message a file, in list order.
    QStringList messages() const;
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QList<FileOpenError> m_errors;
    std::string m_utf8;
};

// What tells one state of a file from another: the same device and inode, the same size, and the
// same modification and change times to the nanosecond. Writing a file changes its change time,
// which nobody can set back by hand, so an unchanged identity means unchanged contents.
struct FileIdentity {
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNsecs = 0;
    qint64 changedNsecs = 0;
    auto operator<=>(const FileIdentity &) const = default;
};

// Called before each open and each read of a picture file, with its path, where one is given:
// tests and benchmarks slow storage down with it (LoadingEnvironment).
using StorageAccess = std::function<void(const QString &path)>;

// Opens a regular file for reading and returns its descriptor. A FIFO, socket or device is
// refused before it is opened (opening some devices does something), and the open never waits,
// in case the name was replaced by one in between. Throws FileOpenError with the system's reason.
// identity, when given, receives the opened file's; access, when set, hears of the open first.
int open_picture_file(const QString &path, FileIdentity *identity = nullptr, const StorageAccess &access = {});

