#include "DropTarget.h"

#include "ColumnLayout.h"
#include "PathBytes.h"
#include "ScaledLayout.h"
#include "Look.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {
// The drop area's design: its place in the column, the caption band 10 in from the sides and 50
// high.
constexpr qreal designWidth = column_layout::drop_area.width();
constexpr qreal designHeight = column_layout::drop_area.height();
const QRectF designCaptionBand(10, 80, 320, 50);
} // namespace

DropTarget::DropTarget(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
    setObjectName(QStringLiteral("DropTarget1"));

    const auto &bobbing = Look::get().dropTarget.bobbing;
    m_bobbing.setDuration(int(bobbing.seconds * 1000));
    m_bobbing.setLoopCount(-1);
    for (const QPointF &key : bobbing.topPadding)
        m_bobbing.setKeyValueAt(key.x(), key.y());
    connect(&m_bobbing, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &DropTarget::dragOverChanged, this, [this](bool over) {
        if (over) {
            m_bobbing.start();
        } else {
            m_bobbing.stop();
            update();
        }
    });
}

void DropTarget::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
    QAccessibleEvent renamed(this, QAccessible::NameChanged); // the caption is its name
    QAccessible::updateAccessibility(&renamed);
}

QRectF DropTarget::captionBand() const
{
    const qreal sx = width() / designWidth, sy = height() / designHeight;
    return QRectF(designCaptionBand.x() * sx, designCaptionBand.y() * sy,
                  designCaptionBand.width() * sx, designCaptionBand.height() * sy);
}

DragObject DropTarget::dragObjectOf(const QDropEvent &event)
{
    DragObject data;
    data.Source = event.source();
    if (const QMimeData *mime = event.mimeData()) {
        for (const QUrl &url : mime->urls()) {
            if (url.isLocalFile())
                data.Files.append(path_bytes::from_file_url(url)); // the bytes it names, kept
        }
    }
    return data;
}

Qt::DropAction DropTarget::readOnlyAction(Qt::DropActions offered)
{
    // The files are only read, so the dragging program must keep them: a link where it offers
    // one, else a copy. Qt replaces an action the source does not offer by one it does, a move
    // when that is all there is, and a file manager told its files were moved may delete them.
    if (offered & Qt::LinkAction)
        return Qt::LinkAction;
    if (offered & Qt::CopyAction)
        return Qt::CopyAction;
    return Qt::IgnoreAction;
}

void DropTarget::refuse(QDropEvent &event)
{
    event.setDropAction(Qt::IgnoreAction);
    event.ignore();
    setDragOver(false);
}

Qt::DropAction DropTarget::takenAction(const QDropEvent &event) const
{
    // Over the caption band the caption lies over the area, and the caption takes no drops.
    if (captionBand().contains(event.position()))
        return Qt::IgnoreAction;
    return readOnlyAction(event.possibleActions());
}

bool DropTarget::take(QDropEvent &event)
{
    const Qt::DropAction action = takenAction(event);
    if (action == Qt::IgnoreAction)
        return false;
    event.setDropAction(action);
    event.accept();
    return true;
}

void DropTarget::dragEnterEvent(QDragEnterEvent *event)
{
    if (readOnlyAction(event->possibleActions()) == Qt::IgnoreAction) {
        refuse(*event); // a drag that can only move is taken nowhere in the area
        return;
    }
    // Entered anywhere, the drag keeps sending moves, so the band can be left and re-entered.
    dragMoveEvent(event);
    event->accept();
}

void DropTarget::dragMoveEvent(QDragMoveEvent *event)
{
    if (!take(*event)) {
        refuse(*event);
        return;
    }
    setDragOver(true);
    emit dragOver(dragObjectOf(*event), event->position());
}

void DropTarget::dragLeaveEvent(QDragLeaveEvent *)
{
    setDragOver(false);
}

void DropTarget::dropEvent(QDropEvent *event)
{
    // Only where the drag was taken at its last move.
    if (!m_dragOver || !take(*event)) {
        refuse(*event);
        return;
    }
    setDragOver(false);
    emit dropped(dragObjectOf(*event), event->position());
}

void DropTarget::setDragOver(bool over)
{
    if (over == m_dragOver)
        return;
    m_dragOver = over;
    update();
    emit dragOverChanged(over);
}

qreal DropTarget::topPadding() const
{
    return m_bobbing.state() == QAbstractAnimation::Running ? m_bobbing.currentValue().toReal() : 0;
}

QRectF DropTarget::arrowRect() const
{
    const QSizeF arrow = Look::get().dropTarget.arrow.size;
    const QRectF padded(0, topPadding(), designWidth, designHeight - topPadding());
    return QRectF(padded.center() - QPointF(arrow.width() / 2, arrow.height() / 2), arrow);
}

void DropTarget::paintEvent(QPaintEvent *)
{
    const Look &look = Look::get();
    const auto &drop = look.dropTarget;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on the design's size, not on the rounded pixel size.
    paint_in_design_units(p, *this);

    // The frame ignores the padding, so it never moves; its stroke lies inside the area.
    const qreal w = drop.frame.width;
    QPen frame(drop.frame.stroke, w, Qt::CustomDashLine, Qt::FlatCap);
    frame.setDashPattern(drop.frame.dash);
    const qreal radius = drop.frame.radius;
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(w / 2, w / 2, designWidth - w, designHeight - w), radius, radius);

    p.setPen(Qt::NoPen);
    p.setBrush(drop.arrow.fill);
    p.drawPath(look.arrowIn(arrowRect()));

    p.setPen(drop.caption.colour);
    QFont font = look.font();
    font.setPixelSize(int(drop.caption.size));
    p.setFont(font);
    p.drawText(designCaptionBand, Qt::AlignCenter | Qt::TextWordWrap, m_text);
}
