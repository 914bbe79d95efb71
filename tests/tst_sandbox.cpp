// The decoding helpers: their sandbox seen from outside, the pictures they decode, what happens
// when one dies mid-decode, and the replies the program refuses.
#include "BitmapMemory.h"
#include "DecodeHelper.h"
#include "DecodeProtocol.h"
#include "HelperFile.h"
#include "JpegFile.h"
#include "SizePolicy.h"
#include "SocketMessages.h"
#include "TestPictures.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <optional>
#include <set>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testpictures::detailed;
using testpictures::jpegBytes;

namespace {

// Gives -1 on failure. The tests that pass the descriptor to a channel close it themselves; those
// that pass it to HelperFile::open do not. Close-on-exec keeps it out of programs started
// meanwhile.
int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

// Ends the whole run when the file cannot be written, since a decode of a missing file could
// otherwise pass for a real result. A name used again is overwritten, as with same.jpg for each
// row.
QString fileOf(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    if (!testpictures::writeBytes(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray procFile(pid_t pid, const char *name)
{
    // Files under /proc report no size, so the content is read to its end. An empty result means
    // that the process is gone or the file cannot be read; callers take it as "gone".
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A memfd of the given length, standing for a file or a descriptor a helper should not send.
int anyDescriptor(size_t length)
{
    // The caller owns the result, unless it passes it to FakeHelper::send, which closes it.
    const int fd = ::memfd_create("stand-in", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, off_t(length)) != 0)
        qFatal("memfd");
    return fd;
}

// Plays a helper's part on one end of a socket pair: hears the program's requests and sends what
// it is told to, as a helper would, its rows through the program's memfd.
struct FakeHelper {
    // The end given to the DecodeChannel under test. The destructor leaves it alone and closes
    // theirs.
    int ours = -1;
    int theirs = -1;
    // The program's memory as mapped by hear; null until a Bands request has brought its
    // descriptor, or when the mapping failed.
    uchar *bands = nullptr;
    size_t bandsLength = 0;
    FakeHelper()
    {
        int pair[2];
        // SOCK_SEQPACKET keeps message boundaries: one send is one receive, so a message that is
        // too short arrives as such instead of merging with the next.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            qFatal("socketpair");
        ours = pair[0];
        theirs = pair[1];
    }
    ~FakeHelper()
    {
        if (bands)
            ::munmap(bands, bandsLength);
        ::close(theirs);
    }
    // Takes over the descriptors in fds: the kernel gives the receiver duplicates, so the ones
    // here are closed once the message is out.
    void send(const void *message, size_t length, std::vector<int> fds = {})
    {
        iovec iov{const_cast<void *>(message), length};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // Room for four descriptors, the most that fds may hold. The alignment is needed because
        // the buffer is written through cmsghdr pointers.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
        if (!fds.empty()) {
            msg.msg_control = control;
            // CMSG_SPACE counts the padding after the data and gives the buffer's length; CMSG_LEN
            // below leaves it out and gives the length of the one header with its data.
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        // With MSG_NOSIGNAL a closed peer shows up as an error here instead of a SIGPIPE that
        // would end the test program.
        if (::sendmsg(theirs, &msg, MSG_NOSIGNAL) != ssize_t(length))
            qFatal("fake send");
        for (int fd : fds)
            ::close(fd);
    }
    // The program's next request, within a while: its kind, or nothing; a memfd beside Bands is
    // mapped, as a helper maps it.
    std::optional<DecodeMessage> hear(int timeoutMs = 2000)
    {
        // poll also returns 1 when the other end has hung up. The receive below then brings no
        // full request, so a closed socket and a timeout both end as nothing.
        pollfd p{theirs, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return std::nullopt;
        DecodeRequest request;
        const ReceivedMessage got = receive_message(theirs, &request, sizeof request, MSG_DONTWAIT);
        if (got.bytes != ssize_t(sizeof request))
            return std::nullopt;
        // Descriptors that come with other requests, such as the picture file, are closed further
        // down without being mapped.
        if (got.fd >= 0 && request.kind == DecodeMessage::Bands) {
            struct stat about {};
            ::fstat(got.fd, &about);
            // A second Bands request replaces the memory, so the former mapping is released while
            // its length is still known.
            if (bands)
                ::munmap(bands, bandsLength);
            // The length is taken from the descriptor itself. The mapping outlives the closing of
            // the descriptor, so got.fd can be closed for all kinds alike.
            bandsLength = size_t(about.st_size);
            void *mapped = ::mmap(nullptr, bandsLength, PROT_READ | PROT_WRITE, MAP_SHARED, got.fd, 0);
            bands = mapped == MAP_FAILED ? nullptr : static_cast<uchar *>(mapped);
        }
        if (got.fd >= 0)
            ::close(got.fd);
        return request.kind;
    }
};

// The pids of pid's children, from their status files.
std::set<pid_t> childrenOf(pid_t pid)
{
    std::set<pid_t> children;
    // A process may end between the listing and the opening of its status file; it is then
    // skipped, as are entries of /proc that are not numbers.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t child = pid_t(entry.toInt(&number));
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!number || !status.open(QIODevice::ReadOnly))
            continue;
        // The line reads "PPid:", a tab and the number, so what follows the fifth character is
        // trimmed and compared.
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("PPid:") && line.mid(5).trimmed().toInt() == pid)
                children.insert(child);
    }
    return children;
}

// Starts the test build of the helper as a lone helper that tries call once it is shut in: its
// wait status, or nothing when it did not end; hello receives its first word.
std::optional<int> tryForbiddenCall(const char *call, HelloMessage &hello)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return std::nullopt;
    const char *program = GLIMMERDECK_DECODER_PROBES_PATH;
    // Between fork and exec the child makes only plain system calls. dup2 puts the socket at the
    // number where the helper expects it, and 127 reports a failed exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pair[1], decode_helper_socket_fd); // without close-on-exec
        ::execl(program, program, "--try", call, nullptr);
        ::_exit(127);
    }
    ::close(pair[1]);
    // If the child dies before its first word, the hang-up ends this wait and hello keeps what the
    // caller put in it, which is why the caller clears the magic beforehand.
    pollfd said{pair[0], POLLIN, 0};
    if (::poll(&said, 1, helper_wait_ms) == 1)
        receive_message(pair[0], &hello, sizeof hello, MSG_DONTWAIT);
    std::optional<int> status;
    // Looks every 2 ms without blocking, so a helper that survives the call cannot hang the test;
    // the wait is bounded by roughly helper_wait_ms.
    for (int ms = 0; ms < helper_wait_ms && !status; ms += 2) {
        int got = 0;
        if (::waitpid(pid, &got, WNOHANG) == pid)
            status = got;
        else
            ::usleep(2000);
    }
    // A survivor is killed and reaped here, and its status stays empty, which is how the caller
    // learns that the call was let through.
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(pair[0]);
    return status;
}

} // namespace

