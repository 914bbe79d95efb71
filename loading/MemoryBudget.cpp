/*
 * Reads the kernel's text files on memory limits and turns them into one figure in bytes, split
 * between the decodes and the finished pictures. readLimits() gathers the room left by each kind
 * of limit, and from() takes the lowest once the program's own needs are off. A figure that cannot
 * be read stays empty all the way through, and lowest() skips it, so a missing file never counts
 * as zero room. Only when no limit at all is found is the budget unlimited.
 */
#include "MemoryBudget.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

// Stands for "no limit" in the accessors at the end. It is the largest qint64, so adding anything
// positive to it overflows.
constexpr qint64 unlimitedBytes = std::numeric_limits<qint64>::max();

// A file that does not open reads as empty text, which the parsers below take as no figure, or as
// a usage of zero.
QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A limit file's figure: none for a missing file, "max" (v2), or v1's "no limit", a number near
// the largest a page counter holds.
std::optional<qint64> limitIn(const QString &path)
{
    const QByteArray text = contents(path).trimmed();
    bool ok = false;
    const qint64 bytes = text.toLongLong(&ok);
    // "max" does not parse, so ok is false; v1's "no limit" parses but lies above 2^62. Both come
    // out as none.
    if (!ok || bytes < 0 || bytes >= (qint64(1) << 62))
        return std::nullopt;
    return bytes;
}

// Unreadable text parses as 0, which leaves the whole limit as room.
qint64 usageIn(const QString &path)
{
    return std::max<qint64>(0, contents(path).trimmed().toLongLong());
}

// A figure of a "Name:   value kB" file (/proc/meminfo, /proc/self/status), in bytes.
std::optional<qint64> kilobytesField(const QString &path, const QByteArray &name)
{
    for (const QByteArray &line : contents(path).split('\n')) {
        // The colon makes the whole name match, not just its beginning.
        if (!line.startsWith(name + ':'))
            continue;
        bool ok = false;
        // "VmSize:   2048 kB" gives "2048 kB" after the name and colon, then "2048", and so
        // 2097152 bytes.
        const qint64 kB = line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
        if (ok)
            return kB * 1024;
    }
    return std::nullopt;
}

// The soft limit of "Max address space" in /proc/self/limits: none when unlimited.
std::optional<qint64> addressSpaceLimit(const QString &root)
{
    for (const QByteArray &line : contents(root + QStringLiteral("/proc/self/limits")).split('\n')) {
        if (!line.startsWith("Max address space"))
            continue;
        bool ok = false;
        // simplified() folds the column padding into single spaces, so the first field is the soft
        // limit. "unlimited" is not a number and gives none.
        const qint64 bytes = line.mid(int(qstrlen("Max address space"))).simplified().split(' ').value(0).toLongLong(&ok);
        return ok ? std::optional<qint64>(bytes) : std::nullopt;
    }
    return std::nullopt;
}

// An empty value leaves into as it was; an empty into takes any value.
void lowest(std::optional<qint64> &into, std::optional<qint64> value)
{
    if (value && (!into || *value < *into))
        into = value;
}

// The room left in the cgroup at path of a hierarchy mounted at mount, and in each of its
// ancestors: the lowest of limit less usage.
std::optional<qint64> cgroupRoom(const QString &mount, QString path, bool v2)
{
    std::optional<qint64> room;
    for (;;) {
        // The root path adds nothing to mount, which avoids a double slash.
        const QString dir = mount + (path == QLatin1String("/") ? QString() : path) + QLatin1Char('/');
        std::optional<qint64> limit;
        qint64 usage = 0;
        if (v2) {
            lowest(limit, limitIn(dir + QStringLiteral("memory.max")));
            lowest(limit, limitIn(dir + QStringLiteral("memory.high")));
            usage = usageIn(dir + QStringLiteral("memory.current"));
        } else {
            limit = limitIn(dir + QStringLiteral("memory.limit_in_bytes"));
            usage = usageIn(dir + QStringLiteral("memory.usage_in_bytes"));
        }
        // Every level counts, since an ancestor's usage includes its other children: 500 left here
        // but 100 left in the parent makes the room 100. Usage above the limit counts as no room,
        // not as a negative one.
        if (limit)
            lowest(room, std::max<qint64>(0, *limit - usage));
        // Checked after the level was read, so the root's own limit is counted too.
        if (path == QLatin1String("/") || path.isEmpty())
            return room;
        // "/a/b" becomes "/a", then an empty string, which is turned into "/" for the last round.
        path.truncate(path.lastIndexOf(QLatin1Char('/')));
        if (path.isEmpty())
            path = QStringLiteral("/");
    }
}

