/*
 * Drives one decoding helper over a socket: it takes the greeting, sends a picture's file for a
 * plan and again for the decode, and copies the pixel rows out of a memfd shared with the helper.
 * Rows are checked against the plan and the expected order before they are copied. A failure, a
 * timeout or an abandoned wait marks the channel broken, after which its sends and receives fail.
 * hello(), plan() and decode() each set the deadline that their waits share.
 */
#include "DecodeChannel.h"

#include "BitmapMemory.h"
#include "DecodeProtocol.h"
#include "SizePolicy.h"
#include "SocketMessages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    // A steady clock, so that setting the system's time moves no deadline.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A memfd of length bytes whose size can change no more: the helper maps it, and a file that
// shrank under the mapping would make the helper's writes fault. -1 when it cannot be had.
int sealedMemory(std::uint64_t length)
{
    const int fd = ::memfd_create("glimmerdeck-bands", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    // The length is set first, since the seals forbid changing it afterwards. F_SEAL_SEAL keeps
    // further seals from being added.
    if (::ftruncate(fd, off_t(length)) != 0
        || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

DecodeChannel::DecodeChannel(int socket) : m_socket(socket) {}

// The socket and the band memory belong to the channel; a negative number means there is none.
DecodeChannel::~DecodeChannel()
{
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_bands >= 0)
        ::close(m_bands);
}

void DecodeChannel::breakOff()
{
    // Only the flag changes: the socket stays open until the destructor.
    m_broken = true;
}

bool DecodeChannel::send(const void *message, size_t length, int fd)
{
    if (!m_broken && !send_message(m_socket, message, length, fd))
        breakOff();
    return !m_broken;
}

// Waits in short slices, so that an abandoned load lets go of its helper at once.
bool DecodeChannel::waitReadable(const std::atomic<bool> *abandon)
{
    constexpr int sliceMs = 10;
    for (;;) {
        if (abandon && abandon->load())
            return false;
        const qint64 left = m_deadlineMs - nowMs();
        if (left <= 0)
            return false;
        pollfd p{m_socket, POLLIN, 0};
        // Without an abandon flag nothing can end the wait early, so it sleeps for all the time
        // left.
        const int ready = ::poll(&p, 1, int(std::min<qint64>(left, abandon ? sliceMs : left)));
        // A hang-up also counts as ready; the read that follows finds it out.
        if (ready > 0)
            return true;
        // An interrupted poll goes round again with the time left worked out anew, so signals
        // cannot stretch the deadline.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// On success the caller owns fd, which is -1 when no descriptor came. On failure a descriptor that
// arrived is closed here and fd stays -1.
bool DecodeChannel::receive(void *message, size_t length, int &fd, const std::atomic<bool> *abandon)
{
    fd = -1;
    if (m_broken || !waitReadable(abandon)) {
        breakOff();
        return false;
    }
    // A message longer than length is cut short, and seen so.
    const ReceivedMessage got = receive_message(m_socket, message, length, MSG_DONTWAIT);
    std::uint32_t magic = 0;
    if (got.bytes == ssize_t(length) && length >= sizeof magic)
        std::memcpy(&magic, message, sizeof magic);
    if (got.bytes != ssize_t(length) || got.truncated || got.descriptors > 1 || magic != decode_protocol_magic) {
        if (got.fd >= 0)
            ::close(got.fd);
        breakOff();
        return false;
    }
    fd = got.fd;
    return true;
}

bool DecodeChannel::provideBands(int width)
{
    const std::uint64_t needed = decode_bands_bytes(width);
    // Memory that is large enough already is used again, and no message is sent.
    if (m_bandsBytes >= needed)
        return true;
    const int memory = sealedMemory(needed);
    if (memory < 0) {
        breakOff();
        return false;
    }
    DecodeRequest bands;
    bands.kind = DecodeMessage::Bands;
    const bool sent = send(&bands, sizeof bands, memory);
    if (m_bands >= 0)
        ::close(m_bands);
    m_bands = memory;
    // Zero after a failed send, so that no rows can pass the bounds check in receiveRows().
    m_bandsBytes = sent ? needed : 0;
    return sent;
}

bool DecodeChannel::receiveRows(QImage &bitmap, const BitmapMessage &rows)
{
    const size_t stride = size_t(bitmap.width()) * bitmap_bytes_per_pixel;
    // The offset is tested before the subtraction, which counts on it lying within the memory.
    // With 1000 bytes and an offset of 800, a length of 200 passes and 201 does not. The rows are
    // copied as one run, so the bitmap may have no padding between its lines.
    const size_t length = stride * size_t(rows.rowCount);
    // Anywhere in the memfd will do: what is there can only be pixels.
    if (bitmap.isNull() || size_t(bitmap.bytesPerLine()) != stride || rows.offset > m_bandsBytes
        || length > m_bandsBytes - rows.offset) {
        breakOff();
        return false;
    }
    // The row numbers are not tested here: decode() checks them before it calls.
    uchar *into = bitmap.bits() + stride * size_t(rows.firstRow);
    for (size_t done = 0; done < length;) {
        // Reading at an offset leaves alone the file position, which the helper's descriptor
        // shares.
        const ssize_t read = ::pread(m_bands, into + done, length - done, off_t(rows.offset + done));
        // Zero means the end of the file and would loop for ever, so it is a failure; an
        // interrupted read is tried again.
        if (read <= 0 && !(read < 0 && errno == EINTR)) {
            breakOff();
            return false;
        }
        done += size_t(std::max<ssize_t>(read, 0));
    }
    // Sent after the last byte is copied, so that BandRead is true when it arrives.
    DecodeRequest answer;
    answer.kind = DecodeMessage::BandRead;
    return send(&answer, sizeof answer, -1);
}

std::optional<std::uint32_t> DecodeChannel::hello(int timeoutMs)
{
    m_deadlineMs = nowMs() + timeoutMs;
    HelloMessage hello;
    int fd;
    if (!receive(&hello, sizeof hello, fd, nullptr))
        return std::nullopt;
    // The greeting carries no descriptor. One that came anyway is ours to close, since receive()
    // handed it over.
    if (fd >= 0 || hello.kind != DecodeMessage::Hello) {
        if (fd >= 0)
            ::close(fd);
        breakOff();
        return std::nullopt;
    }
    return hello.sandbox;
}

std::optional<HelperPlan> DecodeChannel::plan(int file, const std::atomic<bool> *abandon)
{
    m_deadlineMs = nowMs() + helper_request_seconds * 1000;
    DecodeRequest request;
    request.kind = DecodeMessage::Plan;
    if (!send(&request, sizeof request, file))
        return std::nullopt;
    PlanMessage reply;
    int fd;
    if (!receive(&reply, sizeof reply, fd, abandon))
        return std::nullopt;
    // Closed at once, but its number is still tested below: a plan that comes with a descriptor is
    // refused.
    if (fd >= 0)
        ::close(fd);
    // A reply that says the file does not decode is a valid answer and leaves the channel usable.
    // One whose values contradict each other breaks it.
    HelperPlan plan;
    plan.decodes = reply.decodes != 0;
    plan.picture = QSize(reply.width, reply.height);
    plan.direct = QSize(reply.directWidth, reply.directHeight);
    plan.workingBytes = reply.workingBytes;
    plan.bitmapBytes = reply.bitmapBytes;
    // What the gate and the row rely on must hold together: a picture within the cap, its bitmap
    // its size, costs within the bound of one decode.
    const bool sane = !plan.decodes
        ? plan.picture.isEmpty() && plan.workingBytes == 0 && plan.bitmapBytes == 0
        : plan.picture.width() >= 1 && plan.picture.height() >= 1 && plan.picture.width() <= max_picture_side
            && plan.picture.height() <= max_picture_side
            && plan.bitmapBytes == bitmap_bytes(plan.picture)
            && plan.workingBytes >= 0 && plan.workingBytes <= max_decode_bytes
            && (plan.direct.isEmpty() || plan.direct == plan.picture);
    if (fd >= 0 || reply.kind != DecodeMessage::PlanReply || !sane) {
        breakOff();
        return std::nullopt;
    }
    return plan;
}

// A null image means either that the helper gave no picture or that the channel broke; only the
// second stops later requests.
QImage DecodeChannel::decode(int file, const HelperPlan &plan, const JpegFile::Preview &preview,
                             const std::atomic<bool> *abandon)
{
    if (!plan.decodes)
        return {};
    // Arriving rows do not extend this deadline: it bounds the whole decode, the preview included.
    m_deadlineMs = nowMs() + helper_request_seconds * 1000;
    if (!provideBands(plan.picture.width()))
        return {};
    DecodeRequest request;
    request.kind = DecodeMessage::Decode;
    request.flags = preview ? std::uint32_t(decode_want_preview) : 0u;
    if (!send(&request, sizeof request, file))
        return {};
    if (m_afterDecodeRequest)
        m_afterDecodeRequest(m_peer, plan.picture);
    // The picture's bitmap gets its memory while the helper decodes, off the way from its answer
    // to the screen.
    QImage bitmap = new_bitmap(plan.picture);
    populate_bitmap(bitmap);
    // Worked out here from the plan, so that the helper's replies are measured against it and
    // cannot choose the size.
    const QSize previewSize = preview_size(plan.picture);
    QImage coarse;
    bool previewSeen = false;
    int rowsIn = 0, previewRowsIn = 0;
    for (;;) {
        BitmapMessage reply;
        int fd;
        if (!receive(&reply, sizeof reply, fd, abandon))
            return {};
        m_cpuMs = reply.cpuMilliseconds;
        const QSize size(reply.width, reply.height);
        // The next rows of their bitmap, in order and within it.
        const auto nextRows = [&](int in) {
            // Compared with what remains, not by adding, so that a large rowCount cannot overflow.
            // With a height of 100 and 64 rows in, at most 36 more pass.
            return reply.firstRow == in && reply.rowCount >= 1 && reply.rowCount <= decode_band_rows
                && reply.rowCount <= size.height() - in;
        };
        if (fd < 0) {
            // An accepted message ends in continue or return. A break leaves only the switch and
            // lands in the refusal below.
            switch (reply.kind) {
            case DecodeMessage::NotDecoded:
                return {};
            case DecodeMessage::Rows:
                // The preview's rows all come before the picture's, and only where one was asked for.
                if (reply.of == DecodeMessage::Preview && preview && !previewSeen && rowsIn == 0
                    && size == previewSize && nextRows(previewRowsIn)) {
                    // Made at the first preview rows, so a decode without a preview allocates
                    // none.
                    if (coarse.isNull())
                        coarse = new_bitmap(previewSize);
                    if (!receiveRows(coarse, reply))
                        return {};
                    previewRowsIn += reply.rowCount;
                    continue;
                }
                // A preview that has begun must be finished before the picture's rows are taken;
                // one that never began is no obstacle.
                if (reply.of == DecodeMessage::Picture && (previewRowsIn == 0 || previewSeen)
                    && size == plan.picture && nextRows(rowsIn)) {
                    if (!receiveRows(bitmap, reply))
                        return {};
                    rowsIn += reply.rowCount;
                    continue;
                }
                break;
            case DecodeMessage::Preview:
                if (!previewSeen && rowsIn == 0 && size == previewSize && previewRowsIn == previewSize.height()) {
                    previewSeen = true;
                    // Runs on this thread before the next message is read, while the deadline runs
                    // on. The exchange leaves no second reference to the image here.
                    preview(std::exchange(coarse, QImage()));
                    continue;
                }
                break;
            case DecodeMessage::Picture:
                // Rows are taken only in order from 0, so a count equal to the height means that
                // each row has been written.
                if (size == plan.picture && rowsIn == plan.picture.height())
                    return bitmap;
                break;
            default:
                break;
            }
        }
        // Out of turn, or not what was asked for.
        if (fd >= 0)
            ::close(fd);
        breakOff();
        return {};
    }
}
