#pragma once

#include <QByteArray>
#include <QImage>

// Pictures for the benchmarks: big, detailed and irregular like a camera photo, so that the
// entropy decoder has as much to do as it has with real ones.
namespace photolike {

// A width × height RGB picture: a lit landscape-like scene of soft gradients, fractal texture,
// edges and fine grain, different for every seed.
QImage draw(int width, int height, unsigned seed);

// Encodes with libjpeg-turbo: 4:2:0 like a camera, standard Huffman tables for baseline,
// the library's default scan script for progressive.
QByteArray encodeJpeg(const QImage &rgb, int quality, bool progressive);

} // namespace photolike
