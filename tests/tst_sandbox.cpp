// The decoding helpers: their sandbox seen from outside, the pictures they decode, what happens
// when one dies mid-decode, and the replies the program refuses.
#include "BitmapMemory.h"
#include "DecodeHelper.h"
#include "DecodeProtocol.h"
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
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testpictures::detailed;
using testpictures::jpegBytes;

namespace {

int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

QString fileOf(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    if (!testpictures::writeBytes(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray procFile(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A memfd of the given length, standing for a file or a descriptor a helper should not send.
int anyDescriptor(size_t length)
{
    const int fd = ::memfd_create("stand-in", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, off_t(length)) != 0)
        qFatal("memfd");
    return fd;
}

// Plays a helper's part on one end of a socket pair: sends what it is told to, as a helper would.
struct FakeHelper {
    int ours = -1;
    int theirs = -1;
    FakeHelper()
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            qFatal("socketpair");
        ours = pair[0];
        theirs = pair[1];
    }
    ~FakeHelper() { ::close(theirs); }
    void send(const void *message, size_t length, std::vector<int> fds = {})
    {
        iovec iov{const_cast<void *>(message), length};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
        if (!fds.empty()) {
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        if (::sendmsg(theirs, &msg, MSG_NOSIGNAL) != ssize_t(length))
            qFatal("fake send");
        for (int fd : fds)
            ::close(fd);
    }
};

// The pids of pid's children, from their status files.
std::set<pid_t> childrenOf(pid_t pid)
{
    std::set<pid_t> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t child = pid_t(entry.toInt(&number));
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!number || !status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("PPid:") && line.mid(5).trimmed().toInt() == pid)
                children.insert(child);
    }
    return children;
}

} // namespace

class TestSandbox : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void helperShowsItsSandbox_data();
    void helperShowsItsSandbox();
    void forbiddenCallsKill_data();
    void forbiddenCallsKill();
    void picturesMatchTheInProcessDecode_data();
    void picturesMatchTheInProcessDecode();
    void killedHelperLosesOnlyItsFile_data();
    void killedHelperLosesOnlyItsFile();
    void abandonKillsTheHelperAtOnce();
    void malformedRepliesAreRefused_data();
    void malformedRepliesAreRefused();
    void picturesInRowsAreChecked_data();
    void picturesInRowsAreChecked();
    void malformedPlansAreRefused_data();
    void malformedPlansAreRefused();
    void theStarterForksAhead();
    void helpersEndWithTheirStarter();

private:
    QTemporaryDir m_dir;
};

void TestSandbox::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!DecodeHelper::programPath().isEmpty(), "the decoding helper is not in the build tree");
    QVERIFY2(decode_helpers::available(), "no decoding helper could be started and shut in");
}

void TestSandbox::helperShowsItsSandbox_data()
{
    QTest::addColumn<bool>("forked");
    QTest::newRow("started on its own") << false;
    QTest::newRow("forked by the starter") << true; // as the program's helpers are
}

void TestSandbox::helperShowsItsSandbox()
{
    QFETCH(bool, forked);
    auto helper = forked ? DecodeHelper::startFromStarter() : DecodeHelper::start();
    QVERIFY(helper);
    QCOMPARE(helper->fromStarter(), forked);
    QVERIFY(helper->sandboxLayers() & sandbox_seccomp);
    const QByteArray status = procFile(helper->pid(), "status");
    QVERIFY2(status.contains("\nSeccomp:\t2\n"), status.constData());
    QVERIFY2(status.contains("\nNoNewPrivs:\t1\n"), status.constData());
    // Nothing of the program's is open in it but its socket; 0 to 2 are its empty placeholder
    // (standard error stays in the sanitized build, for reports).
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(helper->pid()));
    QStringList targets;
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name))
        targets << fd + QLatin1Char('=') + QFile::symLinkTarget(fds.filePath(fd));
    QVERIFY2(targets.size() == 4, qPrintable(targets.join(QLatin1Char(' '))));
    for (int fd : {0, 1})
        QVERIFY2(targets[fd].contains(QLatin1String("memfd:glimmerdeck-nothing")), qPrintable(targets[fd]));
    QVERIFY2(targets[3].contains(QLatin1String("socket:")), qPrintable(targets[3]));
}

void TestSandbox::forbiddenCallsKill_data()
{
    QTest::addColumn<QString>("call");
    for (const char *call : {"open", "socket", "execve", "fork", "ptrace"})
        QTest::newRow(call) << QString::fromLatin1(call);
}

