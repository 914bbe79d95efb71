#pragma once

#include <QtGlobal>

// Turns decoded rows from the colours of a file's embedded profile into sRGB. Shared between the
// decodes of every file with the same profile, on any number of threads at once.
class ColourConversion {
public:
    virtual ~ColourConversion() = default;
    // Converts count pixels of 4 bytes in place; the result is R, G, B, 255.
    virtual void convert(uchar *pixels, int count) const = 0;
};
