#include "PictureList.h"

#include "PathBytes.h"

#include <QItemSelectionModel>
#include <QKeyEvent>

namespace {
// An entry keeps its path as it was gathered, bytes and all; it shows, and is read out as, its
// readable form.
constexpr int path_role = Qt::UserRole;

void setPath(QListWidgetItem &entry, const QString &path)
{
    entry.setData(path_role, path);
    entry.setText(path_bytes::readable(path));
}

// Programmatic changes of the list that must not be taken for the user's choice.
class Quiet {
public:
    explicit Quiet(int &depth) : m_depth(depth) { ++m_depth; }
    ~Quiet() { --m_depth; }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

private:
    int &m_depth;
};
} // namespace

PictureList::PictureList(QWidget *parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setObjectName(QStringLiteral("LB_Imgs"));
    connect(this, &QListWidget::itemSelectionChanged, this, &PictureList::followSelection);
}

QString PictureList::entryText(int i) const
{
    return item(i)->data(path_role).toString();
}

void PictureList::setEntryText(int i, const QString &text)
{
    setPath(*item(i), text);
}

QStringList PictureList::entryTexts() const
{
    QStringList texts;
    texts.reserve(count());
    for (int i = 0; i < count(); ++i)
        texts.append(entryText(i));
    return texts;
}

void PictureList::appendEntry(const QString &text)
{
    const Quiet quiet(m_quiet);
    auto *entry = new QListWidgetItem;
    setPath(*entry, text);
    QFont font = entry->font();
    font.setPixelSize(entry_pixel_size);
    entry->setFont(font);
    addItem(entry);
}

void PictureList::removeEntry(int i)
{
    const bool wasSelected = (i == m_itemIndex);
    {
        const Quiet quiet(m_quiet);
        // Qt would move the current item to a neighbour; the selection empties instead.
        if (wasSelected) {
            selectionModel()->clear();
            m_itemIndex = -1;
        }
        delete takeItem(i);
        if (!wasSelected && m_itemIndex > i)
            --m_itemIndex;
        if (m_itemIndex < 0)
            selectionModel()->clear();
    }
    if (wasSelected)
        emit changed();
}

void PictureList::clearEntries()
{
    const Quiet quiet(m_quiet);
    clear();
    m_itemIndex = -1;
}

void PictureList::keyPressEvent(QKeyEvent *event)
{
    // Qt gives the list a current entry without selecting it (the first, once the list has the
    // focus), and a key moves on from there: Down would select the second entry, Up and Home
    // nothing. With nothing selected they select the first entry.
    const int key = event->key();
    if (m_itemIndex < 0 && count() > 0 && currentRow() <= 0
        && (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_Home)) {
        setCurrentRow(0);
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

int PictureList::selectedRow() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void PictureList::followSelection()
{
    if (m_quiet > 0)
        return;
    const int row = selectedRow();
    if (row == m_itemIndex)
        return;
    if (row < 0) {
        // A Ctrl+click may deselect in Qt; here a chosen entry stays chosen until another is.
        const Quiet quiet(m_quiet);
        setCurrentRow(m_itemIndex, QItemSelectionModel::ClearAndSelect);
        return;
    }
    m_itemIndex = row;
    emit changed();
}

void add_picture_item(PictureList &list, const QString &path)
{
    list.appendEntry(path);
}

void fill_picture_list(PictureList &list, const GatheredList &gathered)
{
    list.clearEntries();
    const qsizetype n = std::min<qsizetype>(gathered.count(), max_pictures);
    for (qsizetype i = 0; i < n; ++i)
        add_picture_item(list, gathered.at(i));
}

void merge_picture_list(PictureList &list, const GatheredList &gathered)
{
    const int c = list.entryCount();
    const int n = int(gathered.count());
    const int overflow = c + n - max_pictures;
    if (overflow > 0) {
        // Texts move forward, then the surplus goes from the end, one entry at a time: an entry
        // that stays keeps its selection state, and only the removal of the selected one notifies.
        for (int j = 0; j < c - overflow; ++j)
            list.setEntryText(j, list.entryText(j + overflow));
        for (int k = c - 1; k >= c - overflow; --k)
            list.removeEntry(k);
    }
    for (const QString &path : gathered.paths())
        add_picture_item(list, path);
}

void take_dropped_pictures(PictureList &list, const GatheredList &gathered)
{
    if (gathered.isEmpty())
        return;
    if (list.entryCount() == 0 || gathered.count() >= max_pictures)
        fill_picture_list(list, gathered);
    else
        merge_picture_list(list, gathered);
}
