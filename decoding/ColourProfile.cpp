#include "ColourProfile.h"

#include "BitmapMemory.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <lcms2.h>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// ---- LittleCMS plumbing -----------------------------------------------------------------------

// All our LittleCMS calls go through one context of our own, whose error handler says nothing: a
// profile that does not read shows its picture unconverted, and that is all.
void ignoreError(cmsContext, cmsUInt32Number, const char *) {}

cmsContext lcms()
{
    static const cmsContext context = [] {
        cmsContext made = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(made, ignoreError);
        return made;
    }();
    return context;
}

struct Profile {
    cmsHPROFILE handle;
    explicit Profile(cmsHPROFILE h) : handle(h) {}
    ~Profile()
    {
        if (handle)
            cmsCloseProfile(handle);
    }
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;
};

struct Transform {
    cmsHTRANSFORM handle = nullptr;
    Transform() = default;
    explicit Transform(cmsHTRANSFORM h) : handle(h) {}
    ~Transform()
    {
        if (handle)
            cmsDeleteTransform(handle);
    }
    Transform(Transform &&other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    Transform(const Transform &) = delete;
    Transform &operator=(const Transform &) = delete;
};

constexpr cmsUInt32Number rgbx = TYPE_RGBA_8; // the fourth byte rides along untouched

cmsUInt32Number inputFormat(StoredColours stored)
{
    switch (stored) {
    case StoredColours::Rgb:
        return rgbx;
    case StoredColours::Gray:
        return TYPE_GRAY_8;
    case StoredColours::Cmyk:
        return TYPE_CMYK_8;
    case StoredColours::InvertedCmyk:
        return TYPE_CMYK_8_REV;
    }
    return 0;
}

cmsColorSpaceSignature profileSpace(StoredColours stored)
{
    switch (stored) {
    case StoredColours::Rgb:
        return cmsSigRgbData;
    case StoredColours::Gray:
        return cmsSigGrayData;
    case StoredColours::Cmyk:
    case StoredColours::InvertedCmyk:
        return cmsSigCmykData;
    }
    return cmsSigRgbData;
}

void setOpaque(uchar *pixels, int count)
{
    for (int i = 0; i < count; ++i)
        pixels[bitmap_bytes_per_pixel * i + 3] = 255;
}

// ---- the conversions --------------------------------------------------------------------------

// LittleCMS itself: every kind of profile it reads. Without its one-pixel cache the transform keeps
// no state between calls, so one transform serves every thread (and photos run faster without it).
class LcmsConversion final : public ColourConversion {
public:
    explicit LcmsConversion(Transform transform) : m_transform(std::move(transform)) {}
    void convert(uchar *pixels, int count) const override
    {
        cmsDoTransform(m_transform.handle, pixels, pixels, cmsUInt32Number(count));
        setOpaque(pixels, count);
    }

private:
    Transform m_transform;
};

// A grey file: 256 values, each looked up once in LittleCMS.
class GrayConversion final : public ColourConversion {
public:
    explicit GrayConversion(const std::array<uchar, 256 * 3> &table) : m_table(table) {}
    void convert(uchar *pixels, int count) const override
    {
        for (int i = 0; i < count; ++i, pixels += 4) {
            const uchar *rgb = &m_table[size_t(pixels[0]) * 3];
            pixels[0] = rgb[0];
            pixels[1] = rgb[1];
            pixels[2] = rgb[2];
            pixels[3] = 255;
        }
    }

private:
    std::array<uchar, 256 * 3> m_table;
};

// The usual RGB profile of cameras and phones is three curves and a matrix, and so is sRGB: the
// conversion is each channel through its curve to linear light, one matrix from the file's
// primaries to sRGB's, and sRGB's curve back. This does those steps in fixed point with tables,
// several times faster than LittleCMS's general path on a photo; it is used only where it agrees
// with LittleCMS.
//
// The first table holds, for each channel and level, that level's share of all three linear
// results, packed into one 64-bit word of three 21-bit fields: a pixel's three words added give
// its three sums at once (a share may be negative; the offset that the red share carries keeps
// every sum, and so every field, positive). The second table takes a sum straight to its 8-bit
// level, clipping included.
class MatrixShaperConversion final : public ColourConversion {
public:
    static constexpr int one = 1 << 13;    // linear light 1.0
    static constexpr int fieldBits = 21;   // three in a 64-bit word
    static constexpr int mostSums = 1 << 16; // a longer second table is not worth it

