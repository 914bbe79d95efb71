#pragma once

#include <QList>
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

// Opens a regular file for reading and returns its descriptor. A FIFO, socket or device is
// refused before it is opened (opening some devices does something), and the open never waits,
// in case the name was replaced by one in between. Throws FileOpenError with the system's reason.
int open_picture_file(const QString &path);