// Qt Test runs the slots in the order declared here. The expected pictures come from JpegFile,
// which decodes inside the test program, and are compared with what the helpers return.
class TestSandbox : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void helperShowsItsSandbox();
    void forbiddenCallsKill_data();
    void forbiddenCallsKill();
    void helperMemoryIsNotReadable();
    void picturesMatchTheInProcessDecode_data();
    void picturesMatchTheInProcessDecode();
    void killedHelperLosesOnlyItsFile_data();
    void killedHelperLosesOnlyItsFile();
    void abandonKillsTheHelperAtOnce();
    void malformedRepliesAreRefused_data();
    void malformedRepliesAreRefused();
    void malformedPlansAreRefused_data();
    void malformedPlansAreRefused();
    void theStarterForksAhead();
    void aDeadStarterTakesItsHelpersAndIsReplaced();

private:
    // Shared by the tests and removed with this object; each test uses file names of its own.
    QTemporaryDir m_dir;
};

// When this slot fails, Qt Test runs none of the others, so a missing or unusable helper shows as
// one clear failure.
void TestSandbox::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!DecodeHelper::programPath().isEmpty(), "the decoding helper is not in the build tree");
    QVERIFY2(decode_helpers::available(), "no decoding helper could be started and shut in");
}

void TestSandbox::helperShowsItsSandbox()
{
    auto helper = DecodeHelper::start();
    QVERIFY(helper);
    // Tests the one bit, as further layers may or may not be set beside it.
    QVERIFY(helper->sandboxLayers() & sandbox_seccomp);
    const QByteArray status = procFile(helper->pid(), "status");
    // In the kernel's status file 2 stands for filter mode. The line breaks on both sides make the
    // match cover a whole line.
    QVERIFY2(status.contains("\nSeccomp:\t2\n"), status.constData());
    QVERIFY2(status.contains("\nNoNewPrivs:\t1\n"), status.constData());
    // Nothing of the program's is open in it but its socket; 0 to 2 are its empty placeholder
    // (standard error stays in the sanitized build, for reports).
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(helper->pid()));
    // Sorted by name, the four expected entries are 0, 1, 2 and 3, so an index into this list is
    // also the descriptor's number once the size has been checked.
    QStringList targets;
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name))
        targets << fd + QLatin1Char('=') + QFile::symLinkTarget(fds.filePath(fd));
    QVERIFY2(targets.size() == 4, qPrintable(targets.join(QLatin1Char(' '))));
    // Descriptor 2 is left out because it may be the real standard error. The check is for a part
    // of the text because symLinkTarget turns the link's content into a full path.
    for (int fd : {0, 1})
        QVERIFY2(targets[fd].contains(QLatin1String("memfd:glimmerdeck-nothing")), qPrintable(targets[fd]));
    QVERIFY2(targets[3].contains(QLatin1String("socket:")), qPrintable(targets[3]));
}

