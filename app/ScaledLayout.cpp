/*
 * Keeps widgets in proportion to a fixed design as their parent is resized. A resize of the
 * parent, seen through an event filter, leads to fitToParent, which sets the scale and this
 * widget's own box; relayout then works out the children's pixels afresh from the stored design
 * rects, so rounding errors do not build up. Painting code gets the same scale through scaleOf and
 * paint_in_design_units.
 */
#include "ScaledLayout.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

ScaledLayout::ScaledLayout(QSize originalSize, QWidget *parent) : QWidget(parent), m_original(originalSize)
{
    parent->installEventFilter(this);
    fitToParent();
}

QRect ScaledLayout::fitted(QSize original, QRect area)
{
    if (original.isEmpty() || area.isEmpty())
        return QRect(area.topLeft(), QSize(0, 0));
    // Design units per pixel; the tighter axis decides. A 400 × 300 design in 1000 × 600 gives
    // max(0.4, 0.5) = 0.5, so a box of 800 × 600 at x = 100.
    const qreal r = std::max(qreal(original.width()) / area.width(), qreal(original.height()) / area.height());
    const qreal w = original.width() / r, h = original.height() / r;
    const int x = int(std::lround((area.width() - w) / 2));
    const int y = int(std::lround((area.height() - h) / 2));
    return QRect(area.x() + x, area.y() + y, int(std::lround(w)), int(std::lround(h)));
}

qreal ScaledLayout::fittedScale(QSize original, QSize area)
{
    if (original.isEmpty() || area.isEmpty())
        return 0;
    return std::min(qreal(area.width()) / original.width(), qreal(area.height()) / original.height());
}

qreal ScaledLayout::scaleOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // An empty layout has scale 0; 1 stands in because paint_in_design_units divides by the
        // result.
        if (const auto *layout = qobject_cast<const ScaledLayout *>(w))
            return layout->scale() > 0 ? layout->scale() : 1;
    }
    return 1;
}

void ScaledLayout::place(QWidget *child, QRect designRect)
{
    // The pointer is not owned and is used at every relayout, so child must outlive that use.
    // Placed twice, a child keeps its first rect.
    m_placed.emplace_back(child, designRect);
    relayout();
}

bool ScaledLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitToParent();
    return QWidget::eventFilter(watched, event);
}

void ScaledLayout::fitToParent()
{
    const qreal before = m_scale;
    m_scale = fittedScale(m_original, parentWidget()->size());
    setGeometry(fitted(m_original, parentWidget()->rect()));
    relayout();
    // A resize that only widens the margins keeps the scale, so nothing is repainted or signalled.
    if (m_scale != before) {
        // Everything inside draws at the scale: repaint it all, not only what moved.
        for (QWidget *w : findChildren<QWidget *>())
            w->update();
        emit scaleChanged(m_scale);
    }
}

QRectF ScaledLayout::designRectInLayout(const QWidget *child) const
{
    for (const auto &[placed, rect] : m_placed) {
        if (placed == child) {
            const QWidget *parent = child->parentWidget();
            // Climbs parent by parent up to this layout; a parent that was never placed counts as
            // origin (0, 0).
            const QPointF origin = parent == this ? QPointF() : designRectInLayout(parent).topLeft();
            return QRectF(rect).translated(origin);
        }
    }
    return QRectF();
}

void ScaledLayout::relayout()
{
    // Edges are rounded where they lie in the layout, so neighbours meet without gaps at any scale.
    const auto scaled = [this](const QRectF &r) {
        // At scale 1.5, spans 0–5 and 5–10 share the edge 7.5, rounded to 8 for both: widths 8 and
        // 7.
        const int left = int(std::lround(r.left() * m_scale)), top = int(std::lround(r.top() * m_scale));
        const int right = int(std::lround(r.right() * m_scale)), bottom = int(std::lround(r.bottom() * m_scale));
        return QRect(left, top, right - left, bottom - top);
    };
    for (const auto &[child, rect] : m_placed) {
        const QRect inLayout = scaled(designRectInLayout(child));
        const QWidget *parent = child->parentWidget();
        // Subtracts the parent's origin as rounded, so the child's edges stay on the layout's
        // pixels.
        const QPoint parentOrigin = parent == this ? QPoint() : scaled(designRectInLayout(parent)).topLeft();
        child->setGeometry(inLayout.translated(-parentOrigin));
    }
}

QRectF paint_in_design_units(QPainter &painter, qreal scale, const QRectF &pixels)
{
    painter.scale(scale, scale);
    return QRectF(pixels.x() / scale, pixels.y() / scale, pixels.width() / scale, pixels.height() / scale);
}

QRectF paint_in_design_units(QPainter &painter, const QWidget &widget)
{
    return paint_in_design_units(painter, ScaledLayout::scaleOf(&widget), QRectF(widget.rect()));
}
