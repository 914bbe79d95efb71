#include "StyledPanel.h"

#include "ScaledLayout.h"
#include "Look.h"

#include <QPainter>

StyledPanel::StyledPanel(const QString &name, QWidget *parent) : QFrame(parent)
{
    setObjectName(name);
}

void StyledPanel::paintEvent(QPaintEvent *)
{
    const Look &look = Look::get();
    const qreal s = ScaledLayout::scaleOf(this);
    QPainter p(this);
    p.scale(s, s);
    const QRectF r(0, 0, width() / s, height() / s);
    p.fillRect(r, look.panel.fill);
    // The stroke lies inside the bounds, as the band's outline.
    p.setPen(QPen(look.panel.stroke, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}
