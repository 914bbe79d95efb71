#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// Glows, drawn as rings of falling opacity (their exact drawing is ours to choose).
namespace glow {
// Around rect, outwards by width.
void paint_outer(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour, qreal opacity, qreal width);
// Inside rect, inwards by width.
void paint_inner(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour, qreal opacity, qreal width);
} // namespace glow