void TestSandbox::forbiddenCallsKill()
{
    QFETCH(QString, call);
    auto helper = DecodeHelper::start(call);
    QVERIFY(helper);
    const std::optional<int> status = helper->waitForExit(5000);
    QVERIFY2(status, "the helper lives on after the call");
    QVERIFY2(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSYS,
             qPrintable(QStringLiteral("wait status %1").arg(*status)));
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
    QTest::newRow("does not decode") << testpictures::randomBytes(5000, 3) << true;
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
    const QImage expected = local.finish([&](QImage coarse) { localPreview = coarse; });

    const int fd = openForReading(path);
    auto remote = HelperFile::open(fd);
    QVERIFY(remote);
    QCOMPARE(remote->plan().picture, localSize);
    QImage remotePreview;
    JpegFile::Preview preview;
    if (withPreview)
        preview = [&](QImage coarse) { remotePreview = coarse; };
    const QImage picture = remote->finish(preview, nullptr);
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
        const QSize size = i == 4 ? victim : QSize(200 + 8 * i, 150);
        paths.push_back(fileOf(m_dir, QStringLiteral("row-%1.jpg").arg(i), jpegBytes(detailed(size, quint32(i)), i % 2 == 0)));
        expected.push_back(JpegFile(paths.back()).finish());
    }
    std::atomic<pid_t> killed{0};
    const auto killVictim = [&](pid_t helper, QSize picture) {
        if (picture == victim && !killed.exchange(helper))
            ::kill(helper, signal);
    };
    std::vector<QImage> decoded(paths.size());
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i = next++; i < int(paths.size()); i = next++)
            if (auto file = HelperFile::open(openForReading(paths[size_t(i)])))
                decoded[size_t(i)] = file->finish({}, nullptr, killVictim);
    };
    std::thread other(work);
    work();
    other.join();

    QVERIFY(killed.load() != 0);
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
    QVERIFY2(ms < 1000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
}

void TestSandbox::malformedRepliesAreRefused_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("well formed") << QStringLiteral("none") << true;
    QTest::newRow("read where it says") << QStringLiteral("read in place") << true;
    for (const char *fault : {"pixels not where it says", "size mismatch", "pixels cut short", "a piece too long", "a piece too short",
                              "a descriptor with the pixels", "a descriptor with the message", "short message",
                              "wrong magic", "preview not asked for", "plan instead of picture", "helper gone"})
        QTest::newRow(fault) << QString::fromLatin1(fault) << false;
}

