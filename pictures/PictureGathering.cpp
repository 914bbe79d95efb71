#include "PictureGathering.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

GatheredList::GatheredList(const QStringList &candidates)
{
    QCollator collator; // the default locale: the user's, or what a test set
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);

    // Sort keys once per path instead of collating every comparison: folders can be large.
    struct Keyed {
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(candidates.size());
    for (qsizetype i = 0; i < candidates.size(); ++i)
        keyed.push_back({collator.sortKey(candidates[i]), i});
    // Stable, so that of equal paths the one found first leads its run and is the one kept.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed &a, const Keyed &b) { return a.key.compare(b.key) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0 && keyed[i].key.compare(keyed[i - 1].key) == 0)
            continue;
        m_paths.append(candidates[keyed[i].index]);
    }
}

bool has_picture_extension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || path.indexOf(u'/', dot) >= 0)
        return false;
    // Only ASCII letters fold: ".JPG" qualifies, a look-alike from another script does not.
    const QStringView ext = QStringView(path).mid(dot);
    if (ext.size() != 4)
        return false;
    static constexpr char16_t want[] = u".jpg";
    for (int i = 0; i < 4; ++i) {
        char16_t c = ext[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != want[i])
            return false;
    }
    return true;
}

GatheredList collect_pictures(const QStringList &paths)
{
    QStringList candidates;
    if (paths.size() == 1) {
        const QString &folder = paths.front();
        if (QFileInfo(folder).isDir()) {
            // Files only, no hidden ones; symbolic links count when their target is a file.
            const QDir dir(folder, QString(), QDir::NoSort, QDir::Files);
            const QStringList names = dir.entryList();
            for (const QString &name : names) {
                if (has_picture_extension(name))
                    candidates.append(folder + u'/' + name);
            }
        }
    }
    for (const QString &path : paths) {
        if (has_picture_extension(path))
            candidates.append(path);
    }
    return GatheredList(candidates);
}
