#include "DecodeHelper.h"

#include "BitmapMemory.h"
#include "DecodeProtocol.h"
#include "RunningProgram.h"
#include "Sandbox.h"
#include "SocketMessages.h"
#include "SizePolicy.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// As many helpers as the loading has decoding threads.
int most_helpers()
{
    return std::max(2, QThread::idealThreadCount());
}

std::function<void(pid_t, QSize)> &afterDecodeRequest()
{
    static std::function<void(pid_t, QSize)> hook;
    return hook;
}

// Whether this process may read its helpers' memory. A system that refuses it once (Yama's
// ptrace_scope 2 or 3, a container's filter) refuses it always: the pixels then come through the
// socket.
std::atomic<bool> readsHelpersMemory{true};

} // namespace

// ---- the channel ------------------------------------------------------------------------------

DecodeChannel::DecodeChannel(int socket) : m_socket(socket) {}

DecodeChannel::~DecodeChannel()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void DecodeChannel::setAfterDecodeRequest(std::function<void(pid_t, QSize)> hook)
{
    afterDecodeRequest() = std::move(hook);
}

void DecodeChannel::breakOff()
{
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
        const int ready = ::poll(&p, 1, int(std::min<qint64>(left, abandon ? sliceMs : left)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool DecodeChannel::receiveExactly(void *buffer, size_t length, int *fd, const std::atomic<bool> *abandon)
{
    if (fd)
        *fd = -1;
    if (m_broken || !waitReadable(abandon)) {
        breakOff();
        return false;
    }
    // A message longer than length is cut short, and seen so.
    const ReceivedMessage got = receive_message(m_socket, buffer, length, MSG_DONTWAIT);
    if (got.bytes != ssize_t(length) || got.truncated || got.descriptors > (fd ? 1 : 0)) {
        if (got.fd >= 0)
            ::close(got.fd);
        breakOff();
        return false;
    }
    if (fd)
        *fd = got.fd;
    return true;
}

bool DecodeChannel::receive(void *message, size_t length, int &fd, const std::atomic<bool> *abandon)
{
    if (!receiveExactly(message, length, &fd, abandon))
        return false;
    std::uint32_t magic = 0;
    std::memcpy(&magic, message, sizeof magic);
    if (magic != decode_protocol_magic) {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
        breakOff();
        return false;
    }
    return true;
}

QImage DecodeChannel::receivePixels(QImage image, std::uint64_t address, const std::atomic<bool> *abandon)
{
    const QSize size = image.size();
    if (image.isNull() || image.bytesPerLine() != qsizetype(size.width()) * bitmap_bytes_per_pixel) {
        breakOff();
        return {};
    }
    uchar *const bits = image.bits();
    const size_t total = size_t(bitmap_bytes(size));
    DecodeRequest answer;
    answer.kind = DecodeMessage::SendPixels;
    if (m_peer > 0 && address != 0 && readsHelpersMemory.load(std::memory_order_relaxed)) {
        switch (readPeer(bits, total, address)) {
        case PeerRead::Done:
            answer.kind = DecodeMessage::PixelsRead;
            break;
        case PeerRead::Refused:
            break;
        case PeerRead::Failed:
            breakOff(); // not where it said they are, or the helper is gone
            return {};
        }
    }
    if (!send(&answer, sizeof answer, -1))
        return {};
    if (answer.kind == DecodeMessage::SendPixels) {
        // Straight into the bitmap, piece after piece.
        for (size_t at = 0; at < total; at += decode_pixels_piece)
            if (!receiveExactly(bits + at, std::min(decode_pixels_piece, total - at), nullptr, abandon))
                return {};
    }
    return image;
}

DecodeChannel::PeerRead DecodeChannel::readPeer(void *here, std::size_t length, std::uint64_t address) const
{
    // Where the helper says its bytes are can only be somewhere in its own memory.
    iovec ours{here, length};
    iovec theirs{reinterpret_cast<void *>(std::uintptr_t(address)), length};
    const ssize_t read = ::process_vm_readv(m_peer, &ours, 1, &theirs, 1, 0);
    if (read == ssize_t(length))
        return PeerRead::Done;
    if (read < 0 && (errno == EPERM || errno == ENOSYS)) {
        readsHelpersMemory.store(false, std::memory_order_relaxed);
        return PeerRead::Refused;
    }
    return PeerRead::Failed;
}

bool DecodeChannel::receiveRows(QImage &bitmap, const BitmapMessage &rows)
{
    const size_t stride = size_t(bitmap.width()) * bitmap_bytes_per_pixel;
    DecodeRequest answer;
    answer.kind = DecodeMessage::PixelsRead;
    if (bitmap.isNull() || size_t(bitmap.bytesPerLine()) != stride
        || readPeer(bitmap.bits() + stride * size_t(rows.firstRow), stride * size_t(rows.rowCount), rows.pixels)
               != PeerRead::Done) {
        breakOff();
        return false;
    }
    return send(&answer, sizeof answer, -1);
}

bool DecodeChannel::decodesInRows() const
{
    return m_peerReadable && readsHelpersMemory.load(std::memory_order_relaxed);
}

std::optional<std::uint32_t> DecodeChannel::hello(int timeoutMs)
{
    m_deadlineMs = nowMs() + timeoutMs;
    HelloMessage hello;
    int fd;
    if (!receive(&hello, sizeof hello, fd, nullptr))
        return std::nullopt;
    if (fd >= 0 || hello.kind != DecodeMessage::Hello) {
        if (fd >= 0)
            ::close(fd);
        breakOff();
        return std::nullopt;
    }
    if (m_peer > 0 && hello.probe != 0 && readsHelpersMemory.load(std::memory_order_relaxed)) {
        std::uint32_t word = 0;
        m_peerReadable = readPeer(&word, sizeof word, hello.probe) == PeerRead::Done && word == decode_protocol_magic;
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
    if (fd >= 0)
        ::close(fd);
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

QImage DecodeChannel::decode(int file, const HelperPlan &plan, const JpegFile::Preview &preview,
                             const std::atomic<bool> *abandon)
{
    if (!plan.decodes)
        return {};
    m_deadlineMs = nowMs() + helper_request_seconds * 1000;
    DecodeRequest request;
    request.kind = DecodeMessage::Decode;
    const bool inRows = decodesInRows();
    request.flags = (preview ? std::uint32_t(decode_want_preview) : 0u) | (inRows ? std::uint32_t(decode_in_rows) : 0u);
    if (!send(&request, sizeof request, file))
        return {};
    if (const auto &hook = afterDecodeRequest())
        hook(m_peer, plan.picture);
    // The picture's bitmap gets its memory while the helper decodes, off the way from its answer
    // to the screen.
    QImage bitmap = new_bitmap(plan.picture);
    populate_bitmap(bitmap);
    bool previewSeen = false;
    int rowsIn = 0; // of a picture that comes in bands
    for (;;) {
        BitmapMessage reply;
        int fd;
        if (!receive(&reply, sizeof reply, fd, abandon))
            return {};
        m_cpuMs = reply.cpuMilliseconds;
        const QSize size(reply.width, reply.height);
        switch (reply.kind) {
        case DecodeMessage::NotDecoded:
            if (fd < 0)
                return {};
            break;
        case DecodeMessage::Preview:
            if (fd < 0 && preview && !previewSeen && rowsIn == 0 && size == preview_size(plan.picture)) {
                previewSeen = true;
                QImage coarse = receivePixels(new_bitmap(size), reply.pixels, abandon);
                if (coarse.isNull())
                    return {};
                preview(coarse);
                continue;
            }
            break;
        case DecodeMessage::Rows:
            // The next rows, in order, within the picture.
            if (fd < 0 && inRows && size == plan.picture && reply.firstRow == rowsIn && reply.rowCount >= 1
                && reply.rowCount <= plan.picture.height() - rowsIn) {
                if (!receiveRows(bitmap, reply))
                    return {};
                rowsIn += reply.rowCount;
                continue;
            }
            break;
        case DecodeMessage::Picture:
            if (rowsIn > 0) {
                if (fd < 0 && size == plan.picture && rowsIn == plan.picture.height())
                    return bitmap; // every row came before
                break;
            }
            if (fd < 0 && size == plan.picture)
                return receivePixels(std::move(bitmap), reply.pixels, abandon);
            break;
        default:
            break;
        }
        // Out of turn, or not what was asked for.
        if (fd >= 0)
            ::close(fd);
        breakOff();
        return {};
    }
}

// ---- the helper process -----------------------------------------------------------------------

DecodeHelper::DecodeHelper(pid_t pid, int pidfd, int socket) : m_pid(pid), m_pidfd(pidfd), m_channel(socket)
{
    m_channel.setPeer(pid);
}

DecodeHelper::~DecodeHelper()
{
    if (m_pidfd >= 0) {
        // The starter's child: the starter reaps it; here it is killed and waited for.
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
        pollfd ended{m_pidfd, POLLIN, 0};
        while (::poll(&ended, 1, 5000) < 0 && errno == EINTR) {
        }
        ::close(m_pidfd);
        // Ended; gone too once the starter has reaped it, which it does as soon as told. Only
        // looked at, never signalled by its pid, which another process may take after that.
        for (int ms = 0; ms < 200 && ::kill(m_pid, 0) == 0; ++ms)
            ::usleep(1000);
    } else if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<int> DecodeHelper::waitForExit(int timeoutMs)
{
    const qint64 deadline = nowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            return status;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (nowMs() >= deadline)
            return std::nullopt;
        ::usleep(2000);
    }
}

QString DecodeHelper::programPath()
{
    const QString self = running_program_file();
    const QDir dir = QFileInfo(self).absoluteDir();
    const QString installed = dir.absoluteFilePath(QStringLiteral(GLIMMERDECK_DECODER_FROM_BINDIR));
    if (QFileInfo(installed).isExecutable())
        return QFileInfo(installed).canonicalFilePath();
    // A program of the build tree, a test or a benchmark, takes the build tree's helper; an
    // installed program never looks there.
    const QString buildRoot = QDir(QStringLiteral(GLIMMERDECK_BUILD_ROOT)).canonicalPath();
    if (!buildRoot.isEmpty() && self.startsWith(buildRoot + QLatin1Char('/'))
        && QFileInfo(QStringLiteral(GLIMMERDECK_DECODER_IN_BUILD)).isExecutable())
        return QStringLiteral(GLIMMERDECK_DECODER_IN_BUILD);
    return {};
}

namespace {
// Starts the helper program with arguments after its name, its socket the other end of the
// returned one; -1 when it cannot start.
int spawnDecoder(const std::vector<QByteArray> &arguments, pid_t &pid)
{
    const QByteArray program = QFile::encodeName(DecodeHelper::programPath());
    if (program.isEmpty())
        return -1;
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto the same number clears close-on-exec as well.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], decode_helper_socket_fd);
    std::vector<char *> argv{const_cast<char *>(program.constData())};
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    // The helper's allocator backs its big blocks (a file of several scans keeps every
    // coefficient of the picture, some 150 MB) with huge pages: a first write to fresh memory
    // costs a fault a page, and a 2 MiB page takes one fault for 512 of them.
    // What the environment sets for the allocator otherwise stays.
    QByteArray tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    std::vector<char *> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) == 0)
            tunables += ':' + QByteArray(*e + 15);
        else
            env.push_back(*e);
    }
    env.push_back(tunables.data());
    env.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (spawned != 0) {
        ::close(sockets[0]);
        return -1;
    }
    return sockets[0];
}

// The helpers' starter: started with the first helper the pool needs, and kept; gone for good
// once it fails, and then helpers start as programs of their own.
struct Starter {
    QMutex mutex;
    enum class State { Unknown, Running, Gone } state = State::Unknown;
    pid_t pid = 0;
    int socket = -1;

    static Starter &instance()
    {
        static auto *starter = new Starter; // never destroyed: helpers may start while the program ends
        return *starter;
    }

    void giveUp()
    {
        state = State::Gone;
        if (socket >= 0)
            ::close(socket);
        socket = -1;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid = 0;
    }

    // Starts the starter the first time, with the mutex held, asking it to fork ahead helpers at
    // once, before any is asked for (the others are forked as they are asked for); false when it
    // is gone or cannot start.
    bool run(int ahead = 0)
    {
        if (state == State::Unknown) {
            socket = spawnDecoder({QByteArrayLiteral("--starter"), QByteArray::number(ahead)}, pid);
            if (socket < 0) {
                giveUp();
                return false;
            }
            state = State::Running;
        }
        return state == State::Running;
    }

    // One Started answer, with its descriptor; false (and no descriptor) when it does not come in time.
    bool receiveStarted(StarterMessage &started, int &fd)
    {
        fd = -1;
        pollfd readable{socket, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&readable, 1, 5000)) < 0 && errno == EINTR) {
        }
        if (ready != 1)
            return false;
        const ReceivedMessage got = receive_message(socket, &started, sizeof started);
        fd = got.fd;
        if (got.bytes == ssize_t(sizeof started) && !got.truncated && got.descriptors == 1
            && started.magic == decode_protocol_magic && started.kind == DecodeMessage::Started && started.pid > 0)
            return true;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    }
};
} // namespace

