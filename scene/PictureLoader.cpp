#include "PictureLoader.h"

#include <QFile>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <jerror.h> // after jpeglib.h, which it needs
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

FileOpenError::FileOpenError(QString path, QString reason)
    : m_path(std::move(path)), m_reason(std::move(reason)),
      m_message(QStringLiteral("ファイル %1 は開けません。 %2 ").arg(m_path, m_reason)),
      m_utf8(m_message.toStdString())
{
}

QSize capped_size(QSize full)
{
    const qint64 w = full.width(), h = full.height();
    if (w <= max_picture_side && h <= max_picture_side)
        return full;
    if (w > h)
        return QSize(max_picture_side, int(std::max<qint64>(1, max_picture_side * h / w)));
    return QSize(int(std::max<qint64>(1, max_picture_side * w / h)), max_picture_side);
}

namespace {
// What libjpeg makes of a side at scale n/8.
qint64 scaledSide(qint64 side, int eighths)
{
    return (side * eighths + 7) / 8;
}
} // namespace

int decode_scale_eighths(QSize full)
{
    const QSize capped = capped_size(full);
    if (capped == full)
        return 8;
    for (int eighths : {1, 2, 4}) {
        if (scaledSide(full.width(), eighths) >= capped.width()
            && scaledSide(full.height(), eighths) >= capped.height())
            return eighths;
    }
    return 8;
}

namespace {

// ---- libjpeg plumbing -----------------------------------------------------------------------

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// guarded step that called into the library. Warnings (corrupt data that the decoder steps over,
// data that ends early) are not errors: the decode goes on with what it has.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOut(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

// Every scan is a pass over the whole picture, so their number bounds the work of a small file.
void limitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor
        && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > max_decode_scans)
        jumpOut(cinfo);
}

// Reads a file piece by piece as the decoder asks, so that memory does not grow with the file
// and nothing past the last scan the decoder needs is read. Like libjpeg's own sources it ends
// data that stops early with an end marker, which makes a truncated file decode as far as it goes.
struct FileSource {
    jpeg_source_mgr pub;
    int fd;
    JOCTET buffer[1 << 16];
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillFromFile(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    ssize_t got;
    do {
        got = ::read(src->fd, src->buffer, sizeof src->buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // The end (or a read error, which shows the same: what came before it).
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipInFile(j_decompress_ptr cinfo, long count)
{
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        fillFromFile(cinfo);
    }
    if (count > 0) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= size_t(count);
    }
}

// One decompressor with its error manager. Every call into libjpeg goes through guarded(), which
// holds the jump target; the C++ objects live outside it, so a jump skips no destructor.
class Decoder {
public:
    Decoder()
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = jumpOut;
        err.pub.emit_message = ignoreMessage;
        err.pub.output_message = ignoreOutput;
        progress.progress_monitor = limitScans;
    }
    // Safe also when create() failed or was never called: libjpeg frees only what it made.
    ~Decoder() { jpeg_destroy_decompress(&cinfo); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    template<typename Step>
    bool guarded(Step &&step)
    {
        if (setjmp(err.jump))
            return false;
        step();
        return true;
    }

    bool create()
    {
        return guarded([this] {
            jpeg_create_decompress(&cinfo);
            cinfo.progress = &progress;
        });
    }

    jpeg_decompress_struct cinfo{};

private:
    ErrorManager err{};
    jpeg_progress_mgr progress{};
};

// ---- decoding ---------------------------------------------------------------------------------

// What the decoder will allocate for the picture's coefficients: a file of several scans keeps
// all of them at full size until the last scan, whatever the output scale.
qint64 coefficientBytes(const jpeg_decompress_struct &cinfo)
{
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)))
        return 0;
    qint64 bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        const qint64 h = comp.h_samp_factor, v = comp.v_samp_factor;
        const qint64 wide = (qint64(comp.width_in_blocks) + h - 1) / h * h;
        const qint64 high = (qint64(comp.height_in_blocks) + v - 1) / v * v;
        bytes += wide * high * qint64(sizeof(JBLOCK));
    }
    return bytes;
}

// Adobe's CMYK files store the inks inverted (255 is no ink); others plainly.
void cmykToRgbx(uchar *row, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, row += 4) {
        int c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[0] = uchar((c * k + 127) / 255);
        row[1] = uchar((m * k + 127) / 255);
        row[2] = uchar((y * k + 127) / 255);
        row[3] = 255;
    }
}

// A bitmap in memory advised as huge pages when it is big. First writes to fresh memory cost a
// page fault per 4 KiB page, which on virtual machines was measured to cost more than decoding
// into it (about 11 µs a page, 0.7 s for ten 3000 × 2000 bitmaps); 2 MiB pages take 512 times
// fewer faults.
struct Mapping {
    void *address;
    size_t length;
};

// Mappings of freed bitmaps kept for the decodes of the rebuild under way (see BitmapReuse): only
// as many of each length as decodes to come have asked for, so nothing is held that no one uses.
struct ReusePool {
    QMutex mutex;
    int scopes = 0;
    std::vector<size_t> wanted;
    std::vector<Mapping *> kept;

