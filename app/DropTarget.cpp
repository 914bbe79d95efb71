#include "DropTarget.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {
// The drop area's design: 340 x 130, the caption band 10 in from the sides and 50 high.
constexpr qreal designWidth = 340;
constexpr qreal designHeight = 130;
const QRectF designCaptionBand(10, 80, 320, 50);
} // namespace

DropTarget::DropTarget(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
    setObjectName(QStringLiteral("DropTarget1"));
}

void DropTarget::setText(const QString &text)
{
    m_text = text;
    update();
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
                data.Files.append(url.toLocalFile());
        }
    }
    return data;
}

bool DropTarget::offer(QDropEvent &event)
{
    const QPointF at = event.position();
    if (captionBand().contains(at)) {
        // The caption lies over the area here, and the caption takes no drops.
        event.ignore();
        setDragOver(false);
        return false;
    }
    bool accept = false;
    if (OnDragOver)
        OnDragOver(this, dragObjectOf(event), at, accept);
    if (!accept) {
        event.ignore();
        setDragOver(false);
        return false;
    }
    // The files are only read: offer a link, never a move or a copy.
    event.setDropAction(Qt::LinkAction);
    event.accept();
    setDragOver(true);
    return true;
}

void DropTarget::dragEnterEvent(QDragEnterEvent *event)
{
    // Entered anywhere, the drag keeps sending moves, so the band can be left and re-entered.
    offer(*event);
    event->accept();
    if (!m_dragOver)
        event->setDropAction(Qt::IgnoreAction);
}

void DropTarget::dragMoveEvent(QDragMoveEvent *event)
{
    offer(*event);
}

void DropTarget::dragLeaveEvent(QDragLeaveEvent *)
{
    setDragOver(false);
}

void DropTarget::dropEvent(QDropEvent *event)
{
    const bool over = m_dragOver;
    setDragOver(false);
    if (!over || captionBand().contains(event->position())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
    if (OnDropped)
        OnDropped(this, dragObjectOf(*event), event->position());
}

void DropTarget::setDragOver(bool over)
{
    if (over == m_dragOver)
        return;
    m_dragOver = over;
    update();
}

void DropTarget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = width() / designWidth;
    p.scale(s, height() / designHeight);
    QPen frame(QColor(0xE8, 0xE8, 0xE8), 4, Qt::DashLine);
    p.setPen(frame);
    p.drawRoundedRect(QRectF(2, 2, designWidth - 4, designHeight - 4), 11, 11);
    p.setPen(QColor(0xE8, 0xE8, 0xE8));
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    p.drawText(designCaptionBand, Qt::AlignCenter | Qt::TextWordWrap, m_text);
}
