/*
 * Draws a glow around whichever registered control has the focus, on a widget that covers the
 * whole column. Focus changes anywhere in the application, and moves or resizes of the controls,
 * trigger a repaint, which looks up the focused control afresh. No record of the current one is
 * kept.
 */
#include "FocusGlow.h"

#include "ScaledLayout.h"
#include "Glow.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

FocusGlow::FocusGlow(QWidget &column) : QWidget(&column)
{
    setObjectName(QStringLiteral("FocusGlow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(column.rect());
    column.installEventFilter(this);
    raise();
    connect(qApp, &QApplication::focusChanged, this, [this] { update(); });
}

// Raised again, as a control created after the overlay would otherwise lie above it.
void FocusGlow::add(QWidget *control, const GlowLook &look, qreal radius)
{
    m_targets.push_back({control, look, radius});
    control->installEventFilter(this);
    raise();
}

// The pointer goes into m_targets, so it holds until the next add(). Controls deleted meanwhile
// read as null and are passed over.
const FocusGlow::Target *FocusGlow::glowing() const
{
    for (const Target &t : m_targets) {
        if (t.control && t.control->hasFocus() && t.control->isVisible())
            return &t;
    }
    return nullptr;
}

bool FocusGlow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        raise();
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        update();
    }
    // The base class returns false, so the watched widget still gets its event.
    return QWidget::eventFilter(watched, event);
}

void FocusGlow::paintEvent(QPaintEvent *)
{
    const Target *target = glowing();
    if (!target)
        return;
    const QWidget *control = target->control;
    const Look &look = Look::get();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // mapTo needs the column to be an ancestor of the control, though not its direct parent.
    const QRect at(control->mapTo(parentWidget(), QPoint(0, 0)), control->size());
    const QRectF r = paint_in_design_units(p, ScaledLayout::scaleOf(this), QRectF(at));
    glow::paint_outer(p, r, target->radius, target->look.colour, target->look.opacity,
                      look.glowWidth(target->look.softness));
}
