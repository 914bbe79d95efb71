#include "ExitButton.h"

#include "ScaledLayout.h"
#include "StyleBook.h"

#include <QPainter>

ExitButton::ExitButton(const QString &caption, QWidget *parent)
    : QPushButton(caption, parent), m_hover(Look::get().number(QStringLiteral("button.hover.rest")))
{
    setAttribute(Qt::WA_Hover);
    m_fade.setDuration(int(Look::get().number(QStringLiteral("button.hover.seconds")) * 1000));
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hover = v.toReal();
        update();
    });
}

void ExitButton::fadeTo(qreal opacity)
{
    m_fade.stop();
    m_fade.setStartValue(m_hover);
    m_fade.setEndValue(opacity);
    m_fade.start();
}

void ExitButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    if (!isDown())
        fadeTo(Look::get().number(QStringLiteral("button.hover.full")));
}

void ExitButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    if (!isDown())
        fadeTo(Look::get().number(QStringLiteral("button.hover.rest")));
}

void ExitButton::paintEvent(QPaintEvent *)
{
    const Look &look = Look::get();
    const qreal s = ScaledLayout::scaleOf(this);
    const qreal radius = look.number(QStringLiteral("button.radius"));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(s, s);
    const QRectF bounds(0, 0, width() / s, height() / s);
    // Strokes lie inside the shapes they outline.
    const QRectF outer = bounds.adjusted(0.5, 0.5, -0.5, -0.5);

    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setStops(look.stops(QStringLiteral("button.gradient")));
    p.setBrush(gradient);
    p.setPen(QPen(look.colour(QStringLiteral("button.stroke")), 1));
    p.drawRoundedRect(outer, radius, radius);

    const qreal inset = look.number(QStringLiteral("button.innerOutline.inset"));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(look.colour(QStringLiteral("button.innerOutline.stroke")), 1));
    p.drawRoundedRect(outer.adjusted(inset, inset, -inset, -inset), radius, radius);

    p.setPen(Qt::NoPen);
    QColor hover = look.colour(QStringLiteral("button.hover.fill"));
    hover.setAlphaF(float(m_hover));
    p.setBrush(hover);
    p.drawRoundedRect(bounds, radius, radius);

    if (isDown()) {
        glow::paintInner(p, bounds, radius, look.colour(QStringLiteral("button.pressedGlow.colour")),
                         look.number(QStringLiteral("button.pressedGlow.opacity")),
                         look.glowWidth(look.number(QStringLiteral("button.pressedGlow.softness"))));
    }

    QFont font = look.font();
    font.setPixelSize(int(look.number(QStringLiteral("button.caption.size"))));
    p.setFont(font);
    p.setPen(look.colour(QStringLiteral("button.caption.colour")));
    p.drawText(bounds.marginsRemoved(look.margins(QStringLiteral("button.caption.margins"))),
               Qt::AlignCenter | Qt::TextSingleLine, text());
}
