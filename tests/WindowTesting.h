#pragma once

#include "SceneRebuild.h"
#include "TForm1.h"
#include "Viewport3D.h"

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

} // namespace windowtesting