void TestSandbox::forbiddenCallsKill_data()
{
    // The name is passed to the helper on its command line and selects the call that it tries.
    QTest::addColumn<QString>("call");
    for (const char *call : {"open", "socket", "execve", "fork", "ptrace", "process_vm_readv"})
        QTest::newRow(call) << QString::fromLatin1(call);
}

// In the test build of the helper, behind the very filter the helpers load.
void TestSandbox::forbiddenCallsKill()
{
    QFETCH(QString, call);
    HelloMessage hello;
    // Cleared so that the right magic afterwards proves that a hello really arrived.
    hello.magic = 0;
    const std::optional<int> status = tryForbiddenCall(call.toLatin1().constData(), hello);
    // The hello has to come first: it shows that the helper was running and shut in before it
    // died, so the death is due to the call and not to a failed start.
    QCOMPARE(hello.magic, decode_protocol_magic);
    QVERIFY(hello.sandbox & sandbox_seccomp);
    QVERIFY2(status, "the helper lives on after the call");
    // SIGSYS is the signal of a seccomp filter that kills. A helper that crashed in another way,
    // or an exec that failed with 127, does not pass.
    QVERIFY2(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSYS,
             qPrintable(QStringLiteral("wait status %1").arg(*status)));
}

// Another process of the user, without the power to trace any process, cannot read a helper's
// memory (the helper is not dumpable); and the helper's pictures come all the same.
void TestSandbox::helperMemoryIsNotReadable()
{
    auto helper = DecodeHelper::start();
    QVERIFY(helper);
    const pid_t pid = helper->pid();
    const pid_t reader = ::fork();
    if (reader == 0) {
        // Pid 0 means the calling process. This version of the interface uses two data elements,
        // the first of them for capabilities 0 to 31, where CAP_SYS_PTRACE lies.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &header, caps) != 0)
            ::_exit(2);
        // Needed when the tests run as root, where the capability would let the read through. It
        // is dropped in the forked child, so the test program keeps its own rights.
        caps[0].effective &= ~(1u << CAP_SYS_PTRACE);
        caps[0].permitted &= ~(1u << CAP_SYS_PTRACE);
        if (::syscall(SYS_capset, &header, caps) != 0)
            ::_exit(2);
        char byte = 0;
        // Nothing needs to be mapped at address 4096. The right to read is checked before the
        // address, so a refused reader gets EPERM and an admitted one a different error.
        iovec here{&byte, 1}, there{reinterpret_cast<void *>(std::uintptr_t(4096)), 1};
        const ssize_t read = ::process_vm_readv(pid, &here, 1, &there, 1, 0);
        ::_exit(read < 0 && errno == EPERM ? 0 : 1); // else it was let in, and found nothing there
    }
    int status = 0;
    QCOMPARE(::waitpid(reader, &status, 0), reader);
    // 0 means refused, 1 that the reader was let in or failed in another way, and 2 that the
    // capability could not be dropped.
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QStringLiteral("reader's status %1").arg(status)));

    const QString path = fileOf(m_dir, QStringLiteral("unreadable.jpg"), jpegBytes(detailed(QSize(700, 300), 4), true));
    const int fd = openForReading(path);
    // The plan comes first because decode takes it as an argument; the same descriptor serves both
    // requests and stays with the test.
    const auto plan = helper->channel().plan(fd);
    QVERIFY(plan);
    const QImage picture = helper->channel().decode(fd, *plan);
    ::close(fd);
    QCOMPARE(picture, JpegFile(path).finish());
}

void TestSandbox::picturesMatchTheInProcessDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("withPreview");
    const QImage photo = detailed(QSize(640, 480), 1);
    QTest::newRow("baseline") << jpegBytes(photo) << false;
    QTest::newRow("progressive") << jpegBytes(photo, true) << true;
    QTest::newRow("progressive without preview") << jpegBytes(photo, true) << false;
    // Decoded at half scale, then resized to the cap: the resize is Qt's, on threads.
    QTest::newRow("capped") << jpegBytes(detailed(QSize(6100, 300), 2), true) << true;
    QTest::newRow("small, one colour") << jpegBytes(testpictures::solid(QSize(80, 80), Qt::blue)) << false;
    // Neither side can make a picture of these 5000 bytes. The row checks that both agree on a
    // null image and that no preview appears on one side alone.
    QTest::newRow("does not decode") << testpictures::randomBytes(5000, 3) << true;
    // Cut to 9000 bytes; the row fixes no outcome of its own, but asks for the same one as in the
    // test's own process.
    QTest::newRow("truncated") << jpegBytes(photo, true).left(9000) << true;
}

void TestSandbox::picturesMatchTheInProcessDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, withPreview);
    const QString path = fileOf(m_dir, QStringLiteral("same.jpg"), bytes);

    JpegFile local(path);
    const QSize localSize = local.pictureSize();
    QImage localPreview;
    // The local preview is collected for every row, and compared further down when the row asks
    // for one.
    const QImage expected = local.finish([&](QImage coarse) { localPreview = coarse; });

    const int fd = openForReading(path);
    auto remote = HelperFile::open(fd);
    QVERIFY(remote);
    // The helper's plan must name the same size as the local header, also for a file that does not
    // decode.
    QCOMPARE(remote->plan().picture, localSize);
    QImage remotePreview;
    // Left empty when the row wants no preview, which tells finish to ask for none.
    JpegFile::Preview preview;
    if (withPreview)
        preview = [&](QImage coarse) { remotePreview = coarse; };
    const QImage picture = remote->finish(preview, nullptr);
    // Checked before format and content, so that a file that fails on one side only is reported as
    // that.
    QCOMPARE(picture.isNull(), expected.isNull());
    if (!expected.isNull()) {
        QCOMPARE(picture.format(), expected.format());
        QCOMPARE(picture, expected);
    }
    if (withPreview) {
        QCOMPARE(remotePreview.isNull(), localPreview.isNull());
        QCOMPARE(remotePreview, localPreview);
    }
}

void TestSandbox::killedHelperLosesOnlyItsFile_data()
{
    // SIGSEGV stands for a helper that crashes over a picture, SIGKILL for one that is ended from
    // outside.
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

// Ten files on two threads, as the loading decodes them; the helper decoding the fifth, a big
// progressive one, is killed as soon as it has been asked.
void TestSandbox::killedHelperLosesOnlyItsFile()
{
    QFETCH(int, signal);
    std::vector<QString> paths;
    std::vector<QImage> expected;
    // The victim is big enough that its decode is still under way when the signal lands.
    const QSize victim(2400, 1600);
    for (int i = 0; i < 10; ++i) {
        // The other files are 200 to 272 pixels wide and 150 high, so the victim's size is unique
        // and killVictim can recognise it by size alone.
        const QSize size = i == 4 ? victim : QSize(200 + 8 * i, 150);
        paths.push_back(fileOf(m_dir, QStringLiteral("row-%1.jpg").arg(i), jpegBytes(detailed(size, quint32(i)), i % 2 == 0)));
        expected.push_back(JpegFile(paths.back()).finish());
    }
    std::atomic<pid_t> killed{0};
    const auto killVictim = [&](pid_t helper, QSize picture) {
        // exchange gives back the former value, 0 on the first call, so the signal is sent once
        // even if the hook is called for this picture again.
        if (picture == victim && !killed.exchange(helper))
            ::kill(helper, signal);
    };
    // Sized before the threads start. Each index is taken by one thread and written by that one
    // alone, so the elements need no lock.
    std::vector<QImage> decoded(paths.size());
    std::atomic<int> next{0};
    const auto work = [&] {
        // The increment is atomic and returns the former value, so the two threads share out 0 to
        // 9 without overlap, and each stops at its first index past the end.
        for (int i = next++; i < int(paths.size()); i = next++)
            if (auto file = HelperFile::open(openForReading(paths[size_t(i)])))
                decoded[size_t(i)] = file->finish({}, nullptr, killVictim);
    };
    std::thread other(work);
    work();
    // The results may be read from here on, as the other thread's writes are complete after the
    // join.
    other.join();

    // Without this the test could pass with no helper killed at all.
    QVERIFY(killed.load() != 0);
    // Signal 0 only asks whether the process exists. A zombie still does, so ESRCH means that its
    // exit status has been collected too.
    QVERIFY2(::kill(killed, 0) != 0 && errno == ESRCH, "the killed helper was not reaped");
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i == 4)
            QVERIFY2(decoded[i].isNull(), "the killed helper's file shows a picture");
        else
            QVERIFY2(decoded[i] == expected[i], qPrintable(QStringLiteral("file %1").arg(i)));
    }
    // The next decode of the same file gets a new helper and works.
    auto again = HelperFile::open(openForReading(paths[4]));
    QVERIFY(again);
    QCOMPARE(again->finish({}, nullptr), expected[4]);
}

