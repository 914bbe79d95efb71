/*
 * Paints a push button in layers whose hover layer follows one animated opacity. Enter and leave
 * events start the fade, each step of it stores the new opacity and asks for a repaint, and
 * painting reads that opacity together with the button's down state. Colours and measures come
 * from the look, in design units.
 */
#include "ExitButton.h"

#include "ScaledLayout.h"
#include "Glow.h"
#include "Look.h"

#include <QPainter>

ExitButton::ExitButton(const QString &caption, QWidget *parent)
    : QPushButton(caption, parent), m_hover(Look::get().button.hover.rest)
{
    // Has Qt repaint the button when the pointer enters or leaves it.
    setAttribute(Qt::WA_Hover);
    // The look gives seconds, the animation takes whole milliseconds: 0.25 becomes 250.
    m_fade.setDuration(int(Look::get().button.hover.seconds * 1000));
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hover = v.toReal();
        update();
    });
}

void ExitButton::fadeTo(qreal opacity)
{
    // Starts from the opacity shown now, so a fade turned round halfway doesn't jump. It still
    // takes the full duration.
    m_fade.stop();
    m_fade.setStartValue(m_hover);
    m_fade.setEndValue(opacity);
    m_fade.start();
}

void ExitButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    // While the button is down the hover layer stays as it is.
    if (!isDown())
        fadeTo(Look::get().button.hover.full);
}

void ExitButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    if (!isDown())
        fadeTo(Look::get().button.hover.rest);
}

void ExitButton::paintEvent(QPaintEvent *)
{
    const Look &look = Look::get();
    const auto &button = look.button;
    const qreal radius = button.radius;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = paint_in_design_units(p, *this);
    // Strokes lie inside the shapes they outline.
    const QRectF outer = bounds.adjusted(0.5, 0.5, -0.5, -0.5);

    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setStops(button.gradient);
    p.setBrush(gradient);
    p.setPen(QPen(button.stroke, 1));
    p.drawRoundedRect(outer, radius, radius);

    const qreal inset = button.innerOutline.inset;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(button.innerOutline.stroke, 1));
    p.drawRoundedRect(outer.adjusted(inset, inset, -inset, -inset), radius, radius);

    p.setPen(Qt::NoPen);
    QColor hover = button.hover.fill;
    // Replaces whatever alpha the fill colour itself has.
    hover.setAlphaF(float(m_hover));
    p.setBrush(hover);
    p.drawRoundedRect(bounds, radius, radius);

    if (isDown()) {
        glow::paint_inner(p, bounds, radius, button.pressedGlow.colour, button.pressedGlow.opacity,
                          look.glowWidth(button.pressedGlow.softness));
    }

    QFont font = look.font();
    font.setPixelSize(int(button.caption.size));
    p.setFont(font);
    p.setPen(button.caption.colour);
    p.drawText(bounds.marginsRemoved(button.caption.margins),
               Qt::AlignCenter | Qt::TextSingleLine, text());
}
