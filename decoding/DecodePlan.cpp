#include "DecodePlan.h"

#include "BitmapMemory.h"
#include "JpegDecompressor.h"
#include "JpegFileSource.h"
#include "SizePolicy.h"

#include <cstdlib>

namespace {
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
} // namespace

DecodePlan plan_decode(JpegDecompressor &decompressor)
{
    DecodePlan plan;
    jpeg_decompress_struct &cinfo = decompressor.cinfo;
    if (!decompressor.runCatchingErrors([&] {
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
    if (decompressor.runCatchingErrors([&] {
            if (!jpeg_read_icc_profile(&cinfo, &icc, &iccSize))
                icc = nullptr;
        })
        && icc)
        plan.profile = QByteArray(reinterpret_cast<const char *>(icc), qsizetype(iccSize));
    std::free(icc);
    cinfo.out_color_space = plan.cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    cinfo.scale_num = unsigned(decode_scale_eighths(full));
    cinfo.scale_denom = 8;
    // The rows go straight into the bitmap: a byte a component, as many as it has a pixel.
    if (!decompressor.runCatchingErrors([&] { jpeg_calc_output_dimensions(&cinfo); })
        || cinfo.output_components != bitmap_bytes_per_pixel)
        return plan;
    plan.decoded = QSize(int(cinfo.output_width), int(cinfo.output_height));

    // The whole cost of this picture, known before anything big is allocated.
    const qint64 decodedBytes = bitmap_bytes(plan.decoded);
    const bool resize = plan.decoded != plan.capped;
    plan.bitmapBytes = bitmap_bytes(plan.capped);
    const qint64 libjpegBudget = max_decode_bytes - decodedBytes - (resize ? plan.bitmapBytes : 0);
    qint64 coefficients = 0;
    if (!decompressor.runCatchingErrors([&] {
            coefficients = coefficientBytes(cinfo);
            plan.multiScan = jpeg_has_multiple_scans(&cinfo);
        }))
        return plan;
    if (libjpegBudget <= 0 || coefficients > libjpegBudget)
        return plan;
    // A second guard on whatever else libjpeg would keep for the whole picture.
    cinfo.mem->max_memory_to_use = long(libjpegBudget);
    const qint64 previewBytes = plan.multiScan ? bitmap_bytes(preview_size(plan.capped)) : 0;
    plan.workingBytes = coefficients + (resize ? decodedBytes : 0) + previewBytes + qint64(JpegFileSource::body_read)
                        + 2 * plan.profile.size(); // libjpeg's markers and our copy
    plan.ok = true;
    return plan;
}