    // toLinear: each channel's curve; matrix: from the file's linear RGB to sRGB's; fromLinear:
    // sRGB's curve, linear to encoded, both 0..1. Null when the sums would not fit the tables.
    static std::shared_ptr<const MatrixShaperConversion> make(const cmsToneCurve *const toLinear[3],
                                                             const double matrix[3][3], const cmsToneCurve *fromLinear)
    {
        auto made = std::make_shared<MatrixShaperConversion>();
        int64_t share[3][256][3];
        int64_t lowest[3] = {0, 0, 0}, highest[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            int64_t low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
            for (int v = 0; v < 256; ++v) {
                const double linear = cmsEvalToneCurveFloat(toLinear[c], cmsFloat32Number(v / 255.0));
                for (int k = 0; k < 3; ++k) {
                    const double exact = matrix[k][c] * linear * one;
                    if (!std::isfinite(exact) || std::abs(exact) > double(mostSums))
                        return nullptr;
                    share[c][v][k] = std::llround(exact);
                    low[k] = std::min(low[k], share[c][v][k]);
                    high[k] = std::max(high[k], share[c][v][k]);
                }
            }
            for (int k = 0; k < 3; ++k) {
                lowest[k] += low[k];
                highest[k] += high[k];
            }
        }
        const int64_t offset = -std::min({lowest[0], lowest[1], lowest[2]});
        const int64_t sums = offset + std::max({highest[0], highest[1], highest[2]}) + 1;
        if (sums > mostSums)
            return nullptr;
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 256; ++v) {
                int64_t word = 0;
                for (int k = 0; k < 3; ++k)
                    word += (share[c][v][k] + (c == 0 ? offset : 0)) * (int64_t(1) << (fieldBits * k));
                made->m_shares[c][v] = uint64_t(word);
            }
        }
        made->m_encode.resize(size_t(sums));
        for (int64_t i = 0; i < sums; ++i) {
            const double linear = std::clamp(double(i - offset) / one, 0.0, 1.0);
            const double encoded = cmsEvalToneCurveFloat(fromLinear, cmsFloat32Number(linear));
            made->m_encode[size_t(i)] = uchar(std::clamp(std::lround(encoded * 255.0), 0L, 255L));
        }
        return made;
    }

    // The fourth byte is left as it is: libjpeg's RGBX has 255 there already.
    void convert(uchar *pixels, int count) const override
    {
        constexpr uint64_t field = (uint64_t(1) << fieldBits) - 1;
        const uint64_t *__restrict red = m_shares[0];
        const uint64_t *__restrict green = m_shares[1];
        const uint64_t *__restrict blue = m_shares[2];
        const uchar *__restrict encode = m_encode.data();
        const auto sumsOf = [&](const uchar *pixel) { return red[pixel[0]] + green[pixel[1]] + blue[pixel[2]]; };
        const auto store = [&](uchar *pixel, uint64_t sums) {
            pixel[0] = encode[sums & field];
            pixel[1] = encode[(sums >> fieldBits) & field];
            pixel[2] = encode[sums >> (2 * fieldBits)];
        };
        // Two at a time, both read before either is written: their look-ups overlap better
        // (bench/README.md).
        int i = 0;
        for (; i + 1 < count; i += 2, pixels += 8) {
            const uint64_t first = sumsOf(pixels), second = sumsOf(pixels + 4);
            store(pixels, first);
            store(pixels + 4, second);
        }
        if (i < count)
            store(pixels, sumsOf(pixels));
    }

