#pragma once

#include "ColourProfile.h"

#include <QtGlobal>

#include <memory>

struct DecodePlan;

// Turns width pixels of CMYK, as the decoder gives them, into RGBX in place: plain inks, no
// profile. Adobe's CMYK files store the inks inverted (255 is no ink); others plainly.
void cmyk_to_rgbx(uchar *row, int width, bool inverted);

// What turns the decoder's rows into the bitmap's RGBX: the file's colour profile when it has one
// that needs converting, else for CMYK the plain inks, else nothing.
class RowColours {
public:
    // CMYK inks are inverted where the plan says so (Adobe's marker, read with the header).
    explicit RowColours(const DecodePlan &plan);
    void apply(uchar *row, int width) const;

private:
    std::shared_ptr<const ColourConversion> m_profile;
    bool m_cmyk = false;
    bool m_invertedCmyk = false;
};
