// Hostile and broken input: odd file kinds and names, files that are not pictures, files that
// change under the program, very many files, and a check that nothing is ever written.
#include "DropTarget.h"
#include "Dummy.h"
#include "ErrorReport.h"
#include "JpegFile.h"
#include "PictureGathering.h"
#include "PictureList.h"
#include "RecordingErrorReport.h"
#include "RowLoader.h"
#include "RowTesting.h"
#include "TForm1.h"
#include "TestPictures.h"
#include "WindowTesting.h"

#include <QElapsedTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString openErrorOf(const QString &path, int error)
{
    return QStringLiteral("ファイル %1 は開けません。 %2 ").arg(path, reasonOf(error));
}

// Fails the whole run when a step does not finish within a few seconds: a loader that blocks on
// a FIFO or reads a device forever would otherwise hang the tests instead of failing them.
class Watchdog {
public:
    Watchdog(unsigned seconds, const char *what)
    {
        s_what = what;
        std::signal(SIGALRM, [](int) {
            const char head[] = "FAIL! watchdog: did not finish in time: ";
            [[maybe_unused]] ssize_t ignored = ::write(2, head, sizeof head - 1);
            ignored = ::write(2, s_what, std::strlen(s_what));
            ignored = ::write(2, "\n", 1);
            ::_exit(1);
        });
        ::alarm(seconds);
    }
    ~Watchdog() { ::alarm(0); }

private:
    static inline const char *s_what = "";
};

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A listening Unix socket bound at path; the descriptor stays open until the test ends.
bool makeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::listen(fd, 1) == 0;
}

bool makeSymlink(const QString &target, const QString &path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// What loading one path gives: the picture, or the open error's message.
struct Loaded {
    QImage picture;
    QString error;
};

Loaded loadBounded(const QString &path)
{
    Loaded loaded;
    const Watchdog watchdog(10, "loading a picture");
    try {
        loaded.picture = load_picture(path);
    } catch (const FileOpenError &error) {
        loaded.error = error.message();
    }
    return loaded;
}

DragObject dropOf(const QStringList &paths)
{
    const auto mime = testpictures::fileUrls(paths);
    const QDropEvent event(QPointF(10, 10), Qt::LinkAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    return DropTarget::dragObjectOf(event);
}
} // namespace

class TstHostile : public QObject {
    Q_OBJECT
private slots:

    void specialFilesFailToOpen_data();
    void specialFilesFailToOpen();
    void specialFilesFailEverywhereTheyArrive();
    void folderListingLeavesSpecialEntriesOut();

    void oddNamesWorkEverywhere_data();
    void oddNamesWorkEverywhere();

    void filesThatAreNotPicturesShowThePlaceholder_data();
    void filesThatAreNotPicturesShowThePlaceholder();

    void filesChangingAfterListing();

    void manyFilesGatherQuickly();

    void nothingIsWritten();
};

// ---- FIFOs, sockets, devices and folders named like pictures

void TstHostile::specialFilesFailToOpen_data()
{
    // The plain kinds (missing, folder, FIFO, socket, device, dangling link) are the loader's own
    // tests; here the ones that could still block, read forever or loop.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("FIFO with a writer and data waiting") << "fifo+writer" << ENXIO;
    QTest::newRow("/dev/zero through a symlink") << "zero" << ENXIO;
    QTest::newRow("/dev/null through a symlink") << "null" << ENXIO;
    QTest::newRow("/dev/urandom through a symlink") << "urandom" << ENXIO;
    QTest::newRow("symlink loop") << "loop" << ELOOP;
}

void TstHostile::specialFilesFailToOpen()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(kind + QStringLiteral(".jpg"));
    int writer = -1;
    if (kind.startsWith(u"fifo")) {
        QVERIFY(makeFifo(path));
        if (kind.endsWith(u"writer")) {
            // Data waiting in the FIFO must not be taken for a picture either.
            writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
            QVERIFY(writer >= 0);
            const QByteArray jpeg = testpictures::jpegBytes(testpictures::solid(QSize(8, 8), Qt::red));
            QCOMPARE(::write(writer, jpeg.constData(), size_t(jpeg.size())), ssize_t(jpeg.size()));
        }
    } else if (kind == u"zero" || kind == u"null" || kind == u"urandom") {
        QVERIFY(makeSymlink(QStringLiteral("/dev/") + kind, path));
    } else if (kind == u"loop") {
        QVERIFY(makeSymlink(path, path));
    }

    const Loaded loaded = loadBounded(path);
    QCOMPARE(loaded.error, openErrorOf(path, error));
    QVERIFY(loaded.picture.isNull());
    if (writer >= 0)
        ::close(writer);
}

