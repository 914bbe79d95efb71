#pragma once

#include "DecodeChannel.h"
#include "JpegFile.h"

#include <QImage>

#include <atomic>
#include <memory>

// One opened file decoded in a helper (DecodeHelper.h), as JpegFile does in process: the plan
// when made, the decode on finish(). Takes the descriptor.
class HelperFile {
public:
    // Null when no helper can be had: the caller keeps fd and decodes in process.
    static std::unique_ptr<HelperFile> open(int fd);
    ~HelperFile();
    HelperFile(const HelperFile &) = delete;
    HelperFile &operator=(const HelperFile &) = delete;

    const HelperPlan &plan() const { return m_plan; }
    // The most memory the decode takes while it runs, here and in the helper (FileDecode).
    qint64 peakBytes() const;
    // afterDecodeRequest: the channel's (setAfterDecodeRequest), for this decode.
    QImage finish(const JpegFile::Preview &preview, const std::atomic<bool> *abandon,
                  const std::function<void(pid_t helper, QSize picture)> &afterDecodeRequest = {});
    // The helper failed over this file (it died, stalled, or said something out of turn), or
    // none could be had for its decode: the file itself may well decode another time.
    bool helperFailed() const { return m_helperFailed; }

private:
    explicit HelperFile(int fd) : m_fd(fd) {}
    int m_fd;
    HelperPlan m_plan;
    bool m_helperFailed = false;
};
