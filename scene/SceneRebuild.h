#pragma once

#include "SceneObjects.h"

#include <QStringList>

// Spacing of the row: picture i stands centred at (picture_spacing * i, 0, 0), 4 by 4 units.
inline constexpr float picture_spacing = 5;
inline constexpr float picture_side = 4;

// Frees every plane of the row and builds one per path, in order, each showing its file fitted in
// its square and calling onPress when pressed. When a file cannot be opened the rebuild stops
// there with FileOpenError: the planes before it are complete, its own plane stands in the row
// without picture and without press handler, and no later planes are made.
void rebuild_row(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress);
