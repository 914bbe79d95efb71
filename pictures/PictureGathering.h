#pragma once

#include <QCollator>
#include <QStringList>

#include <cstdint>

// The most pictures the list ever holds.
inline constexpr std::int32_t max_pictures = 10;

// Paths in ascending order under the user's locale, letter case ignored, each equal path once:
// adding a path equal to one already held keeps the first one, in its own letter case.
class GatheredList {
public:
    GatheredList() = default;
    // Candidates in the order they were found; of equal ones the first stays.
    explicit GatheredList(const QStringList &candidates);

    qsizetype count() const { return m_paths.size(); }
    bool isEmpty() const { return m_paths.isEmpty(); }
    const QString &at(qsizetype i) const { return m_paths.at(i); }
    const QStringList &paths() const { return m_paths; }

private:
    QStringList m_paths;
};

// True when the path's name ends in ".jpg", in any letter case.
bool has_picture_extension(const QString &path);

// Turns paths (command-line arguments or a drop's files) into the sorted list of pictures. A lone
// path naming a folder also brings the folder's own .jpg files (not hidden ones, not subfolders).
GatheredList collect_pictures(const QStringList &paths);
