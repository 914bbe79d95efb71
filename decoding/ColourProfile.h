#pragma once

#include "ColourConversion.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <memory>

// What the decoder's rows hold before any conversion: 4 bytes a pixel, as libjpeg gives them.
enum class StoredColours {
    Rgb,          // R, G, B, X: also a grey file, which libjpeg expands to R = G = B
    Gray,         // a grey file, expanded as above (an RGB profile takes it as RGB)
    Cmyk,         // C, M, Y, K, 255 is full ink
    InvertedCmyk, // C, M, Y, K as Adobe's files store them, 255 is no ink
};

// The conversion that an ICC profile embedded in a file asks for, made once per profile and kept
// for the next file that has it. Null when the pixels are to be shown as stored: for sRGB (or a
// profile that converts no 8-bit value by more than one level from what it is), and for a profile
// that is damaged, of a kind not handled, or meant for other colours than the file stores.
//
// Perceptual rendering: a profile with gamut-mapping tables (printers' CMYK, some camera RGB)
// then maps its whole gamut into sRGB's smoothly where colorimetric rendering would clip; for the
// usual matrix-and-curves profiles (Adobe RGB, Display P3, ProPhoto) both intents are the same.
std::shared_ptr<const ColourConversion> colour_conversion(QByteArrayView profile, StoredColours stored);

// The perceptual rendering intent that colour_conversion uses, for whoever checks it against
// LittleCMS directly.
inline constexpr int colour_rendering_intent = 0; // INTENT_PERCEPTUAL