    static ReusePool &instance()
    {
        // Never destroyed: a bitmap may be freed during the program's exit.
        static ReusePool *pool = new ReusePool;
        return *pool;
    }
    static void release(Mapping *m)
    {
        ::munmap(m->address, m->length);
        delete m;
    }
    // Called with the mutex held.
    bool unwant(size_t length)
    {
        const auto it = std::find(wanted.begin(), wanted.end(), length);
        if (it == wanted.end())
            return false;
        wanted.erase(it);
        return true;
    }
    Mapping *take(size_t length)
    {
        QMutexLocker lock(&mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if ((*it)->length == length) {
                Mapping *m = *it;
                kept.erase(it);
                return m;
            }
        }
        unwant(length);
        return nullptr;
    }
    void give(Mapping *m)
    {
        {
            QMutexLocker lock(&mutex);
            if (scopes > 0 && unwant(m->length)) {
                kept.push_back(m);
                return;
            }
        }
        release(m);
    }
};

size_t bitmapLength(QSize size)
{
    const size_t pageSize = size_t(::sysconf(_SC_PAGESIZE));
    return (size_t(size.width()) * 4 * size_t(size.height()) + pageSize - 1) / pageSize * pageSize;
}

constexpr size_t hugePage = size_t(2) << 20;

QImage newBitmap(QSize size)
{
    const size_t stride = size_t(size.width()) * 4;
    const size_t bytes = stride * size_t(size.height());
    if (bytes < 2 * hugePage)
        return QImage(size, QImage::Format_RGBX8888);
    const size_t length = bitmapLength(size);
    Mapping *mapping = ReusePool::instance().take(length);
    if (!mapping) {
        // A mapping of its own, trimmed to start on a huge page and to end at the bitmap's last
        // small page, so that the memory it takes is the bitmap's and no more.
        void *mapped = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return {};
        auto *start = static_cast<uchar *>(mapped);
        auto *aligned = reinterpret_cast<uchar *>((reinterpret_cast<uintptr_t>(start) + hugePage - 1) & ~(hugePage - 1));
        if (aligned > start)
            ::munmap(start, size_t(aligned - start));
        if (const size_t tail = size_t(start + length + hugePage - (aligned + length)))
            ::munmap(aligned + length, tail);
        ::madvise(aligned, length, MADV_HUGEPAGE);
        mapping = new Mapping{aligned, length};
    }
    return QImage(static_cast<uchar *>(mapping->address), size.width(), size.height(), qsizetype(stride),
                  QImage::Format_RGBX8888, [](void *m) { ReusePool::instance().give(static_cast<Mapping *>(m)); },
                  mapping);
}

// What the header says the decode will be, and what it will cost.
struct Plan {
    bool ok = false;
    bool cmyk = false;
    QSize capped;
    QSize decoded;
    qint64 workingBytes = 0; // besides the bitmap that is kept
    qint64 bitmapBytes = 0;
};

// Reads the header and settles the reduced scale, the output and the memory the decode needs.
Plan readHeader(Decoder &decoder)
{
    Plan plan;
    jpeg_decompress_struct &cinfo = decoder.cinfo;
    if (!decoder.guarded([&] { jpeg_read_header(&cinfo, TRUE); }))
        return plan;
    const QSize full(int(cinfo.image_width), int(cinfo.image_height));
    plan.capped = capped_size(full);
    plan.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = plan.cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    cinfo.scale_num = unsigned(decode_scale_eighths(full));
    cinfo.scale_denom = 8;
    if (!decoder.guarded([&] { jpeg_calc_output_dimensions(&cinfo); }) || cinfo.output_components != 4)
        return plan;
    plan.decoded = QSize(int(cinfo.output_width), int(cinfo.output_height));

    // The whole cost of this picture, known before anything big is allocated.
    const qint64 decodedBytes = qint64(plan.decoded.width()) * plan.decoded.height() * 4;
    const bool resize = plan.decoded != plan.capped;
    plan.bitmapBytes = qint64(plan.capped.width()) * plan.capped.height() * 4;
    const qint64 libjpegBudget = max_decode_bytes - decodedBytes - (resize ? plan.bitmapBytes : 0);
    qint64 coefficients = 0;
    if (!decoder.guarded([&] { coefficients = coefficientBytes(cinfo); }))
        return plan;
    if (libjpegBudget <= 0 || coefficients > libjpegBudget)
        return plan;
    // A second guard on whatever else libjpeg would keep for the whole picture.
    cinfo.mem->max_memory_to_use = long(libjpegBudget);
    plan.workingBytes = coefficients + (resize ? decodedBytes : 0) + sizeof(FileSource);
    plan.ok = true;
    return plan;
}

