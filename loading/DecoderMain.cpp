// glimmerdeck-decoder: decodes picture files for the program, inside a sandbox. It finds its
// socket at decode_helper_socket_fd, shuts itself in before it reads anything, and then answers
// the requests of DecodeProtocol.h until the socket closes. It leaves by _exit: nothing is left
// to tidy, and an exit-time leak check would need calls the filter refuses.
#include "BitmapMemory.h"
#include "DecodeProtocol.h"
#include "JpegFile.h"
#include "Sandbox.h"
#include "SocketMessages.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int sock = decode_helper_socket_fd;

bool sendWithFd(const void *message, size_t length, int fd)
{
    return send_message(sock, message, length, fd);
}

// One request and the descriptors beside it (-1 where none came): the file, and a memfd to decode
// into.
bool receive(DecodeRequest &request, int &fd, int &recycled)
{
    const ReceivedMessage got = receive_message(sock, &request, sizeof request);
    fd = got.fds[0];
    recycled = got.fds[1];
    return got.bytes == ssize_t(sizeof request) && request.magic == decode_protocol_magic;
}

std::int64_t cpuMilliseconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A bitmap in a memfd of its own, mapped here for writing until it is handed over.
struct SharedBitmap {
    int fd = -1;
    void *address = nullptr;
    size_t length = 0;
};

std::vector<SharedBitmap> &sharedBitmaps()
{
    static std::vector<SharedBitmap> bitmaps;
    return bitmaps;
}

// A memfd the program gave back to decode into, when it is of the right length; else -1.
int &recycledBitmap()
{
    static int fd = -1;
    return fd;
}

int takeRecycled(size_t length)
{
    struct stat st {};
    const int fd = recycledBitmap();
    // The system call itself: the C library's fstat goes through newfstatat, which takes a path
    // and which the filter refuses.
    if (fd < 0 || ::syscall(SYS_fstat, fd, &st) != 0 || st.st_size != off_t(length))
        return -1;
    return std::exchange(recycledBitmap(), -1);
}

