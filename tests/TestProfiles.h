#pragma once

#include <QByteArray>

// ICC profiles for the colour tests, made with LittleCMS as the files' makers would write them.
namespace testprofiles {

// LittleCMS's own sRGB (ICC v4, parametric curves).
QByteArray srgb();
// sRGB as cameras and most software write it: ICC v2, the curve as a table of 1024 entries,
// colorants rounded to four places and a D65 media white.
QByteArray srgbAsCamerasWriteIt();
// Adobe RGB (1998)-like: its primaries and white, gamma 563/256.
QByteArray adobeRgbLike();
// sRGB's primaries and curve with red and green swapped: a file's red is green.
QByteArray redGreenSwapped();
// Grey with a gamma of 1.8 (as older Macs had).
QByteArray grayGamma18();
// A printer-like CMYK profile (a table to Lab) whose inks are not the naive ones: cyan takes
// some green too, and black is a warm one.
QByteArray cmykPrinterLike();

} // namespace testprofiles