void TstHostile::specialFilesFailEverywhereTheyArrive()
{
    // Given on the command line or dropped, they are listed by their names (nothing looks at a
    // file before it is loaded) and reported when loaded; the window opens all the same.
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("a.jpg"));
    const QString fifo = dir.filePath(QStringLiteral("b fifo.jpg"));
    const QString zero = dir.filePath(QStringLiteral("c zero.jpg"));
    QVERIFY(testpictures::writeJpeg(good, QSize(30, 20)));
    QVERIFY(makeFifo(fifo));
    QVERIFY(makeSymlink(QStringLiteral("/dev/zero"), zero));
    const Watchdog watchdog(30, "the window with a FIFO and a device");

    {
        RecordingErrorReport report;
        TForm1 window({zero, fifo, good}, report);
        QVERIFY(windowtesting::waitForPictures(window));
        QCOMPARE(window.LB_Imgs->entryTexts(), QStringList({good, fifo, zero}));
        QCOMPARE(report.reports, QList<QStringList>{QStringList({openErrorOf(fifo, ENXIO), openErrorOf(zero, ENXIO)})});
        QCOMPARE(window.Dummy1.ChildrenCount(), 3);
        QCOMPARE(window.Dummy1.child(0).shownSize(), QSize(30, 20));
        for (int i : {1, 2}) {
            QVERIFY(!window.Dummy1.child(i).Bitmap);
            QVERIFY(!window.Dummy1.child(i).OnMouseDown);
        }
    }
    {
        RecordingErrorReport report;
        TForm1 window({good, zero}, report);
        QVERIFY(windowtesting::waitForPictures(window));
        QCOMPARE(report.messages, QStringList{openErrorOf(zero, ENXIO)});
        QCOMPARE(window.Dummy1.ChildrenCount(), 2);
    }
    {
        RecordingErrorReport report;
        TForm1 window({good}, report);
        QVERIFY(windowtesting::waitForPictures(window));
        QCOMPARE(report.count(), 0);
        window.DropTarget1Dropped(window.DropTarget1, dropOf({fifo}), QPointF());
        QVERIFY(windowtesting::waitForPictures(window));
        QCOMPARE(window.LB_Imgs->entryTexts(), QStringList({good, fifo}));
        QCOMPARE(report.messages, QStringList{openErrorOf(fifo, ENXIO)});
        QCOMPARE(window.Dummy1.ChildrenCount(), 2);

        // A dropped folder that holds them: the listing leaves them out, nothing is reported.
        QTemporaryDir inner;
        QVERIFY(makeFifo(inner.filePath(QStringLiteral("f.jpg"))));
        QVERIFY(makeSymlink(QStringLiteral("/dev/zero"), inner.filePath(QStringLiteral("z.jpg"))));
        QVERIFY(testpictures::writeJpeg(inner.filePath(QStringLiteral("y.jpg")), QSize(8, 8)));
        window.DropTarget1Dropped(window.DropTarget1, dropOf({inner.path()}), QPointF());
        QVERIFY(windowtesting::waitForPictures(window));
        QCOMPARE(window.LB_Imgs->entryTexts(), QStringList({good, fifo, inner.filePath(QStringLiteral("y.jpg"))}));
        QCOMPARE(report.count(), 2); // the FIFO still listed, reported again
    }
}

