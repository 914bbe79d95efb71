#pragma once

#include "JpegFile.h"
#include "LoadingEnvironment.h"
#include "PictureFile.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

class HelperFile;

// Where the files of a row are decoded: in sandboxed helpers, where they can be had (else in
// process, which the program says once on standard error), or in process.
enum class Decoding { Sandboxed, InProcess };

// One opened picture file and its decode, as JpegFile has them, in a helper or in process.
class FileDecode {
public:
    // Opens the file (throwing FileOpenError as JpegFile does) and reads its header, in a
    // helper when sandboxed. environment: what the open, the reads and a helper's decode call.
    FileDecode(const QString &path, Decoding decoding, const LoadingEnvironment &environment = {});
    ~FileDecode();
    FileDecode(const FileDecode &) = delete;
    FileDecode &operator=(const FileDecode &) = delete;

    // The opened file's identity.
    const FileIdentity &identity() const { return m_identity; }
    qint64 workingBytes() const;
    qint64 bitmapBytes() const;
    // The most memory the decode takes at once while it runs, in this process and in its helper:
    // its working memory and the bitmaps it fills.
    qint64 peakBytes() const;
    QSize directBitmapSize() const;
    QSize pictureSize() const;
    QImage finish(const JpegFile::Preview &preview = {}, const std::atomic<bool> *abandon = nullptr);

    bool isSandboxed() const { return m_helper != nullptr; }
    // After finish: no picture came because the helper failed, not because of the file.
    bool helperFailed() const { return m_helperFailed; }

private:
    QString m_path;
    StorageAccess m_storageAccess;
    std::function<void(pid_t, QSize)> m_afterDecodeRequest;
    FileIdentity m_identity;
    std::unique_ptr<JpegFile> m_local;
    std::unique_ptr<HelperFile> m_helper;
    bool m_helperFailed = false;
};
