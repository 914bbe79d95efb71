// Colour profiles embedded in files: the pixels converted to sRGB as LittleCMS converts them, and
// sRGB, untagged and unusable profiles left exactly as stored.
#include "ColourProfile.h"
#include "JpegFile.h"
#include "TestPictures.h"
#include "TestProfiles.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <lcms2.h>
#include <thread>
#include <vector>

using testpictures::jpegWithProfile;
using testpictures::StoredAs;

Q_DECLARE_METATYPE(StoredAs)

namespace {

// Eight flat patches of 32 × 32 in two rows, so that JPEG's blocks keep each patch's colour.
// For Rgb: colours; for Gray: levels (in red); for Cmyk: inks as stored, 255 meaning none.
QImage patches(StoredAs stored)
{
    static const QRgb colours[8] = {qRgb(180, 60, 60), qRgb(60, 180, 60),   qRgb(60, 60, 180),  qRgb(230, 200, 170),
                                    qRgb(128, 128, 128), qRgb(20, 20, 20), qRgb(250, 250, 250), qRgb(240, 220, 30)};
    static const int levels[8] = {0, 32, 64, 96, 128, 160, 200, 255};
    // Cyan, magenta, yellow, black, none, a half black, a dark mix, a light cyan.
    static const uchar inks[8][4] = {{255, 0, 0, 0},   {0, 255, 0, 0},   {0, 0, 255, 0},     {0, 0, 0, 255},
                                     {0, 0, 0, 0},     {0, 0, 0, 128},   {200, 200, 200, 50}, {100, 30, 0, 0}};
    QImage image(128, 64, QImage::Format_RGBA8888);
    for (int i = 0; i < 8; ++i) {
        const QRect patch((i % 4) * 32, (i / 4) * 32, 32, 32);
        for (int y = patch.top(); y <= patch.bottom(); ++y) {
            uchar *px = image.scanLine(y) + patch.left() * 4;
            for (int x = 0; x < 32; ++x, px += 4) {
                if (stored == StoredAs::Rgb) {
                    px[0] = uchar(qRed(colours[i])), px[1] = uchar(qGreen(colours[i])), px[2] = uchar(qBlue(colours[i]));
                    px[3] = 255;
                } else if (stored == StoredAs::Gray) {
                    px[0] = px[1] = px[2] = uchar(levels[i]);
                    px[3] = 255;
                } else {
                    for (int c = 0; c < 4; ++c)
                        px[c] = uchar(255 - inks[i][c]);
                }
            }
        }
    }
    return image;
}

QPoint patchCentre(int index, qreal scale = 1)
{
    return QPoint(int(((index % 4) * 32 + 16) * scale), int(((index / 4) * 32 + 16) * scale));
}

cmsColorSpaceSignature spaceOf(const QByteArray &profile)
{
    cmsHPROFILE opened = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    if (!opened)
        qFatal("LittleCMS cannot read the test profile");
    const cmsColorSpaceSignature space = cmsGetColorSpace(opened);
    cmsCloseProfile(opened);
    return space;
}

// The CMYK values libjpeg decodes from a file, as stored: what a converter gets to see.
QByteArray storedCmyk(const QByteArray &jpeg)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const uchar *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    QByteArray out(qsizetype(cinfo.output_width) * cinfo.output_height * 4, '\0');
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(out.data()) + qsizetype(cinfo.output_scanline) * cinfo.output_width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// What LittleCMS makes of the file's stored pixels with the profile, into sRGB, at the intent
// the decoder uses: the picture the decoder should give.
QImage byLittleCms(const QByteArray &untaggedJpeg, const QByteArray &profile, StoredAs stored)
{
    const QImage asStored = decode_picture(untaggedJpeg); // R, G, B, or grey in each of them
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    const cmsUInt32Number in = stored == StoredAs::Rgb ? TYPE_RGBA_8 : stored == StoredAs::Gray ? TYPE_GRAY_8 : TYPE_CMYK_8_REV;
    cmsHTRANSFORM transform = cmsCreateTransform(from, in, to, TYPE_RGBA_8, colour_rendering_intent, 0);
    if (!transform)
        qFatal("LittleCMS takes no transform from the test profile");
    QImage out(asStored.size(), QImage::Format_RGBX8888);
    out.fill(Qt::white);
    const bool inks = stored == StoredAs::Cmyk || stored == StoredAs::Ycck;
    const QByteArray cmyk = inks ? storedCmyk(untaggedJpeg) : QByteArray();
    for (int y = 0; y < out.height(); ++y) {
        std::vector<uchar> source;
        const uchar *line = asStored.constScanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            if (stored == StoredAs::Gray)
                source.push_back(line[4 * x]);
            else if (stored == StoredAs::Rgb)
                source.insert(source.end(), line + 4 * x, line + 4 * x + 4);
            else
                source.insert(source.end(), cmyk.constData() + (y * out.width() + x) * 4,
                              cmyk.constData() + (y * out.width() + x) * 4 + 4);
        }
        cmsDoTransform(transform, source.data(), out.scanLine(y), cmsUInt32Number(out.width()));
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return out;
}

// The largest difference of one channel between two pictures of the same size, with where.
struct Difference {
    int most = 0;
    QPoint at;
};
Difference largestDifference(const QImage &a, const QImage &b)
{
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q))});
            if (most > d.most)
                d = {most, QPoint(x, y)};
        }
    }
    return d;
}

