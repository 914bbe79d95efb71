#pragma once

#include <QStyledItemDelegate>

class QListWidget;

// Draws an entry of the picture list at the list's scale: the selection mark behind it (dotted
// black stroke while the list has the focus) and its text in white, left and vertically centred,
// one line, running on to the content area's edge.
class EntryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit EntryDelegate(QListWidget &list);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The entry's path as drawn: see shownText.
    QString displayText(const QVariant &value, const QLocale &locale) const override;
    // Over an entry whose text runs past the content area's edge, its whole path as a tool tip;
    // over one that fits, none.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // The entry's text as drawn when it does not fit on its line, else empty.
    QString clippedText(const QModelIndex &index) const;

    // A path as drawn on its one line: control characters, which a Linux file name may hold, as
    // their visible symbols (a line break as ␤, a tab as ␉, DEL as ␡...). The entry's text stays
    // the path.
    static QString shownText(const QString &path);

    // The font an entry is drawn in, in design units.
    static QFont entryFont(const QModelIndex &index);

private:
    QListWidget &m_list;
};
