#pragma once

#include "RowLoader.h"

#include <QEventLoop>
#include <QImage>
#include <QList>
#include <QObject>

namespace rowtesting {

// Runs the event loop until every picture of the loader's row has arrived, or another row
// replaced it.
inline void waitUntilLoaded(RowLoader &loader)
{
    if (!loader.isLoading())
        return;
    QEventLoop loop;
    QObject::connect(&loader, &RowLoader::loaded, &loop, &QEventLoop::quit);
    QObject::connect(&loader, &RowLoader::rowReplaced, &loop, &QEventLoop::quit);
    loop.exec();
}

// Rebuilds the row through the loader and waits until every picture has arrived; returns the
// files that could not be opened, in list order.
inline QList<FileOpenError> loadRow(RowLoader &loader, Dummy &row, const QStringList &paths,
                                    const PlaneMouseDown &onPress = {}, float front = 0)
{
    QList<FileOpenError> errors;
    const auto reported =
        QObject::connect(&loader, &RowLoader::openErrors, [&](const QList<FileOpenError> &e) { errors = e; });
    loader.rebuild(row, paths, onPress, front);
    waitUntilLoaded(loader);
    QObject::disconnect(reported);
    return errors;
}

// The same with a loader of its own, as for a fresh start.
inline QList<FileOpenError> loadRow(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress = {})
{
    RowLoader loader;
    return loadRow(loader, row, paths, onPress);
}

// The pixels a plane shows, where nothing has taken them to a texture yet (no view).
inline QImage pixelsOf(const PicturePlane &plane)
{
    return plane.Bitmap ? plane.Bitmap->pixels() : QImage();
}

} // namespace rowtesting
