#pragma once

#include <QImage>

class Look;

// What a plane shows for a file that opened but gave no picture, so that it reads as "a picture
// belongs here and could not be shown": a square the size of the plane, filled, with a dim frame
// and, in its middle, the mark of a broken picture (a picture's outline with hills and a sun,
// split by a crack). On black it shows from every distance of the camera: far off by its frame
// and mark, from near by its fill and the middle of its mark.
QImage make_placeholder(const Look &look);