void TestSandbox::abandonKillsTheHelperAtOnce()
{
    const QString path = fileOf(m_dir, QStringLiteral("abandoned.jpg"), jpegBytes(detailed(QSize(2400, 1600), 7), true));
    auto file = HelperFile::open(openForReading(path));
    QVERIFY(file);
    std::atomic<bool> abandon{false};
    std::atomic<pid_t> helper{0};
    // Runs once the helper has been asked to decode, so the flag goes up while the helper is at
    // work and not before finish has begun.
    const auto abandonOnceAsked = [&](pid_t pid, QSize) {
        helper = pid;
        abandon = true;
    };
    QElapsedTimer timer;
    timer.start();
    const QImage picture = file->finish({}, &abandon, abandonOnceAsked);
    const qint64 ms = timer.elapsed();
    QVERIFY(picture.isNull());
    QVERIFY(helper.load() != 0);
    QVERIFY2(::kill(helper, 0) != 0 && errno == ESRCH, "the abandoned helper still runs");
    // The limit on time shows that finish acts on the flag during the decode instead of sitting
    // out the request's deadline.
    QVERIFY2(ms < 1000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
}

void TestSandbox::malformedRepliesAreRefused_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("withPreview");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("broken");
    QTest::newRow("well formed") << QStringLiteral("none") << false << true << false;
    QTest::newRow("with a preview") << QStringLiteral("with a preview") << true << true << false;
    // A proper answer: the picture is null but the channel stays usable, unlike in the rows that
    // follow.
    QTest::newRow("not decoded") << QStringLiteral("not decoded") << false << false << false;
    for (const char *fault : {"rows past the memory", "a band over the most rows", "rows out of order",
                              "rows past the picture", "picture before every row", "size mismatch",
                              "a descriptor with the rows", "short message", "wrong magic", "plan instead of picture",
                              "helper gone"})
        QTest::newRow(fault) << QString::fromLatin1(fault) << false << false << true;
    // The first of these sends a preview to a program that asked for none; for the other two a
    // preview is asked for, so that its timing or its length is the fault.
    for (const char *fault : {"preview not asked for", "preview after rows", "preview cut short"})
        QTest::newRow(fault) << QString::fromLatin1(fault) << (std::strcmp(fault, "preview not asked for") != 0)
                             << false << true;
}

