/*
 * Builds ICC profiles in memory with LittleCMS and returns them as the bytes of a profile file.
 * Each public function assembles a profile handle and ends by passing it to saved, which
 * serialises and closes it. The RGB ones built from primaries go through rgbProfile, which also
 * uses up the tone curve it is given. The CMYK one instead fills a table by calling sampleInks at
 * each grid point.
 */
#include "TestProfiles.h"

#include <QtGlobal>

#include <cmath>
#include <lcms2.h>

namespace testprofiles {
namespace {

// Takes over the handle, which callers must not use afterwards. The first cmsSaveProfileToMem
// call, without a buffer, only finds the size; the second fills the bytes. A null handle ends the
// test.
QByteArray saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size))
        qFatal("cannot make a test profile");
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};

cmsToneCurve *srgbCurve()
{
    // In the order g, a, b, c, d: (a * x + b) ^ g from d upwards, c * x below it. So 0.5 gives
    // about 0.214, and 0.02 gives 0.02 / 12.92, about 0.0015.
    const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

cmsHPROFILE rgbProfile(const cmsCIExyYTRIPLE &primaries, cmsToneCurve *curve)
{
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    // The profile holds its own copy, so the curve is released here and not by the callers.
    cmsFreeToneCurve(curve);
    return profile;
}

} // namespace

QByteArray srgb()
{
    return saved(cmsCreate_sRGBProfile());
}

QByteArray srgbAsCamerasWriteIt()
{
    cmsUInt16Number table[1024];
    for (int i = 0; i < 1024; ++i) {
        const double v = i / 1023.0;
        // Entries 0 to 41 fall on the straight part (41 / 1023 is about 0.0401), and 42 is the
        // first on the power curve.
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[i] = cmsUInt16Number(std::lround(linear * 65535));
    }
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsHPROFILE profile = rgbProfile(primaries, cmsBuildTabulatedToneCurve16(nullptr, 1024, table));
    cmsSetProfileVersion(profile, 2.1);
    // These replace the colorants computed from the primaries. They are already adapted to D50, as
    // their sum (0.9643, 1.0, 0.8251) shows, while the white below stays D65.
    const cmsCIEXYZ red = {0.4361, 0.2225, 0.0139}, green = {0.3851, 0.7169, 0.0971}, blue = {0.1431, 0.0606, 0.7141};
    const cmsCIEXYZ white = {0.9505, 1.0, 1.0891};
    cmsWriteTag(profile, cmsSigRedColorantTag, &red);
    cmsWriteTag(profile, cmsSigGreenColorantTag, &green);
    cmsWriteTag(profile, cmsSigBlueColorantTag, &blue);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, &white);
    return saved(profile);
}

QByteArray adobeRgbLike()
{
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    return saved(rgbProfile(primaries, cmsBuildGamma(nullptr, 563.0 / 256.0)));
}

QByteArray redGreenSwapped()
{
    const cmsCIExyYTRIPLE primaries = {{0.30, 0.60, 1}, {0.64, 0.33, 1}, {0.15, 0.06, 1}};
    return saved(rgbProfile(primaries, srgbCurve()));
}

QByteArray grayGamma18()
{
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

namespace {
// CMYK (0 is no ink) to Lab through sRGB, with the inks this profile's press has.
int sampleInks(const cmsUInt16Number in[], cmsUInt16Number out[], void *toLab)
{
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    // Full cyan alone gives (0, 0.7, 1): it removes all the red and 0.3 of the green. No ink gives
    // (1, 1, 1).
    const double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - 0.3 * c) * (1 - 0.9 * k), (1 - y) * (1 - 0.8 * k)};
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(toLab), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}
} // namespace

QByteArray cmykPrinterLike()
{
    cmsHPROFILE srgbProfile = cmsCreate_sRGBProfile();
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgbProfile, TYPE_RGB_DBL, labProfile, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsPipeline *pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine points for each of four inks make 9 ^ 4 = 6561 nodes, in ink steps of 1/8. toLab must
    // stay alive while they are sampled.
    cmsStage *table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, sampleInks, toLab, 0);
    // As ICC v4 stores such a table: curves before it and after it (here straight ones).
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    // The pipeline owns its stages once inserted, so freeing it frees the table too.
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));

    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // Set before the tags are written, because LittleCMS picks the stored type of the AToB0 table
    // by the profile's version.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());

    // cmsWriteTag has stored a copy of the pipeline, so it can go before the profile is saved.
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgbProfile);
    return saved(profile);
}

} // namespace testprofiles
