#include "JpegFile.h"

#include "BitmapMemory.h"
#include "DecodePlan.h"
#include "JpegDecompressor.h"
#include "JpegFileSource.h"
#include "RowColours.h"
#include "SizePolicy.h"

#include <algorithm>
#include <unistd.h>

namespace {

// Runs one output pass of the decoder into the bands' memory, converting the rows' colours a few
// at a time, while they are still in the cache.
bool readRows(JpegDecompressor &decompressor, const JpegFile::Bands &bands, const RowColours &colours)
{
    jpeg_decompress_struct &cinfo = decompressor.cinfo;
    const int width = int(cinfo.output_width);
    const qsizetype stride = qsizetype(width) * bitmap_bytes_per_pixel;
    bool stopped = false;
    const bool read = decompressor.runCatchingErrors([&] {
        JSAMPROW rows[16];
        while (cinfo.output_scanline < cinfo.output_height && !stopped) {
            const JDIMENSION bandFirst = cinfo.output_scanline;
            const JDIMENSION bandEnd = std::min<JDIMENSION>(bandFirst + JDIMENSION(bands.rows), cinfo.output_height);
            uchar *const band = bands.memory(int(bandFirst));
            if (!band) {
                stopped = true;
                break;
            }
            while (cinfo.output_scanline < bandEnd) {
                const JDIMENSION first = cinfo.output_scanline;
                const JDIMENSION count = std::min<JDIMENSION>(16, bandEnd - first);
                for (JDIMENSION i = 0; i < count; ++i)
                    rows[i] = band + stride * qsizetype(first + i - bandFirst);
                const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, count);
                for (JDIMENSION i = 0; i < got; ++i)
                    colours.apply(rows[i], width);
            }
            stopped = !bands.done(int(bandFirst), int(bandEnd - bandFirst));
        }
    });
    return read && !stopped;
}