std::unique_ptr<DecodeHelper> DecodeHelper::start(const QString &extraArgument)
{
    std::vector<QByteArray> arguments;
    if (!extraArgument.isEmpty())
        arguments = {QByteArrayLiteral("--try"), extraArgument.toLocal8Bit()};
    pid_t pid = 0;
    const int socket = spawnDecoder(arguments, pid);
    if (socket < 0)
        return nullptr;
    return greeted(std::unique_ptr<DecodeHelper>(new DecodeHelper(pid, -1, socket)));
}

std::unique_ptr<DecodeHelper> DecodeHelper::startFromStarter()
{
    Starter &starter = Starter::instance();
    QMutexLocker lock(&starter.mutex);
    if (!starter.run())
        return nullptr;
    const StarterMessage request;
    StarterMessage started, again;
    int socket = -1, pidfd = -1;
    if (!send_message(starter.socket, &request, sizeof request) || !starter.receiveStarted(started, socket)) {
        starter.giveUp();
        return nullptr;
    }
    if (!starter.receiveStarted(again, pidfd) || again.pid != started.pid) {
        ::close(socket);
        if (pidfd >= 0)
            ::close(pidfd);
        starter.giveUp();
        return nullptr;
    }
    lock.unlock();
    return greeted(std::unique_ptr<DecodeHelper>(new DecodeHelper(started.pid, pidfd, socket)));
}

