// Times gathering a large folder of pictures, and the sort behind it alone, against a plain
// case-insensitive collator's sort keys (fast, but under the C locale it does not ignore case and
// elsewhere it merges names that differ in more than case), and against taking only the first ten
// in the same order, under the same rule for equal names, without sorting them all; side by side
// in one run, under the locale of the environment or --locale. See README.md.
//   gather-bench [--files N] [--runs N] [--locale NAME]
#include "Measuring.h"
#include "PictureGathering.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using measuring::median;

namespace {

// Camera-like names in no particular order, mixed case, a few equal but for case.
QStringList names(const QString &folder, int files)
{
    QStringList paths;
    paths.reserve(files);
    for (int i = 0; i < files; ++i) {
        if (i % 50 == 49) {
            paths.append(paths.back().toUpper().replace(folder.toUpper(), folder));
            continue;
        }
        const quint32 n = quint32(i) * 2654435761u;
        paths.append(QStringLiteral("%1/%2 Photo %3.%4")
                         .arg(folder, i % 7 ? QStringLiteral("img") : QStringLiteral("IMG"))
                         .arg(n, 8, 16, QChar(u'0'))
                         .arg(i % 5 ? QStringLiteral("jpg") : QStringLiteral("JPG")));
    }
    return paths;
}

// The reference: sort keys of a case-insensitive collator, equal keys taken as duplicates.
qsizetype plainCollatorSort(const QStringList &paths)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    struct Keyed {
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i)
        keyed.push_back({collator.sortKey(paths[i]), i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key.compare(b.key) < 0; });
    QStringList out;
    for (size_t i = 0; i < keyed.size(); ++i)
        if (i == 0 || keyed[i].key.compare(keyed[i - 1].key) != 0)
            out.append(paths[keyed[i].index]);
    return out.size();
}

// The first `count` of candidates in PathOrder, each equal path once (the one found first), without
// sorting them all: a sorted handful, which a candidate joins only when it comes before the last.
template <typename Item, typename Compare>
QStringList firstInOrder(const std::vector<Item> &items, qsizetype count, Compare compare)
{
    std::vector<const Item *> top;
    top.reserve(size_t(count) + 1);
    for (const Item &item : items) {
        if (qsizetype(top.size()) == count && compare(item, *top.back()) >= 0)
            continue;
        const auto at = std::lower_bound(top.begin(), top.end(), &item,
                                         [&](const Item *a, const Item *b) { return compare(*a, *b) < 0; });
        if (at != top.end() && compare(**at, item) == 0)
            continue; // equal to one found before it, which stays
        top.insert(at, &item);
        if (qsizetype(top.size()) > count)
            top.pop_back();
    }
    QStringList out;
    for (const Item *item : top)
        out.append(item->path);
    return out;
}

// 4: the sort keys of every path, as now, but only the first ten picked out.
QStringList firstTenByKeys(const QStringList &paths)
{
    const PathOrder order;
    std::vector<PathOrder::Key> keys;
    keys.reserve(paths.size());
    for (const QString &path : paths)
        keys.push_back(order.key(path));
    return firstInOrder(keys, max_pictures, [](const PathOrder::Key &a, const PathOrder::Key &b) {
        return PathOrder::compare(a, b);
    });
}

// 5: no sort keys at all: each path, case-folded, compared by the collator with the tenth so far.
QStringList firstTenByComparing(const QStringList &paths)
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseSensitive);
    collator.setNumericMode(false);
    struct Folded {
        QString folded;
        QString path;
    };
    std::vector<Folded> folded;
    folded.reserve(paths.size());
    for (const QString &path : paths)
        folded.push_back({path.toCaseFolded(), path});
    return firstInOrder(folded, max_pictures, [&](const Folded &a, const Folded &b) {
        if (const int byLocale = collator.compare(a.folded, b.folded))
            return byLocale;
        return QString::compare(a.path, b.path, Qt::CaseInsensitive);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const auto option = [&](const char *name, const QString &fallback) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    const int files = option("--files", QStringLiteral("100000")).toInt();
    const int runs = std::max(1, option("--runs", QStringLiteral("7")).toInt());
    const QString locale = option("--locale", QString());
    if (!locale.isEmpty())
        QLocale::setDefault(QLocale(locale));

    QTemporaryDir dir;
    const QStringList paths = names(dir.path(), files);
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            qFatal("cannot create %s", qPrintable(path));
        ::close(fd);
    }

    std::vector<double> folder, ours, plain, byKeys, byComparing;
    qsizetype kept = 0, keptPlain = 0;
    const QStringList firstTen = GatheredList(paths).paths().mid(0, max_pictures);
    bool sameByKeys = true, sameByComparing = true;
    for (int run = 0; run < runs; ++run) {
        double start = measuring::threadCpuMs();
        kept = collect_pictures({dir.path()}).count();
        folder.push_back(measuring::threadCpuMs() - start);
        start = measuring::threadCpuMs();
        kept = GatheredList(paths).count();
        ours.push_back(measuring::threadCpuMs() - start);
        start = measuring::threadCpuMs();
        keptPlain = plainCollatorSort(paths);
        plain.push_back(measuring::threadCpuMs() - start);
        start = measuring::threadCpuMs();
        sameByKeys = firstTenByKeys(paths) == firstTen && sameByKeys;
        byKeys.push_back(measuring::threadCpuMs() - start);
        start = measuring::threadCpuMs();
        sameByComparing = firstTenByComparing(paths) == firstTen && sameByComparing;
        byComparing.push_back(measuring::threadCpuMs() - start);
    }
    std::printf("%d files, locale %s, median of %d runs (ms of CPU time):\n", files, qPrintable(QLocale().name()), runs);
    std::printf("  1 gathering the folder         %7.1f\n", median(folder));
    std::printf("  2 its sort alone               %7.1f   (%lld kept)\n", median(ours), static_cast<long long>(kept));
    std::printf("  3 plain case-insensitive keys  %7.1f   (%lld kept)\n", median(plain),
                static_cast<long long>(keptPlain));
    std::printf("  4 first ten of the keys        %7.1f   (the sort's first ten: %s)\n", median(byKeys),
                sameByKeys ? "same" : "DIFFERENT");
    std::printf("  5 first ten, compared, no keys %7.1f   (the sort's first ten: %s)\n", median(byComparing),
                sameByComparing ? "same" : "DIFFERENT");
    std::printf("  ratio 2/3 %.2f; 4/2 %.2f, 5/2 %.2f (below 1: taking the first ten is faster than the sort)\n",
                median(ours) / median(plain), median(byKeys) / median(ours), median(byComparing) / median(ours));
    return 0;
}
