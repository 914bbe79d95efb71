#pragma once

#include <QImage>
#include <QSize>

// A Format_RGBX8888 bitmap for a decode to write into. A big one has memory of its own, advised
// as huge pages. Null when the memory cannot be had.
QImage new_bitmap(QSize size);