std::unique_ptr<DecodeHelper> DecodeHelper::greeted(std::unique_ptr<DecodeHelper> helper)
{
    // Starting takes a few milliseconds; the bound is for a machine under load.
    const auto layers = helper->m_channel.hello(5000);
    if (!layers || !(*layers & sandbox_seccomp))
        return nullptr;
    helper->m_layers = *layers;
    return helper;
}

void kill_helper_starter()
{
    Starter &starter = Starter::instance();
    if (starter.pid > 0)
        ::kill(starter.pid, SIGKILL);
}

// ---- the program's helpers --------------------------------------------------------------------

namespace {
struct HelperPool {
    QMutex mutex;
    QWaitCondition idleAgain;
    std::vector<std::unique_ptr<DecodeHelper>> idle;
    int live = 0;
    // As many as the loading has threads.
    int capacity = most_helpers();
    // Every helper started and not yet reaped, busy or idle: the program's end kills them, so
    // that none goes on decoding for a program that is gone.
    std::set<pid_t> running;
    enum class State { Unknown, Available, Unavailable } state = State::Unknown;

    static HelperPool &instance()
    {
        // Never destroyed: a load may still hand a helper back while the program exits. The
        // helpers it holds end with the program, seeing their socket close.
        static HelperPool *pool = [] {
            auto *p = new HelperPool;
            std::atexit([] {
                HelperPool &self = *HelperPool::instance_;
                QMutexLocker lock(&self.mutex);
                for (pid_t pid : self.running)
                    ::kill(pid, SIGKILL);
                kill_helper_starter(); // and with it the helpers it started
            });
            instance_ = p;
            return p;
        }();
        return *pool;
    }

