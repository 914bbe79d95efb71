#pragma once

#include <QSplitter>
#include <QSplitterHandle>

// The strip between the 3D view and the right-hand panel: no fill of its own, so the window's
// background shows, and a round grip at its middle.
class SplitterHandle : public QSplitterHandle {
    Q_OBJECT
public:
    using QSplitterHandle::QSplitterHandle;

    // The grip's ellipse in the handle's pixels.
    QRectF gripRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class Splitter : public QSplitter {
    Q_OBJECT
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle *createHandle() override;
};
