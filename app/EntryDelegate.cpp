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

EntryDelegate::EntryDelegate(QListWidget &list) : QStyledItemDelegate(&list), m_list(list) {}

QFont EntryDelegate::entryFont(const QModelIndex &index)
{
    // The look gives the family and the rest; the size is the entry's own, which the list sets.
    const Look &look = Look::get();
    QFont font = look.font();
    const QVariant own = index.data(Qt::FontRole);
    const QFont ownFont = own.value<QFont>();
    if (own.isValid() && (ownFont.resolveMask() & QFont::SizeResolved)) {
        if (ownFont.pixelSize() > 0)
            font.setPixelSize(ownFont.pixelSize());
        else
            font.setPointSizeF(ownFont.pointSizeF());
    } else {
        font.setPixelSize(PictureList::entry_pixel_size);
    }
    return font;
}

void EntryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Look &look = Look::get();
    const qreal s = ScaledLayout::scaleOf(&m_list);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->translate(opt.rect.topLeft());
    const QRectF r = paint_in_design_units(*painter, s, QRectF(QPointF(0, 0), QSizeF(opt.rect.size())));
    if (opt.state & QStyle::State_Selected) {
        painter->fillRect(r, look.list.selection.fill);
        if (m_list.hasFocus()) {
            QPen dotted(look.list.selection.focusStroke, 1, Qt::DotLine);
            painter->setPen(dotted);
            painter->drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setFont(entryFont(index));
    painter->setPen(look.entry.text);
    // No clipping here: a long path runs on and is cut at the content area's edge.
    painter->drawText(r.marginsRemoved(look.entry.margins),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, opt.text);
    painter->restore();
}

QString EntryDelegate::displayText(const QVariant &value, const QLocale &) const
{
    // Not Qt's own, which turns a line feed into a line separator: a second line over the next entry.
    return shownText(value.toString());
}

QString EntryDelegate::clippedText(const QModelIndex &index) const
{
    const QString shown = shownText(index.data(Qt::DisplayRole).toString());
    // In design units, as paint draws it: from the left margin on to the content area's edge, in
    // the font the painter takes (the entry's, filled in from the content area's).
    const qreal s = ScaledLayout::scaleOf(&m_list);
    const QRect entry = m_list.visualRect(index);
    const qreal room = (m_list.viewport()->width() - entry.left()) / s - Look::get().entry.margins.left();
    const QFontMetricsF metrics(entryFont(index).resolve(m_list.viewport()->font()), m_list.viewport());
    return metrics.horizontalAdvance(shown) > room ? shown : QString();
}

bool EntryDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                              const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip = clippedText(index);
    // A path is plain text, also where it looks like markup to the tool tip.
    if (Qt::mightBeRichText(tip))
        tip = QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(tip.toHtmlEscaped());
    // Gone once the pointer leaves the entry.
    QToolTip::showText(event->globalPos(), tip, m_list.viewport(), option.rect);
    event->setAccepted(!tip.isEmpty());
    return true;
}

QString EntryDelegate::shownText(const QString &path)
{
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown.at(i).unicode();
        char16_t symbol = 0;
        if (c == u'\n' || c == 0x2028) // a line feed, and the line separator that text layout breaks at
            symbol = 0x2424;
        else if (c < 0x20)
            symbol = char16_t(0x2400 + c);
        else if (c == 0x7F)
            symbol = 0x2421;
        if (symbol)
            shown[i] = QChar(symbol);
    }
    return shown;
}

QSize EntryDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // As wide as the content area, so that the entries never overflow it sideways.
    const qreal s = ScaledLayout::scaleOf(&m_list);
    return QSize(m_list.viewport()->width(), int(std::lround(Look::get().entry.height * s)));
}
