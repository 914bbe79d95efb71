#pragma once

#include "DecodeProtocol.h"
#include "JpegFile.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

// Decoding in sandboxed helper processes (glimmerdeck-decoder, see DecoderMain.cpp and
// DecodeProtocol.h). The program keeps opening the files; a helper gets the open descriptor,
// reads the header and sends back what the decode will cost, then decodes and sends the preview
// and the picture, whose pixels come over the socket straight into the bitmaps' memory here.
// Nothing a helper sends is trusted: sizes are checked against what was asked, and a helper
// that dies, stalls, or says anything out of turn is killed; its file shows as not decoded.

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

// The program's side of one helper's socket. Every wait gives up at its deadline or as soon as
// abandon is set; any fault marks the channel broken, and a broken channel is not used again.
class DecodeChannel {
public:
    explicit DecodeChannel(int socket); // takes the socket
    ~DecodeChannel();
    DecodeChannel(const DecodeChannel &) = delete;
    DecodeChannel &operator=(const DecodeChannel &) = delete;

    // The helper's first word: the sandbox_* layers it has in place, or nothing. Where the
    // helper's memory can be read (setPeer first), its pictures come in bands of rows from then on.
    std::optional<std::uint32_t> hello(int timeoutMs);
    // The header of the opened file fd (not taken). A plan that does not hold together breaks
    // the channel.
    std::optional<HelperPlan> plan(int fd, const std::atomic<bool> *abandon = nullptr);
    // Decodes fd (not taken) as planned: the picture, or a null image when the helper says it
    // does not decode or when the channel broke. preview, when set, receives the coarse first
    // scan of a file of several scans.
    QImage decode(int fd, const HelperPlan &plan, const JpegFile::Preview &preview = {},
                  const std::atomic<bool> *abandon = nullptr);

    // Whether a picture that can come in bands of rows comes so: the helper's memory is read.
    bool decodesInRows() const;
    bool isBroken() const { return m_broken; }
    // The helper's CPU time as it last told it.
    qint64 cpuMilliseconds() const { return m_cpuMs; }
    int socket() const { return m_socket; }

    // The helper's pid: its pixels are read from its memory, where the system allows it; and
    // for setAfterDecodeRequest.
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
    // One message of exactly length bytes, with at most one descriptor where fd is given (-1
    // there when none came) and none where it is not; any other breaks the channel.
    bool receiveExactly(void *buffer, size_t length, int *fd, const std::atomic<bool> *abandon);
    // One protocol message of exactly length bytes, and at most one descriptor (-1 when none came).
    bool receive(void *message, size_t length, int &fd, const std::atomic<bool> *abandon);
    bool waitReadable(const std::atomic<bool> *abandon);
    // The pixels of a bitmap, which the helper's message says are at address in its memory, into
    // image (from new_bitmap, of the bitmap's size): read from there, or else asked for and
    // received through the socket. Null, and the channel broken, when they cannot be had whole.
    QImage receivePixels(QImage image, std::uint64_t address, const std::atomic<bool> *abandon);
    // Exactly length bytes of the helper's memory at address, into here.
    enum class PeerRead { Done, Refused, Failed };
    PeerRead readPeer(void *here, std::size_t length, std::uint64_t address) const;
    // A band of Rows into bitmap, answered PixelsRead; false, and the channel broken, when it
    // cannot be read.
    bool receiveRows(QImage &bitmap, const BitmapMessage &rows);
    void breakOff();

    int m_socket;
    pid_t m_peer = 0;
    bool m_peerReadable = false; // its Hello's probe was read
    bool m_broken = false;
    qint64 m_cpuMs = 0;
    qint64 m_deadlineMs = 0;
    std::function<void(pid_t, QSize)> m_afterDecodeRequest;
};

// One helper process and its channel. Killed and reaped when destroyed.
class DecodeHelper {
public:
    // Starts a helper and waits for its hello; null when it cannot start or cannot shut itself
    // in. extraArgument (tests only) is passed on its command line.
    static std::unique_ptr<DecodeHelper> start(const QString &extraArgument = {});
    // The same, forked by the helpers' starter (started the first time): a fork spares a helper
    // loading its libraries, most of its start. Null when the starter cannot be had.
    static std::unique_ptr<DecodeHelper> startFromStarter();
    ~DecodeHelper();

    pid_t pid() const { return m_pid; }
    bool fromStarter() const { return m_pidfd >= 0; }
    std::uint32_t sandboxLayers() const { return m_layers; }
    DecodeChannel &channel() { return m_channel; }
    // Waits for a helper of start() to end by itself, up to timeoutMs; its wait status, or
    // nothing.
    std::optional<int> waitForExit(int timeoutMs);

    // Where the helper program is: beside the installed program, else in the build tree when
    // the running program is one of the build tree's.
    static QString programPath();

private:
    // pidfd: -1 for a child of this process's, else the starter's child's, which this takes.
    DecodeHelper(pid_t pid, int pidfd, int socket);
    static std::unique_ptr<DecodeHelper> greeted(std::unique_ptr<DecodeHelper> helper);
    pid_t m_pid;
    int m_pidfd = -1;
    bool m_reaped = false;
    std::uint32_t m_layers = 0;
    DecodeChannel m_channel;
};

// Kills the helpers' starter, and so the helpers it started: at the program's end.
void kill_helper_starter();

// The helpers of the program: as many as the loading has threads, started when first needed and
// kept for the next rebuild. Where no helper can be had the program decodes in process and says
// so once on standard error.
namespace decode_helpers {
// Whether decoding in helpers works here (starts one to find out, the first time).
bool available();
// A helper for one request, started if none is idle; null when helpers are not available.
std::unique_ptr<DecodeHelper> acquire();
// Gives a helper back after a request. A broken one, or one near its CPU limit, is ended.
void release(std::unique_ptr<DecodeHelper> helper);
// Pids of the idle helpers (tests).
std::vector<pid_t> idlePids();
// Has the helpers' starter start now, without waiting for it, where helpers will soon be asked
// for: its start (some 25 ms, most of it loading libraries) and the helpers it forks at once then
// go beside the caller's work rather than before the first decode. pictures: how many the caller
// will soon have decoded, as far as it knows; that many helpers are forked at once (at most one
// a loading thread), and the starter forks any more as they are asked for. Nothing where helpers
// are not to be had.
void prepare(int pictures);
// From now on no helper is had, as where none can start: every file decodes in process
// (benchmarks' comparison rows).
void setUnavailable();
} // namespace decode_helpers

// One opened file decoded in a helper, as JpegFile does in process: the plan when made,
// the decode on finish(). Takes the descriptor.
class HelperFile {
public:
    // Null when no helper can be had: the caller keeps fd and decodes in process.
    static std::unique_ptr<HelperFile> open(int fd);
    ~HelperFile();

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
    bool m_inRows = false;
    bool m_helperFailed = false;
};
