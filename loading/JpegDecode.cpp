#include "JpegDecode.h"

#include "BitmapMemory.h"
#include "ColourProfile.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <jerror.h> // after jpeglib.h, which it needs
#include <memory>
#include <unistd.h>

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

QSize preview_size(QSize picture)
{
    return QSize(std::max(1, picture.width() / preview_divisor), std::max(1, picture.height() / preview_divisor));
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

struct Progress {
    jpeg_progress_mgr pub;
    const std::atomic<bool> *abandon = nullptr;
};

// Called as the decode goes: every scan is a pass over the whole picture, so their number bounds
// the work of a small file; and a decode nobody waits for any more ends here.
void checkProgress(j_common_ptr cinfo)
{
    const auto *progress = reinterpret_cast<const Progress *>(cinfo->progress);
    if (progress->abandon && progress->abandon->load(std::memory_order_relaxed))
        jumpOut(cinfo);
    if (cinfo->is_decompressor
        && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > max_decode_scans)
        jumpOut(cinfo);
}

// Reads a file piece by piece as the decoder asks, so that memory does not grow with the file
// and nothing past the last scan the decoder needs is read. Like libjpeg's own sources it ends
// data that stops early with an end marker, which makes a truncated file decode as far as it goes.
// The header comes in a small first read; the body in large ones, since on slow storage (memory
// cards, network shares) every read costs a round trip.
struct FileSource {
    static constexpr size_t header_read = size_t(1) << 16;
    static constexpr size_t body_read = size_t(1) << 20;
    jpeg_source_mgr pub;
    int fd;
    const QString *path;
    size_t nextRead = header_read;
    std::unique_ptr<JOCTET[]> buffer{new JOCTET[body_read]};
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillFromFile(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    ssize_t got;
    do {
        before_storage_access(*src->path);
        got = ::read(src->fd, src->buffer.get(), src->nextRead);
    } while (got < 0 && errno == EINTR);
    src->nextRead = FileSource::body_read;
    if (got <= 0) {
        // The end (or a read error, which shows the same: what came before it).
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer.get();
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
        progress.pub.progress_monitor = checkProgress;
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
            cinfo.progress = &progress.pub;
        });
    }

    void setAbandon(const std::atomic<bool> *abandon) { progress.abandon = abandon; }

    jpeg_decompress_struct cinfo{};

private:
    ErrorManager err{};
    Progress progress{};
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

// What the header says the decode will be, and what it will cost.
struct Plan {
    bool ok = false;
    bool cmyk = false;
    bool multiScan = false;
    // The embedded colour profile, if any; what it asks for is settled on the decoding thread.
    QByteArray profile;
    StoredColours stored = StoredColours::Rgb;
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
    if (!decoder.guarded([&] {
            jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF); // where the colour profile is
            jpeg_read_header(&cinfo, TRUE);
        }))
        return plan;
    const QSize full(int(cinfo.image_width), int(cinfo.image_height));
    plan.capped = capped_size(full);
    plan.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    plan.stored = plan.cmyk ? (cinfo.saw_Adobe_marker ? StoredColours::InvertedCmyk : StoredColours::Cmyk)
                  : cinfo.jpeg_color_space == JCS_GRAYSCALE ? StoredColours::Gray
                                                            : StoredColours::Rgb;
    // A profile in pieces that do not fit together is none (libjpeg only warns).
    JOCTET *icc = nullptr;
    unsigned int iccSize = 0;
    if (decoder.guarded([&] {
            if (!jpeg_read_icc_profile(&cinfo, &icc, &iccSize))
                icc = nullptr;
        })
        && icc)
        plan.profile = QByteArray(reinterpret_cast<const char *>(icc), qsizetype(iccSize));
    std::free(icc);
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
    if (!decoder.guarded([&] {
            coefficients = coefficientBytes(cinfo);
            plan.multiScan = jpeg_has_multiple_scans(&cinfo);
        }))
        return plan;
    if (libjpegBudget <= 0 || coefficients > libjpegBudget)
        return plan;
    // A second guard on whatever else libjpeg would keep for the whole picture.
    cinfo.mem->max_memory_to_use = long(libjpegBudget);
    const QSize preview = preview_size(plan.capped);
    const qint64 previewBytes = plan.multiScan ? qint64(preview.width()) * preview.height() * 4 : 0;
    plan.workingBytes = coefficients + (resize ? decodedBytes : 0) + previewBytes + qint64(FileSource::body_read)
                        + 2 * plan.profile.size(); // libjpeg's markers and our copy
    plan.ok = true;
    return plan;
}

// What turns the decoder's rows into the bitmap's RGBX: the file's colour profile when it has one
// that needs converting, else for CMYK the plain inks, else nothing.
struct RowColours {
    std::shared_ptr<const ColourConversion> profile;
    bool cmyk = false;
    bool invertedCmyk = false;

    RowColours(const Plan &plan, const jpeg_decompress_struct &cinfo)
        : profile(colour_conversion(plan.profile, plan.stored)), cmyk(plan.cmyk), invertedCmyk(cinfo.saw_Adobe_marker)
    {
    }
    void apply(uchar *row, int width) const
    {
        if (profile)
            profile->convert(row, width);
        else if (cmyk)
            cmykToRgbx(row, width, invertedCmyk);
    }
};

// Runs one output pass of the decoder straight into the bitmap's rows, converting their colours
// a few rows at a time, while they are still in the cache.
bool readRows(Decoder &decoder, QImage &image, const RowColours &colours)
{
    jpeg_decompress_struct &cinfo = decoder.cinfo;
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int width = image.width();
    return decoder.guarded([&] {
        JSAMPROW rows[16];
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = bits + stride * qsizetype(first + i);
            const JDIMENSION read = jpeg_read_scanlines(&cinfo, rows, count);
            for (JDIMENSION i = 0; i < read; ++i)
                colours.apply(rows[i], width);
        }
    });
}