void TestSandbox::malformedRepliesAreRefused()
{
    QFETCH(QString, fault);
    QFETCH(bool, accepted);
    // More than one piece of pixels, the last one shorter.
    const QSize size(200, 100);
    const size_t length = size_t(bitmap_bytes(size));
    QVERIFY(length > decode_pixels_piece && length < 2 * decode_pixels_piece);
    HelperPlan plan{true, size, size, 1000, qint64(length)};
    QByteArray pixels(qsizetype(length), char(0x5a));
    std::memset(pixels.data() + decode_pixels_piece, 0xa5, length - decode_pixels_piece);
    const char *first = pixels.constData();
    const char *second = first + decode_pixels_piece;
    const size_t secondLength = length - decode_pixels_piece;

    FakeHelper fake;
    DecodeChannel channel(fake.ours);
    BitmapMessage reply;
    reply.kind = DecodeMessage::Picture;
    reply.width = size.width();
    reply.height = size.height();
    const auto sendPixels = [&] {
        fake.send(first, decode_pixels_piece);
        fake.send(second, secondLength);
    };
    if (fault == QLatin1String("none")) {
        fake.send(&reply, sizeof reply);
        sendPixels();
    } else if (fault == QLatin1String("read in place") || fault == QLatin1String("pixels not where it says")) {
        // This process plays the helper whose memory is read.
        channel.setPeer(::getpid());
        reply.pixels = fault == QLatin1String("read in place") ? std::uint64_t(std::uintptr_t(first)) : 4096;
        fake.send(&reply, sizeof reply);
    } else if (fault == QLatin1String("size mismatch")) {
        reply.width = size.width() / 2;
        fake.send(&reply, sizeof reply);
        fake.send(first, length / 2);
    } else if (fault == QLatin1String("pixels cut short")) {
        fake.send(&reply, sizeof reply);
        fake.send(first, decode_pixels_piece);
        ::shutdown(fake.theirs, SHUT_RDWR);
    } else if (fault == QLatin1String("a piece too long")) {
        fake.send(&reply, sizeof reply);
        fake.send(first, decode_pixels_piece + 4);
        fake.send(second, secondLength - 4);
    } else if (fault == QLatin1String("a piece too short")) {
        fake.send(&reply, sizeof reply);
        fake.send(first, decode_pixels_piece - 4);
        fake.send(second - 4, secondLength + 4);
    } else if (fault == QLatin1String("a descriptor with the pixels")) {
        fake.send(&reply, sizeof reply);
        fake.send(first, decode_pixels_piece, {anyDescriptor(length)});
        fake.send(second, secondLength);
    } else if (fault == QLatin1String("a descriptor with the message")) {
        fake.send(&reply, sizeof reply, {anyDescriptor(length)});
        sendPixels();
    } else if (fault == QLatin1String("short message")) {
        fake.send(&reply, sizeof reply - 4);
        sendPixels();
    } else if (fault == QLatin1String("wrong magic")) {
        reply.magic = 0x1234;
        fake.send(&reply, sizeof reply);
        sendPixels();
    } else if (fault == QLatin1String("preview not asked for")) {
        reply.kind = DecodeMessage::Preview;
        reply.width = size.width() / preview_divisor;
        reply.height = size.height() / preview_divisor;
        fake.send(&reply, sizeof reply);
        fake.send(first, length / (preview_divisor * preview_divisor));
    } else if (fault == QLatin1String("plan instead of picture")) {
        PlanMessage planReply;
        fake.send(&planReply, sizeof planReply);
    } else if (fault == QLatin1String("helper gone")) {
        ::shutdown(fake.theirs, SHUT_RDWR);
    }

    const int file = anyDescriptor(16); // stands for the opened picture file
    QElapsedTimer timer;
    timer.start();
    const QImage picture = channel.decode(file, plan);
    ::close(file);
    QCOMPARE(!picture.isNull(), accepted);
    QCOMPARE(channel.isBroken(), !accepted);
    // Every fault is seen as it comes, not at the request's deadline.
    QVERIFY2(timer.elapsed() < helper_request_seconds * 1000 / 4, qPrintable(QString::number(timer.elapsed())));
    if (accepted) {
        QCOMPARE(picture.size(), size);
        QCOMPARE(picture.format(), QImage::Format_RGBX8888);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(picture.constBits()), qsizetype(length)), pixels);
        // The helper heard whether to send them: the decode's request, then the answer.
        DecodeRequest request, answer;
        QCOMPARE(::recv(fake.theirs, &request, sizeof request, MSG_DONTWAIT), ssize_t(sizeof request));
        QCOMPARE(::recv(fake.theirs, &answer, sizeof answer, MSG_DONTWAIT), ssize_t(sizeof answer));
        QCOMPARE(answer.kind, fault == QLatin1String("read in place") ? DecodeMessage::PixelsRead : DecodeMessage::SendPixels);
    }
}

// A picture in bands of rows, read from this process, which plays the helper that says where
// each band is.
void TestSandbox::picturesInRowsAreChecked_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("well formed") << QStringLiteral("none") << true;
    for (const char *fault : {"rows not asked for", "rows out of order", "rows past the picture",
                              "picture before every row", "rows not where they say", "preview after rows"})
        QTest::newRow(fault) << QString::fromLatin1(fault) << false;
}

