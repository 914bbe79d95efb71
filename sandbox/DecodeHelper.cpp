#include "DecodeHelper.h"

#include "DecodeCores.h"
#include "DecodeProtocol.h"
#include "RunningProgram.h"
#include "Sandbox.h"
#include "SocketMessages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// One helper for each decode the program runs at once.
int most_helpers()
{
    return decodes_at_once();
}

} // namespace

// ---- the helper process -----------------------------------------------------------------------

DecodeHelper::DecodeHelper(pid_t pid, int pidfd, int socket) : m_pid(pid), m_pidfd(pidfd), m_channel(socket)
{
    m_channel.setPeer(pid);
}

DecodeHelper::~DecodeHelper()
{
    // The starter's child: the starter reaps it; here it is killed and waited for.
    ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
    pollfd ended{m_pidfd, POLLIN, 0};
    while (::poll(&ended, 1, helper_wait_ms) < 0 && errno == EINTR) {
    }
    ::close(m_pidfd);
    // Ended; gone too once the starter has reaped it, which it does as soon as told. Only
    // looked at, never signalled by its pid, which another process may take after that.
    for (int ms = 0; ms < 200 && ::kill(m_pid, 0) == 0; ++ms)
        ::usleep(1000);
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
// Starts the helper program as the helpers' starter, to fork ahead helpers at once, its socket
// the other end of the returned one; -1 when it cannot start.
int spawnStarter(int ahead, pid_t &pid)
{
    const std::vector<QByteArray> arguments{QByteArrayLiteral("--starter"), QByteArray::number(ahead)};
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

// The helpers' starter: started with the first helper the pool needs, and kept. One that fails
// after it has started helpers (killed, say) is started again; one that fails before it has
// started any is gone for good, and no helper is had.
struct Starter {
    QMutex mutex;
    enum class State { Unknown, Running, Gone } state = State::Unknown;
    pid_t pid = 0;
    int socket = -1;
    bool startedOne = false; // this starter has handed out a helper

    static Starter &instance()
    {
        static auto *starter = new Starter; // never destroyed: helpers may start while the program ends
        return *starter;
    }

    void giveUp()
    {
        state = startedOne ? State::Unknown : State::Gone;
        startedOne = false;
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
            socket = spawnStarter(ahead, pid);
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
        while ((ready = ::poll(&readable, 1, helper_wait_ms)) < 0 && errno == EINTR) {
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

bool DecodeHelper::hasEnded() const
{
    pollfd ended{m_pidfd, POLLIN, 0};
    return ::poll(&ended, 1, 0) != 0;
}

std::unique_ptr<DecodeHelper> DecodeHelper::start()
{
    Starter &starter = Starter::instance();
    QMutexLocker lock(&starter.mutex);
    // A second try where the first found the starter gone (it is started again).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!starter.run())
            return nullptr;
        const StarterMessage request;
        StarterMessage started, again;
        int socket = -1, pidfd = -1;
        if (!send_message(starter.socket, &request, sizeof request) || !starter.receiveStarted(started, socket)) {
            starter.giveUp();
            continue;
        }
        if (!starter.receiveStarted(again, pidfd) || again.pid != started.pid) {
            ::close(socket);
            if (pidfd >= 0)
                ::close(pidfd);
            starter.giveUp();
            continue;
        }
        starter.startedOne = true;
        lock.unlock();
        return greeted(std::unique_ptr<DecodeHelper>(new DecodeHelper(started.pid, pidfd, socket)));
    }
    return nullptr;
}

std::unique_ptr<DecodeHelper> DecodeHelper::greeted(std::unique_ptr<DecodeHelper> helper)
{
    const auto layers = helper->m_channel.hello(helper_wait_ms);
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
    int capacity = most_helpers();
    enum class State { Unknown, Available, Unavailable } state = State::Unknown;

    static HelperPool &instance()
    {
        // Never destroyed: a load may still hand a helper back while the program exits. The
        // helpers it holds die with their starter, which the program's Workers kill at its end.
        static auto *pool = new HelperPool;
        return *pool;
    }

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
            if (!helper->hasEnded())
                return helper;
            // Killed while idle (with its starter, say): the next one, or a new one.
            --pool.live;
            lock.unlock();
            helper.reset();
            lock.relock();
            continue;
        }
        if (pool.live < pool.capacity)
            break;
        pool.idleAgain.wait(&pool.mutex);
    }
    ++pool.live;
    lock.unlock();
    auto helper = DecodeHelper::start();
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
    return helper;
}

void release(std::unique_ptr<DecodeHelper> helper)
{
    if (!helper)
        return;
    HelperPool &pool = HelperPool::instance();
    const bool keep = !helper->channel().isBroken()
        && helper->channel().cpuMilliseconds() < qint64(helper_cpu_seconds) * 1000 / 2;
    if (!keep)
        helper.reset(); // killed and waited for here, outside the lock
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