// The program's side of a decode against a fake helper that sends its rows through the
// program's memfd: what is well formed comes whole, anything else breaks the channel at once.
void TestSandbox::malformedRepliesAreRefused()
{
    QFETCH(QString, fault);
    QFETCH(bool, withPreview);
    QFETCH(bool, accepted);
    QFETCH(bool, broken);
    // Three bands, the last one shorter; the preview fits in one.
    const QSize size(64, 300);
    // The faults below rely on the three bands: twice decode_band_rows must stay below the 300
    // rows of the picture, and three times must reach them.
    const QSize previewSize = preview_size(size);
    const size_t stride = size_t(size.width()) * bitmap_bytes_per_pixel;
    // Filled in by hand instead of being asked for, so the first request the fake helper hears
    // belongs to the decode.
    const HelperPlan plan{true, size, size, 1000, bitmap_bytes(size)};
    // The patterns differ between preview and picture and from row to row, so a misplaced or
    // mixed-up row shows. Row 3 of the preview is 0xc3 throughout; byte 5 of the picture's row 3
    // is 3 * 7 + 5 = 26.
    const auto value = [](DecodeMessage of, int row, size_t byte) {
        return of == DecodeMessage::Preview ? uchar(0xc0 ^ row) : uchar(row * 7 + int(byte));
    };
    const auto expected = [&](DecodeMessage of, QSize bitmap) {
        QImage image = new_bitmap(bitmap);
        for (int row = 0; row < bitmap.height(); ++row)
            for (size_t byte = 0; byte < size_t(image.bytesPerLine()); ++byte)
                image.scanLine(row)[byte] = value(of, row, byte);
        return image;
    };

    FakeHelper fake;
    DecodeChannel channel(fake.ours);
    QImage previewSeen;
    JpegFile::Preview preview;
    if (withPreview)
        preview = [&](QImage coarse) { previewSeen = coarse; };
    const int file = anyDescriptor(16); // stands for the opened picture file
    QImage picture;
    QElapsedTimer timer;
    timer.start();
    // decode blocks until it is answered, so it runs on a thread of its own while this one plays
    // the helper. The picture may be read after the join.
    std::thread program([&] { picture = channel.decode(file, plan, preview); });
    // A failed check returns early, and destroying a thread that was not joined would end the
    // program. The shutdown comes first so that a decode still waiting wakes up. Declared after
    // the objects the thread uses, the guard runs before they are destroyed.
    const auto joined = qScopeGuard([&] {
        ::shutdown(fake.theirs, SHUT_RDWR);
        if (program.joinable())
            program.join();
        ::close(file);
    });
    QCOMPARE(fake.hear(), DecodeMessage::Bands);
    // The memory must hold two full bands, one in each half, as the rows below are written to the
    // halves in turn.
    QVERIFY(fake.bands && fake.bandsLength >= 2 * stride * decode_band_rows);
    QCOMPARE(fake.hear(), DecodeMessage::Decode);

    int bandsSent = 0;
    // Rows [first, first + count) of a bitmap of into the next half of the memory, or at offset;
    // true when the program read them.
    const auto rows = [&](DecodeMessage of, QSize bitmap, int first, int count, std::optional<size_t> at = {}) {
        // Bands 0, 1 and 2 go to the first half, the second and the first again. That is sound
        // because each call waits for BandRead before the next one writes.
        const size_t offset = at.value_or(size_t(bandsSent++ % 2) * stride * decode_band_rows);
        const size_t rowBytes = size_t(bitmap.width()) * bitmap_bytes_per_pixel;
        // Writing stops at the end of the mapping, so the message can claim rows past the memory
        // without the test itself writing there.
        for (int row = 0; row < count && offset + rowBytes * size_t(row + 1) <= fake.bandsLength; ++row)
            for (size_t byte = 0; byte < rowBytes; ++byte)
                fake.bands[offset + rowBytes * size_t(row) + byte] = value(of, first + row, byte);
        const BitmapMessage band = rows_message(of, bitmap.width(), bitmap.height(), first, count, offset);
        fake.send(&band, sizeof band);
        // A refused band brings no BandRead, so the call gives false at the latest after half a
        // second.
        return fake.hear(500) == DecodeMessage::BandRead;
    };
    const auto end = [&](DecodeMessage kind, QSize bitmap) {
        BitmapMessage message;
        message.kind = kind;
        message.width = bitmap.width();
        message.height = bitmap.height();
        fake.send(&message, sizeof message);
    };
    // Stops at the first band that is not acknowledged. The last band is cut to what is left, 300
    // minus two full bands.
    const auto wholePicture = [&] {
        for (int first = 0; first < size.height(); first += decode_band_rows)
            if (!rows(DecodeMessage::Picture, size, first, std::min(decode_band_rows, size.height() - first)))
                return;
        end(DecodeMessage::Picture, size);
    };
    // Correct in every field. The cases that send it change one thing, a descriptor, the length or
    // the magic, so that this alone can be the reason for the refusal.
    BitmapMessage band = rows_message(DecodeMessage::Picture, size.width(), size.height(), 0, 10, 0);
    if (fault == QLatin1String("none")) {
        wholePicture();
    } else if (fault == QLatin1String("with a preview")) {
        if (rows(DecodeMessage::Preview, previewSize, 0, previewSize.height()))
            end(DecodeMessage::Preview, previewSize);
        wholePicture();
    } else if (fault == QLatin1String("not decoded")) {
        // A decode may give up after rows have already been read; they must not come out as a
        // partial picture.
        rows(DecodeMessage::Picture, size, 0, decode_band_rows);
        end(DecodeMessage::NotDecoded, {});
    } else if (fault == QLatin1String("rows past the memory")) {
        // The offset leaves room for 64 rows, fewer than the band claims.
        rows(DecodeMessage::Picture, size, 0, decode_band_rows, fake.bandsLength - stride * 64);
    } else if (fault == QLatin1String("a band over the most rows")) {
        // One row more than a band may have. The memory, with room for two bands, would hold it,
        // so the limit on rows is what gets tested.
        rows(DecodeMessage::Picture, size, 0, decode_band_rows + 1, 0);
    } else if (fault == QLatin1String("rows out of order")) {
        // The middle band is left out; the last one is correct in itself but does not follow on
        // the first.
        rows(DecodeMessage::Picture, size, 0, decode_band_rows);
        rows(DecodeMessage::Picture, size, 2 * decode_band_rows, size.height() - 2 * decode_band_rows);
    } else if (fault == QLatin1String("rows past the picture")) {
        rows(DecodeMessage::Picture, size, 0, decode_band_rows);
        rows(DecodeMessage::Picture, size, decode_band_rows, decode_band_rows);
        // The first two bands are in order; the last one is a row too long and would end at 301 of
        // 300.
        rows(DecodeMessage::Picture, size, 2 * decode_band_rows, size.height() - 2 * decode_band_rows + 1);
    } else if (fault == QLatin1String("picture before every row")) {
        rows(DecodeMessage::Picture, size, 0, decode_band_rows);
        end(DecodeMessage::Picture, size);
    } else if (fault == QLatin1String("size mismatch")) {
        // Half the width of the plan, with the full height.
        rows(DecodeMessage::Picture, QSize(size.width() / 2, size.height()), 0, decode_band_rows);
    } else if (fault == QLatin1String("a descriptor with the rows")) {
        fake.send(&band, sizeof band, {anyDescriptor(16)});
    } else if (fault == QLatin1String("short message")) {
        fake.send(&band, sizeof band - 4);
    } else if (fault == QLatin1String("wrong magic")) {
        band.magic = 0x1234;
        fake.send(&band, sizeof band);
    } else if (fault == QLatin1String("plan instead of picture")) {
        PlanMessage planReply;
        fake.send(&planReply, sizeof planReply);
    } else if (fault == QLatin1String("helper gone")) {
        ::shutdown(fake.theirs, SHUT_RDWR);
    } else if (fault == QLatin1String("preview not asked for")) {
        rows(DecodeMessage::Preview, previewSize, 0, previewSize.height());
    } else if (fault == QLatin1String("preview after rows")) {
        rows(DecodeMessage::Picture, size, 0, decode_band_rows);
        rows(DecodeMessage::Preview, previewSize, 0, previewSize.height());
    } else if (fault == QLatin1String("preview cut short")) {
        // One row short, then declared finished; the preview must not be handed on with a row
        // missing.
        rows(DecodeMessage::Preview, previewSize, 0, previewSize.height() - 1);
        end(DecodeMessage::Preview, previewSize);
    }
    program.join();
    QCOMPARE(!picture.isNull(), accepted);
    // Checked apart from the picture because a null picture does not imply a broken channel, as
    // the row "not decoded" shows.
    QCOMPARE(channel.isBroken(), broken);
    // Every fault is seen as it comes, not at the request's deadline.
    QVERIFY2(timer.elapsed() < helper_request_seconds * 1000 / 4, qPrintable(QString::number(timer.elapsed())));
    if (accepted) {
        QCOMPARE(picture, expected(DecodeMessage::Picture, size));
        QCOMPARE(picture.format(), QImage::Format_RGBX8888);
    }
    // A preview must not reach the caller from a refused reply, nor when none was asked for.
    if (withPreview && accepted)
        QCOMPARE(previewSeen, expected(DecodeMessage::Preview, previewSize));
    else
        QVERIFY(previewSeen.isNull());
}

