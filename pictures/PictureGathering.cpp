#include "PictureGathering.h"

#include "PathBytes.h"

#include <QSet>

#include <algorithm>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

PathOrder::PathOrder(const QLocale &locale) : m_collator(locale)
{
    // Case-sensitive on folded text: a case-insensitive collator ignores more than case (and
    // under the C locale its sort keys do not ignore case at all).
    m_collator.setCaseSensitivity(Qt::CaseSensitive);
    m_collator.setNumericMode(false);
}

PathOrder::Key PathOrder::key(const QString &path) const
{
    return {m_collator.sortKey(path.toCaseFolded()), path};
}

int PathOrder::compare(const Key &a, const Key &b)
{
    if (const int byLocale = a.collation.compare(b.collation))
        return byLocale;
    // Folds character by character as toCaseFolded does, without a copy.
    return QString::compare(a.path, b.path, Qt::CaseInsensitive);
}

GatheredList::GatheredList(const QStringList &candidates, qsizetype limit)
{
    const PathOrder order; // the default locale: the user's, or what a test set
    std::vector<PathOrder::Key> keys;
    keys.reserve(candidates.size());
    for (const QString &path : candidates)
        keys.push_back(order.key(path));
    const auto less = [](const PathOrder::Key *a, const PathOrder::Key *b) { return PathOrder::compare(*a, *b) < 0; };
    if (limit == 0)
        return;
    if (limit > 0 && limit < qsizetype(keys.size())) {
        // Only the first few wanted: a sorted handful, which a path joins only when it comes
        // before the last of them; of equal paths the one found first is the one kept, as in the
        // sort below. A big folder is gathered in a fraction of the sort's time.
        std::vector<const PathOrder::Key *> first;
        first.reserve(size_t(limit) + 1);
        for (const PathOrder::Key &key : keys) {
            if (qsizetype(first.size()) == limit && PathOrder::compare(key, *first.back()) >= 0)
                continue;
            const auto at = std::lower_bound(first.begin(), first.end(), &key, less);
            if (at != first.end() && PathOrder::compare(**at, key) == 0)
                continue;
            first.insert(at, &key);
            if (qsizetype(first.size()) > limit)
                first.pop_back();
        }
        for (const PathOrder::Key *key : first)
            m_paths.append(key->path);
        return;
    }
    // Stable, so that of equal paths the one found first leads its run and is the one kept.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const PathOrder::Key &a, const PathOrder::Key &b) { return PathOrder::compare(a, b) < 0; });
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && PathOrder::compare(keys[i], keys[i - 1]) == 0)
            continue;
        m_paths.append(keys[i].path);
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

namespace {
// The folder's own picture files: regular files only (a symbolic link counts when its target is
// one), no hidden ones, no subfolders, FIFOs, sockets or devices. Listed with the system's calls
// rather than QDir, which decodes names lossily (a name that is not UTF-8 could not be opened
// again) and keeps links to devices. Names are kept as their bytes (path_bytes).
void listFolderPictures(const QString &folder, QStringList &into)
{
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(path_bytes::encode(folder).constData()), ::closedir);
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent *entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const QString name = path_bytes::decode(entry->d_name);
        if (!has_picture_extension(name))
            continue;
        if (entry->d_type != DT_REG) {
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        into.append(folder + u'/' + name);
    }
}

// A folder, or a link to one whose target can be reached.
bool isFolder(const QString &path)
{
    struct stat st {};
    return ::stat(path_bytes::encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

int pictures_named(const QStringList &arguments)
{
    if (arguments.size() == 1)
        return 1; // a picture, or a folder of them
    QSet<QString> named;
    for (const QString &path : arguments) {
        if (has_picture_extension(path))
            named.insert(path.toCaseFolded());
        if (named.size() == max_pictures)
            break;
    }
    return int(named.size());
}

GatheredList collect_pictures(const QStringList &paths, qsizetype limit)
{
    QStringList candidates;
    if (paths.size() == 1 && isFolder(paths.front()))
        listFolderPictures(paths.front(), candidates);
    for (const QString &path : paths) {
        if (has_picture_extension(path))
            candidates.append(path);
    }
    return GatheredList(candidates, limit);
}
