#pragma once

#include "Projection.h"
#include "RowLoader.h"
#include "Startup.h"
#include "TestPictures.h"
#include "TForm1.h"
#include "Viewport3D.h"

#include "TextureTiles.h"

#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace windowtesting {

// The window tests' processes start as the program's does, before the application object: with
// the OpenGL that GLIMMERDECK_OPENGL asks for (the default surface format) and the allocator's
// settings for the renderer, and the program's workers, ended as the process ends.
inline const std::unique_ptr<Workers> processPrepared = startup::prepare_process();

// Whether every level of the tile, down to 1 × 1, holds its part of picture (RGBX) halved as often,
// each channel within tolerance: read through a framebuffer, in the current context.
inline bool everyLevelHolds(QOpenGLFunctions &gl, const TextureTile &tile, const QImage &picture, int tolerance = 0)
{
    const auto near = [tolerance](const QImage &a, const QImage &b) {
        if (a.size() != b.size())
            return false;
        for (int y = 0; y < a.height(); ++y)
            for (qsizetype i = 0; i < qsizetype(a.width()) * 4; ++i)
                if (std::abs(int(a.constScanLine(y)[i]) - int(b.constScanLine(y)[i])) > tolerance)
                    return false;
        return true;
    };
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    bool holds = true;
    int level = 0;
    for (QImage want = picture.copy(tile.pixels); holds; want = halved(want)) {
        const QSize at = want.size();
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tile.name, level);
        QImage read(at, QImage::Format_RGBA8888);
        holds = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (holds) {
            gl.glReadPixels(0, 0, at.width(), at.height(), GL_RGBA, GL_UNSIGNED_BYTE, read.bits());
            holds = near(read.convertToFormat(QImage::Format_RGBX8888), want);
        }
        if (at == QSize(1, 1))
            break;
        ++level;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    // Down to 1 × 1: every level was filled.
    return holds && level == int(std::floor(std::log2(std::max(tile.pixels.width(), tile.pixels.height()))));
}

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

// What the platform hands a pointer or touch event at windowPoint to: over the 3D view its native
// window, which has a window of its own, elsewhere the window's. local: the point in it.
inline QWindow *receiverAt(TForm1 &window, QPoint windowPoint, QPoint *local)
{
    Viewport3D &view = window.Viewport3D1;
    const QPoint inView = view.mapFrom(&window, windowPoint);
    if (view.isVisible() && view.rect().contains(inView)) {
        *local = inView;
        return view.nativeWindow();
    }
    *local = windowPoint;
    return window.windowHandle();
}

// The point of the window where a point of the scene shows now; off the window where it shows
// nowhere.
inline QPoint windowPointOf(TForm1 &window, QVector3D scenePoint)
{
    Viewport3D &view = window.Viewport3D1;
    const auto at = projection::toView(window.Camera1.Position(), view.size(), scenePoint);
    return view.mapTo(&window, at.value_or(QPointF(-1, -1)).toPoint());
}

// A click at windowPoint, to whichever window receives it.
inline void clickAt(TForm1 &window, QPoint windowPoint, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = {})
{
    QPoint local;
    QWindow *receiver = receiverAt(window, windowPoint, &local);
    QTest::mouseClick(receiver, button, modifiers, local);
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
