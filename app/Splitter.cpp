#include "Splitter.h"

#include "StyleBook.h"

#include <QPainter>

QRectF SplitterHandle::gripRect() const
{
    const qreal d = Look::get().number(QStringLiteral("splitter.grip.size"));
    return QRectF(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
}

void SplitterHandle::paintEvent(QPaintEvent *)
{
    const Look &look = Look::get();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF grip = gripRect();
    QLinearGradient gradient(grip.topLeft(), grip.bottomRight());
    gradient.setStops(look.stops(QStringLiteral("splitter.grip.gradient")));
    p.setBrush(gradient);
    p.setPen(QPen(look.colour(QStringLiteral("splitter.grip.stroke")), 1));
    p.drawEllipse(grip.adjusted(0.5, 0.5, -0.5, -0.5));
}

QSplitterHandle *Splitter::createHandle()
{
    return new SplitterHandle(orientation(), this);
}
