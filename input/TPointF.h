#pragma once

// A point of two single-precision floats.
struct TPointF {
    float X = 0;
    float Y = 0;
    friend bool operator==(const TPointF &, const TPointF &) = default;
};
