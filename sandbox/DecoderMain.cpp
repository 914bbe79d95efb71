// glimmerdeck-decoder: decodes picture files for the program, inside a sandbox. Started as the
// helpers' starter (--starter N), it forks the helpers; each finds its socket at
// decode_helper_socket_fd, shuts itself in before it reads anything, and then answers the
// requests of DecodeProtocol.h until the socket closes. It leaves by _exit: nothing is left
// to tidy, and an exit-time leak check would need calls the filter refuses.
#include "BitmapMemory.h"
#include "DecodeProtocol.h"
#include "GiveWay.h"
#include "JpegFile.h"
#include "ProcessHeap.h"
#include "Sandbox.h"
#include "SocketMessages.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int sock = decode_helper_socket_fd;

bool sendWithFd(const void *message, size_t length, int fd)
{
    return send_message(sock, message, length, fd);
}

// One request and the descriptor beside it (-1 where none came).
bool receive(DecodeRequest &request, int &fd)
{
    const ReceivedMessage got = receive_message(sock, &request, sizeof request);
    fd = got.fd;
    return got.bytes == ssize_t(sizeof request) && request.magic == decode_protocol_magic;
}

std::int64_t cpuMilliseconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The program's memfd that pixels go through (Bands), mapped here; kept for the next pictures,
// whose rows then go to memory the helper has touched already.
struct BandsMemory {
    uchar *bytes = nullptr;
    size_t length = 0;
};
BandsMemory bandsMemory;

bool takeBands(int fd)
{
    // The system call itself: the C library's fstat may go through newfstatat, which takes a
    // path and which the filter refuses.
    struct stat about {};
    if (fd < 0 || ::syscall(SYS_fstat, fd, &about) != 0 || about.st_size <= 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const size_t length = size_t(about.st_size);
    // Its pages made at once, not by a fault a page on the first band's writes.
    void *mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    // Taken where the system gives shared memory huge pages; no harm where it does not.
    ::madvise(mapped, length, MADV_HUGEPAGE);
    if (bandsMemory.bytes)
        ::munmap(bandsMemory.bytes, bandsMemory.length);
    bandsMemory = {static_cast<uchar *>(mapped), length};
    return true;
}

// The bands of one decode: two halves of the Bands memory, the program reading the rows of one
// while the next band is written into the other. Any fault (the program gone or out of turn, no
// memory for the width) stops the decode and, with it, the helper.
class BandSender {
public:
    explicit BandSender(int width) : m_half(size_t(decode_bands_bytes(width)) / 2) {}

    // Where the next band's rows go, once the program has read what that half held; null when
    // they cannot go anywhere.
    uchar *nextBand()
    {
        if (m_failed || m_half == 0 || 2 * m_half > bandsMemory.length)
            return fail();
        if (m_sent - m_read >= 2 && !hearRead())
            return nullptr;
        return bandsMemory.bytes + offset();
    }

    // Says that the band nextBand gave holds rows [first, first + count) of a width × height
    // bitmap of.
    bool sent(DecodeMessage of, QSize size, int first, int count)
    {
        if (m_failed)
            return false;
        BitmapMessage rows = rows_message(of, size.width(), size.height(), first, count, offset());
        rows.cpuMilliseconds = cpuMilliseconds();
        if (!sendWithFd(&rows, sizeof rows, -1))
            return fail() != nullptr;
        ++m_sent;
        return true;
    }

    // Copies a whole bitmap through the bands, then sends its end (Preview or Picture).
    bool sendBitmap(DecodeMessage of, const QImage &image)
    {
        const size_t rowBytes = size_t(image.width()) * bitmap_bytes_per_pixel;
        if (image.isNull() || image.format() != QImage::Format_RGBX8888 || rowBytes * decode_band_rows > m_half)
            return fail() != nullptr;
        for (int first = 0; first < image.height(); first += decode_band_rows) {
            const int count = std::min(decode_band_rows, image.height() - first);
            uchar *band = nextBand();
            if (!band)
                return false;
            for (int row = 0; row < count; ++row)
                std::memcpy(band + rowBytes * size_t(row), image.constScanLine(first + row), rowBytes);
            if (!sent(of, image.size(), first, count))
                return false;
        }
        return of == DecodeMessage::Picture || sendEnd(of, image.size());
    }

    // Waits until the program has read every band, then sends the end of the decode: Picture of
    // size, or NotDecoded where size is empty.
    bool finish(QSize size)
    {
        while (!m_failed && m_read < m_sent)
            hearRead();
        return !m_failed && sendEnd(size.isEmpty() ? DecodeMessage::NotDecoded : DecodeMessage::Picture, size);
    }

    bool failed() const { return m_failed; }

private:
    std::uint64_t offset() const { return (m_sent % 2) * m_half; }

    std::nullptr_t fail()
    {
        m_failed = true;
        return nullptr;
    }

    bool hearRead()
    {
        DecodeRequest answer;
        int fd = -1;
        const bool heard = receive(answer, fd);
        if (fd >= 0)
            ::close(fd);
        if (!heard || answer.kind != DecodeMessage::BandRead)
            return fail() != nullptr;
        ++m_read;
        return true;
    }

    bool sendEnd(DecodeMessage kind, QSize size)
    {
        BitmapMessage end;
        end.kind = kind;
        end.width = size.width();
        end.height = size.height();
        end.cpuMilliseconds = cpuMilliseconds();
        if (!sendWithFd(&end, sizeof end, -1))
            return fail() != nullptr;
        return true;
    }

    const size_t m_half;
    std::uint64_t m_sent = 0, m_read = 0;
    bool m_failed = false;
};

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
    const QSize size = file.pictureSize();
    BandSender out(size.width());
    JpegFile::Preview preview;
    if (wantPreview)
        preview = [&](QImage coarse) { out.sendBitmap(DecodeMessage::Preview, coarse); };
    bool decoded;
    if (file.decodesInBands()) {
        // Decoded straight into the bands: no whole picture here.
        JpegFile::Bands bands;
        bands.rows = decode_band_rows;
        bands.memory = [&](int) { return out.nextBand(); };
        bands.done = [&](int first, int count) { return out.sent(DecodeMessage::Picture, size, first, count); };
        decoded = file.finishInBands(bands, preview);
    } else {
        const QImage picture = file.finish(preview);
        decoded = !picture.isNull() && out.sendBitmap(DecodeMessage::Picture, picture);
    }
    return out.finish(decoded ? size : QSize());
}

