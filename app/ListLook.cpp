#include "ListLook.h"

#include "EntryDelegate.h"
#include "ScaledLayout.h"
#include "Look.h"
#include "PictureList.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QListWidget>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

#include <cmath>

ListLook::ListLook(QListWidget &list) : QObject(&list), m_list(list), m_viewport(list.viewport())
{
    list.setItemDelegate(new EntryDelegate(list));
    list.setUniformItemSizes(true);
    list.setFrameShape(QFrame::NoFrame);
    list.installEventFilter(this);
    m_viewport->installEventFilter(this);
    rescale();
}

void ListLook::rescale()
{
    const qreal s = ScaledLayout::scaleOf(&m_list);
    const int padding = int(std::lround(Look::get().list.padding * s));
    // The padding places the content area (the viewport); a style sheet is how a scroll area takes
    // it. Set only when it changes: a new sheet repolishes the list.
    if (padding != m_padding) {
        m_padding = padding;
        m_list.setStyleSheet(QStringLiteral("QListWidget#%1 { padding: %2px; }").arg(m_list.objectName()).arg(padding));
    }
    m_list.doItemsLayout();
    m_list.viewport()->update();
    m_list.update();
}

bool ListLook::eventFilter(QObject *watched, QEvent *event)
{
    // Events come here while the list is torn down as well: its content area goes in ~QWidget,
    // when the list is no longer a scroll area. So the event and the addresses taken while the
    // list was whole decide, and the list is touched only for a resize of its content area or its
    // own paint, which it gets only while it is whole.
    if (event->type() == QEvent::Resize && watched == m_viewport) {
        // The entries are as wide as the content area.
        m_list.doItemsLayout();
    }
    if (event->type() == QEvent::Paint && watched == &m_list) {
        // The list's own area around the content: black, with the frame inset by 1.
        const Look &look = Look::get();
        QPainter p(&m_list);
        const QRectF r = paint_in_design_units(p, m_list);
        p.fillRect(r, look.list.fill);
        const qreal inset = look.list.frame.inset;
        p.setPen(QPen(look.list.frame.stroke, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawRect(r.adjusted(inset + 0.5, inset + 0.5, -inset - 0.5, -inset - 0.5));
        return true;
    }
    return QObject::eventFilter(watched, event);
}
