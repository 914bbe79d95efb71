#pragma once

#include "DecodeProtocol.h"
#include "JpegFile.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

// The longest a helper may take over one request. The slowest honest file this program decodes,
// a 6000 × 4000 progressive photo, takes about half a second here (ten times as long in the
// sanitized build); a file that keeps a helper busy for forty times that is hostile or broken.
inline constexpr int helper_request_seconds = 20;

// What a helper's reading of a header said.
struct HelperPlan {
    bool decodes = false;
    QSize picture;
    QSize direct;
    qint64 workingBytes = 0;
    qint64 bitmapBytes = 0;
};

// The program's side of one helper's socket (DecodeProtocol.h). Nothing the helper sends is
// trusted: sizes are checked against what was asked, and every wait gives up at its deadline or
// as soon as abandon is set; any fault marks the channel broken, and a broken channel is not used
// again.
class DecodeChannel {
public:
    explicit DecodeChannel(int socket); // takes the socket
    ~DecodeChannel();
    DecodeChannel(const DecodeChannel &) = delete;
    DecodeChannel &operator=(const DecodeChannel &) = delete;

    // The helper's first word: the sandbox_* layers it has in place, or nothing.
    std::optional<std::uint32_t> hello(int timeoutMs);
    // The header of the opened file fd (not taken). A plan that does not hold together breaks
    // the channel.
    std::optional<HelperPlan> plan(int fd, const std::atomic<bool> *abandon = nullptr);
    // Decodes fd (not taken) as planned: the picture, or a null image when the helper says it
    // does not decode or when the channel broke. preview, when set, receives the coarse first
    // scan of a file of several scans.
    QImage decode(int fd, const HelperPlan &plan, const JpegFile::Preview &preview = {},
                  const std::atomic<bool> *abandon = nullptr);

    bool isBroken() const { return m_broken; }
    // The helper's CPU time as it last told it.
    qint64 cpuMilliseconds() const { return m_cpuMs; }
    int socket() const { return m_socket; }
    // The bytes of the memory the pixels come through, 0 before the first decode.
    std::uint64_t bandsBytes() const { return m_bandsBytes; }

    // The helper's pid, for setAfterDecodeRequest.
    void setPeer(pid_t pid) { m_peer = pid; }
    // Called on the decoding thread once a decode has been asked for, before its answer, with
    // the helper's pid and the size of the picture asked for (LoadingEnvironment); set by the
    // file that decodes, for its decode only.
    void setAfterDecodeRequest(std::function<void(pid_t helper, QSize picture)> call)
    {
        m_afterDecodeRequest = std::move(call);
    }

private:
    bool send(const void *message, size_t length, int fd);
    // One message of exactly length bytes, with at most one descriptor (-1 there when none
    // came); any other, or a message that is not of the protocol, breaks the channel.
    bool receive(void *message, size_t length, int &fd, const std::atomic<bool> *abandon);
    bool waitReadable(const std::atomic<bool> *abandon);
    // Where the helper has memory for bands of rows width pixels wide: made and sent (Bands)
    // where the channel has none big enough yet.
    bool provideBands(int width);
    // The band a Rows message names into bitmap (packed, of the message's size), answered
    // BandRead; false, and the channel broken, when it cannot be read.
    bool receiveRows(QImage &bitmap, const BitmapMessage &rows);
    void breakOff();

    int m_socket;
    int m_bands = -1; // the memfd pixels come through
    std::uint64_t m_bandsBytes = 0;
    pid_t m_peer = 0;
    bool m_broken = false;
    qint64 m_cpuMs = 0;
    qint64 m_deadlineMs = 0;
    std::function<void(pid_t, QSize)> m_afterDecodeRequest;
};