void TstHostile::folderListingLeavesSpecialEntriesOut()
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    QVERIFY(testpictures::writeJpeg(d.filePath(QStringLiteral("plain.jpg")), QSize(8, 8)));
    QVERIFY(makeSymlink(d.filePath(QStringLiteral("plain.jpg")), d.filePath(QStringLiteral("link to plain.jpg"))));
    QVERIFY(makeFifo(d.filePath(QStringLiteral("fifo.jpg"))));
    QVERIFY(makeSocket(d.filePath(QStringLiteral("socket.jpg"))));
    QVERIFY(makeSymlink(QStringLiteral("/dev/zero"), d.filePath(QStringLiteral("zero.jpg"))));
    QVERIFY(makeSymlink(QStringLiteral("/dev/null"), d.filePath(QStringLiteral("null.JPG"))));
    QVERIFY(makeSymlink(d.filePath(QStringLiteral("gone.jpg")), d.filePath(QStringLiteral("dangling.jpg"))));
    QVERIFY(d.mkdir(QStringLiteral("sub.jpg")));
    QVERIFY(makeSymlink(d.filePath(QStringLiteral("sub.jpg")), d.filePath(QStringLiteral("link to sub.jpg"))));
    QVERIFY(testpictures::writeJpeg(d.filePath(QStringLiteral(".hidden.jpg")), QSize(8, 8)));

    const Watchdog watchdog(10, "gathering and loading a folder with special entries");
    const GatheredList gathered = collect_pictures({dir.path()});
    QCOMPARE(gathered.paths(), QStringList({d.filePath(QStringLiteral("link to plain.jpg")),
                                            d.filePath(QStringLiteral("plain.jpg"))}));
    Dummy row;
    rowtesting::loadRow(row, gathered.paths());
    QCOMPARE(row.ChildrenCount(), 2);
    QCOMPARE(row.child(1).shownSize(), QSize(8, 8));
}

// ---- names

void TstHostile::oddNamesWorkEverywhere_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces") << "my pictures" << "  two  spaces .jpg";
    QTest::newRow("quotes") << "it's \"here\"" << "'single' \"double\" `back`.jpg";
    QTest::newRow("newline and tab") << "line\nbreak" << "a\nb\tc.jpg";
    QTest::newRow("URL specials") << "100% #1" << "a?b#c%20d&e=f+g.jpg";
    QTest::newRow("shell specials") << "$HOME;|&" << "-rf *$(x)[1]{2}~!.jpg";
    QTest::newRow("backslash and colon") << "C:\\dir" << "a\\b:c.jpg";
    QTest::newRow("Japanese") << "写真" << "夏の海.JPG";
    QTest::newRow("accents, composed and not") << "Ångström" << "cafe\u0301 café.jpg";
    QTest::newRow("emoji and other planes") << "🐱" << "😀𝄞.jpg";
    QTest::newRow("right-to-left") << "עברית" << "صورة.jpg";
    QTest::newRow("only the extension") << "dots..." << ".jpg";
    QTest::newRow("long") << QString(200, u'd') << QString(250, u'n') + QStringLiteral(".jpg");
}

void TstHostile::oddNamesWorkEverywhere()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(folder));
    const QString inside = dir.filePath(folder);
    const QString path = inside + u'/' + name;
    QVERIFY(testpictures::writeJpeg(path, QSize(24, 12)));
    // A neighbour, so that the folder is not a single-entry special case.
    const QString other = inside + QStringLiteral("/zz.jpg");
    QVERIFY(testpictures::writeJpeg(other, QSize(12, 24)));

    // Gathered from the folder, from paths and from a drop, always the same text.
    const bool hidden = name.startsWith(u'.');
    const QStringList fromFolder = collect_pictures({inside}).paths();
    QCOMPARE(fromFolder.contains(path), !hidden); // ".jpg" alone is a hidden file there
    QCOMPARE(fromFolder.contains(other), true);
    // (Their order is the collation's business: Latin before other scripts, for one.)
    const auto sameTwo = [&](QStringList got) {
        got.sort();
        QStringList want{path, other};
        want.sort();
        return got == want;
    };
    QVERIFY(sameTwo(collect_pictures({path, other}).paths()));
    const DragObject drop = dropOf({path, other});
    QCOMPARE(drop.Files, QStringList({path, other}));
    QVERIFY(sameTwo(collect_pictures(drop.Files).paths()));

    // Into the list unchanged, and loaded.
    PictureList list;
    fill_picture_list(list, collect_pictures(drop.Files));
    QVERIFY(sameTwo(list.entryTexts()));
    Dummy row;
    rowtesting::loadRow(row, list.entryTexts());
    QCOMPARE(row.ChildrenCount(), 2);
    const int at = int(list.entryTexts().indexOf(path));
    QCOMPARE(row.child(at).shownSize(), QSize(24, 12));
    QCOMPARE(row.child(1 - at).shownSize(), QSize(12, 24));

    // And given on the command line to the window.
    RecordingErrorReport report;
    TForm1 window({path}, report);
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(report.count(), 0);
    QCOMPARE(window.LB_Imgs->entryTexts(), QStringList{path});
    QCOMPARE(window.Dummy1.child(0).shownSize(), QSize(24, 12));
}

