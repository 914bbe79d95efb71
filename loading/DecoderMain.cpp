// glimmerdeck-decoder: decodes picture files for the program, inside a sandbox. It finds its
// socket at decode_helper_socket_fd, shuts itself in before it reads anything, and then answers
// the requests of DecodeProtocol.h until the socket closes. It leaves by _exit: nothing is left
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
#include <sys/socket.h>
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

// One request and the file beside it (-1 where none came).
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

// Sends a bitmap's message, and its pixels in pieces of decode_pixels_piece bytes, the last one
// shorter, unless the program answers that it has read them where they are.
bool sendBitmap(DecodeMessage kind, const QImage &image)
{
    BitmapMessage message;
    message.kind = kind;
    // Rows packed, as the pieces need them: what the decoder and QImage make always are.
    const bool sendable = !image.isNull() && image.format() == QImage::Format_RGBX8888
        && image.bytesPerLine() == qsizetype(image.width()) * bitmap_bytes_per_pixel;
    if (sendable) {
        message.width = image.width();
        message.height = image.height();
    } else {
        message.kind = DecodeMessage::NotDecoded;
    }
    message.cpuMilliseconds = cpuMilliseconds();
    const uchar *bits = image.constBits();
    message.pixels = sendable ? std::uint64_t(reinterpret_cast<std::uintptr_t>(bits)) : 0;
    if (!sendWithFd(&message, sizeof message, -1))
        return false;
    if (!sendable)
        return true;
    DecodeRequest answer;
    int fd = -1;
    const bool heard = receive(answer, fd);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    if (!heard || (answer.kind != DecodeMessage::PixelsRead && answer.kind != DecodeMessage::SendPixels))
        return false;
    if (answer.kind == DecodeMessage::PixelsRead)
        return true;
    const size_t total = size_t(bitmap_bytes(image.size()));
    for (size_t at = 0; at < total; at += decode_pixels_piece)
        if (!sendWithFd(bits + at, std::min(decode_pixels_piece, total - at), -1))
            return false;
    return true;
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

// Memory for two bands of bandBytes, kept for the next picture, whose rows then go to memory the
// helper has had already; null when it cannot be had. It is at least two huge pages, which
// new_bitmap advises as such: in small pages the first writes take a fault a page, which on
// virtual machines is dear.
uchar *bandMemory(size_t bandBytes)
{
    static QImage block;
    const size_t bytes = 2 * bandBytes;
    if (block.isNull() || size_t(block.sizeInBytes()) < bytes) {
        constexpr int width = 1024;
        constexpr size_t rowBytes = size_t(width) * bitmap_bytes_per_pixel;
        const size_t want = std::max(bytes, size_t(4) << 20);
        block = QImage(); // the old block goes first
        block = new_bitmap(QSize(width, int((want + rowBytes - 1) / rowBytes)));
    }
    return block.isNull() ? nullptr : block.bits();
}

// A picture in bands of rows (decode_in_rows): two buffers, the program reading the rows of one
// while the next band is decoded into the other; a preview first where one is asked for.
bool answerInRows(JpegFile &file, const JpegFile::Preview &preview, const bool &previewSent)
{
    const QSize size = file.directBitmapSize();
    const size_t bandBytes = size_t(size.width()) * bitmap_bytes_per_pixel * decode_band_rows;
    uchar *const memory = bandMemory(bandBytes);
    if (!memory)
        return false;
    uchar *const buffers[2] = {memory, memory + bandBytes};
    int sent = 0, read = 0;
    bool failed = false; // the program is gone, or answered out of turn
    const auto hearRead = [&] {
        DecodeRequest answer;
        int fd = -1;
        const bool heard = receive(answer, fd);
        if (fd >= 0)
            ::close(fd);
        failed = !heard || answer.kind != DecodeMessage::PixelsRead;
        read += failed ? 0 : 1;
        return !failed;
    };
    JpegFile::Bands bands;
    bands.rows = decode_band_rows;
    bands.memory = [&](int first) -> uchar * {
        const int band = first / decode_band_rows;
        // The band before last, which this buffer holds, must have been read.
        if (band - read >= 2 && !hearRead())
            return nullptr;
        return buffers[band % 2];
    };
    bands.done = [&](int first, int count) {
        const uchar *const band = buffers[(first / decode_band_rows) % 2];
        BitmapMessage rows = rows_message(size.width(), size.height(), first, count,
                                          std::uint64_t(reinterpret_cast<std::uintptr_t>(band)));
        rows.cpuMilliseconds = cpuMilliseconds();
        failed = !sendWithFd(&rows, sizeof rows, -1);
        sent += failed ? 0 : 1;
        return !failed;
    };
    const bool decoded = file.finishInBands(bands, preview);
    while (!failed && read < sent)
        hearRead();
    if (failed || !previewSent)
        return false;
    BitmapMessage end;
    end.kind = decoded ? DecodeMessage::Picture : DecodeMessage::NotDecoded;
    if (decoded) {
        end.width = size.width();
        end.height = size.height();
    }
    end.cpuMilliseconds = cpuMilliseconds();
    return sendWithFd(&end, sizeof end, -1);
}

bool answerDecode(int fd, bool wantPreview, bool inRows)
{
    JpegFile file(fd);
    bool sent = true;
    JpegFile::Preview preview;
    if (wantPreview)
        preview = [&](QImage coarse) { sent = sent && sendBitmap(DecodeMessage::Preview, coarse); };
    if (inRows && file.decodesInBands())
        return answerInRows(file, preview, sent);
    QImage picture = file.finish(preview);
    if (!sent)
        return false;
    if (picture.isNull()) {
        BitmapMessage none;
        none.kind = DecodeMessage::NotDecoded;
        none.cpuMilliseconds = cpuMilliseconds();
        return sendWithFd(&none, sizeof none, -1);
    }
    return sendBitmap(DecodeMessage::Picture, picture);
}

void serve()
{
    for (;;) {
        DecodeRequest request;
        int fd = -1;
        if (!receive(request, fd))
            return;
        bool answered = false;
        // Every request reads the file from its start: the descriptor's offset is shared with
        // the program's copy, and a file may be asked for twice.
        if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
            if (request.kind == DecodeMessage::Plan)
                answered = answerPlan(fd);
            else if (request.kind == DecodeMessage::Decode)
                answered = answerDecode(fd, (request.flags & decode_want_preview) != 0,
                                        (request.flags & decode_in_rows) != 0);
            fd = -1; // closed by JpegFile
        }
        if (fd >= 0)
            ::close(fd);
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

namespace {

// Shuts the helper in and serves the program on sock.
[[noreturn]] void beHelper(int argc, char **argv)
{
    // Where the program may try whether it can read this process's memory.
    static const std::uint32_t probe = decode_protocol_magic;
    HelloMessage hello;
    const SandboxResult sandbox = enter_sandbox(sock);
    hello.sandbox = sandbox.layers;
    hello.error = sandbox.error;
    hello.probe = std::uint64_t(reinterpret_cast<std::uintptr_t>(&probe));
    if (!sendWithFd(&hello, sizeof hello, -1) || !sandbox.ok())
        ::_exit(1);
    if (argc == 3 && !std::strcmp(argv[1], "--try"))
        tryEscape(argv[2]);
    else
        serve();
    ::_exit(0);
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
Forked forkHelper(char **argv)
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
        beHelper(1, argv);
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
[[noreturn]] void beStarter(char **argv, int ahead)
{
    give_way_to_the_window(); // and so do the helpers it forks, however early it was started
    struct sigaction reap {};
    reap.sa_handler = reapHelpers;
    reap.sa_flags = SA_RESTART;
    ::sigaction(SIGCHLD, &reap, nullptr);
    std::vector<Forked> spare;
    for (int i = 0; i < ahead; ++i)
        if (const Forked made = forkHelper(argv); made.pid > 0)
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
            helper = forkHelper(argv);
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
        beStarter(argv, argc == 3 ? std::clamp(std::atoi(argv[2]), 0, 64) : 0);
    beHelper(argc, argv);
}