QImage newSharedBitmap(QSize size)
{
    const size_t stride = size_t(size.width()) * bitmap_bytes_per_pixel;
    const size_t length = stride * size_t(size.height());
    if (length == 0)
        return {};
    int fd = takeRecycled(length);
    const bool fresh = fd < 0;
    if (fresh)
        fd = ::memfd_create("glimmerdeck-bitmap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return {};
    void *address = !fresh || ::ftruncate(fd, off_t(length)) == 0
        ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
        : MAP_FAILED;
    if (address == MAP_FAILED) {
        ::close(fd);
        return {};
    }
    // Huge pages where the system lets shared memory have them on request; then every page made
    // and mapped for writing in one call, in place of a fault a page (older kernels refuse the
    // call, and the pages come as they are written). A recycled memfd's pages exist already.
    if (fresh)
        ::madvise(address, length, MADV_HUGEPAGE);
    ::madvise(address, length, MADV_POPULATE_WRITE);
    sharedBitmaps().push_back(SharedBitmap{fd, address, length});
    return QImage(static_cast<uchar *>(address), size.width(), size.height(), qsizetype(stride),
                  QImage::Format_RGBX8888, [](void *a) {
                      auto &all = sharedBitmaps();
                      for (auto it = all.begin(); it != all.end(); ++it) {
                          if (it->address == a) {
                              ::munmap(it->address, it->length);
                              it->address = nullptr;
                              return;
                          }
                      }
                  },
                  address);
}

// Takes the memfd behind image (or a new one holding a copy, when the image is Qt's own memory or
// a preview, which may share the memory of the decode still running), lets go of the image,
// seals the memfd and returns it; -1 when that fails.
int handOver(QImage &&image, bool copy)
{
    if (image.isNull() || image.format() != QImage::Format_RGBX8888)
        return -1;
    const QSize size = image.size();
    const uchar *bits = image.constBits();
    auto &all = sharedBitmaps();
    auto owned = std::find_if(all.begin(), all.end(), [&](const SharedBitmap &b) { return b.address == bits; });
    if (copy || owned == all.end() || image.bytesPerLine() != qsizetype(size.width()) * bitmap_bytes_per_pixel) {
        QImage copied = newSharedBitmap(size);
        if (copied.isNull())
            return -1;
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(copied.scanLine(y), image.constScanLine(y), size_t(size.width()) * bitmap_bytes_per_pixel);
        image = std::move(copied);
        bits = image.constBits();
        owned = std::find_if(all.begin(), all.end(), [&](const SharedBitmap &b) { return b.address == bits; });
    }
    const int fd = owned->fd;
    image = QImage(); // unmaps: nothing is kept here of what is handed over
    if (owned->address) {
        ::munmap(owned->address, owned->length);
        owned->address = nullptr;
    }
    // A recycled memfd carries its seals from the first time.
    constexpr int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    const int has = ::fcntl(fd, F_GET_SEALS);
    if (has >= 0 && (has & seals) == seals)
        return fd;
    return ::fcntl(fd, F_ADD_SEALS, seals) == 0 ? fd : -1;
}

// Memfds that were handed over, or whose decode failed, are closed here; the bitmaps still
// mapped belong to a decode that is still running.
void forgetHandedOver()
{
    auto &all = sharedBitmaps();
    for (auto it = all.begin(); it != all.end();) {
        if (!it->address) {
            ::close(it->fd);
            it = all.erase(it);
        } else {
            ++it;
        }
    }
}

bool sendBitmap(DecodeMessage kind, QImage &&image)
{
    BitmapMessage message;
    message.kind = kind;
    message.width = image.width();
    message.height = image.height();
    const int fd = handOver(std::move(image), kind == DecodeMessage::Preview);
    message.cpuMilliseconds = cpuMilliseconds();
    if (fd < 0)
        message.kind = DecodeMessage::NotDecoded;
    const bool sent = sendWithFd(&message, sizeof message, message.kind == DecodeMessage::NotDecoded ? -1 : fd);
    forgetHandedOver();
    return sent;
}

bool answerPlan(int fd)
{
    JpegFile file(fd);
    PlanMessage plan;
    const QSize size = file.pictureSize();
    plan.decodes = size.isEmpty() ? 0 : 1;
    plan.width = size.width();
    plan.height = size.height();
    plan.directWidth = file.directBitmapSize().width();
    plan.directHeight = file.directBitmapSize().height();
    plan.workingBytes = file.workingBytes();
    plan.bitmapBytes = file.bitmapBytes();
    return sendWithFd(&plan, sizeof plan, -1);
}

bool answerDecode(int fd, bool wantPreview)
{
    JpegFile file(fd);
    file.setBitmapMaker(newSharedBitmap);
    bool sent = true;
    JpegFile::Preview preview;
    if (wantPreview)
        preview = [&](QImage coarse) { sent = sent && sendBitmap(DecodeMessage::Preview, std::move(coarse)); };
    QImage picture = file.finish(preview);
    if (!sent)
        return false;
    if (picture.isNull()) {
        BitmapMessage none;
        none.kind = DecodeMessage::NotDecoded;
        none.cpuMilliseconds = cpuMilliseconds();
        forgetHandedOver();
        return sendWithFd(&none, sizeof none, -1);
    }
    return sendBitmap(DecodeMessage::Picture, std::move(picture));
}

void serve()
{
    for (;;) {
        DecodeRequest request;
        int fd = -1;
        if (!receive(request, fd, recycledBitmap()))
            return;
        bool answered = false;
        // Every request reads the file from its start: the descriptor's offset is shared with
        // the program's copy, and a file may be asked for twice.
        if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
            if (request.kind == DecodeMessage::Plan)
                answered = answerPlan(fd);
            else if (request.kind == DecodeMessage::Decode)
                answered = answerDecode(fd, (request.flags & decode_want_preview) != 0);
            fd = -1; // closed by JpegFile
        }
        if (fd >= 0)
            ::close(fd);
        if (recycledBitmap() >= 0) // not needed after all
            ::close(std::exchange(recycledBitmap(), -1));
        if (!answered)
            return;
    }
}

// Test probes: what a decoder taken over by a hostile file might try. Each should kill the
// process; if one returns, the helper says so.
void tryEscape(const char *what)
{
    long result = 0;
    if (!std::strcmp(what, "open"))
        result = ::syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY);
    else if (!std::strcmp(what, "socket"))
        result = ::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
    else if (!std::strcmp(what, "execve")) {
        const char *argv[] = {"/bin/true", nullptr};
        result = ::syscall(SYS_execve, "/bin/true", argv, nullptr);
    } else if (!std::strcmp(what, "fork"))
        result = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    else if (!std::strcmp(what, "ptrace"))
        result = ::syscall(SYS_ptrace, 0 /* PTRACE_TRACEME */, 0, 0, 0);
    else
        return;
    BitmapMessage escaped;
    escaped.kind = DecodeMessage::Escaped;
    escaped.width = int(result);
    escaped.height = result < 0 ? errno : 0;
    sendWithFd(&escaped, sizeof escaped, -1);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// A report from inside the sandbox cannot start a symbolizer: it gives addresses, which
// tools/test-sanitized.sh's reader can resolve against the binary.
extern "C" const char *__asan_default_options()
{
    return "symbolize=0";
}
#endif

int main(int argc, char **argv)
{
    // Fewer malloc arenas: each reserves address space, which the limit counts.
    mallopt(M_ARENA_MAX, 2);
    // The colour module stamps the profiles it makes with the time, and the C library reads the
    // time zone file on its first use of the clock's calendar: read it now, while files can be.
    ::tzset();
    HelloMessage hello;
    const SandboxResult sandbox = enter_sandbox(sock);
    hello.sandbox = sandbox.layers;
    hello.error = sandbox.error;
    if (!sendWithFd(&hello, sizeof hello, -1) || !sandbox.ok())
        ::_exit(1);
    if (argc == 3 && !std::strcmp(argv[1], "--try"))
        tryEscape(argv[2]);
    else
        serve();
    ::_exit(0);
}