// ---- contents that are not pictures

void TstHostile::filesThatAreNotPicturesShowThePlaceholder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("\xff", 1);
    QTest::newRow("start of image only") << QByteArray("\xff\xd8", 2);
    QTest::newRow("start of image and end of image") << QByteArray("\xff\xd8\xff\xd9", 4);
    QTest::newRow("random bytes") << testpictures::randomBytes(4096, 1);
    QTest::newRow("random bytes after a JPEG start") << QByteArray("\xff\xd8\xff\xe0", 4) + testpictures::randomBytes(4096, 2);
    QTest::newRow("a PNG") << testpictures::pngBytes(QSize(20, 10), Qt::blue);
    QTest::newRow("a GIF header") << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    QTest::newRow("text") << QByteArray("not a picture\n");
    QTest::newRow("zeros") << QByteArray(100000, '\0');
}

void TstHostile::filesThatAreNotPicturesShowThePlaceholder()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("1.jpg"));
    const QString broken = dir.filePath(QStringLiteral("2.jpg"));
    const QString after = dir.filePath(QStringLiteral("3.jpg"));
    QVERIFY(testpictures::writeJpeg(before, QSize(20, 20)));
    QVERIFY(testpictures::writeJpeg(after, QSize(10, 20)));
    QVERIFY(testpictures::writeBytes(broken, bytes));

    const Loaded loaded = loadBounded(broken);
    QVERIFY(loaded.error.isEmpty());
    QVERIFY(loaded.picture.isNull());

    // In the row: nothing reported, the broken plane shows the placeholder over its whole square
    // (not the picture before it) and stays pressable like any other, and the rebuild goes on
    // after it.
    RecordingErrorReport report;
    TForm1 window({before, broken, after}, report);
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(report.count(), 0);
    QCOMPARE(window.Dummy1.ChildrenCount(), 3);
    QCOMPARE(window.Dummy1.child(0).shownSize(), QSize(20, 20));
    const PicturePlane &brokenPlane = window.Dummy1.child(1);
    QVERIFY(brokenPlane.Undecoded);
    QVERIFY(brokenPlane.Bitmap);
    QCOMPARE(brokenPlane.Bitmap->kind(), Picture::Kind::Placeholder);
    QCOMPARE(brokenPlane.drawnRect(), QRectF(5 - 2, -2, 4, 4));
    QVERIFY(brokenPlane.OnMouseDown);
    QCOMPARE(window.Dummy1.child(2).shownSize(), QSize(10, 20));
}

// ---- files that change between listing and loading

