/*
 * Approximates a soft glow by stroking nested rounded rectangles, one unit wide each, that grow
 * fainter away from the edge.
 */
#include "Glow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace glow {
namespace {
// Rings one unit apart, the opacity falling off linearly with the distance from the edge.
template <typename Ring> void rings(QPainter &p, const QColor &colour, qreal opacity, qreal width, Ring ring)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    // A width of 2.4 gives 3 rings, at distances 0.5, 1.5 and 2.5, with 5/6, 1/2 and 1/6 of the
    // opacity. A width of 0 still gives one ring.
    const int n = std::max(1, int(std::ceil(width)));
    for (int i = 0; i < n; ++i) {
        const qreal f = 1 - (i + 0.5) / n;
        QColor c = colour;
        c.setAlphaF(float(std::clamp(opacity * f, 0.0, 1.0)));
        p.setPen(QPen(c, 1));
        ring(i + 0.5);
    }
    p.restore();
}
} // namespace

void paint_outer(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour, qreal opacity, qreal width)
{
    rings(p, colour, opacity, width, [&](qreal d) {
        // The radius grows with the distance, which keeps the corners concentric.
        p.drawRoundedRect(rect.adjusted(-d, -d, d, d), radius + d, radius + d);
    });
}

void paint_inner(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour, qreal opacity, qreal width)
{
    rings(p, colour, opacity, width, [&](qreal d) {
        // Past the corner radius the inner rings turn square.
        const qreal r = std::max<qreal>(0, radius - d);
        p.drawRoundedRect(rect.adjusted(d, d, -d, -d), r, r);
    });
}
} // namespace glow