void serve()
{
    for (;;) {
        DecodeRequest request;
        int fd = -1;
        if (!receive(request, fd))
            return;
        bool answered = false;
        if (request.kind == DecodeMessage::Bands) {
            answered = takeBands(fd);
            fd = -1;
        } else if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
            // Every request reads the file from its start: the descriptor's offset is shared
            // with the program's copy, and a file may be asked for twice.
            if (request.kind == DecodeMessage::Plan)
                answered = answerPlan(fd);
            else if (request.kind == DecodeMessage::Decode)
                answered = answerDecode(fd, (request.flags & decode_want_preview) != 0);
            fd = -1; // closed by JpegFile
        }
        if (fd >= 0)
            ::close(fd);
        if (!answered)
            return;
    }
}

#ifdef GLIMMERDECK_DECODER_PROBES
// The test build's probes: what a decoder taken over by a hostile file might try. Each should
// kill the process; if one returns, the helper says so.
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
    else if (!std::strcmp(what, "process_vm_readv")) {
        char here = 0;
        const iovec local{&here, 1}, remote{&here, 1};
        result = ::syscall(SYS_process_vm_readv, ::getpid(), &local, 1, &remote, 1, 0);
    } else
        return;
    BitmapMessage escaped;
    escaped.kind = DecodeMessage::Escaped;
    escaped.width = int(result);
    escaped.height = result < 0 ? errno : 0;
    sendWithFd(&escaped, sizeof escaped, -1);
}
#endif

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// A report from inside the sandbox cannot start a symbolizer: it gives addresses, which
// tools/test-sanitized.sh's reader can resolve against the binary.
extern "C" const char *__asan_default_options()
{
    return "symbolize=0";
}
#endif