// Decodes at the planned scale straight into the bitmap's rows, then resizes smoothly to the
// capped size when the scale did not land on it exactly.
QImage decodeBody(Decoder &decoder, const Plan &plan)
{
    if (!plan.ok)
        return {};
    jpeg_decompress_struct &cinfo = decoder.cinfo;
    QImage image = newBitmap(plan.decoded);
    if (image.isNull())
        return {};
    if (!decoder.guarded([&] { jpeg_start_decompress(&cinfo); }))
        return {};
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const bool readAll = decoder.guarded([&] {
        JSAMPROW rows[16];
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = bits + stride * qsizetype(first + i);
            jpeg_read_scanlines(&cinfo, rows, count);
        }
    });
    if (!readAll)
        return {};
    // What follows the last row (the end marker, trailing bytes) is not read: nothing there
    // changes the picture.
    if (plan.cmyk) {
        const bool inverted = cinfo.saw_Adobe_marker;
        for (int y = 0; y < image.height(); ++y)
            cmykToRgbx(image.scanLine(y), image.width(), inverted);
    }
    if (plan.decoded == plan.capped)
        return image;
    QImage scaled = image.scaled(plan.capped, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.format() != QImage::Format_RGBX8888)
        scaled.convertTo(QImage::Format_RGBX8888);
    return scaled;
}

// ---- opening ----------------------------------------------------------------------------------

QString systemReason(int error)
{
    char buffer[256];
    // The GNU strerror_r, which is safe in the decoding threads and may return a static text.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// The reason given for a name that is not a regular file.
int notAFileError(mode_t mode)
{
    return S_ISDIR(mode) ? EISDIR : ENXIO;
}

// Opens a regular file for reading. A FIFO, socket or device is refused before it is opened
// (opening some devices does something), and the open does not wait in case the name was
// replaced by one in between.
int openPictureFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        // A name that did not decode in the locale's encoding keeps U+FFFD in place of its bytes
        // and cannot be found again: say so rather than that the file does not exist.
        const int error = errno == ENOENT && path.contains(QChar::ReplacementCharacter) ? EILSEQ : errno;
        throw FileOpenError(path, systemReason(error));
    }
    if (!S_ISREG(st.st_mode))
        throw FileOpenError(path, systemReason(notAFileError(st.st_mode)));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw FileOpenError(path, systemReason(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : notAFileError(st.st_mode);
        ::close(fd);
        throw FileOpenError(path, systemReason(error));
    }
    return fd;
}

} // namespace

BitmapReuse::BitmapReuse()
{
    QMutexLocker lock(&ReusePool::instance().mutex);
    ++ReusePool::instance().scopes;
}

BitmapReuse::~BitmapReuse()
{
    std::vector<Mapping *> left;
    {
        ReusePool &pool = ReusePool::instance();
        QMutexLocker lock(&pool.mutex);
        if (--pool.scopes > 0)
            return;
        left.swap(pool.kept);
        pool.wanted.clear();
    }
    for (Mapping *m : left)
        ReusePool::release(m);
}

void BitmapReuse::expect(const QList<QSize> &sizes)
{
    ReusePool &pool = ReusePool::instance();
    QMutexLocker lock(&pool.mutex);
    for (QSize size : sizes)
        if (qint64(size.width()) * size.height() * 4 >= qint64(2 * hugePage))
            pool.wanted.push_back(bitmapLength(size));
}

QImage decode_picture(const uchar *data, size_t size)
{
    Decoder decoder;
    // libjpeg refuses an empty buffer with an error, which guarded() turns into no picture.
    if (!decoder.create()
        || !decoder.guarded([&] { jpeg_mem_src(&decoder.cinfo, data, static_cast<unsigned long>(size)); }))
        return {};
    return decodeBody(decoder, readHeader(decoder));
}

QImage decode_picture(const QByteArray &data)
{
    return decode_picture(reinterpret_cast<const uchar *>(data.constData()), size_t(data.size()));
}

struct PictureDecode::State {
    int fd = -1;
    FileSource source{};
    Decoder decoder;
    Plan plan;
    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

PictureDecode::PictureDecode(const QString &path) : d(std::make_unique<State>())
{
    d->fd = openPictureFile(path);
    FileSource &source = d->source;
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillFromFile;
    source.pub.skip_input_data = skipInFile;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    source.fd = d->fd;
    if (d->decoder.create()) {
        d->decoder.cinfo.src = &source.pub;
        d->plan = readHeader(d->decoder);
    }
}

PictureDecode::~PictureDecode() = default;

qint64 PictureDecode::workingBytes() const
{
    return d->plan.ok ? d->plan.workingBytes : 0;
}

QSize PictureDecode::directBitmapSize() const
{
    return d->plan.ok && d->plan.decoded == d->plan.capped ? d->plan.decoded : QSize();
}

qint64 PictureDecode::bitmapBytes() const
{
    return d->plan.ok ? d->plan.bitmapBytes : 0;
}

QImage PictureDecode::finish()
{
    QImage picture = decodeBody(d->decoder, d->plan);
    d.reset(); // the file and the decoder's memory go now
    return picture;
}

QImage load_picture(const QString &path)
{
    return PictureDecode(path).finish();
}
