#include "BitmapMemory.h"
#include "DecodeHelper.h"
#include "JpegFile.h"
#include "DecodeCores.h"
#include "DecodeQueue.h"
#include "FileDecode.h"
#include "LoadJob.h"
#include "MemoryBudget.h"
#include "ProcessMemory.h"
#include "RowLoader.h"
#include "RowTesting.h"
#include "SizePolicy.h"
#include "SoftwareRendering.h"
#include "TestPictures.h"
#include "Workers.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <jpeglib.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

using testpictures::detailed;
using testpictures::jpegBytes;
using testpictures::jpegWithProfile;
using testpictures::solid;
using testpictures::StoredAs;

namespace {

// Top half one colour, bottom half another: shows which part of a file was decoded.
QImage halves(QSize size, QColor top, QColor bottom)
{
    QImage image = solid(size, bottom);
    QPainter(&image).fillRect(0, 0, size.width(), size.height() / 2, top);
    return image;
}

// A picture with detail at every scale, like a photo: soft blobs, fine lines, text and grain.
QImage detailed(QSize size)
{
    QRandomGenerator random(42);
    QImage coarse(size / 64, QImage::Format_RGB32);
    for (int y = 0; y < coarse.height(); ++y)
        for (int x = 0; x < coarse.width(); ++x)
            coarse.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    QImage image = coarse.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 400; ++i) {
        p.setPen(QPen(QColor::fromRgb(random.generate()), 1 + random.bounded(4)));
        p.drawLine(random.bounded(size.width()), random.bounded(size.height()), random.bounded(size.width()),
                   random.bounded(size.height()));
    }
    QFont font = p.font();
    font.setPixelSize(40);
    p.setFont(font);
    for (int i = 0; i < 200; ++i)
        p.drawText(random.bounded(size.width()), random.bounded(size.height()), QStringLiteral("Glimmer 0123"));
    p.end();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(9)) - 4;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + grain, 255), qBound(0, qGreen(c) + grain, 255),
                           qBound(0, qBlue(c) + grain, 255));
        }
    }
    return image;
}

bool near(QRgb pixel, QColor expected, int tolerance = 6)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance && std::abs(qGreen(pixel) - expected.green()) <= tolerance
        && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QByteArray describe(QRgb pixel)
{
    return QByteArray::number(qRed(pixel)) + "," + QByteArray::number(qGreen(pixel)) + ","
        + QByteArray::number(qBlue(pixel));
}

// The offset of the first marker of the given kind, or -1.
qsizetype findMarker(const QByteArray &jpeg, uchar marker, qsizetype from = 2)
{
    for (qsizetype i = from; i + 1 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) == marker)
            return i;
    return -1;
}

// Rewrites the frame header's size: what a decoding bomb does to a small honest file.
QByteArray withClaimedSize(QByteArray jpeg, QSize claimed)
{
    qsizetype sof = findMarker(jpeg, 0xC0);
    if (sof < 0)
        sof = findMarker(jpeg, 0xC2);
    if (sof < 0)
        qFatal("no frame header");
    jpeg[sof + 5] = char(claimed.height() >> 8);
    jpeg[sof + 6] = char(claimed.height() & 0xFF);
    jpeg[sof + 7] = char(claimed.width() >> 8);
    jpeg[sof + 8] = char(claimed.width() & 0xFF);
    return jpeg;
}

// A progressive file whose last scan is repeated until the file has about `scans` scans. Each
// repeat is a full pass over the picture for the decoder.
QByteArray withManyScans(const QByteArray &progressive, int scans)
{
    qsizetype last = -1;
    for (qsizetype at = findMarker(progressive, 0xDA); at >= 0; at = findMarker(progressive, 0xDA, at + 2))
        last = at;
    const qsizetype end = findMarker(progressive, 0xD9, last + 2);
    if (last < 0 || end < 0)
        qFatal("not a progressive file");
    const QByteArray scan = progressive.mid(last, end - last);
    QByteArray out = progressive.left(end);
    for (int i = 0; i < scans; ++i)
        out += scan;
    out += progressive.mid(end);
    return out;
}

// An EXIF block that says "rotate 90° clockwise to show" (orientation 6).
QByteArray withOrientationTag(const QByteArray &jpeg)
{
    QByteArray tiff("MM\0\x2A\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                         // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12); // Orientation, SHORT, 1, 6
    tiff += QByteArray(4, '\0');                              // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xFF);
    return jpeg.left(2) + app1 + payload + jpeg.mid(2);
}

// A CMYK or YCCK file as Adobe's programs write it (inks stored inverted, Adobe marker).
QByteArray cmykJpeg(QSize size, const uchar ink[4], StoredAs stored)
{
    QImage pixels(size, QImage::Format_RGBA8888);
    pixels.fill(QColor(255 - ink[0], 255 - ink[1], 255 - ink[2], 255 - ink[3]));
    return jpegWithProfile(pixels, {}, stored);
}

QString reasonFor(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Mean absolute difference per channel, in levels of 255.
double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; x += 4)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(pa[x + c]) - int(pb[x + c]));
    }
    return sum / (double(a.width()) * a.height() * 3);
}

// Run in a child process by the bomb tests: loads one file and tells its size and how much
// memory the load added at its peak.
int measureLoad(const char *path)
{
    const long before = memoryKilobytes("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const QImage picture = load_picture(QString::fromLocal8Bit(path));
    std::printf("%d %d %ld %lld\n", picture.width(), picture.height(), memoryKilobytes("VmHWM") - before,
                timer.elapsed());
    return 0;
}

} // namespace

class TstLoader : public QObject {
    Q_OBJECT

private:
    static constexpr int budgetCores = 4;
    QTemporaryDir m_dir;
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        if (!testpictures::writeBytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // For a software renderer, a helper's picture is read into a bitmap whose memory was had
    // while the helper decoded.
    void aPopulatedBitmapHasAllItsMemory()
    {
        if (qEnvironmentVariableIsSet("GLIMMERDECK_RENDERING"))
            QSKIP("the renderer is chosen by the environment");
        software_rendering::confirm("llvmpipe");
        QImage bitmap = new_bitmap(QSize(3000, 2000));
        QVERIFY(!bitmap.isNull());
        const size_t pageSize = size_t(::sysconf(_SC_PAGESIZE));
        const size_t pages = (size_t(bitmap.sizeInBytes()) + pageSize - 1) / pageSize;
        const auto resident = [&] {
            std::vector<unsigned char> in(pages);
            if (::mincore(const_cast<uchar *>(bitmap.constBits()), pages * pageSize, in.data()) != 0)
                return size_t(0);
            return size_t(std::count_if(in.begin(), in.end(), [](unsigned char page) { return page & 1; }));
        };
        QCOMPARE_LT(resident(), pages); // fresh: nothing written yet
        populate_bitmap(bitmap);
        QCOMPARE(resident(), pages);
        QVERIFY(std::all_of(bitmap.constBits(), bitmap.constBits() + bitmap.sizeInBytes(),
                            [](uchar byte) { return byte == 0; }));
    }

    void cappedSize_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<QSize>("capped");
        QTest::newRow("square at the cap") << QSize(3000, 3000) << QSize(3000, 3000);
        QTest::newRow("within the cap") << QSize(3000, 2000) << QSize(3000, 2000);
        QTest::newRow("one over, square") << QSize(3001, 3001) << QSize(3000, 3000);
        QTest::newRow("landscape") << QSize(4000, 3000) << QSize(3000, 2250);
        QTest::newRow("portrait") << QSize(3000, 4000) << QSize(2250, 3000);
        QTest::newRow("truncated, not rounded") << QSize(5000, 3333) << QSize(3000, 1999);
        QTest::newRow("big square") << QSize(6000, 6000) << QSize(3000, 3000);
        QTest::newRow("thin") << QSize(3001, 10) << QSize(3000, 9);
        QTest::newRow("would be 0 wide, mended to 1") << QSize(9000, 2) << QSize(3000, 1);
        QTest::newRow("would be 0 high, mended to 1") << QSize(2, 9000) << QSize(1, 3000);
        QTest::newRow("largest JPEG, no overflow") << QSize(65535, 65534) << QSize(3000, 2999);
    }
    void cappedSize()
    {
        QFETCH(QSize, full);
        QFETCH(QSize, capped);
        QCOMPARE(capped_size(full), capped);
    }

