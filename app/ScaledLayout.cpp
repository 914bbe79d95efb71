#include "ScaledLayout.h"

#include <QEvent>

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
    const qreal r = std::max(qreal(original.width()) / area.width(), qreal(original.height()) / area.height());
    const qreal w = original.width() / r, h = original.height() / r;
    const int x = int(std::lround((area.width() - w) / 2));
    const int y = int(std::lround((area.height() - h) / 2));
    return QRect(area.x() + x, area.y() + y, int(std::lround(w)), int(std::lround(h)));
}

void ScaledLayout::place(QWidget *child, QRect designRect)
{
    m_placed.emplace_back(child, designRect);
    relayout();
}

bool ScaledLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitToParent();
    return QWidget::eventFilter(watched, event);
}

void ScaledLayout::resizeEvent(QResizeEvent *)
{
    relayout();
}

void ScaledLayout::fitToParent()
{
    setGeometry(fitted(m_original, parentWidget()->rect()));
}

void ScaledLayout::relayout()
{
    m_scale = m_original.width() > 0 ? qreal(width()) / m_original.width() : 1;
    for (const auto &[child, rect] : m_placed) {
        const QRectF scaled(rect.x() * m_scale, rect.y() * m_scale, rect.width() * m_scale, rect.height() * m_scale);
        child->setGeometry(scaled.toRect());
    }
}