    static inline HelperPool *instance_ = nullptr;

    void giveUp(const char *why)
    {
        state = State::Unavailable;
        std::fprintf(stderr, "glimmerdeck: pictures are decoded in this process, without a sandbox: %s\n", why);
    }
};
} // namespace

namespace decode_helpers {

std::unique_ptr<DecodeHelper> acquire()
{
    HelperPool &pool = HelperPool::instance();
    QMutexLocker lock(&pool.mutex);
    for (;;) {
        if (pool.state == HelperPool::State::Unavailable)
            return nullptr;
        if (!pool.idle.empty()) {
            auto helper = std::move(pool.idle.back());
            pool.idle.pop_back();
            return helper;
        }
        if (pool.live < pool.capacity)
            break;
        pool.idleAgain.wait(&pool.mutex);
    }
    ++pool.live;
    lock.unlock();
    auto helper = DecodeHelper::startFromStarter();
    if (!helper)
        helper = DecodeHelper::start();
    lock.relock();
    if (!helper) {
        --pool.live;
        if (pool.state != HelperPool::State::Available)
            pool.giveUp(DecodeHelper::programPath().isEmpty() ? "the decoding helper is not installed"
                                                              : "the decoding helper cannot start or shut itself in");
        pool.idleAgain.wakeAll();
        return nullptr;
    }
    pool.state = HelperPool::State::Available;
    if (!helper->fromStarter())
        pool.running.insert(helper->pid());
    return helper;
}

void release(std::unique_ptr<DecodeHelper> helper)
{
    if (!helper)
        return;
    HelperPool &pool = HelperPool::instance();
    const bool keep = !helper->channel().isBroken()
        && helper->channel().cpuMilliseconds() < qint64(helper_cpu_seconds) * 1000 / 2;
    if (!keep) {
        {
            QMutexLocker lock(&pool.mutex);
            pool.running.erase(helper->pid());
        }
        helper.reset(); // killed and reaped here, outside the lock
    }
    QMutexLocker lock(&pool.mutex);
    if (keep)
        pool.idle.push_back(std::move(helper));
    else
        --pool.live;
    pool.idleAgain.wakeOne();
}

bool available()
{
    release(acquire());
    QMutexLocker lock(&HelperPool::instance().mutex);
    return HelperPool::instance().state == HelperPool::State::Available;
}

void prepare(int pictures)
{
    {
        HelperPool &pool = HelperPool::instance();
        QMutexLocker lock(&pool.mutex);
        if (pool.state == HelperPool::State::Unavailable)
            return;
    }
    // Never waits, as it runs on the window's thread: a thread that holds the starter is asking
    // it for a helper, so it runs already (or is being started).
    Starter &starter = Starter::instance();
    if (!starter.mutex.tryLock())
        return;
    // A helper a picture, as many at most as the loading decodes at once: an idle helper holds
    // some memory of its own, and forking one costs a core a moment while the window starts.
    starter.run(std::clamp(pictures, 1, most_helpers()));
    starter.mutex.unlock();
}

void setUnavailable()
{
    HelperPool &pool = HelperPool::instance();
    QMutexLocker lock(&pool.mutex);
    pool.state = HelperPool::State::Unavailable;
}

std::vector<pid_t> idlePids()
{
    HelperPool &pool = HelperPool::instance();
    QMutexLocker lock(&pool.mutex);
    std::vector<pid_t> pids;
    for (const auto &helper : pool.idle)
        pids.push_back(helper->pid());
    return pids;
}

} // namespace decode_helpers