QImage resized(const QImage &image, QSize size, Qt::TransformationMode mode)
{
    if (image.size() == size)
        return image;
    QImage scaled = image.scaled(size, Qt::IgnoreAspectRatio, mode);
    if (scaled.format() != QImage::Format_RGBX8888)
        scaled.convertTo(QImage::Format_RGBX8888);
    return scaled;
}

// For a file of several scans: shows the first scan, coarsely and fast, then reads the rest of the
// file. In libjpeg's buffered-image mode the last output pass is the one a plain decode makes.
bool previewFirstScan(Decoder &decoder, const Plan &plan, const RowColours &colours, QImage &image,
                      const PictureDecode::Preview &preview)
{
    jpeg_decompress_struct &cinfo = decoder.cinfo;
    const bool shown = decoder.guarded([&] {
        cinfo.do_block_smoothing = FALSE; // blocky is fine: the blocks shrink to single pixels
        cinfo.dct_method = JDCT_IFAST;
        jpeg_start_output(&cinfo, cinfo.input_scan_number);
    }) && readRows(decoder, image, colours) && decoder.guarded([&] { jpeg_finish_output(&cinfo); });
    if (!shown)
        return false;
    // The decoded blocks are flat at this stage: sampling them loses nothing a smooth scale keeps.
    preview(resized(image, preview_size(plan.capped), Qt::FastTransformation));
    return decoder.guarded([&] {
        while (!jpeg_input_complete(&cinfo)) {
            checkProgress(reinterpret_cast<j_common_ptr>(&cinfo));
            if (jpeg_consume_input(&cinfo) == JPEG_SUSPENDED)
                break; // cannot happen with a file source, which never suspends
        }
        cinfo.do_block_smoothing = TRUE;
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_start_output(&cinfo, cinfo.input_scan_number);
    });
}

// Decodes at the planned scale straight into the bitmap's rows, then resizes smoothly to the
// capped size when the scale did not land on it exactly.
QImage decodeBody(Decoder &decoder, const Plan &plan, const PictureDecode::Preview &preview = {},
                  const PictureDecode::BitmapMaker &makeBitmap = {})
{
    if (!plan.ok)
        return {};
    jpeg_decompress_struct &cinfo = decoder.cinfo;
    QImage image = makeBitmap ? makeBitmap(plan.decoded) : new_bitmap(plan.decoded);
    if (!image.isNull() && (image.size() != plan.decoded || image.format() != QImage::Format_RGBX8888))
        return {};
    if (image.isNull())
        return {};
    const bool buffered = preview && plan.multiScan;
    if (!decoder.guarded([&] {
            cinfo.buffered_image = buffered;
            jpeg_start_decompress(&cinfo);
        }))
        return {};
    // On this thread: making a new profile's conversion is work, even if soon done.
    const RowColours colours(plan, cinfo);
    if (buffered && !previewFirstScan(decoder, plan, colours, image, preview))
        return {};
    if (!readRows(decoder, image, colours))
        return {};
    // What follows the last row (the end marker, trailing bytes) is not read: nothing there
    // changes the picture.
    return resized(image, plan.capped, Qt::SmoothTransformation);
}

} // namespace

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
    QString path;
    int fd = -1;
    FileIdentity identity;
    FileSource source{};
    Decoder decoder;
    Plan plan;
    PictureDecode::BitmapMaker makeBitmap;
    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

PictureDecode::PictureDecode(const QString &path) : d(std::make_unique<State>())
{
    start(open_picture_file(path, &d->identity), path);
}

PictureDecode::PictureDecode(int fd, const QString &path, const FileIdentity &identity)
    : d(std::make_unique<State>())
{
    d->identity = identity;
    start(fd, path);
}

void PictureDecode::start(int fd, const QString &path)
{
    d->path = path;
    d->fd = fd;
    FileSource &source = d->source;
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillFromFile;
    source.pub.skip_input_data = skipInFile;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    source.fd = d->fd;
    source.path = &d->path;
    if (d->decoder.create()) {
        d->decoder.cinfo.src = &source.pub;
        d->plan = readHeader(d->decoder);
    }
}

PictureDecode::~PictureDecode() = default;

const FileIdentity &PictureDecode::identity() const
{
    return d->identity;
}

qint64 PictureDecode::workingBytes() const
{
    return d && d->plan.ok ? d->plan.workingBytes : 0;
}

QSize PictureDecode::directBitmapSize() const
{
    return d && d->plan.ok && d->plan.decoded == d->plan.capped ? d->plan.decoded : QSize();
}

QSize PictureDecode::pictureSize() const
{
    return d && d->plan.ok ? d->plan.capped : QSize();
}

qint64 PictureDecode::bitmapBytes() const
{
    return d && d->plan.ok ? d->plan.bitmapBytes : 0;
}

QImage PictureDecode::finish(const Preview &preview, const std::atomic<bool> *abandon)
{
    if (!d)
        return {};
    d->decoder.setAbandon(abandon);
    QImage picture = decodeBody(d->decoder, d->plan, preview, d->makeBitmap);
    d.reset(); // the file and the decoder's memory go now
    if (abandon && abandon->load())
        return {};
    return picture;
}

void PictureDecode::setBitmapMaker(BitmapMaker maker)
{
    if (d)
        d->makeBitmap = std::move(maker);
}

QImage load_picture(const QString &path)
{
    return PictureDecode(path).finish();
}