void TestSandbox::picturesInRowsAreChecked()
{
    QFETCH(QString, fault);
    QFETCH(bool, accepted);
    const QSize size(64, 100);
    const size_t stride = size_t(size.width()) * bitmap_bytes_per_pixel;
    HelperPlan plan{true, size, size, 1000, bitmap_bytes(size)};
    QByteArray pixels(qsizetype(stride) * size.height(), Qt::Uninitialized);
    for (qsizetype i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i / qsizetype(stride)); // each row its own value
    const auto address = [&](int row) { return std::uint64_t(std::uintptr_t(pixels.constData() + stride * size_t(row))); };

    FakeHelper fake;
    DecodeChannel channel(fake.ours);
    channel.setPeer(::getpid());
    static const std::uint32_t probe = decode_protocol_magic;
    HelloMessage hello;
    hello.sandbox = sandbox_seccomp;
    hello.probe = fault == QLatin1String("rows not asked for") ? 0 : std::uint64_t(std::uintptr_t(&probe));
    fake.send(&hello, sizeof hello);
    QVERIFY(channel.hello(1000));

    const auto rows = [&](int first, int count, std::uint64_t at) {
        const BitmapMessage band = rows_message(size.width(), size.height(), first, count, at);
        fake.send(&band, sizeof band);
    };
    int bands = 2;
    if (fault == QLatin1String("rows out of order")) {
        rows(40, 60, address(40));
        rows(0, 40, address(0));
    } else if (fault == QLatin1String("rows past the picture")) {
        rows(0, 60, address(0));
        rows(60, 41, address(60));
    } else if (fault == QLatin1String("picture before every row")) {
        rows(0, 60, address(0));
        bands = 1;
    } else if (fault == QLatin1String("rows not where they say")) {
        rows(0, 60, 4096);
    } else if (fault == QLatin1String("preview after rows")) {
        rows(0, 60, address(0));
        BitmapMessage coarse;
        coarse.kind = DecodeMessage::Preview;
        coarse.width = size.width() / preview_divisor;
        coarse.height = size.height() / preview_divisor;
        fake.send(&coarse, sizeof coarse);
    } else {
        rows(0, 60, address(0));
        rows(60, 40, address(60));
    }
    BitmapMessage end; // no pixels of its own
    end.width = size.width();
    end.height = size.height();
    fake.send(&end, sizeof end);

    const int file = anyDescriptor(16);
    JpegFile::Preview preview;
    if (fault == QLatin1String("preview after rows"))
        preview = [](QImage) {};
    const QImage picture = channel.decode(file, plan, preview);
    ::close(file);
    QCOMPARE(!picture.isNull(), accepted);
    QCOMPARE(channel.isBroken(), !accepted);
    DecodeRequest request;
    QCOMPARE(::recv(fake.theirs, &request, sizeof request, MSG_DONTWAIT), ssize_t(sizeof request));
    QCOMPARE((request.flags & decode_in_rows) != 0, fault != QLatin1String("rows not asked for"));
    if (accepted) {
        QCOMPARE(picture.size(), size);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(picture.constBits()), pixels.size()), pixels);
        // Each band was answered once it was read: the helper may fill its buffer again.
        for (int band = 0; band < bands; ++band) {
            DecodeRequest answer;
            QCOMPARE(::recv(fake.theirs, &answer, sizeof answer, MSG_DONTWAIT), ssize_t(sizeof answer));
            QCOMPARE(answer.kind, DecodeMessage::PixelsRead);
        }
    }
}

void TestSandbox::malformedPlansAreRefused_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<qint64>("bitmapBytes");
    QTest::addColumn<qint64>("workingBytes");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("well formed") << 300 << 200 << qint64(300 * 200 * 4) << qint64(1 << 20) << true;
    QTest::newRow("over the cap") << 3001 << 200 << qint64(3001 * 200 * 4) << qint64(0) << false;
    QTest::newRow("empty") << 0 << 200 << qint64(0) << qint64(0) << false;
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
    fake.send(&reply, sizeof reply);
    const int file = anyDescriptor(16);
    const auto plan = channel.plan(file);
    ::close(file);
    QCOMPARE(plan.has_value(), accepted);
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
    const QByteArray program = QFile::encodeName(DecodeHelper::programPath());
    const pid_t starter = ::fork();
    if (starter == 0) {
        ::dup2(pair[1], decode_helper_socket_fd); // without close-on-exec
        ::execl(program.constData(), program.constData(), "--starter", "3", nullptr);
        ::_exit(127);
    }
    ::close(pair[1]);
    QTRY_COMPARE_WITH_TIMEOUT(childrenOf(starter).size(), size_t(3), 5000);
    const std::set<pid_t> ahead = childrenOf(starter);
    std::vector<pid_t> handed;
    for (int i = 0; i < 4; ++i) {
        const StarterMessage request;
        QVERIFY(send_message(pair[0], &request, sizeof request));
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
    QCOMPARE(std::set<pid_t>(handed.begin(), handed.begin() + 3), ahead);
    QVERIFY(!ahead.count(handed[3]) && handed[3] > 0);
    ::close(pair[0]); // the starter ends, and its helpers with it
    int status = 0;
    QCOMPARE(::waitpid(starter, &status, 0), starter);
}

// Last: it ends the starter. Its helpers end with it, even one that is not reading its socket,
// and helpers are started as programs of their own from then on.
void TestSandbox::helpersEndWithTheirStarter()
{
    auto forked = DecodeHelper::startFromStarter();
    QVERIFY(forked);
    kill_helper_starter();
    pollfd ended{forked->channel().socket(), POLLIN, 0};
    QCOMPARE(::poll(&ended, 1, 5000), 1); // the helper's end of the socket closed
    QVERIFY(!DecodeHelper::startFromStarter());
    auto own = DecodeHelper::start();
    QVERIFY(own);
    QVERIFY(!own->fromStarter());
}

QTEST_GUILESS_MAIN(TestSandbox)
#include "tst_sandbox.moc"