// The whole bitmap as one band.
bool readRows(JpegDecompressor &decompressor, QImage &image, const RowColours &colours)
{
    uchar *const bits = image.bits();
    JpegFile::Bands whole;
    whole.rows = image.height();
    whole.memory = [bits](int) { return bits; };
    whole.done = [](int, int) { return true; };
    return readRows(decompressor, whole, colours);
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

// The preview from the rows of a coarse pass as they come, in order: each of its pixels is the
// decoded pixel nearest to its centre. The decoded blocks are flat at this stage: sampling them
// loses nothing a smooth scale keeps, and no row needs keeping once it has been looked at.
class PreviewSampler {
public:
    PreviewSampler(QSize decoded, QSize preview) : m_decoded(decoded), m_preview(new_bitmap(preview))
    {
        for (int x = 0; x < preview.width(); ++x)
            m_columns.push_back(int((2 * qint64(x) + 1) * decoded.width() / (2 * qint64(preview.width()))));
    }
    // Row y of the decoded picture, converted.
    void take(int y, const uchar *row)
    {
        for (; m_next < m_preview.height() && sourceRow(m_next) == y; ++m_next) {
            auto *out = reinterpret_cast<quint32 *>(m_preview.scanLine(m_next));
            const auto *in = reinterpret_cast<const quint32 *>(row);
            for (size_t x = 0; x < m_columns.size(); ++x)
                out[x] = in[m_columns[x]];
        }
    }
    // Null when its memory could not be had, or when a row never came.
    QImage result() const { return m_next == m_preview.height() ? m_preview : QImage(); }

private:
    int sourceRow(int y) const
    {
        return int((2 * qint64(y) + 1) * m_decoded.height() / (2 * qint64(m_preview.height())));
    }
    const QSize m_decoded;
    QImage m_preview;
    std::vector<int> m_columns;
    int m_next = 0;
};

// For a file of several scans: shows the first scan, coarsely and fast, then reads the rest of the
// file. In libjpeg's buffered-image mode the last output pass is the one a plain decode makes. The
// first scan's rows go through scratch, scratchRows of them at a time (the whole bitmap, or a few
// rows of their own where the picture goes out in bands).
bool previewFirstScan(JpegDecompressor &decompressor, const DecodePlan &plan, const RowColours &colours,
                      uchar *scratch, int scratchRows, const JpegFile::Preview &preview)
{
    jpeg_decompress_struct &cinfo = decompressor.cinfo;
    PreviewSampler sampler(plan.decoded, preview_size(plan.capped));
    const qsizetype stride = qsizetype(plan.decoded.width()) * bitmap_bytes_per_pixel;
    JpegFile::Bands pass;
    pass.rows = scratchRows;
    pass.memory = [scratch](int) { return scratch; };
    pass.done = [&](int first, int count) {
        for (int i = 0; i < count; ++i)
            sampler.take(first + i, scratch + stride * i);
        return true;
    };
    const bool shown = decompressor.runCatchingErrors([&] {
        cinfo.do_block_smoothing = FALSE; // blocky is fine: the blocks shrink to single pixels
        cinfo.dct_method = JDCT_IFAST;
        jpeg_start_output(&cinfo, cinfo.input_scan_number);
    }) && readRows(decompressor, pass, colours)
        && decompressor.runCatchingErrors([&] { jpeg_finish_output(&cinfo); });
    const QImage coarse = sampler.result();
    if (!shown || coarse.isNull())
        return false;
    preview(coarse);
    return decompressor.runCatchingErrors([&] {
        while (!jpeg_input_complete(&cinfo)) {
            decompressor.checkProgress();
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
QImage decodePlanned(JpegDecompressor &decompressor, const DecodePlan &plan, const JpegFile::Preview &preview = {})
{
    if (!plan.ok)
        return {};
    jpeg_decompress_struct &cinfo = decompressor.cinfo;
    QImage image = new_bitmap(plan.decoded);
    if (image.isNull())
        return {};
    const bool buffered = preview && plan.multiScan;
    if (!decompressor.runCatchingErrors([&] {
            cinfo.buffered_image = buffered;
            jpeg_start_decompress(&cinfo);
        }))
        return {};
    // On this thread: making a new profile's conversion is work, even if soon done.
    const RowColours colours(plan);
    if (buffered && !previewFirstScan(decompressor, plan, colours, image.bits(), image.height(), preview))
        return {};
    if (!readRows(decompressor, image, colours))
        return {};
    // What follows the last row (the end marker, trailing bytes) is not read: nothing there
    // changes the picture.
    return resized(image, plan.capped, Qt::SmoothTransformation);
}

} // namespace

QImage decode_picture(const uchar *data, size_t size)
{
    JpegDecompressor decompressor;
    // libjpeg refuses an empty buffer with an error, which turns into no picture.
    if (!decompressor.create() || !decompressor.runCatchingErrors([&] {
            jpeg_mem_src(&decompressor.cinfo, data, static_cast<unsigned long>(size));
        }))
        return {};
    return decodePlanned(decompressor, plan_decode(decompressor));
}

QImage decode_picture(const QByteArray &data)
{
    return decode_picture(reinterpret_cast<const uchar *>(data.constData()), size_t(data.size()));
}

QImage load_picture(const QString &path)
{
    return JpegFile(path).finish();
}

struct JpegFile::State {
    QString path;
    int fd = -1;
    FileIdentity identity;
    StorageAccess access;
    JpegFileSource source;
    JpegDecompressor decompressor;
    DecodePlan plan;

    State(int file, const QString &filePath, const FileIdentity &fileIdentity, StorageAccess storageAccess)
        : path(filePath), fd(file), identity(fileIdentity), access(std::move(storageAccess)), source(fd, path, access)
    {
        if (decompressor.create()) {
            decompressor.cinfo.src = source.manager();
            plan = plan_decode(decompressor);
        }
    }
    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

JpegFile::JpegFile(const QString &path)
{
    FileIdentity identity;
    const int fd = open_picture_file(path, &identity);
    d = std::make_unique<State>(fd, path, identity, StorageAccess());
}

JpegFile::JpegFile(int fd, const QString &path, const FileIdentity &identity, StorageAccess access)
    : d(std::make_unique<State>(fd, path, identity, std::move(access)))
{
}

JpegFile::~JpegFile() = default;

const FileIdentity &JpegFile::identity() const
{
    return d->identity;
}

qint64 JpegFile::workingBytes() const
{
    return d && d->plan.ok ? d->plan.workingBytes : 0;
}

QSize JpegFile::directBitmapSize() const
{
    return d && d->plan.ok && d->plan.decoded == d->plan.capped ? d->plan.decoded : QSize();
}

QSize JpegFile::pictureSize() const
{
    return d && d->plan.ok ? d->plan.capped : QSize();
}

qint64 JpegFile::bitmapBytes() const
{
    return d && d->plan.ok ? d->plan.bitmapBytes : 0;
}

QImage JpegFile::finish(const Preview &preview, const std::atomic<bool> *abandon)
{
    if (!d)
        return {};
    d->decompressor.setAbandon(abandon);
    QImage picture = decodePlanned(d->decompressor, d->plan, preview);
    d.reset(); // the file and the decoder's memory go now
    if (abandon && abandon->load())
        return {};
    return picture;
}

bool JpegFile::decodesInBands() const
{
    return !directBitmapSize().isEmpty();
}

bool JpegFile::finishInBands(const Bands &bands, const Preview &preview, const std::atomic<bool> *abandon)
{
    if (!d || bands.rows < 1 || !decodesInBands())
        return false;
    JpegDecompressor &decompressor = d->decompressor;
    decompressor.setAbandon(abandon);
    jpeg_decompress_struct &cinfo = decompressor.cinfo;
    const bool buffered = preview && d->plan.multiScan;
    bool decoded = decompressor.runCatchingErrors([&] {
        cinfo.buffered_image = buffered;
        jpeg_start_decompress(&cinfo);
    });
    if (decoded) {
        const RowColours colours(d->plan);
        if (buffered) {
            // The first scan's rows, a few at a time: only the preview keeps anything of them.
            constexpr int scratchRows = 16;
            QImage scratch = new_bitmap(QSize(d->plan.decoded.width(), scratchRows));
            decoded = !scratch.isNull() && previewFirstScan(decompressor, d->plan, colours, scratch.bits(), scratchRows, preview);
        }
        decoded = decoded && readRows(decompressor, bands, colours);
    }
    d.reset(); // the file and the decoder's memory go now
    return decoded && !(abandon && abandon->load());
}