    void decodeScale_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<int>("eighths");
        QTest::newRow("no cap: full size") << QSize(3000, 2000) << 8;
        QTest::newRow("half would be too small") << QSize(5998, 4000) << 8;
        QTest::newRow("half, rounded up, lands on the cap") << QSize(5999, 4000) << 4;
        QTest::newRow("half lands on the cap") << QSize(6000, 4000) << 4;
        QTest::newRow("half, rounded up, just enough") << QSize(5999, 5999) << 4;
        QTest::newRow("quarter") << QSize(12000, 9000) << 2;
        QTest::newRow("eighth") << QSize(24000, 16000) << 1;
        QTest::newRow("largest") << QSize(65000, 65000) << 1;
        QTest::newRow("thin: the long side decides") << QSize(9000, 2) << 4;
        QTest::newRow("portrait") << QSize(4000, 12001) << 2;
    }
    void decodeScale()
    {
        QFETCH(QSize, full);
        QFETCH(int, eighths);
        QCOMPARE(decode_scale_eighths(full), eighths);
    }

    // Files of assorted sizes load at their capped size, in the upload format, in their colours.
    void loadsCapped_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<bool>("progressive");
        QTest::newRow("small") << QSize(40, 20) << false;
        QTest::newRow("at the cap") << QSize(3000, 2000) << false;
        QTest::newRow("thin") << QSize(3001, 10) << false;
        QTest::newRow("mended to 1") << QSize(9000, 2) << false;
        QTest::newRow("half scale") << QSize(6000, 4000) << false;
        QTest::newRow("half scale, then resized") << QSize(6001, 3003) << false;
        QTest::newRow("progressive, half scale") << QSize(6000, 4000) << true;
    }
    void loadsCapped()
    {
        QFETCH(QSize, full);
        QFETCH(bool, progressive);
        const QColor colour(40, 160, 220);
        const QString path = file(QStringLiteral("capped.jpg"), jpegBytes(solid(full, colour), progressive));
        const QImage picture = load_picture(path);
        QCOMPARE(picture.size(), capped_size(full));
        QCOMPARE(picture.format(), QImage::Format_RGBX8888);
        const QPoint centre(picture.width() / 2, picture.height() / 2);
        QVERIFY2(near(picture.pixel(centre), colour), describe(picture.pixel(centre)));
    }

    // The reduced decode plus the resize must look like a full decode plus the resize.
    void scaledDecodeMatchesFullDecode()
    {
        const QImage original = detailed(QSize(6400, 4800));
        const QByteArray jpeg = jpegBytes(original);
        const QImage ours = decode_picture(jpeg);
        QCOMPARE(ours.size(), QSize(3000, 2250));

        QBuffer buffer;
        buffer.setData(jpeg);
        QImageReader reader(&buffer, "jpeg");
        const QImage full = reader.read();
        QCOMPARE(full.size(), QSize(6400, 4800));
        const QImage reference = full.scaled(QSize(3000, 2250), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_RGBX8888);
        const double difference = meanDifference(ours, reference);
        qInfo("mean difference per channel: %.3f levels", difference);
        QVERIFY2(difference < 2.0, QByteArray::number(difference));
        // Nor farther from the picture that was encoded than the full decode is.
        const QImage truth = original.scaled(QSize(3000, 2250), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGBX8888);
        const double ourLoss = meanDifference(ours, truth), fullLoss = meanDifference(reference, truth);
        qInfo("from the original: %.3f levels, full decode %.3f", ourLoss, fullLoss);
        QVERIFY(ourLoss < fullLoss + 0.25);
        // And the check itself sees a coarser decode: an eighth-scale one blown up is far off.
        const QImage coarse = full.scaled(800, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .scaled(QSize(3000, 2250), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGBX8888);
        QVERIFY(meanDifference(coarse, reference) > 2.0);
    }

    void grayscaleAndCmyk()
    {
        QImage gray(64, 48, QImage::Format_Grayscale8);
        gray.fill(90);
        const QByteArray grayJpeg = jpegBytes(gray);
        QCOMPARE(grayJpeg[findMarker(grayJpeg, 0xC0) + 9], char(1)); // one component really
        const QImage fromGray = decode_picture(grayJpeg);
        QCOMPARE(fromGray.format(), QImage::Format_RGBX8888);
        QVERIFY2(near(fromGray.pixel(10, 10), QColor(90, 90, 90), 2), describe(fromGray.pixel(10, 10)));

        const uchar red[4] = {0, 255, 255, 0}; // no cyan, full magenta and yellow, no black
        const uchar darkBlue[4] = {255, 255, 0, 128};
        for (StoredAs stored : {StoredAs::Cmyk, StoredAs::Ycck}) {
            const QImage r = decode_picture(cmykJpeg(QSize(32, 32), red, stored));
            QVERIFY2(near(r.pixel(5, 5), QColor(255, 0, 0)), describe(r.pixel(5, 5)));
            const QImage b = decode_picture(cmykJpeg(QSize(32, 32), darkBlue, stored));
            QVERIFY2(near(b.pixel(5, 5), QColor(0, 0, 127)), describe(b.pixel(5, 5)));
            QCOMPARE(qAlpha(b.pixel(5, 5)), 255);
        }
    }

    // Pixels are shown as stored: an orientation tag changes nothing.
    void orientationIgnored()
    {
        QImage image = solid(QSize(60, 40), Qt::blue);
        QPainter(&image).fillRect(0, 0, 30, 40, Qt::red);
        const QString path = file(QStringLiteral("rotated.jpg"), withOrientationTag(jpegBytes(image)));

        QImageReader rotating(path);
        rotating.setAutoTransform(true);
        QCOMPARE(rotating.read().size(), QSize(40, 60)); // the tag is real

        const QImage picture = load_picture(path);
        QCOMPARE(picture.size(), QSize(60, 40));
        QVERIFY(near(picture.pixel(5, 20), Qt::red));
        QVERIFY(near(picture.pixel(55, 20), Qt::blue));
    }

    void upperCaseExtension()
    {
        const QString path = file(QStringLiteral("HOLIDAY.JPG"), jpegBytes(solid(QSize(30, 20), Qt::green)));
        const QImage picture = load_picture(path);
        QCOMPARE(picture.size(), QSize(30, 20));
        QVERIFY(near(picture.pixel(3, 3), Qt::green));
    }

    void openErrors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << QStringLiteral("missing.jpg") << ENOENT;
        QTest::newRow("missing folder on the way") << QStringLiteral("nowhere/a.jpg") << ENOENT;
        QTest::newRow("folder") << QStringLiteral("folder.jpg") << EISDIR;
        QTest::newRow("FIFO") << QStringLiteral("pipe.jpg") << ENXIO;
        QTest::newRow("socket") << QStringLiteral("socket.jpg") << ENXIO;
        QTest::newRow("device") << QStringLiteral("zero.jpg") << ENXIO;
        QTest::newRow("dangling link") << QStringLiteral("dangling.jpg") << ENOENT;
        QTest::newRow("under a file") << QStringLiteral("plain.jpg/a.jpg") << ENOTDIR;
    }
    void openErrors()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        QDir dir(m_dir.path());
        dir.mkpath(QStringLiteral("folder.jpg"));
        const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("pipe.jpg")));
        if (!QFileInfo::exists(dir.filePath(QStringLiteral("pipe.jpg"))))
            QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("zero.jpg")));
        QFile::link(dir.filePath(QStringLiteral("gone.jpg")), dir.filePath(QStringLiteral("dangling.jpg")));
        file(QStringLiteral("plain.jpg"), jpegBytes(solid(QSize(8, 8), Qt::red)));
        if (name == QStringLiteral("socket.jpg") && !QFileInfo::exists(dir.filePath(name))) {
            const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray socketPath = QFile::encodeName(dir.filePath(name));
            QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
            QCOMPARE(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(listening); // the name stays as a socket file
        }

        const QString path = dir.filePath(name);
        // On a thread, so that a load that waits on the FIFO fails here instead of hanging.
        auto load = std::async(std::launch::async, [path]() -> QString {
            try {
                load_picture(path);
                return QStringLiteral("loaded");
            } catch (const FileOpenError &e) {
                return e.message() + QLatin1Char('|') + e.reason() + QLatin1Char('|') + e.path();
            }
        });
        if (load.wait_for(5s) != std::future_status::ready) {
            const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            load.wait();
            QFAIL("opening waited");
        }
        const QStringList got = load.get().split(QLatin1Char('|'));
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[1], reasonFor(error));
        QCOMPARE(got[2], path);
        QCOMPARE(got[0], QStringLiteral("ファイル %1 は開けません。 %2 ").arg(path, reasonFor(error)));
    }

    void unreadableFile()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        const QString path = file(QStringLiteral("secret.jpg"), jpegBytes(solid(QSize(8, 8), Qt::red)));
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        try {
            load_picture(path);
            QFAIL("loaded an unreadable file");
        } catch (const FileOpenError &e) {
            QCOMPARE(e.reason(), reasonFor(EACCES));
        }
    }

    // Files that open but are no JPEG, or a broken one: no picture, and above all no crash.
    void undecodable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray jpeg = jpegBytes(solid(QSize(64, 64), Qt::red));
        const QByteArray random = testpictures::randomBytes(4096, 7);
        const QByteArray png = testpictures::pngBytes(QSize(16, 16), Qt::red);
        QByteArray badTables = jpeg;
        badTables[findMarker(jpeg, 0xC4) + 5] = char(0xFF); // a Huffman table with impossible counts

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("random bytes") << random;
        QTest::newRow("PNG") << png;
        QTest::newRow("text") << QByteArray("not a picture\n");
        QTest::newRow("start marker only") << QByteArray("\xFF\xD8", 2);
        QTest::newRow("cut inside the header") << jpeg.left(findMarker(jpeg, 0xC0) + 6);
        QTest::newRow("cut before the first scan") << jpeg.left(findMarker(jpeg, 0xDA));
        QTest::newRow("broken Huffman table") << badTables;
        QTest::newRow("zero width") << withClaimedSize(jpeg, QSize(0, 64));
        QTest::newRow("random after the start marker") << QByteArray("\xFF\xD8", 2) + random;
    }
    void undecodable()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(decode_picture(bytes).isNull());
        QVERIFY(load_picture(file(QStringLiteral("broken.jpg"), bytes)).isNull());
    }

    // A cut-off file shows what arrived; a sequential one shows flat grey below it, a progressive
    // one the whole picture as far as its scans refined it.
    void truncatedShowsWhatArrived()
    {
        const QSize size(256, 256);
        const QByteArray baseline = jpegBytes(halves(size, Qt::red, Qt::blue));
        const qsizetype scan = findMarker(baseline, 0xDA);
        // Three quarters of the data is well past the top half: red arrives, blue does not.
        const QImage cut = load_picture(file(QStringLiteral("cut.jpg"),
                                             baseline.left(scan + (baseline.size() - scan) * 3 / 4)));
        QCOMPARE(cut.size(), size);
        QVERIFY2(near(cut.pixel(128, 20), Qt::red), describe(cut.pixel(128, 20)));
        QVERIFY2(near(cut.pixel(128, 250), QColor(128, 128, 128), 2), describe(cut.pixel(128, 250)));

        // Cut right after the first (DC) scan of a progressive file: colours without detail.
        const QByteArray progressive = jpegBytes(halves(size, Qt::red, Qt::blue), true);
        const qsizetype second = findMarker(progressive, 0xDA, findMarker(progressive, 0xDA) + 2);
        const QImage coarse = load_picture(file(QStringLiteral("cut-progressive.jpg"), progressive.left(second)));
        QCOMPARE(coarse.size(), size);
        QVERIFY2(near(coarse.pixel(128, 20), Qt::red, 40), describe(coarse.pixel(128, 20)));
        QVERIFY2(near(coarse.pixel(128, 240), Qt::blue, 40), describe(coarse.pixel(128, 240)));
    }

    // A damaged middle: the decoder steps over it; what it could decode is shown.
    void damagedMiddleStillShows()
    {
        const QSize size(512, 512);
        QByteArray jpeg = jpegBytes(halves(size, Qt::red, Qt::blue));
        const qsizetype scan = findMarker(jpeg, 0xDA);
        jpeg.replace((scan + jpeg.size()) / 2, 200, testpictures::randomBytes(200, 3));
        const QImage picture = decode_picture(jpeg);
        QCOMPARE(picture.size(), size);
        QVERIFY2(near(picture.pixel(256, 10), Qt::red), describe(picture.pixel(256, 10)));
    }

    // Files that claim a huge size or make the decoder work without end: each load is measured in
    // a child process, for the picture it gives and the memory it takes.
    void bombs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        const QByteArray baseline = jpegBytes(solid(QSize(64, 64), Qt::red));
        const QByteArray progressive = jpegBytes(solid(QSize(64, 64), Qt::red), true);
        // The whole picture's coefficients, 1.2 GB, are more than a decode may take.
        QTest::newRow("baseline 20000²") << withClaimedSize(baseline, QSize(20000, 20000)) << QSize(3000, 3000);
        QTest::newRow("baseline 65000²") << withClaimedSize(baseline, QSize(65000, 65000)) << QSize(3000, 3000);
        QTest::newRow("baseline 65500×3") << withClaimedSize(baseline, QSize(65500, 3)) << QSize(3000, 1);
        QTest::newRow("beyond libjpeg's 65500") << withClaimedSize(baseline, QSize(65535, 3)) << QSize();
        QTest::newRow("progressive 20000²") << withClaimedSize(progressive, QSize(20000, 20000)) << QSize();
        QTest::newRow("progressive 65000²") << withClaimedSize(progressive, QSize(65000, 65000)) << QSize();
        QTest::newRow("progressive 8000², within bounds")
            << withClaimedSize(progressive, QSize(8000, 8000)) << QSize(3000, 3000);
        const QByteArray big = jpegBytes(solid(QSize(3000, 3000), Qt::red), true);
        QTest::newRow("progressive, 20000 scans") << withManyScans(big, 20000) << QSize();
        QTest::newRow("progressive, 60 scans is fine") << withManyScans(big, 50) << QSize(3000, 3000);
    }
    void bombs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        QVERIFY(bytes.size() < 4 << 20);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--measure-load"), file(QStringLiteral("bomb.jpg"), bytes)});
        // A generous guard against a hang, not a speed target.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(out.size(), 4);
        const QSize got(out[0].toInt(), out[1].toInt());
        const long addedMegabytes = out[2].toLong() / 1024;
        qInfo("%dx%d, %ld MB at the peak, %s ms", got.width(), got.height(), addedMegabytes, out[3].constData());
        QCOMPARE(got, shown.isValid() ? shown : QSize(0, 0));
        QVERIFY2(addedMegabytes <= 560, QByteArray::number(qlonglong(addedMegabytes)));
    }

    // The rebuild's order and error rule, with the files decoded side by side.
    void rebuildKeepsListOrder()
    {
        QStringList paths;
        QList<QColor> colours;
        for (int i = 0; i < 10; ++i) {
            colours << QColor::fromHsv(i * 36, 255, 200);
            paths << file(QStringLiteral("entry-%1.jpg").arg(i),
                          jpegBytes(solid(QSize(40 + 200 * i, 30 + 100 * i), colours.last())));
        }
        Dummy row;
        int presses = 0;
        const PlaneMouseDown press = [&](PicturePlane &, Qt::MouseButton, Qt::KeyboardModifiers, float, float,
                                         const QVector3D &, const QVector3D &) { ++presses; };
        QVERIFY(rowtesting::loadRow(row, paths, press).isEmpty());
        QCOMPARE(row.ChildrenCount(), 10);
        for (int i = 0; i < 10; ++i) {
            const PicturePlane &plane = row.child(i);
            QCOMPARE(plane.Position, QVector3D(5.0f * float(i), 0, 0));
            QCOMPARE(plane.shownSize(), QSize(40 + 200 * i, 30 + 100 * i));
            QVERIFY2(near(rowtesting::pixelsOf(plane).pixel(10, 10), colours[i]), qPrintable(QString::number(i)));
        }
    }

    void loadOrderStartsInFrontOfTheCamera_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<float>("front");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("at the first") << 4 << 0.0f << QList<int>{0, 1, 2, 3};
        QTest::newRow("in the middle") << 10 << 20.0f << QList<int>{4, 3, 5, 2, 6, 1, 7, 0, 8, 9};
        QTest::newRow("between two, nearer the right") << 4 << 8.0f << QList<int>{2, 1, 3, 0};
        QTest::newRow("past the end") << 3 << 100.0f << QList<int>{2, 1, 0};
        QTest::newRow("left of the row") << 3 << -30.0f << QList<int>{0, 1, 2};
        QTest::newRow("no pictures") << 0 << 0.0f << QList<int>{};
    }
    void loadOrderStartsInFrontOfTheCamera()
    {
        QFETCH(int, count);
        QFETCH(float, front);
        QFETCH(QList<int>, order);
        const std::vector<int> got = nearest_first(count, front);
        QCOMPARE(QList<int>(got.begin(), got.end()), order);
    }

    // The queue lets decodes in their turn, whichever comes first. Each row: the decodes that may
    // run at once and their bytes together; how many places behind a line's first may run (-1:
    // any); the decodes (line, place, peak bytes) in the order they come, 10 ms apart, each on a
    // thread of its own that leaves once all have come; the order they must get in (line × 10 +
    // place), and the most that may run at once.
    void theQueueLetsDecodesInTurn_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("beside");
        QTest::addColumn<QList<QList<qint64>>>("arrivals");
        QTest::addColumn<QList<int>>("entered");
        QTest::addColumn<int>("most");
        using Arrivals = QList<QList<qint64>>;
        // Only one fits: the one in front, come a moment late, goes first (before, it waited for
        // a whole decode behind those whose files had opened sooner).
        QTest::newRow("the first comes last") << 8 << qint64(10) << -1 << Arrivals{{0, 2, 10}, {0, 1, 10}, {0, 0, 10}}
                                              << QList<int>{0, 1, 2} << 1;
        // A small one that would fit waits behind an earlier big one that does not.
        QTest::newRow("no overtaking a waiter") << 8 << qint64(10) << -1 << Arrivals{{0, 0, 8}, {0, 1, 9}, {0, 2, 2}}
                                                << QList<int>{0, 1, 2} << 1;
        QTest::newRow("the bytes bound") << 8 << qint64(10) << -1 << Arrivals{{0, 0, 4}, {0, 1, 4}, {0, 2, 4}, {0, 3, 4}}
                                         << QList<int>{0, 1, 2, 3} << 2;
        QTest::newRow("the cores bound") << 2 << qint64(100) << -1 << Arrivals{{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}
                                         << QList<int>{0, 1, 2} << 2;
        // A picture bigger than the whole budget would otherwise never show.
        QTest::newRow("one runs whatever its size") << 8 << qint64(10) << -1 << Arrivals{{0, 0, 50}, {0, 1, 50}}
                                                    << QList<int>{0, 1} << 1;
        // The front first: one behind it beside it, the rest one at a time.
        QTest::newRow("held behind the first") << 8 << qint64(100) << 1
                                               << Arrivals{{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 1}}
                                               << QList<int>{0, 1, 2, 3} << 2;
        // Nearest the camera first over every line: another job's front goes before this one's
        // second.
        QTest::newRow("fronts before seconds") << 1 << qint64(100) << -1
                                               << Arrivals{{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}
                                               << QList<int>{0, 10, 1, 11} << 1;
    }
    void theQueueLetsDecodesInTurn()
    {
        QFETCH(int, atOnce);
        QFETCH(qint64, bytes);
        QFETCH(int, beside);
        QFETCH(QList<QList<qint64>>, arrivals);
        QFETCH(QList<int>, entered);
        QFETCH(int, most);
        DecodeQueue queue(atOnce, bytes);
        std::unique_ptr<DecodeQueue::Line> lines[] = {queue.line(4), queue.line(4)};
        if (beside >= 0)
            for (auto &line : lines)
                line->holdBehindFirst(beside);
        std::mutex mutex;
        std::condition_variable changed;
        bool allCome = false;
        QList<int> order;
        int running = 0, mostRunning = 0, left = 0;
        std::vector<std::thread> decodes;
        for (const QList<qint64> &arrival : arrivals) {
            decodes.emplace_back([&, line = int(arrival[0]), place = int(arrival[1]), peak = arrival[2]] {
                const bool in = lines[line]->enter(place, peak);
                std::unique_lock lock(mutex);
                const int rank = int(order.size());
                order << (in ? line * 10 + place : -1);
                mostRunning = std::max(mostRunning, ++running);
                // They leave one at a time, in the order they came in, a while apart, so that
                // each one let in after a leave has noted its place before the next leave.
                changed.wait(lock, [&] { return allCome && left == rank; });
                --running;
                lock.unlock();
                if (in)
                    lines[line]->leave(place, peak);
                std::this_thread::sleep_for(20ms);
                lock.lock();
                ++left;
                changed.notify_all();
            });
            std::this_thread::sleep_for(10ms);
        }
        {
            const std::lock_guard lock(mutex);
            allCome = true;
        }
        changed.notify_all();
        for (std::thread &decode : decodes)
            decode.join();
        QCOMPARE(order, entered);
        QCOMPARE(mostRunning, most);
    }

    // A place whose file is still opening (slow storage) holds the later ones up only for a
    // moment, and a passed one (a file that failed, or one decoded for another entry) not at all.
    // An abandoned line's waiters give up at once, and what waited behind them goes.
    void theQueueWaitsForNoFileLong()
    {
        DecodeQueue queue(8, 10);
        const auto slow = queue.line(4);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(slow->enter(1, 4)); // 0 never comes
        QVERIFY(timer.elapsed() >= DecodeQueue::order_grace_ms - 5);
        slow->pass(2);
        timer.restart();
        QVERIFY(slow->enter(3, 4)); // 0 has had its moment, 2 is passed
        QVERIFY(timer.elapsed() < DecodeQueue::order_grace_ms / 2);
        slow->leave(1, 4);
        slow->leave(3, 4);

        const auto old = queue.line(2);
        QVERIFY(old->enter(0, 8));
        auto oldWaits = std::async(std::launch::async, [&] { return old->enter(1, 8); }); // no room
        std::this_thread::sleep_for(200ms); // time for it to stand in line
        const auto newer = queue.line(2);
        newer->pass(0);
        // Room enough, but not before the older line's place 1, which waits.
        auto newerWaits = std::async(std::launch::async, [&] { return newer->enter(1, 2); });
        const auto noneLeftWaiting = qScopeGuard([&] {
            old->abandon();
            newer->abandon();
        });
        QVERIFY(newerWaits.wait_for(2 * std::chrono::milliseconds(DecodeQueue::order_grace_ms)) == std::future_status::timeout);
        old->abandon();
        QVERIFY(oldWaits.wait_for(5s) == std::future_status::ready);
        QVERIFY(!oldWaits.get());
        QVERIFY(newerWaits.wait_for(5s) == std::future_status::ready);
        QVERIFY(newerWaits.get());
        old->leave(0, 8);
        newer->leave(1, 2);
    }

    // The workers' end does not wait for a thread that storage holds in a read, and what such a
    // thread still touches once the read returns (the queue) is still there.
    void theWorkersEndDoesNotWaitForARead()
    {
        auto workers = std::make_unique<Workers>();
        QVERIFY(&Workers::program() != workers.get()); // the program's are the first made
        DecodeQueue &queue = workers->decodes();
        static std::atomic<bool> readReturns{false}, done{false}; // outlive a failed test
        workers->loading().start([&] {
            while (!readReturns)
                std::this_thread::sleep_for(1ms);
            const auto line = queue.line(1);
            done = line->enter(0, 1);
            line->leave(0, 1);
        });
        QElapsedTimer ending;
        ending.start();
        workers.reset();
        QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed())));
        readReturns = true;
        QTRY_VERIFY(done);
    }

    // The budget from what the machine's files say, under a made-up root. Each row: the files
    // there, as the kernel writes them; the budget they leave, -1 for none.
    void budgetFromTheMachinesLimits_data()
    {
        using Files = QList<QPair<QString, QByteArray>>;
        QTest::addColumn<Files>("files");
        QTest::addColumn<qint64>("total");
        constexpr qint64 MiB = 1 << 20;
        const qint64 needed = MemoryBudget::residentNeededAnyway(budgetCores);
        const QByteArray plenty = "MemTotal:       32768000 kB\nMemFree:         1000000 kB\n"
                                  "MemAvailable:   16777216 kB\nBuffers:          100 kB\n";
        const auto available = [](qint64 mib) {
            return "MemTotal:       32768000 kB\nMemAvailable:   " + QByteArray::number(mib * 1024) + " kB\n";
        };
        const QByteArray noAddressLimit = "Limit                     Soft Limit           Hard Limit           Units     \n"
                                          "Max stack size            8388608              unlimited            bytes     \n"
                                          "Max address space         unlimited            unlimited            bytes     \n";
        const QString scope = QStringLiteral("sys/fs/cgroup/user.slice/app.scope/");
        const QString slice = QStringLiteral("sys/fs/cgroup/user.slice/");
        const auto bytes = [](qint64 mib) { return QByteArray::number(mib * MiB) + '\n'; };
        const Files v2{{"proc/self/cgroup", "0::/user.slice/app.scope\n"}, {"proc/meminfo", plenty},
                       {"proc/self/limits", noAddressLimit}, {slice + "memory.max", "max\n"},
                       {slice + "memory.current", bytes(2048)}, {scope + "memory.current", bytes(100)}};

        QTest::newRow("v2: memory.max") << (v2 + Files{{scope + "memory.max", bytes(1024)}, {scope + "memory.high", "max\n"}})
                                        << 1024 * MiB - 100 * MiB - needed;
        QTest::newRow("v2: memory.high below it")
            << (v2 + Files{{scope + "memory.max", bytes(1024)}, {scope + "memory.high", bytes(600)}})
            << 600 * MiB - 100 * MiB - needed;
        QTest::newRow("v2: less room in an ancestor")
            << (Files{{"proc/self/cgroup", "0::/user.slice/app.scope\n"}, {"proc/meminfo", plenty},
                      {scope + "memory.max", bytes(1024)}, {scope + "memory.current", bytes(100)},
                      {slice + "memory.max", bytes(1536)}, {slice + "memory.current", bytes(1200)}})
            << 336 * MiB - needed;
        // A v1 memory controller beside an empty v2 hierarchy, as systemd's hybrid set-up has it.
        QTest::newRow("v1: memory.limit_in_bytes")
            << Files{{"proc/self/cgroup", "12:memory:/app\n4:cpu,cpuacct:/app\n0::/app\n"},
                     {"proc/meminfo", plenty},
                     {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "314572800\n"},
                     {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", bytes(10)},
                     {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"sys/fs/cgroup/memory/memory.usage_in_bytes", bytes(9000)},
                     {"sys/fs/cgroup/unified/app/cgroup.procs", "1\n"}}
            << 314572800 - 10 * MiB - needed;
        QTest::newRow("no limit: what is available")
            << Files{{"proc/self/cgroup", "12:memory:/app\n0::/app\n"},
                     {"proc/meminfo", available(2048)},
                     {"proc/self/limits", noAddressLimit},
                     {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", bytes(10)},
                     {"sys/fs/cgroup/app/memory.max", "max\n"}}
            << 2048 * MiB - needed;
        QTest::newRow("less available than the cgroup allows")
            << (v2 + Files{{scope + "memory.max", bytes(4096)}, {"proc/meminfo", available(1024)}})
            << 1024 * MiB - needed;
        QTest::newRow("an address-space limit")
            << Files{{"proc/meminfo", plenty},
                     {"proc/self/limits", "Limit                     Soft Limit           Hard Limit           Units     \n"
                                          "Max address space         1468006400           1468006400           bytes     \n"},
                     {"proc/self/status", "Name:\tglimmerdeck\nVmPeak:\t   90000 kB\nVmSize:\t   81920 kB\n"}}
            << 1468006400 - 80 * MiB - MemoryBudget::addressSpaceNeededAnyway(budgetCores);
        QTest::newRow("a limit below what the program needs anyway")
            << (v2 + Files{{scope + "memory.max", bytes(100)}, {scope + "memory.current", bytes(20)}}) << qint64(0);
        QTest::newRow("nothing to read") << Files{} << qint64(-1);
    }
    void budgetFromTheMachinesLimits()
    {
        using Files = QList<QPair<QString, QByteArray>>;
        QFETCH(Files, files);
        QFETCH(qint64, total);
        QTemporaryDir root;
        for (const auto &[path, bytes] : files) {
            QVERIFY(QDir(root.path()).mkpath(QFileInfo(path).path()));
            QVERIFY(testpictures::writeBytes(root.filePath(path), bytes));
        }
        MemoryBudget::Limits limits = MemoryBudget::readLimits(root.path());
        limits.cores = budgetCores;
        const MemoryBudget budget = MemoryBudget::from(limits);
        QCOMPARE(budget.isUnlimited(), total < 0);
        if (total >= 0) {
            QCOMPARE(budget.total(), total);
            QCOMPARE(budget.decodeBytes() + budget.pictureBytes(), total);
            QVERIFY(budget.decodeBytes() >= 0 && budget.pictureBytes() >= 0);
        }
    }

    // This machine's own files read as those above: what is available is always there.
    void budgetFromThisMachine()
    {
        const MemoryBudget::Limits limits = MemoryBudget::readLimits();
        QVERIFY(limits.available && *limits.available > 0);
        QVERIFY(!MemoryBudget::from(limits).isUnlimited());
    }

    // As many decodes run side by side as the budget and the cores let run, and no more, in the
    // decode order, each progressive file showing its preview first. Each row: the budget's room
    // for decodes, in decodes of these files (-1: no limit).
    void decodesAtOnceWithinTheBudget_data()
    {
        QTest::addColumn<int>("decodes");
        QTest::newRow("less than one") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("four") << 4;
        QTest::newRow("unlimited") << -1;
    }
    void decodesAtOnceWithinTheBudget()
    {
        QFETCH(int, decodes);
        constexpr int count = 8;
        static const QByteArray progressive = jpegBytes(detailed(QSize(1200, 800)), true);
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << file(QStringLiteral("budget-%1.jpg").arg(i), progressive);
        const qint64 peak = FileDecode(paths[0], Decoding::Sandboxed).peakBytes();
        QVERIFY(peak > 2 * bitmap_bytes(QSize(1200, 800))); // its coefficients too
        Workers &workers = Workers::program();
        const MemoryBudget before = workers.budget();
        const auto restore = qScopeGuard([&] { workers.setBudget(before); });
        // decodeBytes is half the budget: room for so many decodes, and half of one more.
        workers.setBudget(decodes < 0 ? MemoryBudget::unlimited()
                                      : MemoryBudget::ofBytes(2 * (qint64(decodes) * peak + peak / 2)));
        const int expected = std::min({decodes < 0 ? count : std::max(1, decodes), decodes_at_once(), count});

        std::mutex mutex;
        std::condition_variable changed;
        int running = 0, most = 0;
        QList<int> started;
        LoadingEnvironment environment;
        environment.beforeDecode = [&](int index, const std::atomic<bool> &) {
            std::unique_lock lock(mutex);
            started << index;
            most = std::max(most, ++running);
            changed.notify_all();
            // Held until as many run as may, and a moment longer, so that one too many would show.
            changed.wait_for(lock, 5s, [&] { return running >= expected || started.size() == count; });
            lock.unlock();
            std::this_thread::sleep_for(20ms);
            lock.lock();
            --running;
        };
        const std::vector<int> order = nearest_first(count, picture_centre(3).x());
        LoadJob job(paths, order, {}, environment);
        QSignalSpy previews(&job, &LoadJob::previewReady);
        QSignalSpy pictures(&job, &LoadJob::pictureReady);
        QSignalSpy finished(&job, &LoadJob::finished);
        job.start();
        QVERIFY(finished.wait(60000));
        QCOMPARE(most, expected);
        // Those let in together reach beforeDecode in any order among themselves; none starts
        // ahead of one that is more places before it in the order than there are decodes beside it.
        QCOMPARE(started.size(), count);
        for (int at = 0; at < count; ++at) {
            const auto place = std::find(order.begin(), order.end(), started[at]) - order.begin();
            QVERIFY2(place < at + expected, qPrintable(QStringLiteral("decode %1 started %2th").arg(started[at]).arg(at)));
        }
        QCOMPARE(previews.count(), count);
        QCOMPARE(pictures.count(), count);
        for (const QList<QVariant> &picture : pictures)
            QCOMPARE(picture.at(1).value<QImage>().size(), QSize(1200, 800));
    }

    // A held job decodes the first of its order, and beside it no more than it was told, until it
    // is released; then the rest, every one.
    void aHeldJobDecodesItsFirstAlone_data()
    {
        QTest::addColumn<int>("alongside");
        QTest::newRow("alone") << 0;
        QTest::newRow("one beside it") << 1;
    }
    void aHeldJobDecodesItsFirstAlone()
    {
        QFETCH(int, alongside);
        QStringList paths;
        for (int i = 0; i < 5; ++i)
            paths << file(QStringLiteral("held-%1-%2.jpg").arg(alongside).arg(i),
                          jpegBytes(solid(QSize(300, 200), QColor::fromHsv(i * 60, 255, 200))));
        constexpr int first = 2;
        std::atomic<int> behind{0};
        std::atomic<bool> letGo{false};
        LoadingEnvironment environment;
        environment.beforeDecode = [&](int index, const std::atomic<bool> &given) {
            if (index == first)
                return;
            ++behind;
            while (!letGo && !given) // holds on to its turn: no other may take it meanwhile
                std::this_thread::sleep_for(1ms);
        };
        LoadJob job(paths, {first, 0, 1, 3, 4}, {}, environment);
        job.holdBehindFirst(alongside);
        QSignalSpy pictures(&job, &LoadJob::pictureReady);
        QSignalSpy finished(&job, &LoadJob::finished);
        job.start();
        QTRY_COMPARE(pictures.count(), 1);
        QCOMPARE(pictures.at(0).at(0).toInt(), first);
        QTest::qWait(100); // time for any decode the hold let through
        QCOMPARE(behind.load(), alongside);
        QVERIFY(job.isHeld());
        job.releaseHeld();
        letGo = true;
        QVERIFY(finished.wait(10000));
        QCOMPARE(pictures.count(), 5);
        for (const QList<QVariant> &ready : pictures)
            QVERIFY(!ready.at(1).value<QImage>().isNull());
        QCOMPARE(behind.load(), 4);
    }

    // A row held behind its front goes on once a frame that drew the front picture is on the
    // screen; where none comes, once its front picture has waited front_alone_ms; at once when
    // the front file cannot be opened. Until then no more decodes than allowed run beside it.
    void aHeldRowFollowsItsFront_data()
    {
        QTest::addColumn<QString>("release");
        QTest::newRow("a frame that drew it") << "frame";
        QTest::newRow("no frame comes") << "time";
        QTest::newRow("its file cannot be opened") << "missing";
    }
    void aHeldRowFollowsItsFront()
    {
        QFETCH(QString, release);
        QStringList paths;
        for (int i = 0; i < 10; ++i)
            paths << file(QStringLiteral("row-held-%1.jpg").arg(i),
                          jpegBytes(solid(QSize(300, 200), QColor::fromHsv(i * 30, 255, 200))));
        if (release == QLatin1String("missing"))
            paths[0] = m_dir.filePath(QStringLiteral("not-there.jpg"));
        std::atomic<int> behind{0};
        std::atomic<bool> letGo{false};
        LoadingEnvironment environment;
        environment.beforeDecode = [&](int index, const std::atomic<bool> &given) {
            if (index == 0)
                return;
            ++behind;
            while (!letGo && !given)
                std::this_thread::sleep_for(1ms);
        };
        Dummy row;
        RowLoader loader;
        loader.setEnvironment(environment);
        loader.holdNextRowBehindFront();
        loader.rebuild(row, paths, {});
        QVERIFY(loader.holdsRow() || release == QLatin1String("missing"));
        if (release == QLatin1String("missing")) {
            QTRY_VERIFY(!loader.holdsRow());
        } else {
            QTRY_VERIFY(row.child(0).Bitmap);
            QElapsedTimer waited;
            waited.start();
            loader.frameShown({}); // a frame without it
            loader.frameShown({row.child(0).Bitmap->id() + 1000});
            QTest::qWait(RowLoader::front_alone_ms / 2);
            QVERIFY(loader.holdsRow());
            QCOMPARE(behind.load(), LoadJob::decodes_beside_the_front());
            if (release == QLatin1String("frame")) {
                loader.frameShown({row.child(0).Bitmap->id()});
                QVERIFY(!loader.holdsRow());
            } else {
                QTRY_VERIFY(!loader.holdsRow());
                QVERIFY(waited.elapsed() >= RowLoader::front_alone_ms - 100);
            }
        }
        letGo = true;
        QVERIFY(QTest::qWaitFor([&] { return !loader.isLoading(); }, 30000));
        for (int i = 1; i < 10; ++i)
            QVERIFY2(row.child(i).Bitmap, qPrintable(QString::number(i)));
        QCOMPARE(behind.load(), 9);
        // The next row is not held.
        loader.rebuild(row, paths.mid(1, 2), {});
        QVERIFY(!loader.holdsRow());
        QVERIFY(QTest::qWaitFor([&] { return !loader.isLoading(); }, 30000));
    }

    // The row ends with each file's picture as a decode of that file alone makes it, bit for bit,
    // whatever the decode path: reduced scale, full scale with a resize, no cap; one scan or
    // several; and a file listed twice shares one picture.
    void rowEqualsEachFileDecodedAlone_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::newRow("baseline") << false;
        QTest::newRow("progressive") << true;
    }
    void rowEqualsEachFileDecodedAlone()
    {
        QFETCH(bool, progressive);
        const QString kind = progressive ? QStringLiteral("p") : QStringLiteral("b");
        QStringList paths;
        const QSize sizes[] = {{6000, 400}, {3400, 300}, {640, 480}, {300, 3100}};
        for (int i = 0; i < 4; ++i)
            paths << file(QStringLiteral("same-%1%2.jpg").arg(kind).arg(i), jpegBytes(detailed(sizes[i], quint32(i)), progressive));
        paths << m_dir.filePath(QStringLiteral("missing.jpg")) << paths[2];

        Dummy row;
        RowLoader loader;
        QSignalSpy replaced(&loader, &RowLoader::rowReplaced);
        loader.rebuild(row, paths, {}, 7.5f);
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(row.ChildrenCount(), paths.size()); // every plane at once
        QList<FileOpenError> failed;
        connect(&loader, &RowLoader::openErrors, this, [&](const QList<FileOpenError> &e) { failed = e; });
        QVERIFY(QTest::qWaitFor([&] { return !loader.isLoading(); }, 30000));
        QVERIFY(!loader.isLoading());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0].path(), paths[4]);
        for (int i = 0; i < int(paths.size()); ++i) {
            const PicturePlane &plane = row.child(i);
            if (i == 4) {
                QVERIFY(!plane.Bitmap && !plane.OnMouseDown);
                continue;
            }
            const QImage want = load_picture(paths[i]);
            QCOMPARE(plane.shownSize(), want.size());
            QVERIFY2(rowtesting::pixelsOf(plane) == want, qPrintable(QStringLiteral("picture %1 differs").arg(i)));
            QVERIFY(!plane.Bitmap->isPreview());
        }
        QCOMPARE(row.child(0).shownSize(), QSize(3000, 200));
        QCOMPARE(row.child(5).Bitmap, row.child(2).Bitmap);
    }

    // A file of several scans shows a coarse preview at the final size before its picture; one
    // of a single scan shows only its picture.
    void progressiveFilesShowAPreviewFirst()
    {
        const QSize size(2400, 1600);
        const QString progressive = file(QStringLiteral("preview-p.jpg"), jpegBytes(halves(size, Qt::red, Qt::blue), true));
        const QString baseline = file(QStringLiteral("preview-b.jpg"), jpegBytes(halves(size, Qt::red, Qt::blue), false));
        Dummy row;
        RowLoader loader;
        struct Seen {
            int index;
            bool preview;
        };
        QList<Seen> seen;
        connect(&loader, &RowLoader::pictureArrived, this, [&](int index) {
            const PicturePlane &plane = row.child(index);
            QVERIFY(plane.Bitmap);
            seen.append({index, plane.Bitmap->isPreview()});
            if (plane.Bitmap->isPreview()) {
                QCOMPARE(plane.shownSize(), size);
                const QImage &preview = plane.Bitmap->pixels();
                QCOMPARE(preview.size(), preview_size(size));
                QVERIFY(near(preview.pixel(10, 10), Qt::red));
                QVERIFY(near(preview.pixel(10, preview.height() - 10), Qt::blue));
            }
        });
        loader.rebuild(row, {progressive, baseline}, {});
        QVERIFY(QTest::qWaitFor([&] { return !loader.isLoading(); }, 30000));
        QCOMPARE(seen.size(), 3);
        QList<Seen> first, second;
        for (const Seen &s : seen)
            (s.index == 0 ? first : second).append(s);
        QCOMPARE(first.size(), 2);
        QVERIFY(first[0].preview && !first[1].preview);
        QCOMPARE(second.size(), 1);
        QVERIFY(!second[0].preview);
    }

    // A rebuild while another is under way abandons it: the held-back decodes are told, stop,
    // and nothing of them ever lands on the new row.
    void newRebuildAbandonsTheOneUnderWay()
    {
        const QSize size(1400, 1000);
        const QString red = file(QStringLiteral("old-red.jpg"), jpegBytes(solid(size, Qt::red)));
        const QString blue = file(QStringLiteral("new-blue.jpg"), jpegBytes(solid(size, Qt::blue)));
        std::atomic<bool> holdRed{true};
        std::atomic<int> held{0}, abandoned{0};
        LoadingEnvironment environment;
        environment.beforeDecode = [&](int, const std::atomic<bool> &given) {
            if (!holdRed)
                return;
            ++held;
            while (!given)
                std::this_thread::sleep_for(1ms);
            ++abandoned;
        };

        Dummy row;
        RowLoader loader;
        loader.setEnvironment(environment);
        loader.rebuild(row, {red, red, red}, {});
        QTRY_VERIFY(held > 0);
        QVERIFY(loader.isLoading());
        QVERIFY(!row.child(0).Bitmap);
        holdRed = false;
        const int heldBefore = held;
        loader.rebuild(row, {blue, blue}, {});
        QTRY_COMPARE(abandoned.load(), heldBefore); // every held decode was let go
        QVERIFY(QTest::qWaitFor([&] { return !loader.isLoading(); }, 30000));
        QTest::qWait(50); // anything still posted by the old job would land now
        QCOMPARE(row.ChildrenCount(), 2);
        for (int i = 0; i < 2; ++i)
            QVERIFY2(near(rowtesting::pixelsOf(row.child(i)).pixel(700, 500), Qt::blue), qPrintable(QString::number(i)));
    }

    void helperKilledMidLoad_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGSEGV") << int(SIGSEGV);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }

    // The decoding helper of one file of ten dies while it decodes: that plane stays as a file
    // that opened but did not decode, every other picture arrives, and the next rebuild decodes
    // them all.
    void helperKilledMidLoad()
    {
        QFETCH(int, signal);
        if (!decode_helpers::available())
            QSKIP("no decoding helpers here");
        const QSize victim(2400, 1600); // big enough to be still decoding when the signal lands
        QStringList paths;
        for (int i = 0; i < 10; ++i) {
            const QSize size = i == 4 ? victim : QSize(300 + 10 * i, 200);
            paths << file(QStringLiteral("killed-%1.jpg").arg(i), jpegBytes(detailed(size, quint32(i)), i % 2 == 0));
        }
        Dummy inProcess;
        RowLoader local;
        local.setDecoding(Decoding::InProcess);
        local.rebuild(inProcess, paths, {});
        QVERIFY(QTest::qWaitFor([&] { return !local.isLoading(); }, 30000));

        std::atomic<int> kills{0};
        LoadingEnvironment environment;
        environment.afterDecodeRequest = [&](pid_t helper, QSize picture) {
            if (picture == victim && kills++ == 0)
                ::kill(helper, signal);
        };
        const PlaneMouseDown press = [](PicturePlane &, Qt::MouseButton, Qt::KeyboardModifiers, float, float,
                                        const QVector3D &, const QVector3D &) {};
        Dummy row;
        RowLoader loader;
        loader.setEnvironment(environment);
        QSignalSpy errors(&loader, &RowLoader::openErrors);
        loader.rebuild(row, paths, press);
        QVERIFY(QTest::qWaitFor([&] { return !loader.isLoading(); }, 30000));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(kills.load(), 1);
        const auto samePixels = [&](int i, const PicturePlane &plane) {
            return plane.Bitmap && !plane.Undecoded && inProcess.child(i).Bitmap
                && plane.Bitmap->pixels() == inProcess.child(i).Bitmap->pixels();
        };
        for (int i = 0; i < 10; ++i) {
            if (i == 4) {
                QVERIFY2(row.child(i).Undecoded, "the killed helper's file does not show as not decoded");
                QVERIFY(bool(row.child(i).OnMouseDown)); // opened, so it answers presses
            } else {
                QVERIFY2(samePixels(i, row.child(i)), qPrintable(QString::number(i)));
            }
        }
        // A helper that died says nothing of its file: the next rebuild of the same files decodes
        // it, in a new helper.
        loader.setEnvironment({});
        loader.rebuild(row, paths, press);
        QVERIFY(QTest::qWaitFor([&] { return !loader.isLoading(); }, 30000));
        for (int i = 0; i < 10; ++i)
            QVERIFY2(samePixels(i, row.child(i)), qPrintable(QString::number(i)));
    }

    void rebuildGoesOnPastFilesThatCannotOpen()
    {
        const QString good = file(QStringLiteral("good.jpg"), jpegBytes(solid(QSize(50, 40), Qt::red)));
        const QString broken = file(QStringLiteral("noise.jpg"), QByteArray("no picture"));
        const QString missing = m_dir.filePath(QStringLiteral("not-there.jpg"));
        const QString alsoMissing = m_dir.filePath(QStringLiteral("gone.jpg"));
        const QStringList paths{good, broken, missing, good, alsoMissing, good};
        Dummy row;
        RowLoader loader;
        int presses = 0;
        const PlaneMouseDown press = [&](PicturePlane &, Qt::MouseButton, Qt::KeyboardModifiers, float, float,
                                         const QVector3D &, const QVector3D &) { ++presses; };
        rowtesting::loadRow(loader, row, {good}, press); // an old row, to be replaced
        const QList<FileOpenError> errors = rowtesting::loadRow(loader, row, paths, press);
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors[0].path(), missing);
        QCOMPARE(errors[1].path(), alsoMissing);
        QCOMPARE(row.ChildrenCount(), 6);
        for (int i = 0; i < 6; ++i) {
            const PicturePlane &plane = row.child(i);
            QCOMPARE(plane.Position, QVector3D(5.0f * float(i), 0, 0));
            QCOMPARE(plane.Width, 4.0f);
            QCOMPARE(plane.Height, 4.0f);
            QCOMPARE(plane.Wrap, WrapMode::Fit);
        }
        for (int i : {0, 3, 5}) {
            QCOMPARE(row.child(i).shownSize(), QSize(50, 40));
            QVERIFY(bool(row.child(i).OnMouseDown));
        }
        // Opened but not decoded: no picture (no placeholder was given), yet pressing it works.
        QVERIFY(!row.child(1).Bitmap);
        QVERIFY(row.child(1).Undecoded);
        QVERIFY(bool(row.child(1).OnMouseDown));
        row.child(1).OnMouseDown(row.child(1), Qt::LeftButton, {}, 0, 0, {}, {});
        QCOMPARE(presses, 1);
        // Could not open: in place, but empty and deaf.
        for (int i : {2, 4}) {
            QVERIFY(!row.child(i).Bitmap);
            QVERIFY(!row.child(i).Undecoded);
            QVERIFY(!row.child(i).OnMouseDown);
        }
    }

    // The placeholder costs nothing until a file gives no picture, and is made once for all the
    // planes and rows that show it.
    void thePlaceholderIsMadeWhenFirstNeeded()
    {
        const QString good = file(QStringLiteral("fine.jpg"), jpegBytes(solid(QSize(30, 20), Qt::green)));
        const QString broken = file(QStringLiteral("junk.jpg"), QByteArray("no picture"));
        const QString otherBroken = file(QStringLiteral("junk2.jpg"), QByteArray("nor this"));
        Dummy row;
        RowLoader loader;
        int made = 0;
        loader.setPlaceholder([&] {
            ++made;
            return solid(QSize(8, 8), Qt::gray);
        });
        rowtesting::loadRow(loader, row, {good, good});
        QCOMPARE(made, 0);
        rowtesting::loadRow(loader, row, {broken, good, otherBroken});
        rowtesting::loadRow(loader, row, {otherBroken, broken});
        QCOMPARE(made, 1);
        for (int i : {0, 1}) {
            QVERIFY(row.child(i).Bitmap);
            QCOMPARE(row.child(i).Bitmap->kind(), Picture::Kind::Placeholder);
            QCOMPARE(row.child(i).Bitmap, row.child(1 - i).Bitmap);
        }
    }

    // ---- what a rebuild decodes again

    // A file is decoded again exactly when it changed, whatever a careless or crafty writer did
    // to its size and modification time; a rebuild of unchanged files decodes nothing. After
    // every rebuild the row is what a fresh start on the same list makes, picture for picture.
    void decodesAgainOnlyWhatChanged()
    {
        QTemporaryDir dir;
        // Every file the same size: the bytes after the end marker are never read.
        constexpr qsizetype fileSize = 8192;
        const auto bytesOf = [&](QColor colour) {
            QByteArray bytes = jpegBytes(solid(QSize(64, 48), colour));
            if (bytes.size() > fileSize)
                qFatal("a small picture took %lld bytes", qlonglong(bytes.size()));
            bytes.resize(fileSize, '\0');
            return bytes;
        };
        const auto write = [&](const QString &name, QColor colour) {
            const QString path = dir.filePath(name);
            if (!testpictures::writeBytes(path, bytesOf(colour)))
                qFatal("cannot write %s", qPrintable(path));
            return path;
        };
        const QString a = write(QStringLiteral("a.jpg"), Qt::red);
        const QString b = write(QStringLiteral("b.jpg"), Qt::green);
        const QString c = write(QStringLiteral("c.jpg"), Qt::blue);
        std::mutex decodedMutex;
        QList<int> decoded;
        LoadingEnvironment environment;
        environment.beforeDecode = [&](int index, const std::atomic<bool> &) {
            const std::lock_guard lock(decodedMutex);
            decoded << index;
        };
        Dummy row;
        RowLoader loader;
        loader.setEnvironment(environment);
        const auto rebuild = [&](const QStringList &paths) {
            decoded.clear();
            rowtesting::loadRow(loader, row, paths);
            // The files decoded: of entries naming one file, whichever comes first decodes it.
            QStringList files;
            for (int index : decoded)
                files << QFileInfo(paths[index]).fileName();
            files.sort();
            // The same as a fresh start.
            Dummy fresh;
            rowtesting::loadRow(fresh, paths);
            for (int i = 0; i < int(paths.size()); ++i)
                if (rowtesting::pixelsOf(row.child(i)) != rowtesting::pixelsOf(fresh.child(i)))
                    return QStringList{QStringLiteral("picture %1 differs from a fresh start").arg(i)};
            return files;
        };
        QCOMPARE(rebuild({a, b}), (QStringList{"a.jpg", "b.jpg"}));
        QCOMPARE(rebuild({a, b}), QStringList{});
        // Moved along and joined: only the new one; one file twice, one decode.
        QCOMPARE(rebuild({b, c, c}), QStringList{"c.jpg"});
        QCOMPARE(row.child(1).Bitmap, row.child(2).Bitmap);

        // Rewritten in place with the same size, the modification time set back by hand.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(b).constData(), &before), 0);
        const QByteArray other = bytesOf(Qt::yellow);
        {
            QFile same(b);
            QVERIFY(same.open(QIODevice::ReadWrite)); // in place: the inode stays
            QCOMPARE(same.write(other), other.size());
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(b).constData(), times, 0), 0);
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(b).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(rebuild({b, c, c}), QStringList{"b.jpg"});
        QVERIFY(near(rowtesting::pixelsOf(row.child(0)).pixel(5, 5), Qt::yellow));

        // Replaced by another file under the same name.
        const QString replacement = write(QStringLiteral("new-c.jpg"), Qt::magenta);
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(c).constData()) == 0);
        QCOMPARE(rebuild({b, c, c}), QStringList{"c.jpg"});
        QVERIFY(near(rowtesting::pixelsOf(row.child(2)).pixel(5, 5), Qt::magenta));
    }

    // While a changed file is decoded again, its plane shows what it showed: never nothing, never
    // a preview; a new entry's plane shows nothing until its own picture or preview lands.
    void aPictureThatStaysNeverLeaves()
    {
        QTemporaryDir dir;
        const QString kept = dir.filePath(QStringLiteral("kept.jpg"));
        const QString added = dir.filePath(QStringLiteral("added.jpg"));
        QVERIFY(testpictures::writeBytes(kept, jpegBytes(solid(QSize(800, 600), Qt::red), true)));
        QVERIFY(testpictures::writeBytes(added, jpegBytes(solid(QSize(800, 600), Qt::blue), true)));
        Dummy row;
        RowLoader loader;
        rowtesting::loadRow(loader, row, {kept});
        const PictureRef shown = row.child(0).Bitmap;
        QVERIFY(shown && !shown->isPreview());
        // Changed, so that it is decoded again; held there while the rebuild goes on.
        QVERIFY(testpictures::writeBytes(kept, jpegBytes(solid(QSize(800, 600), Qt::green), true)));
        std::atomic<bool> hold{true};
        LoadingEnvironment environment;
        environment.beforeDecode = [&](int index, const std::atomic<bool> &given) {
            while (index == 1 && hold && !given)
                std::this_thread::sleep_for(1ms);
        };
        loader.setEnvironment(environment);
        QList<PictureRef> seenOnTheKept;
        connect(&loader, &RowLoader::pictureArrived, this, [&](int index) {
            if (index == 0)
                seenOnTheKept << row.child(0).Bitmap;
        });
        loader.rebuild(row, {kept, added}, {});
        QCOMPARE(row.child(0).Bitmap, shown);
        QVERIFY(!row.child(1).Bitmap);
        QTRY_VERIFY(seenOnTheKept.size() == 1);
        hold = false;
        QVERIFY(QTest::qWaitFor([&] { return !loader.isLoading(); }, 30000));
        QCOMPARE(seenOnTheKept.size(), 1); // the new picture, and no preview of it before
        QVERIFY(!seenOnTheKept[0]->isPreview());
        QVERIFY(near(seenOnTheKept[0]->pixels().pixel(5, 5), Qt::green));
        QCOMPARE(row.child(0).Previous, shown); // drawn until the new one can be
    }
};

int main(int argc, char *argv[])
{
    Workers workers;
    if (argc == 3 && std::strcmp(argv[1], "--measure-load") == 0)
        return measureLoad(argv[2]);
    QGuiApplication app(argc, argv);
    TstLoader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loader.moc"