private:
    alignas(64) uint64_t m_shares[3][256];
    std::vector<uchar> m_encode;
};

// ---- building one -----------------------------------------------------------------------------

// Pixels that stand for all others when two conversions are compared: every level of each
// channel alone and of grey, and a lattice through the whole cube.
const std::vector<uchar> &probePixels()
{
    static const std::vector<uchar> pixels = [] {
        std::vector<uchar> out;
        auto add = [&](int r, int g, int b) { out.insert(out.end(), {uchar(r), uchar(g), uchar(b), uchar(255)}); };
        for (int v = 0; v < 256; ++v) {
            add(v, 0, 0);
            add(0, v, 0);
            add(0, 0, v);
            add(v, v, v);
        }
        std::vector<int> levels;
        for (int v = 0; v < 255; v += 8)
            levels.push_back(v);
        levels.push_back(255);
        for (int r : levels)
            for (int g : levels)
                for (int b : levels)
                    add(r, g, b);
        return out;
    }();
    return pixels;
}

int probeCount()
{
    return int(probePixels().size() / 4);
}

int largestDifference(const std::vector<uchar> &a, const std::vector<uchar> &b)
{
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 != 3)
            most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    }
    return most;
}

bool invert(const double m[3][3], double out[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                       - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                       + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-9)
        return false;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The cofactor of (c, r), over the determinant.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    }
    return true;
}

// The matrix and curves of an RGB profile; false when it has none.
bool matrixAndCurves(cmsHPROFILE profile, double matrix[3][3], const cmsToneCurve *curves[3])
{
    if (!cmsIsMatrixShaper(profile))
        return false;
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(profile, colorants[c]));
        curves[c] = static_cast<const cmsToneCurve *>(cmsReadTag(profile, trcs[c]));
        if (!xyz || !curves[c])
            return false;
        matrix[0][c] = xyz->X;
        matrix[1][c] = xyz->Y;
        matrix[2][c] = xyz->Z;
    }
    return true;
}

// The fast conversion for a matrix-and-curves profile, when it gives what LittleCMS gives to
// within a level on every probe; else null.
std::shared_ptr<const ColourConversion> fastRgb(cmsHPROFILE file, cmsHPROFILE srgb, const std::vector<uchar> &byLcms)
{
    double fileMatrix[3][3], srgbMatrix[3][3], srgbInverse[3][3], matrix[3][3];
    const cmsToneCurve *fileCurves[3], *srgbCurves[3];
    if (!matrixAndCurves(file, fileMatrix, fileCurves) || !matrixAndCurves(srgb, srgbMatrix, srgbCurves)
        || !invert(srgbMatrix, srgbInverse))
        return nullptr;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix[r][c] = srgbInverse[r][0] * fileMatrix[0][c] + srgbInverse[r][1] * fileMatrix[1][c]
                           + srgbInverse[r][2] * fileMatrix[2][c];
    cmsToneCurve *encode = cmsReverseToneCurve(srgbCurves[0]);
    if (!encode)
        return nullptr;
    auto fast = MatrixShaperConversion::make(fileCurves, matrix, encode);
    cmsFreeToneCurve(encode);
    if (!fast)
        return nullptr;
    std::vector<uchar> byFast = probePixels();
    fast->convert(byFast.data(), probeCount());
    if (largestDifference(byFast, byLcms) > 1)
        return nullptr;
    return fast;
}

