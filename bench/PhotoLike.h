#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// Pictures for the benchmarks: big, detailed and irregular like a camera photo, so that the
// entropy decoder has as much to do as it has with real ones.
namespace photolike {

// A width × height RGB picture: a lit landscape-like scene of soft gradients, fractal texture,
// edges and fine grain, different for every seed.
QImage draw(int width, int height, unsigned seed);

// Encodes with libjpeg-turbo: 4:2:0 like a camera, standard Huffman tables for baseline,
// the library's default scan script for progressive.
QByteArray encodeJpeg(const QImage &rgb, int quality, bool progressive);

// Writes bytes to path through a part file renamed in place, so that a run cut short never
// leaves half a file that a later run would take as made. Ends the program when it cannot.
void writeFile(const QString &path, const QByteArray &bytes);

// The benchmarks' row: as many photos as the window shows, of a camera's size.
inline constexpr int row_count = 10;
inline constexpr QSize camera_size(6000, 4000);

// The benchmarks' row of camera photos in dir, photo-00.jpg on, quality 90, seed i + 1 for
// photo i: made where missing, so every benchmark that asks for the same dir reads the same files.
QStringList photoRow(const QString &dir, bool progressive, int count = row_count, QSize size = camera_size);

} // namespace photolike