void TstHostile::filesChangingAfterListing()
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    const QStringList names = {"0 grows.jpg", "1 shrinks.jpg", "2 emptied.jpg", "3 garbled.jpg",
                               "4 to folder.jpg", "5 to fifo.jpg", "6 deleted.jpg", "7 after.jpg"};
    for (const QString &name : names)
        QVERIFY(testpictures::writeJpeg(d.filePath(name), QSize(30, 30)));
    const QStringList listed = collect_pictures({dir.path()}).paths();
    QCOMPARE(listed.size(), names.size());

    // Replaced by another picture (through a new file renamed over it, as an editor saves),
    // rewritten in place, emptied, garbled, swapped for a folder or a FIFO, deleted.
    QVERIFY(testpictures::writeJpeg(d.filePath(QStringLiteral("new.tmp")), QSize(50, 40)));
    QVERIFY(::rename(QFile::encodeName(d.filePath(QStringLiteral("new.tmp"))).constData(),
                     QFile::encodeName(listed[0]).constData()) == 0);
    QVERIFY(testpictures::writeJpeg(listed[1], QSize(10, 5)));
    QVERIFY(testpictures::writeBytes(listed[2], QByteArray()));
    QVERIFY(testpictures::writeBytes(listed[3], testpictures::randomBytes(2000, 3)));
    QVERIFY(QFile::remove(listed[4]) && d.mkdir(names[4]));
    QVERIFY(QFile::remove(listed[5]) && makeFifo(listed[5]));

    Dummy row;
    RowLoader loader;
    // The messages of the files that could not be opened; the rebuild goes on past each.
    const auto rebuild = [&]() -> QStringList {
        const Watchdog watchdog(10, "rebuilding changed files");
        const QList<FileOpenError> errors = rowtesting::loadRow(loader, row, listed);
        return errors.isEmpty() ? QStringList() : FileOpenErrors(errors).messages();
    };
    QCOMPARE(rebuild(), QStringList({openErrorOf(listed[4], EISDIR), openErrorOf(listed[5], ENXIO)}));
    QCOMPARE(row.ChildrenCount(), 8);
    QCOMPARE(row.child(0).shownSize(), QSize(50, 40));
    QCOMPARE(row.child(1).shownSize(), QSize(10, 5));
    for (int i : {2, 3, 4, 5})
        QVERIFY(!row.child(i).Bitmap);
    QVERIFY(!row.child(4).OnMouseDown && !row.child(5).OnMouseDown);
    QCOMPARE(row.child(7).shownSize(), QSize(30, 30));

    QVERIFY(d.rmdir(names[4]) && testpictures::writeJpeg(listed[4], QSize(30, 30)));
    QCOMPARE(rebuild(), QStringList{openErrorOf(listed[5], ENXIO)});
    QVERIFY(QFile::remove(listed[5]) && testpictures::writeJpeg(listed[5], QSize(30, 30)));
    QVERIFY(QFile::remove(listed[6]));
    QCOMPARE(rebuild(), QStringList{openErrorOf(listed[6], ENOENT)});
    QCOMPARE(row.ChildrenCount(), 8);
    QVERIFY(row.child(5).Bitmap);
    QVERIFY(row.child(7).Bitmap);

    // The whole folder gone: every file reported, in list order.
    QVERIFY(dir.remove());
    QStringList gone;
    for (const QString &path : listed)
        gone << openErrorOf(path, ENOENT);
    QCOMPARE(rebuild(), gone);
    QCOMPARE(row.ChildrenCount(), 8);
    QVERIFY(collect_pictures({dir.path()}).isEmpty());
}

// ---- very many files