std::shared_ptr<const ColourConversion> build(QByteArrayView bytes, StoredColours stored)
{
    cmsContext context = lcms();
    Profile file(cmsOpenProfileFromMemTHR(context, bytes.data(), cmsUInt32Number(bytes.size())));
    Profile srgb(cmsCreate_sRGBProfileTHR(context));
    if (!file.handle || !srgb.handle)
        return nullptr;
    if (stored == StoredColours::Gray && cmsGetColorSpace(file.handle) == cmsSigRgbData)
        stored = StoredColours::Rgb; // its R = G = B are colours of that RGB
    if (cmsGetColorSpace(file.handle) != profileSpace(stored))
        return nullptr;
    // Output profiles (a printer's) convert from device colours too; device links and the like
    // do not describe a file's colours.
    const cmsProfileClassSignature kind = cmsGetDeviceClass(file.handle);
    if (kind != cmsSigInputClass && kind != cmsSigDisplayClass && kind != cmsSigOutputClass
        && kind != cmsSigColorSpaceClass)
        return nullptr;
    const cmsUInt32Number out = stored == StoredColours::Gray ? TYPE_RGB_8 : rgbx;
    Transform transform(cmsCreateTransformTHR(context, file.handle, inputFormat(stored), srgb.handle, out,
                                              cmsUInt32Number(colour_rendering_intent), cmsFLAGS_NOCACHE));
    if (!transform.handle)
        return nullptr;

    if (stored == StoredColours::Gray) {
        std::array<uchar, 256> levels;
        std::array<uchar, 256 * 3> table;
        for (int v = 0; v < 256; ++v)
            levels[size_t(v)] = uchar(v);
        cmsDoTransform(transform.handle, levels.data(), table.data(), 256);
        int most = 0;
        for (int v = 0; v < 256 * 3; ++v)
            most = std::max(most, std::abs(int(table[size_t(v)]) - v / 3));
        if (most <= 1)
            return nullptr; // sRGB's grey: as stored
        return std::make_shared<GrayConversion>(table);
    }
    if (stored == StoredColours::Rgb) {
        std::vector<uchar> byLcms = probePixels();
        cmsDoTransform(transform.handle, byLcms.data(), byLcms.data(), cmsUInt32Number(probeCount()));
        if (largestDifference(byLcms, probePixels()) <= 1)
            return nullptr; // sRGB, as far as 8 bits can tell
        if (auto fast = fastRgb(file.handle, srgb.handle, byLcms))
            return fast;
    }
    return std::make_shared<LcmsConversion>(std::move(transform));
}

// ---- the cache --------------------------------------------------------------------------------

// The last few profiles seen, most recent first: a folder of photos from one camera has one. A
// profile is known by its digest, so that a file's profile of megabytes is not kept.
struct Cache {
    struct Entry {
        QByteArray digest;
        StoredColours stored;
        std::shared_ptr<const ColourConversion> conversion;
    };
    static constexpr size_t kept = 8;
    std::mutex mutex;
    std::vector<Entry> entries;
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

} // namespace

std::shared_ptr<const ColourConversion> colour_conversion(QByteArrayView profile, StoredColours stored)
{
    if (profile.isEmpty())
        return nullptr;
    const QByteArray digest = QCryptographicHash::hash(profile, QCryptographicHash::Sha256);
    Cache &c = cache();
    const auto lookUp = [&]() -> const Cache::Entry * {
        for (auto i = c.entries.begin(); i != c.entries.end(); ++i) {
            if (i->stored == stored && i->digest == digest) {
                std::rotate(c.entries.begin(), i, i + 1);
                return &c.entries.front();
            }
        }
        return nullptr;
    };
    {
        std::lock_guard lock(c.mutex);
        if (const Cache::Entry *known = lookUp())
            return known->conversion;
    }
    // Made outside the lock, so that decodes of other profiles wait for nobody; when two threads
    // meet a new profile at once, the first one made is kept.
    std::shared_ptr<const ColourConversion> made = build(profile, stored);
    std::lock_guard lock(c.mutex);
    if (const Cache::Entry *known = lookUp())
        return known->conversion;
    c.entries.insert(c.entries.begin(), Cache::Entry{digest, stored, made});
    if (c.entries.size() > Cache::kept)
        c.entries.pop_back();
    return made;
}
