#pragma once

#include <QObject>

class QListWidget;
class QWidget;

// Gives a list widget the look of the picture list: black, a frame inset by 1, the content area
// inside a padding, entries drawn by EntryDelegate, all at the list's scale.
class ListLook : public QObject {
    Q_OBJECT
public:
    explicit ListLook(QListWidget &list);

    // Call when the list's scale has changed.
    void rescale();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListWidget &m_list;
    QWidget *const m_viewport; // the list's content area, taken while the list is whole
    int m_padding = -1;
};
