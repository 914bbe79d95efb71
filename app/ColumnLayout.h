#pragma once

#include <QRect>
#include <QSize>

// The window's design, in design units: the 3D view at the left, and beside it, behind the
// splitter's handle, the column that ScaledLayout scales as a whole. The window and the drop area
// both draw from these.
namespace column_layout {
inline constexpr QSize window(800, 560);
inline constexpr int handle_width = 16;
inline constexpr QSize column(340, 560);
inline constexpr QRect exit_panel(0, 0, 340, 65);
inline constexpr QRect exit_button(8, 8, 321, 49);
inline constexpr QRect list(0, 65, 340, 365);
inline constexpr QRect drop_area(0, 430, 340, 130);
// What the view is given of the window's width at first.
inline constexpr int view_width = window.width() - handle_width - column.width();
} // namespace column_layout
