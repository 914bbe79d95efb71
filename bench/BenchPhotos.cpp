// Writes the benchmarks' row of camera photos (ten 6000 × 4000 photo-like JPEGs at quality 90,
// baseline, or progressive with --progressive) into DIR where missing, the same files the other
// benchmarks read, and prints their paths: for scripts that time other programs on them.
//   bench-photos [--progressive] DIR
#include "PhotoLike.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const bool progressive = argc == 3 && std::strcmp(argv[1], "--progressive") == 0;
    if (argc != 2 && !progressive) {
        std::fprintf(stderr, "usage: bench-photos [--progressive] DIR\n");
        return 2;
    }
    for (const QString &path : photolike::photoRow(QString::fromLocal8Bit(argv[argc - 1]), progressive))
        std::printf("%s\n", qPrintable(path));
    return 0;
}