// ---- one file ---------------------------------------------------------------------------------

std::unique_ptr<HelperFile> HelperFile::open(int fd)
{
    auto helper = decode_helpers::acquire();
    if (!helper)
        return nullptr;
    std::unique_ptr<HelperFile> file(new HelperFile(fd));
    // A helper that fails over the header leaves the file opened but not decoded.
    if (auto plan = helper->channel().plan(fd)) {
        file->m_plan = *plan;
        // A picture decoded at its own size comes in bands, where the helper's memory is read.
        file->m_inRows = !plan->direct.isEmpty() && helper->channel().decodesInRows();
    } else
        file->m_helperFailed = true;
    decode_helpers::release(std::move(helper));
    return file;
}

qint64 HelperFile::peakBytes() const
{
    if (!m_plan.decodes)
        return 0;
    // The bitmap here has its memory from the start of the decode; the helper decodes into two
    // bands of rows, or into a whole bitmap of its own that it holds until this one has read it.
    const qint64 helperRows = m_inRows ? 2 * bitmap_bytes(QSize(m_plan.picture.width(), decode_band_rows))
                                       : m_plan.bitmapBytes;
    return m_plan.workingBytes + m_plan.bitmapBytes + helperRows;
}

HelperFile::~HelperFile()
{
    ::close(m_fd);
}

QImage HelperFile::finish(const JpegFile::Preview &preview, const std::atomic<bool> *abandon)
{
    if (!m_plan.decodes)
        return {};
    auto helper = decode_helpers::acquire();
    if (!helper) {
        m_helperFailed = true;
        return {};
    }
    QImage picture = helper->channel().decode(m_fd, m_plan, preview, abandon);
    m_helperFailed = helper->channel().isBroken();
    decode_helpers::release(std::move(helper));
    if (abandon && abandon->load())
        return {};
    return picture;
}
