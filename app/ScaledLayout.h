#pragma once

#include <QWidget>

#include <vector>

// Lays its children out in a fixed design size and shows them at one uniform scale, the largest
// that fits its parent, centred there.
class ScaledLayout : public QWidget {
    Q_OBJECT
public:
    ScaledLayout(QSize originalSize, QWidget *parent);

    QSize OriginalSize() const { return m_original; }
    qreal scale() const { return m_scale; }

    // Places child at rect, given in design units.
    void place(QWidget *child, QRect designRect);

    // The largest box of the design's aspect ratio that fits area, centred, offsets rounded.
    static QRect fitted(QSize original, QRect area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitToParent();
    void relayout();

    QSize m_original;
    qreal m_scale = 1;
    std::vector<std::pair<QWidget *, QRect>> m_placed;
};
