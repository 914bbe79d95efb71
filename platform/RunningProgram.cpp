/*
 * Finds the program's file by looking up the address of one of its own functions in the process's
 * memory map, and falls back on /proc/self/exe.
 */
#include "RunningProgram.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstring>

QString running_program_file()
{
    // The file mapped where this function's code is: the program's own, however it was started.
    const auto here = reinterpret_cast<std::uintptr_t>(&running_program_file);
    QString found;
    if (std::FILE *maps = std::fopen("/proc/self/maps", "re")) {
        // Room for a path of 4096 bytes and the columns before it.
        char line[4096 + 128];
        while (found.isEmpty() && std::fgets(line, sizeof line, maps)) {
            unsigned long from = 0, to = 0;
            const char *path = std::strchr(line, '/');
            // The upper address is the first one past the mapping, hence the strict comparison.
            if (std::sscanf(line, "%lx-%lx", &from, &to) == 2 && here >= from && here < to && path)
                found = QFile::decodeName(QByteArray(path).chopped(path[std::strlen(path) - 1] == '\n' ? 1 : 0));
        }
        std::fclose(maps);
    }
    // Empty when nothing was found or the file no longer exists.
    const QString canonical = QFileInfo(found).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath() : canonical;
}
