#pragma once

#include "ColourProfile.h"

#include <QByteArray>
#include <QSize>
#include <QtGlobal>

class JpegDecompressor;

// What a file's header says its decode will be, and what it will cost.
struct DecodePlan {
    bool ok = false;
    bool cmyk = false;
    bool multiScan = false;
    // The embedded colour profile, if any; what it asks for is settled on the decoding thread.
    QByteArray profile;
    StoredColours stored = StoredColours::Rgb;
    QSize capped;
    QSize decoded;
    qint64 workingBytes = 0; // besides the bitmap that is kept
    qint64 bitmapBytes = 0;
};

// Reads the header of the decompressor's source and settles the reduced scale, the output and the
// memory the decode needs; sets libjpeg's own memory bound to match. The plan is not ok when the
// header does not read, or when the decode would cost more than max_decode_bytes.
DecodePlan plan_decode(JpegDecompressor &decompressor);
