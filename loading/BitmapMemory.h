#pragma once

#include <QImage>
#include <QList>
#include <QSize>

// A Format_RGBX8888 bitmap for a decode to write into. A big one has memory of its own, advised
// as huge pages, or the memory of a freed bitmap of the same size that a BitmapReuse kept for it.
// Null when the memory cannot be had.
QImage new_bitmap(QSize size);

// A freed bitmap's memfd (a decoding helper's bitmap), kept as a freed bitmap's memory is for a
// decode that was announced to need that size, else closed. Takes fd. take_shared_bitmap gives
// one back for a helper to decode into, or -1: its pages are there already, which spares the
// helper a fault for each.
void give_shared_bitmap(int fd, QSize size);
int take_shared_bitmap(QSize size);

// While one of these lives, the memory of a big bitmap that is freed is kept for a decode that
// was announced to need a bitmap of that size, instead of going back to the system: on virtual
// machines first writes to fresh memory cost more than the decode itself. A rebuild announces its
// decodes, then frees the old row and decodes the new one; when the last of these ends, whatever
// is left over is released. Safe to use from any thread.
class BitmapReuse {
public:
    BitmapReuse();
    ~BitmapReuse();
    BitmapReuse(const BitmapReuse &) = delete;
    BitmapReuse &operator=(const BitmapReuse &) = delete;

    // Announces decodes into bitmaps of these sizes.
    void expect(const QList<QSize> &sizes);
};