namespace {

// Shuts the helper in and says how that went.
void enterAndGreet()
{
    HelloMessage hello;
    const SandboxResult sandbox = enter_sandbox(sock);
    hello.sandbox = sandbox.layers;
    hello.error = sandbox.error;
    if (!sendWithFd(&hello, sizeof hello, -1) || !sandbox.ok())
        ::_exit(1);
}

void reapHelpers(int)
{
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// A helper forked and not yet handed out: its socket's other end and a pidfd of it.
struct Forked {
    pid_t pid = 0;
    int socket = -1;
    int pidfd = -1;
};

// Forks a helper; pid 0 where none could be made. SIGCHLD is held off meanwhile: a helper is not
// reaped before its pidfd is had, since a pid alone could name another process by then.
Forked forkHelper()
{
    Forked made;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return made;
    sigset_t children, before;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &children, &before);
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::signal(SIGCHLD, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self)
            ::_exit(1); // the starter is gone already
        // The starter's socket goes: the helper's own takes its number.
        if (::dup2(pair[1], sock) != sock)
            ::_exit(1);
        enterAndGreet();
        serve();
        ::_exit(0);
    }
    const int pidfd = pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(pair[1]);
    if (pidfd < 0) {
        if (pid > 0)
            ::kill(pid, SIGKILL);
        ::close(pair[0]);
        return made;
    }
    made.pid = pid;
    made.socket = pair[0];
    made.pidfd = pidfd;
    return made;
}

// The starter: hands a helper to each Start the program sends, until its socket closes. It reads
// no file. A helper dies with it (and so with the program, whose end closes the socket).
// ahead: how many helpers to fork at once, before any is asked for, for the program's first
// requests to be answered at once (a fork of this process is a millisecond or two, and the
// requests come one after another); the others are forked as they are asked for.
[[noreturn]] void beStarter(int ahead)
{
    give_way_to_the_window(); // and so do the helpers it forks, however early it was started
    struct sigaction reap {};
    reap.sa_handler = reapHelpers;
    reap.sa_flags = SA_RESTART;
    ::sigaction(SIGCHLD, &reap, nullptr);
    std::vector<Forked> spare;
    for (int i = 0; i < ahead; ++i)
        if (const Forked made = forkHelper(); made.pid > 0)
            spare.push_back(made);
    std::reverse(spare.begin(), spare.end()); // handed out in the order they were forked
    for (;;) {
        StarterMessage request;
        const ReceivedMessage got = receive_message(sock, &request, sizeof request);
        if (got.fd >= 0)
            ::close(got.fd);
        if (got.bytes != ssize_t(sizeof request) || request.magic != decode_protocol_magic
            || request.kind != DecodeMessage::Start)
            ::_exit(0);
        Forked helper;
        if (!spare.empty()) {
            helper = spare.back();
            spare.pop_back();
        } else {
            helper = forkHelper();
        }
        StarterMessage started;
        started.kind = DecodeMessage::Started;
        if (helper.pid <= 0) {
            sendWithFd(&started, sizeof started, -1);
            continue;
        }
        started.pid = helper.pid;
        const bool sent = sendWithFd(&started, sizeof started, helper.socket)
            && sendWithFd(&started, sizeof started, helper.pidfd);
        ::close(helper.socket);
        ::close(helper.pidfd);
        if (!sent)
            ::_exit(0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Fewer malloc arenas: each reserves address space, which the limit counts.
    bound_allocator_arenas();
    // The colour module stamps the profiles it makes with the time, and the C library reads the
    // time zone file on its first use of the clock's calendar: read it now, while files can be.
    ::tzset();
    if (argc >= 2 && !std::strcmp(argv[1], "--starter"))
        beStarter(argc == 3 ? std::clamp(std::atoi(argv[2]), 0, 64) : 0);
#ifdef GLIMMERDECK_DECODER_PROBES
    // A lone helper that tries one forbidden call once shut in, for the tests to see it killed.
    if (argc == 3 && !std::strcmp(argv[1], "--try")) {
        enterAndGreet();
        tryEscape(argv[2]);
        ::_exit(0);
    }
#endif
    return 2;
}
