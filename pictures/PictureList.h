#pragma once

#include "PictureGathering.h"

#include <QListWidget>

// The list of picture paths. Entry i is picture i of the row.
//
// Its change notice, changed(), follows the selected index rather than Qt's current item: it
// fires when the user selects another entry and when the selected entry is removed (the index is
// then -1); it stays quiet when the list is emptied or the selected entry is chosen again.
class PictureList : public QListWidget {
    Q_OBJECT
public:
    // The pixel size of an entry's text, set on every entry.
    static constexpr int entry_pixel_size = 24;

    explicit PictureList(QWidget *parent = nullptr);

    // The selected entry's index, -1 when none is selected.
    int ItemIndex() const { return m_itemIndex; }

    int entryCount() const { return count(); }
    // An entry's text is its path exactly as gathered, bytes and all (path_bytes); the list
    // shows it, and screen readers read it, in its readable form.
    QString entryText(int i) const;
    // Changes the text only: style, font and selection of the entry stay.
    void setEntryText(int i, const QString &text);
    QStringList entryTexts() const;

    void appendEntry(const QString &text);
    // Removes and destroys entry i; removing the selected entry empties the selection and fires
    // the change notice.
    void removeEntry(int i);
    // Removes every entry; the selection empties without a notice.
    void clearEntries();

signals:
    void changed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void followSelection();
    int selectedRow() const;

    int m_itemIndex = -1;
    int m_quiet = 0; // while > 0, selection changes are ours and do not notify
};

// The entry for one path, appended at the end.
void add_picture_item(PictureList &list, const QString &path);
// Replaces the list by the first max_pictures gathered paths. The selection empties silently.
void fill_picture_list(PictureList &list, const GatheredList &gathered);
// Appends fewer than max_pictures gathered paths to a list that holds entries; where the list
// would grow past max_pictures, its oldest entries go first.
void merge_picture_list(PictureList &list, const GatheredList &gathered);
// What a drop does to the list: nothing when nothing was gathered, a fill into an empty list or
// for max_pictures or more new paths, a merge otherwise.
void take_dropped_pictures(PictureList &list, const GatheredList &gathered);