void TstHostile::manyFilesGatherQuickly()
{
    // Big enough that gathering with a quadratic step (collating every pair, or inserting into
    // a sorted list one by one) takes minutes; GLIMMERDECK_MANY_FILES sets another size to measure.
    const int files = qEnvironmentVariableIsSet("GLIMMERDECK_MANY_FILES")
        ? qEnvironmentVariableIntValue("GLIMMERDECK_MANY_FILES") : 20000;
    QTemporaryDir dir;
    QStringList paths;
    paths.reserve(files);
    for (int i = 0; i < files; ++i) {
        // Names in no particular order and mixed case, but no two alike under case folding (the
        // multiplier is odd, so every i gives its own number): the order checked below is strict.
        const quint32 n = quint32(i) * 2654435761u;
        const QString name = QStringLiteral("%1 Photo %2.%3")
                                 .arg(i % 7 ? QStringLiteral("img") : QStringLiteral("IMG"))
                                 .arg(n, 8, 16, QChar(u'0'))
                                 .arg(i % 5 ? QStringLiteral("jpg") : QStringLiteral("JPG"));
        paths.append(dir.filePath(name));
        const int fd = ::open(QFile::encodeName(paths.back()).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QVERIFY(testpictures::writeBytes(dir.filePath(QStringLiteral("notes.txt")), "x"));

    // Reported, not checked: wall time on a shared machine says little, so the thread's own CPU
    // time is given too.
    const auto cpuMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    QElapsedTimer timer;
    timer.start();
    double cpu = cpuMs();
    const GatheredList dropped = collect_pictures(paths);
    const qint64 dropMs = timer.restart();
    const double dropCpu = cpuMs() - cpu;
    cpu = cpuMs();
    const GatheredList fromFolder = collect_pictures({dir.path()});
    const qint64 folderMs = timer.elapsed();
    const double folderCpu = cpuMs() - cpu;
    qInfo("gathered a folder of %d files in %lld ms (%.0f ms CPU), a drop of %d paths in %lld ms (%.0f ms CPU)",
          files, folderMs, folderCpu, int(paths.size()), dropMs, dropCpu);

    QCOMPARE(fromFolder.count(), files);
    QCOMPARE(dropped.paths(), fromFolder.paths());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (qsizetype i = 1; i < dropped.count(); ++i)
        QVERIFY(collator.compare(dropped.at(i - 1), dropped.at(i)) < 0);

    // Into the list only the first ten, also through a drop's merge.
    PictureList list;
    fill_picture_list(list, dropped);
    QCOMPARE(list.entryTexts(), dropped.paths().mid(0, max_pictures));
    take_dropped_pictures(list, fromFolder);
    QCOMPARE(list.entryCount(), max_pictures);
}

// ---- the program only reads

void TstHostile::nothingIsWritten()
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    QStringList names = {"a.jpg", "b.JPG", "c broken.jpg", "d.jpg"};
    for (const QString &name : names)
        QVERIFY(testpictures::writeJpeg(d.filePath(name), QSize(40, 30)));
    QVERIFY(testpictures::writeBytes(d.filePath(names[2]), testpictures::randomBytes(500, 4)));
    QVERIFY(d.mkdir(QStringLiteral("more")));
    const QString more = d.filePath(QStringLiteral("more/e.jpg"));
    QVERIFY(testpictures::writeJpeg(more, QSize(40, 30)));
    names.append(QStringLiteral("more/e.jpg"));

    struct Snapshot {
        QByteArray content;
        struct stat st;
    };
    const auto snapshot = [&] {
        QList<Snapshot> all;
        for (const QString &name : names) {
            Snapshot s{};
            QFile f(d.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                s.content = f.readAll();
            ::stat(QFile::encodeName(d.filePath(name)).constData(), &s.st);
            all.append(s);
        }
        return all;
    };
    const QList<Snapshot> before = snapshot();

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const uint32_t writes = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), writes | IN_CLOSE_NOWRITE) >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(d.filePath(QStringLiteral("more"))).constData(),
                                writes | IN_CLOSE_NOWRITE) >= 0);

    {
        RecordingErrorReport report;
        TForm1 window({dir.path()}, report); // gathers and rebuilds
        QVERIFY(windowtesting::waitForPictures(window));
        QCOMPARE(window.LB_Imgs->entryCount(), 4);
        window.DropTarget1Dropped(window.DropTarget1, dropOf({more}), QPointF());
        QVERIFY(windowtesting::waitForPictures(window));
        window.DropTarget1Dropped(window.DropTarget1, dropOf({d.filePath(QStringLiteral("more"))}), QPointF());
        QVERIFY(windowtesting::waitForPictures(window));
        window.draw_pictures();
        QVERIFY(windowtesting::waitForPictures(window));
        QCOMPARE(report.count(), 0);
        QCOMPARE(window.LB_Imgs->entryCount(), 6);
    }

    // Every event the watch saw: reads only, and reads were seen (so the watch works).
    int reads = 0;
    QStringList written;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_CLOSE_NOWRITE)
                ++reads;
            if (event->mask & writes)
                written.append(QStringLiteral("%1 %2").arg(event->mask, 0, 16).arg(QString::fromLocal8Bit(event->len ? event->name : "")));
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    QCOMPARE(written, QStringList());
    QVERIFY2(reads >= 5, qPrintable(QString::number(reads)));

    const QList<Snapshot> after = snapshot();
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(after[i].content, before[i].content);
        QCOMPARE(after[i].st.st_mode, before[i].st.st_mode);
        QCOMPARE(after[i].st.st_mtim.tv_sec, before[i].st.st_mtim.tv_sec);
        QCOMPARE(after[i].st.st_mtim.tv_nsec, before[i].st.st_mtim.tv_nsec);
        QCOMPARE(after[i].st.st_ctim.tv_nsec, before[i].st.st_ctim.tv_nsec);
    }
}

QTEST_MAIN(TstHostile)
#include "tst_hostile.moc"
