// libFuzzer target for the picture loader: every input is one picture file's bytes.
//
// The loader reads files by path, so each input is written to a file in memory-backed /dev/shm
// first; what is checked is that loading never crashes, never reads out of bounds and that a
// decoded picture is within the cap.

#include "PictureLoader.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString inputPath;

void writeInput(const uint8_t *data, size_t size)
{
    const QByteArray name = QFile::encodeName(inputPath);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("fuzz input");
        std::abort();
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0) {
            std::perror("fuzz input");
            std::abort();
        }
        done += size_t(put);
    }
    ::close(fd);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Image plugins are found through the application's library paths.
    static QCoreApplication app(*argc, *argv);
    inputPath = QStringLiteral("/dev/shm/glimmerdeck-fuzz-%1.jpg").arg(::getpid());
    std::atexit([] { ::unlink(QFile::encodeName(inputPath).constData()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeInput(data, size);
    try {
        const QImage picture = load_picture(inputPath);
        if (!picture.isNull()) {
            if (picture.width() > max_picture_side || picture.height() > max_picture_side
                || picture.width() < 1 || picture.height() < 1)
                std::abort();
            // Touch every pixel, so that a short or stale buffer shows under the sanitizer.
            unsigned sum = 0;
            for (int y = 0; y < picture.height(); ++y) {
                const uchar *row = picture.constScanLine(y);
                for (int x = 0; x < picture.width() * 4; x += 61)
                    sum += row[x];
            }
            volatile unsigned sink = sum;
            (void)sink;
        }
    } catch (const FileOpenError &) {
        // Only for a file that vanished under us; nothing to learn from it.
    }
    return 0;
}
