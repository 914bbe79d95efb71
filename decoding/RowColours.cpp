/*
 * Converts decoded rows in place, by a conversion chosen once from the plan when the object is
 * built.
 */
#include "RowColours.h"

#include "BitmapMemory.h"
#include "DecodePlan.h"

void cmyk_to_rgbx(uchar *row, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, row += bitmap_bytes_per_pixel) {
        int c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Here 255 means no ink, so colour times black gives the light left, rounded to nearest: c
        // 200 and k 128 give 25727 / 255, which is 100.
        row[0] = uchar((c * k + 127) / 255);
        row[1] = uchar((m * k + 127) / 255);
        row[2] = uchar((y * k + 127) / 255);
        row[3] = 255;
    }
}

RowColours::RowColours(const DecodePlan &plan)
    : m_profile(colour_conversion(plan.profile, plan.stored)), m_cmyk(plan.cmyk),
      m_invertedCmyk(plan.stored == StoredColours::InvertedCmyk)
{
}

void RowColours::apply(uchar *row, int width) const
{
    if (m_profile)
        m_profile->convert(row, width);
    else if (m_cmyk)
        cmyk_to_rgbx(row, width, m_invertedCmyk);
}
