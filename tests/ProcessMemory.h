#pragma once

#include <QByteArray>
#include <QFile>

// A figure of this process's memory (or of process pid's) from the kernel, in kB: "VmRSS" now,
// "VmHWM" at the peak (which, unlike getrusage, does not start from the parent's peak); 0 where
// it cannot be read.
inline long memoryKilobytes(const QByteArray &field, qint64 pid = 0)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
    return 0;
}
