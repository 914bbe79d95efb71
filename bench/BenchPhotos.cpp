// Writes the benchmarks' row of camera photos (ten 6000 × 4000 photo-like JPEGs at quality 90,
// baseline) into DIR where missing, the same files the other benchmarks read, and prints their
// paths: for scripts that time other programs on them.
//   bench-photos DIR
#include "PhotoLike.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-photos DIR\n");
        return 2;
    }
    for (const QString &path : photolike::photoRow(QString::fromLocal8Bit(argv[1]), false))
        std::printf("%s\n", qPrintable(path));
    return 0;
}
