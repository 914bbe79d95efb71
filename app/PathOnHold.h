#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <functional>

class QLabel;
class QListWidget;
class QWidget;

// A finger has no hover, so a tool tip never shows to it: a press held on an entry of the list
// whose text is cut shows the entry's whole path too, beside the press, where the finger does not
// cover it (above the point, below it where there is no room above, inside the screen). It shows
// once the press has been held for the platform's press-and-hold interval, stays while the press
// holds and goes when it lifts. By mouse as by touch: a touch reaches the list as the mouse press
// Qt makes of it, which selects the entry as ever. An entry that fits shows nothing.
class PathOnHold : public QObject {
    Q_OBJECT
public:
    // Between the press point and the path: clear of a fingertip and of the pointer.
    static constexpr int finger_clearance = 40; // logical pixels

    // cutText: the text of an entry as drawn where it does not fit on its line, else empty (the
    // tool tip's text). Belongs to the list.
    PathOnHold(QListWidget &list, std::function<QString(const QModelIndex &)> cutText);

    // The path ready for the screen or on it, null before the first.
    const QLabel *label() const;
    bool isShown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pressed(QPoint at);
    void held();
    void end();
    void place(const QString &text);

    QListWidget &m_list;
    QWidget *const m_viewport; // the list's content area, taken while the list is whole
    std::function<QString(const QModelIndex &)> m_cutText;
    QTimer m_hold;
    QPoint m_pressAt; // in the list's content area
    bool m_pressing = false;
    QPointer<QLabel> m_label;
};
