#pragma once

#include <QCollator>
#include <QLocale>
#include <QStringList>

#include <cstdint>

// The most pictures the list ever holds.
inline constexpr std::int32_t max_pictures = 10;

// The order of picture paths: the locale's collation decides, letter case alone is ignored, and
// digits are compared one by one. Two paths are equal exactly when they are the same text but for
// letter case, under every locale: where the collation ties (kana type, width, composed or not,
// characters it ignores) the case-folded texts decide, so that distinct names never merge.
class PathOrder {
public:
    explicit PathOrder(const QLocale &locale = QLocale());

    // What a path is compared by; worked out once per path, since folders can be large.
    struct Key {
        QCollatorSortKey collation; // of the case-folded path
        QString path;
    };
    Key key(const QString &path) const;

    // Less than, equal to or greater than zero as a comes before, equals or follows b.
    static int compare(const Key &a, const Key &b);
    int compare(const QString &a, const QString &b) const { return compare(key(a), key(b)); }

private:
    QCollator m_collator;
};

// Paths in ascending PathOrder, each equal path once: of equal paths the first one stays, in
// its own letter case.
class GatheredList {
public:
    GatheredList() = default;
    // Candidates in the order they were found, ordered under the default locale (the user's).
    // With a limit, only the first limit paths of that order are kept.
    explicit GatheredList(const QStringList &candidates, qsizetype limit = -1);

    qsizetype count() const { return m_paths.size(); }
    bool isEmpty() const { return m_paths.isEmpty(); }
    const QString &at(qsizetype i) const { return m_paths.at(i); }
    const QStringList &paths() const { return m_paths; }

private:
    QStringList m_paths;
};

// True when the path's name ends in ".jpg", in any letter case.
bool has_picture_extension(const QString &path);

// How many pictures the arguments will bring, as far as their text tells, without a look at
// storage: their distinct *.jpg paths (equal but for letter case counted once), at most
// max_pictures; 1 for a lone path of another name, a folder perhaps, whose pictures are counted
// when it is gathered; 0 for no arguments. Files that turn out to be missing are counted all the
// same.
int pictures_named(const QStringList &arguments);

// Turns paths (command-line arguments or a drop's files) into the sorted list of pictures. A lone
// path naming a folder also brings the folder's own .jpg files (not hidden ones, not subfolders).
// With a limit, only the first limit paths of the sorted list are gathered: the same paths as the
// whole list's first ones, found without sorting every name.
GatheredList collect_pictures(const QStringList &paths, qsizetype limit = -1);
