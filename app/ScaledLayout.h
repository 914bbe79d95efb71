#pragma once

#include <QWidget>

#include <vector>

class QPainter;

// Lays its children out in a fixed design size and shows them at one uniform scale, the largest
// that fits its parent, centred there. The children are real widgets at their scaled geometry, so
// clicks, drops, keys and touch reach them as usual; each draws itself in design units scaled by
// scaleOf(itself).
class ScaledLayout : public QWidget {
    Q_OBJECT
public:
    ScaledLayout(QSize originalSize, QWidget *parent);

    QSize OriginalSize() const { return m_original; }
    qreal scale() const { return m_scale; }

    // Places child at rect, in design units of its parent: this layout or a widget placed in it.
    void place(QWidget *child, QRect designRect);

    // The largest box of the design's aspect ratio that fits area, centred, offsets rounded.
    static QRect fitted(QSize original, QRect area);
    // The scale of that box: the smaller of the two ratios of area to design.
    static qreal fittedScale(QSize original, QSize area);

    // The scale that widget is shown at: that of the nearest scaled layout above it, else 1.
    static qreal scaleOf(const QWidget *widget);

signals:
    void scaleChanged(qreal scale);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitToParent();
    void relayout();
    // The child's rect in this layout's design units.
    QRectF designRectInLayout(const QWidget *child) const;

    QSize m_original;
    qreal m_scale = 1;
    std::vector<std::pair<QWidget *, QRect>> m_placed;
};

// Scales painter so that it draws in design units at scale, and returns pixels, a rect in the
// painter's coordinates before the scaling, in design units.
QRectF paint_in_design_units(QPainter &painter, qreal scale, const QRectF &pixels);
// The same for a widget that paints itself at its scale (ScaledLayout::scaleOf): returns its own
// rect in design units.
QRectF paint_in_design_units(QPainter &painter, const QWidget &widget);