void TestSandbox::malformedPlansAreRefused_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<qint64>("bitmapBytes");
    QTest::addColumn<qint64>("workingBytes");
    QTest::addColumn<bool>("accepted");
    // 300 * 200 * 4 is 240000 bytes, four for each pixel, which is what the bitmap's size has to
    // match.
    QTest::newRow("well formed") << 300 << 200 << qint64(300 * 200 * 4) << qint64(1 << 20) << true;
    // The bytes fit the size here, so the width is the one thing to object to.
    QTest::newRow("over the cap") << 3001 << 200 << qint64(3001 * 200 * 4) << qint64(0) << false;
    QTest::newRow("empty") << 0 << 200 << qint64(0) << qint64(0) << false;
    // Both signs cancel out in the product, giving the right 240000 bytes, so the sides have to be
    // checked by themselves.
    QTest::newRow("negative") << -300 << -200 << qint64(300 * 200 * 4) << qint64(0) << false;
    QTest::newRow("bitmap bytes do not match") << 300 << 200 << qint64(4) << qint64(0) << false;
    QTest::newRow("working bytes over the bound") << 300 << 200 << qint64(300 * 200 * 4) << max_decode_bytes + 1 << false;
    QTest::newRow("negative working bytes") << 300 << 200 << qint64(300 * 200 * 4) << qint64(-5) << false;
}

