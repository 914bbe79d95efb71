#include "Placeholder.h"

#include "Look.h"

#include <QPainter>
#include <QPainterPath>

QImage make_placeholder(const Look &look)
{
    const auto &p = look.placeholder;
    const qreal side = p.pixels;
    QImage image(p.pixels, p.pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(p.fill);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal frame = p.frame.width * side;
    painter.setPen(QPen(p.frame.stroke, frame, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(QRectF(frame / 2, frame / 2, side - frame, side - frame));

    // The mark: a landscape picture's outline, 4 : 3, centred.
    const qreal w = p.mark.size * side, h = w * 3 / 4;
    const QRectF picture((side - w) / 2, (side - h) / 2, w, h);
    const qreal stroke = p.mark.width * side;
    painter.setPen(QPen(p.mark.stroke, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(picture, stroke, stroke);
    // Two hills and the sun inside it.
    const auto at = [&](qreal x, qreal y) { return QPointF(picture.left() + x * w, picture.top() + y * h); };
    QPainterPath hills(at(0.06, 0.88));
    hills.lineTo(at(0.36, 0.45));
    hills.lineTo(at(0.56, 0.72));
    hills.lineTo(at(0.72, 0.55));
    hills.lineTo(at(0.94, 0.88));
    painter.drawPath(hills);
    const qreal sun = 0.09 * w;
    painter.drawEllipse(at(0.74, 0.26), sun, sun);

    // The crack: a zigzag through the whole picture, cut out in the fill, wider than the lines.
    QPainterPath crack(QPointF(picture.center().x() + 0.02 * w, picture.top() - stroke));
    const qreal steps[][2] = {{-0.06, 0.22}, {0.05, 0.42}, {-0.05, 0.62}, {0.04, 0.82}, {-0.02, 1.0}};
    for (const auto &step : steps)
        crack.lineTo(picture.center().x() + step[0] * w, picture.top() + step[1] * h);
    crack.lineTo(picture.center().x() - 0.02 * w, picture.bottom() + stroke);
    painter.setPen(QPen(p.fill, 1.6 * stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(crack);
    painter.end();
    // In the pictures' own layout, so that its upload needs no conversion: a conversion of Qt's
    // runs on its thread pool, which cannot grow where memory is short.
    return image.convertToFormat(QImage::Format_RGBA8888);
}
