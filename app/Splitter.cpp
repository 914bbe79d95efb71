/*
 * Paints a round, gradient-filled grip at the middle of a splitter's handle, which QSplitter
 * obtains through the createHandle override.
 */
#include "Splitter.h"

#include "Look.h"

#include <QPainter>

QRectF SplitterHandle::gripRect() const
{
    const qreal d = Look::get().splitter.grip.size;
    return QRectF(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
}

void SplitterHandle::paintEvent(QPaintEvent *)
{
    const auto &grip = Look::get().splitter.grip;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF at = gripRect();
    QLinearGradient gradient(at.topLeft(), at.bottomRight());
    gradient.setStops(grip.gradient);
    p.setBrush(gradient);
    p.setPen(QPen(grip.stroke, 1));
    // Half a pixel in on each side keeps the one-pixel outline within gripRect: a size of 10 gives
    // an ellipse 9 across.
    p.drawEllipse(at.adjusted(0.5, 0.5, -0.5, -0.5));
}

QSplitterHandle *Splitter::createHandle()
{
    return new SplitterHandle(orientation(), this);
}