bool near(QRgb pixel, QColor expected, int tolerance)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance && std::abs(qGreen(pixel) - expected.green()) <= tolerance
        && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QByteArray describe(QRgb pixel)
{
    return QByteArray::number(qRed(pixel)) + "," + QByteArray::number(qGreen(pixel)) + ","
        + QByteArray::number(qBlue(pixel)) + "," + QByteArray::number(qAlpha(pixel));
}

QByteArray rgbWithGamma(double gamma)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A flat CMYK file without a profile whose every pixel stores these four bytes, with or without
// Adobe's marker.
QByteArray flatCmyk(const std::array<uchar, 4> &stored, bool adobeMarker)
{
    QImage pixels(16, 16, QImage::Format_RGBA8888);
    pixels.fill(QColor(stored[0], stored[1], stored[2], stored[3]));
    return jpegWithProfile(pixels, {}, StoredAs::Cmyk, false, 100, adobeMarker);
}

} // namespace

class TstColour : public QObject {
    Q_OBJECT
private slots:
    // A profile that means other colours than sRGB: every pixel as LittleCMS converts it, and the
    // colour of one patch as worked out by hand, so that the reference itself is checked.
    void convertsAsLittleCmsDoes_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<StoredAs>("stored");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("patch");
        QTest::addColumn<QColor>("expected");
        // Adobe RGB's mid red is a stronger red in sRGB.
        const QByteArray adobe = testprofiles::adobeRgbLike();
        QTest::newRow("Adobe RGB") << adobe << StoredAs::Rgb << false << 0 << QColor(208, 57, 57);
        QTest::newRow("Adobe RGB, progressive") << adobe << StoredAs::Rgb << true << 0 << QColor(208, 57, 57);
        // The file's red primary is sRGB's green: its red (180, 60, 60) is green.
        QTest::newRow("red and green swapped") << testprofiles::redGreenSwapped() << StoredAs::Rgb << false << 0
                                               << QColor(60, 180, 60);
        // Grey 128 at gamma 1.8 is lighter on an sRGB screen: ((128/255)^1.8) through sRGB's curve.
        QTest::newRow("grey, gamma 1.8") << testprofiles::grayGamma18() << StoredAs::Gray << false << 4
                                         << QColor(146, 146, 146);
        // A grey file may carry an RGB profile: R = G = B in that RGB, so grey stays grey (gamma 2.2).
        QTest::newRow("grey file, Adobe RGB") << adobe << StoredAs::Gray << false << 4 << QColor(129, 129, 129);
        // Cyan ink on that press takes some green too: sRGB's (0, 0.7, 1), where plain inks give cyan.
        QTest::newRow("CMYK") << testprofiles::cmykPrinterLike() << StoredAs::Cmyk << false << 0 << QColor(0, 179, 255);
        QTest::newRow("YCCK") << testprofiles::cmykPrinterLike() << StoredAs::Ycck << false << 0 << QColor(0, 179, 255);
        QTest::newRow("CMYK, progressive") << testprofiles::cmykPrinterLike() << StoredAs::Cmyk << true << 0
                                           << QColor(0, 179, 255);
    }
    void convertsAsLittleCmsDoes()
    {
        QFETCH(QByteArray, profile);
        QFETCH(StoredAs, stored);
        QFETCH(bool, progressive);
        QFETCH(int, patch);
        QFETCH(QColor, expected);
        const QByteArray untagged = jpegWithProfile(patches(stored), {}, stored, progressive);
        const QByteArray tagged = jpegWithProfile(patches(stored), profile, stored, progressive);
        // A grey file with an RGB profile is converted as the RGB it decodes to.
        const bool rgbProfile = stored == StoredAs::Gray && spaceOf(profile) == cmsSigRgbData;
        const QImage want = byLittleCms(untagged, profile, rgbProfile ? StoredAs::Rgb : stored);

        const QImage got = decode_picture(tagged);
        QCOMPARE(got.size(), want.size());
        QCOMPARE(got.format(), QImage::Format_RGBX8888);
        const Difference d = largestDifference(got, want);
        QVERIFY2(d.most <= 1, qPrintable(QStringLiteral("off by %1 at (%2, %3): %4 for %5")
                                             .arg(d.most).arg(d.at.x()).arg(d.at.y())
                                             .arg(QString::fromLatin1(describe(got.pixel(d.at))),
                                                  QString::fromLatin1(describe(want.pixel(d.at))))));
        const QRgb centre = got.pixel(patchCentre(patch));
        QVERIFY2(near(centre, expected, 3), describe(centre));
        QCOMPARE(qAlpha(centre), 255);
        if (!rgbProfile) // (grey in, grey out there)
            QVERIFY2(largestDifference(got, decode_picture(untagged)).most > 10, "the profile changed nothing");
    }

    // Nothing to convert, or nothing that can be: the pixels are exactly today's, as if the file
    // had no profile.
    void showsAsStored_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<StoredAs>("stored");
        QTest::addColumn<bool>("progressive");
        const QByteArray adobe = testprofiles::adobeRgbLike();
        QTest::newRow("untagged") << QByteArray() << StoredAs::Rgb << false;
        QTest::newRow("sRGB, LittleCMS's") << testprofiles::srgb() << StoredAs::Rgb << false;
        QTest::newRow("sRGB, LittleCMS's, progressive") << testprofiles::srgb() << StoredAs::Rgb << true;
        QTest::newRow("sRGB as cameras write it") << testprofiles::srgbAsCamerasWriteIt() << StoredAs::Rgb << false;
        QTest::newRow("sRGB on a grey file") << testprofiles::srgb() << StoredAs::Gray << false;
        QTest::newRow("cut short") << adobe.left(adobe.size() / 2) << StoredAs::Rgb << false;
        QByteArray tags = adobe;
        for (qsizetype i = 132; i < std::min<qsizetype>(tags.size(), 132 + 12 * 9); ++i)
            tags[i] = char(0xEE); // every tag's offset and size far out of the profile
        QTest::newRow("tag table garbage") << tags << StoredAs::Rgb << false;
        QByteArray header = adobe;
        header.replace(36, 4, "xxxx"); // not the 'acsp' that every profile has
        QTest::newRow("no profile signature") << header << StoredAs::Rgb << false;
        QTest::newRow("noise") << testpictures::randomBytes(3000, 7) << StoredAs::Rgb << false;
        QTest::newRow("one byte") << QByteArray(1, 'x') << StoredAs::Rgb << false;
        QTest::newRow("grey profile on an RGB file") << testprofiles::grayGamma18() << StoredAs::Rgb << false;
        QTest::newRow("CMYK profile on an RGB file") << testprofiles::cmykPrinterLike() << StoredAs::Rgb << false;
        QTest::newRow("RGB profile on a CMYK file") << adobe << StoredAs::Cmyk << false;
        QTest::newRow("grey profile on a CMYK file") << testprofiles::grayGamma18() << StoredAs::Cmyk << false;
    }
    void showsAsStored()
    {
        QFETCH(QByteArray, profile);
        QFETCH(StoredAs, stored);
        QFETCH(bool, progressive);
        const QImage untagged = decode_picture(jpegWithProfile(patches(stored), {}, stored, progressive));
        const QImage tagged = decode_picture(jpegWithProfile(patches(stored), profile, stored, progressive));
        QVERIFY(!untagged.isNull());
        QCOMPARE(tagged, untagged);
    }

    // Plain inks, where the file has no profile: Adobe's marker says that they are stored
    // inverted (255 is no ink); without it they are stored as they are.
    void cmykWithoutProfileFollowsAdobesMarker_data()
    {
        QTest::addColumn<bool>("adobeMarker");
        QTest::addColumn<QColor>("expected");
        // Stored 0, 255, 255, 128: inverted, full cyan at half black; as they are, full magenta
        // and yellow, red, at half black.
        QTest::newRow("Adobe's marker") << true << QColor(0, 128, 128);
        QTest::newRow("no marker") << false << QColor(127, 0, 0);
    }
    void cmykWithoutProfileFollowsAdobesMarker()
    {
        QFETCH(bool, adobeMarker);
        QFETCH(QColor, expected);
        const QImage picture = decode_picture(flatCmyk({0, 255, 255, 128}, adobeMarker));
        QVERIFY(!picture.isNull());
        QVERIFY2(near(picture.pixel(8, 8), expected, 3), describe(picture.pixel(8, 8)));
    }

    // A progressive file's preview is converted as its picture is, so that nothing shifts colour
    // when the picture replaces it.
    void previewHasThePicturesColours_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<StoredAs>("stored");
        QTest::newRow("Adobe RGB") << testprofiles::adobeRgbLike() << StoredAs::Rgb;
        QTest::newRow("CMYK") << testprofiles::cmykPrinterLike() << StoredAs::Cmyk;
    }
    void previewHasThePicturesColours()
    {
        QFETCH(QByteArray, profile);
        QFETCH(StoredAs, stored);
        QTemporaryDir dir;
        const QString tagged = dir.filePath(QStringLiteral("tagged.jpg"));
        const QString untagged = dir.filePath(QStringLiteral("untagged.jpg"));
        QVERIFY(testpictures::writeBytes(tagged, jpegWithProfile(patches(stored), profile, stored, true)));
        QVERIFY(testpictures::writeBytes(untagged, jpegWithProfile(patches(stored), {}, stored, true)));
        auto decode = [](const QString &path, QImage &preview) {
            return JpegFile(path).finish([&](QImage coarse) { preview = coarse; });
        };
        QImage preview, plainPreview;
        const QImage picture = decode(tagged, preview);
        decode(untagged, plainPreview);
        QVERIFY(!preview.isNull() && !plainPreview.isNull());
        const qreal scale = qreal(preview.width()) / picture.width();
        int changed = 0;
        for (int i = 0; i < 8; ++i) {
            const QRgb coarse = preview.pixel(patchCentre(i, scale)), fine = picture.pixel(patchCentre(i));
            QVERIFY2(near(coarse, QColor(fine), 3),
                     qPrintable(QStringLiteral("patch %1: preview %2, picture %3")
                                    .arg(i).arg(QString::fromLatin1(describe(coarse)), QString::fromLatin1(describe(fine)))));
            if (!near(coarse, QColor(plainPreview.pixel(patchCentre(i, scale))), 10))
                ++changed;
        }
        QVERIFY2(changed >= 2, "the preview was not converted");
    }

    // Decodes on several threads at once share each profile's conversion, also while it is being
    // made, and give what one decode alone gives.
    void manyThreadsShareConversions()
    {
        std::vector<QByteArray> files;
        for (double gamma : {1.7, 1.9, 2.1, 2.3}) // profiles no other test has used
            files.push_back(jpegWithProfile(patches(StoredAs::Rgb), rgbWithGamma(gamma)));
        files.push_back(jpegWithProfile(patches(StoredAs::Cmyk), testprofiles::cmykPrinterLike(), StoredAs::Cmyk));
        std::vector<std::vector<QImage>> seen(4);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < seen.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round)
                    for (const QByteArray &file : files)
                        seen[t].push_back(decode_picture(file));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        for (size_t i = 0; i < files.size(); ++i) {
            const QImage alone = decode_picture(files[i]);
            for (const std::vector<QImage> &pictures : seen)
                for (size_t round = 0; round < 3; ++round)
                    QCOMPARE(pictures[round * files.size() + i], alone);
        }
        const QByteArray profile = rgbWithGamma(1.7);
        QCOMPARE(colour_conversion(profile, StoredColours::Rgb).get(), colour_conversion(profile, StoredColours::Rgb).get());
        QVERIFY(colour_conversion(profile, StoredColours::Rgb));
    }
};

QTEST_GUILESS_MAIN(TstColour)
#include "tst_colour.moc"
