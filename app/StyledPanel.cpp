/*
 * Paints a panel's fill and then its border over it, in design units.
 */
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
    QPainter p(this);
    const QRectF r = paint_in_design_units(p, *this);
    p.fillRect(r, look.panel.fill);
    // The stroke lies inside the bounds, as the band's outline.
    p.setPen(QPen(look.panel.stroke, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // With a width of 100 the rectangle is 99 wide, and the one-unit pen covers just the outermost
    // unit.
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}