std::optional<qint64> cgroupRoomOf(const QString &root)
{
    std::optional<qint64> room;
    const QString mounts = root + QStringLiteral("/sys/fs/cgroup");
    // hierarchy-ID:controllers:path, a line a hierarchy; v2's is "0::path".
    for (const QByteArray &line : contents(root + QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        // Cut by offset instead of taking the third field, because a cgroup's name may hold a
        // colon: "0::/a:b" skips 1 + 0 + 2 characters and keeps "/a:b".
        const QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2)).trimmed();
        if (!path.startsWith(QLatin1Char('/')))
            continue;
        if (fields[0] == "0" && fields[1].isEmpty()) {
            // Mounted on its own, or beside v1's hierarchies (where it seldom has the memory
            // controller).
            lowest(room, cgroupRoom(mounts, path, true));
            lowest(room, cgroupRoom(mounts + QStringLiteral("/unified"), path, true));
        } else if (fields[1].split(',').contains("memory")) {
            // A v1 line may list several controllers, as in "cpu,memory"; one of them has to be
            // exactly "memory".
            lowest(room, cgroupRoom(mounts + QStringLiteral("/memory"), path, false));
        }
    }
    return room;
}

} // namespace

// For 8 cores, 56 + 8 * 8 = 120 MiB. Fewer than one core counts as one.
qint64 MemoryBudget::residentNeededAnyway(int cores)
{
    return (qint64(56) << 20) + qint64(std::max(1, cores)) * (qint64(8) << 20);
}

// For 8 cores, 384 + 8 * 24 = 576 MiB.
qint64 MemoryBudget::addressSpaceNeededAnyway(int cores)
{
    return (qint64(384) << 20) + qint64(std::max(1, cores)) * (qint64(24) << 20);
}

MemoryBudget::Limits MemoryBudget::readLimits(const QString &root)
{
    const QString base = root == QLatin1String("/") ? QString() : root;
    Limits limits;
    limits.cgroupRoom = cgroupRoomOf(base);
    limits.available = kilobytesField(base + QStringLiteral("/proc/meminfo"), "MemAvailable");
    if (const auto limit = addressSpaceLimit(base)) {
        // Without a VmSize figure nothing counts as mapped, and the room is the whole limit.
        const qint64 mapped = kilobytesField(base + QStringLiteral("/proc/self/status"), "VmSize").value_or(0);
        limits.addressSpaceRoom = std::max<qint64>(0, *limit - mapped);
    }
    limits.cores = std::max(1, QThread::idealThreadCount());
    return limits;
}

// Resident memory and address space are different measures, so each has its own needs taken off
// before they are compared. With 8 cores, 1000 MiB of cgroup room, 3000 available and 1200 of
// address space, that is 1000 - 120 = 880 against 1200 - 576 = 624, and the total is 624 MiB.
MemoryBudget MemoryBudget::from(const Limits &limits)
{
    std::optional<qint64> resident;
    lowest(resident, limits.cgroupRoom);
    lowest(resident, limits.available);
    std::optional<qint64> total;
    if (resident)
        lowest(total, *resident - residentNeededAnyway(limits.cores));
    if (limits.addressSpaceRoom)
        lowest(total, *limits.addressSpaceRoom - addressSpaceNeededAnyway(limits.cores));
    if (!total)
        return unlimited();
    // A total of zero is still a limit, unlike an empty one.
    return MemoryBudget(std::max<qint64>(0, *total));
}

MemoryBudget MemoryBudget::ofBytes(qint64 total)
{
    return MemoryBudget(std::max<qint64>(0, total));
}

MemoryBudget MemoryBudget::unlimited()
{
    return MemoryBudget(std::nullopt);
}

qint64 MemoryBudget::total() const
{
    return m_total.value_or(unlimitedBytes);
}

qint64 MemoryBudget::decodeBytes() const
{
    return m_total ? *m_total / 2 : unlimitedBytes;
}

// The remainder rather than a second half, so that the two shares add up to the total: 5 bytes
// split into 2 and 3.
qint64 MemoryBudget::pictureBytes() const
{
    return m_total ? *m_total - decodeBytes() : unlimitedBytes;
}
