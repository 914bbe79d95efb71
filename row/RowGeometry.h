#pragma once

#include <QVector3D>

// Where the pictures of the row stand, in scene units: picture i is a square picture_side by
// picture_side in the plane z = 0, centred at (picture_spacing * i, 0, 0).
inline constexpr float picture_spacing = 5;
inline constexpr float picture_side = 4;

// How far in front of a picture the camera stands at home before it: where it starts, before the
// first picture, and where choosing a picture takes it.
inline constexpr float home_distance = 5;

inline QVector3D picture_centre(int index)
{
    return QVector3D(picture_spacing * float(index), 0, 0);
}

// What a row of count pictures covers, edge to edge: X from row_left to row_right(count), Y from
// row_top to row_bottom (Y grows downward).
inline constexpr float row_left = -picture_side / 2;
inline constexpr float row_right(int count)
{
    return picture_spacing * float(count - 1) + picture_side / 2;
}
inline constexpr float row_top = -picture_side / 2;
inline constexpr float row_bottom = picture_side / 2;
