/*
 * Builds repeatable landscape pictures from hashed noise and stores them as JPEG files. photoRow
 * drives the rest: for each name not yet in the folder, draw fills the rows in parallel,
 * encodeJpeg compresses the result in memory and writeFile puts it in place. A pixel depends only
 * on its position, the picture's size and the seed, so rows can be drawn in any order.
 */
#include "PhotoLike.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <numeric>
#include <vector>

namespace photolike {
namespace {

// A repeatable hash of integer lattice points: the source of every random value below.
inline unsigned hash(unsigned x, unsigned y, unsigned seed)
{
    unsigned h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

inline float lattice(int x, int y, unsigned seed)
{
    // The low 16 bits give a value from 0 to 1, both ends included.
    return float(hash(unsigned(x), unsigned(y), seed) & 0xffff) / 65535.0f;
}

// Smoothly interpolated value noise in [0, 1].
float valueNoise(float x, float y, unsigned seed)
{
    // Floor, not truncation, keeps cells even below zero: x = -0.25 lies in cell -1 at fx = 0.75.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = x - float(x0), fy = y - float(y0);
    // The easing has zero slope at both ends, so neighbouring cells meet without a crease; 0.25
    // becomes about 0.156.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float a = lattice(x0, y0, seed), b = lattice(x0 + 1, y0, seed);
    const float c = lattice(x0, y0 + 1, seed), d = lattice(x0 + 1, y0 + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Sums octaves of halving strength, so the result stays below 1: at most 0.875 for three octaves,
// 0.96875 for five.
float fractal(float x, float y, unsigned seed, int octaves)
{
    float sum = 0, amplitude = 0.5f;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * valueNoise(x, y, seed + unsigned(i) * 7919u);
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum;
}

inline uchar clamp255(float v)
{
    return uchar(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f);
}

void drawRow(QImage &image, int y, unsigned seed)
{
    const int w = image.width(), h = image.height();
    const float scale = 1.0f / float(std::max(w, h));
    const float horizon = 0.38f + 0.1f * lattice(1, 2, seed);
    uchar *out = image.scanLine(y);
    const float v = float(y) / float(h);
    for (int x = 0; x < w; ++x) {
        const float u = float(x) / float(w);
        // Coordinates in units of the longer side, so the look does not depend on the size.
        const float px = float(x) * scale, py = float(y) * scale;
        // The noise's second coordinate is fixed, so the ridge depends on the column alone and
        // separately drawn rows agree on the skyline. It stays between about 0.34 and 0.52, which
        // keeps the division by 1 - ridge below well away from zero.
        const float ridge = horizon + 0.08f * (fractal(px * 6, 0.5f, seed + 11, 5) - 0.5f);
        float r, g, b;
        if (v < ridge) { // sky with clouds
            // Noise up to 0.45 leaves clear sky; 0.65 gives a cloud of 0.44, adding about 75 to
            // red.
            const float cloud = std::max(0.0f, fractal(px * 5, py * 9, seed + 3, 6) - 0.45f) * 2.2f;
            r = 90 + 80 * v + 170 * cloud;
            g = 140 + 60 * v + 150 * cloud;
            b = 220 - 20 * v + 30 * cloud;
        } else { // ground: fields, rocks and grass, darker and sharper towards the viewer
            const float d = (v - ridge) / (1 - ridge);
            const float field = fractal(px * 8, py * 8, seed + 5, 4);
            const float texture = fractal(px * 400, py * 400, seed + 7, 3);
            const float stripes = 0.5f + 0.5f * std::sin((px * 90 + field * 12) * (1 + 2 * d));
            const float shade = 0.55f + 0.45f * field + 0.8f * (texture - 0.5f) * (0.3f + d);
            r = (70 + 90 * field + 40 * stripes) * shade;
            g = (90 + 80 * (1 - field) + 30 * stripes) * shade;
            b = (40 + 40 * field) * shade;
            if (field > 0.62f) { // sharp-edged rocks
                const float rock = 150 * texture;
                r = g = b = 60 + rock;
            }
        }
        const float vignette = 1.0f - 0.35f * ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
        // Sensor grain.
        const float grain = float(int(hash(unsigned(x), unsigned(y), seed + 99) & 31) - 16) * 0.6f;
        out[3 * x + 0] = clamp255(r * vignette + grain);
        out[3 * x + 1] = clamp255(g * vignette + grain);
        out[3 * x + 2] = clamp255(b * vignette + grain);
    }
}

} // namespace

QImage draw(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB888);
    std::vector<int> rows(static_cast<size_t>(height));
    std::iota(rows.begin(), rows.end(), 0);
    // The image has no other copy here, so scanLine in the workers never detaches it. The call
    // blocks until every row is done, which keeps the captured references valid.
    QtConcurrent::blockingMap(rows, [&](int y) { drawRow(image, y, seed); });
    return image;
}

QByteArray encodeJpeg(const QImage &rgb, int quality, bool progressive)
{
    const QImage source = rgb.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr); // encoding our own pictures cannot fail but by a bug
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(source.width());
    cinfo.image_height = JDIMENSION(source.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above and would overwrite quality and
    // progression, so those come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar *>(source.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The library allocated the buffer, and its final address and size are known only after
    // finishing; the bytes are copied before it is freed.
    QByteArray out(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return out;
}

// Writes under a temporary name first, so an interrupted run leaves no partial file that photoRow
// would take for a finished picture.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile out(path + QStringLiteral(".part"));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    out.close();
    // QFile::rename does not replace an existing file.
    QFile::remove(path);
    if (!QFile::rename(out.fileName(), path))
        qFatal("cannot write %s", qPrintable(path));
}

QStringList photoRow(const QString &dir, bool progressive, int count, QSize size)
{
    QDir().mkpath(dir);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(dir).filePath(QStringLiteral("photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        // A file already there is kept as it is, whatever size or coding is asked for now.
        if (!QFile::exists(path)) {
            std::fprintf(stderr, "writing %s\n", qPrintable(path));
            writeFile(path, encodeJpeg(draw(size.width(), size.height(), unsigned(i + 1)), 90, progressive));
        }
        paths << path;
    }
    return paths;
}

} // namespace photolike
