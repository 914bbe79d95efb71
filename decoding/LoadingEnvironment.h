#pragma once

#include "PictureFile.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <functional>
#include <sys/types.h>

// What the loading of a row calls on its way, where tests and benchmarks slow it down, hold it
// back or make it fail. It is given to whatever loads (LoadJob, RowLoader, the view's textures) by
// the code that makes it, and each keeps its own copy, read by its own threads only: nobody
// changes what a thread under way reads. Every member may be empty; the default one does nothing.
struct LoadingEnvironment {
    // On a loading thread before each open and each read of a picture file (a helper's reads
    // too), with its path.
    StorageAccess storageAccess;
    // On the decoding thread before each file is decoded, once the decode counts as running
    // (DecodeQueue), with the file's index; it should return soon once abandoned is set.
    std::function<void(int index, const std::atomic<bool> &abandoned)> beforeDecode;
    // On the decoding thread once a helper has been asked for a decode, before its answer, with
    // the helper's pid and the size of the picture asked for.
    std::function<void(pid_t helper, QSize picture)> afterDecodeRequest;
    // On the window's thread before a texture is made of picture: false refuses it, as if GL had
    // no memory for it.
    std::function<bool(const QImage &picture)> textureStorage;
};
