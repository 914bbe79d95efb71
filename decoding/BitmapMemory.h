#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

// A bitmap is Format_RGBX8888: this many bytes a pixel, R, G, B and 255.
inline constexpr int bitmap_bytes_per_pixel = 4;

// The bytes of a bitmap of the given size, its rows packed.
inline qint64 bitmap_bytes(QSize size)
{
    return qint64(size.width()) * size.height() * bitmap_bytes_per_pixel;
}

// A Format_RGBX8888 bitmap for a decode to write into, its rows packed. One of some pages has
// memory of its own, given back when it is freed; a big one's is advised as huge pages. Null
// when the memory cannot be had.
QImage new_bitmap(QSize size);

// Has the system give a bitmap from new_bitmap all its memory now, before anything writes to it.
// Where a thread would only wait otherwise, it pays there for the page faults of fresh memory
// that the writer would meet. Only for a software renderer, which reads the bitmap again into
// textures of the process's own memory; elsewhere it does nothing.
void populate_bitmap(QImage &bitmap);