void TestSandbox::malformedPlansAreRefused()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(qint64, bitmapBytes);
    QFETCH(qint64, workingBytes);
    QFETCH(bool, accepted);
    FakeHelper fake;
    DecodeChannel channel(fake.ours);
    PlanMessage reply;
    reply.decodes = 1;
    reply.width = width;
    reply.height = height;
    reply.bitmapBytes = bitmapBytes;
    reply.workingBytes = workingBytes;
    // Sent before the request is made: the message waits in the socket until plan reads its
    // answer, so this test needs no second thread.
    fake.send(&reply, sizeof reply);
    const int file = anyDescriptor(16);
    const auto plan = channel.plan(file);
    ::close(file);
    QCOMPARE(plan.has_value(), accepted);
    // A refused plan must also end the use of the channel.
    QCOMPARE(channel.isBroken(), !accepted);
    if (accepted)
        QCOMPARE(plan->picture, QSize(width, height));
}

// A starter told to fork helpers ahead has them before any is asked for, and hands those out
// first; then it forks on demand.
void TestSandbox::theStarterForksAhead()
{
    int pair[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0);
    // Prepared before the fork, so that the child has nothing left to do but dup2 and exec.
    const QByteArray program = QFile::encodeName(DecodeHelper::programPath());
    const pid_t starter = ::fork();
    if (starter == 0) {
        ::dup2(pair[1], decode_helper_socket_fd); // without close-on-exec
        ::execl(program.constData(), program.constData(), "--starter", "3", nullptr);
        ::_exit(127);
    }
    ::close(pair[1]);
    // Waits for the three helpers while no request has been sent, which proves that they are
    // forked unasked.
    QTRY_COMPARE_WITH_TIMEOUT(childrenOf(starter).size(), size_t(3), helper_wait_ms);
    const std::set<pid_t> ahead = childrenOf(starter);
    std::vector<pid_t> handed;
    // One request more than there are helpers ahead, so that the last has to be met by a new fork.
    for (int i = 0; i < 4; ++i) {
        const StarterMessage request;
        QVERIFY(send_message(pair[0], &request, sizeof request));
        // Each request is answered by two messages with a descriptor each. Both are read before
        // the next request, or the answers would fall out of step.
        for (int answer = 0; answer < 2; ++answer) { // the helper's socket, then its pidfd
            StarterMessage started;
            const ReceivedMessage got = receive_message(pair[0], &started, sizeof started);
            QCOMPARE(got.bytes, ssize_t(sizeof started));
            QVERIFY(got.fd >= 0);
            ::close(got.fd);
            if (answer == 0)
                handed.push_back(started.pid);
        }
    }
    // Compared as sets, because the order in which the waiting helpers are handed out is left
    // open.
    QCOMPARE(std::set<pid_t>(handed.begin(), handed.begin() + 3), ahead);
    QVERIFY(!ahead.count(handed[3]) && handed[3] > 0);
    ::close(pair[0]); // the starter ends, and its helpers with it
    // This wait has no time limit: it returns because the starter ends once its socket is closed.
    int status = 0;
    QCOMPARE(::waitpid(starter, &status, 0), starter);
}

// Last: it ends the starter. Its helpers end with it, even one that is not reading its socket,
// and the next helper asked for comes from a new starter, and decodes.
void TestSandbox::aDeadStarterTakesItsHelpersAndIsReplaced()
{
    // Started before the kill, so that at least one live helper belongs to the old starter.
    auto forked = DecodeHelper::start();
    QVERIFY(forked);
    kill_helper_starter();
    // A hang-up is reported by poll whether asked for or not, so the wait ends as soon as the
    // helper's end is closed.
    pollfd ended{forked->channel().socket(), POLLIN, 0};
    QCOMPARE(::poll(&ended, 1, helper_wait_ms), 1); // the helper's end of the socket closed
    // So do the idle ones, each as soon as the kernel gets to it.
    const auto idleEnded = [] {
        for (pid_t pid : decode_helpers::idlePids()) {
            const QByteArray stat = procFile(pid, "stat");
            // The state letter follows the process name, which stands in brackets and may contain
            // brackets and spaces itself; hence the search for the last one, then two characters
            // on. A zombie counts as ended, and so does an empty result.
            if (!stat.isEmpty() && !stat.mid(stat.lastIndexOf(')') + 2).startsWith('Z'))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(idleEnded(), helper_wait_ms);
    const QString path = fileOf(m_dir, QStringLiteral("after.jpg"), jpegBytes(detailed(QSize(300, 200), 9)));
    auto file = HelperFile::open(openForReading(path));
    QVERIFY2(file, "no helper after the starter died");
    // Tells a helper that broke down from a file that does not decode, before the pictures are
    // compared.
    QVERIFY2(!file->helperFailed(), "the helper failed over the header");
    QCOMPARE(file->finish({}, nullptr), JpegFile(path).finish());
}

// No windows are used and QImage works without a GUI application, so the tests run without a
// display.
QTEST_GUILESS_MAIN(TestSandbox)
#include "tst_sandbox.moc"
