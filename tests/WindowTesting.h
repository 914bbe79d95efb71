#pragma once

#include "RowLoader.h"
#include "TestPictures.h"
#include "TForm1.h"
#include "Viewport3D.h"

#include <QTemporaryDir>
#include <QTest>

namespace windowtesting {

// Waits until the pictures asked for are gathered, every picture of the window's row has arrived
// (and with it the report of files that could not be opened) and, when the window is on the
// screen, until a frame has shown those in view and every other has its texture too.
inline bool waitForPictures(TForm1 &window, int timeoutMsecs = 30000)
{
    return QTest::qWaitFor(
        [&] {
            return !window.isLoading()
                   && (!window.Viewport3D1.isVisible()
                       || (window.Viewport3D1.drewEveryPicture() && window.Viewport3D1.hasEveryTexture()));
        },
        timeoutMsecs);
}

// Writes small green JPEGs of the given names into dir; returns their paths.
inline QStringList writePictures(const QTemporaryDir &dir, const QStringList &names, QSize size = QSize(40, 30))
{
    QStringList paths;
    for (const QString &name : names) {
        paths.append(dir.filePath(name));
        if (!testpictures::writeJpeg(paths.back(), size, Qt::green))
            qFatal("cannot write %s", qPrintable(paths.back()));
    }
    return paths;
}

// The pictures the planes show, by id; 0 for a plane that shows none.
inline QList<quint64> pictureIds(TForm1 &window)
{
    QList<quint64> ids;
    for (int i = 0; i < window.Dummy1.ChildrenCount(); ++i)
        ids.append(window.Dummy1.child(i).Bitmap ? window.Dummy1.child(i).Bitmap->id() : 0);
    return ids;
}

} // namespace windowtesting
