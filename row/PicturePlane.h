#pragma once

#include "Picture.h"
#include "RowGeometry.h"

#include <QImage>
#include <QRectF>
#include <QVector3D>

#include <functional>

class PicturePlane;

// A press on a picture plane: the plane, the button, the modifiers, the pointer's position in the
// view, and the pick ray (start and unit direction) in the plane's own frame.
using PlaneMouseDown = std::function<void(PicturePlane &sender, Qt::MouseButton button,
                                          Qt::KeyboardModifiers shift, float x, float y,
                                          const QVector3D &rayPos, const QVector3D &rayDir)>;

// How a plane's picture fills its square.
enum class WrapMode {
    Fit,     // the largest size of the picture's aspect that fits, never enlarged past 10 px a unit
    Stretch, // the whole square
};

// A flat picture standing in the plane z = Position.z. It lives in scene units: X to the right,
// Y downward on the screen, Z away from the viewer. Planes are never rotated or scaled.
class PicturePlane {
public:
    float Width = picture_side;
    float Height = picture_side;
    QVector3D Position; // the centre of the square
    WrapMode Wrap = WrapMode::Stretch;
    bool HitTest = true;
    PlaneMouseDown OnMouseDown;
    // What the plane shows: its picture, or while that is on its way a coarse preview of it, or the
    // placeholder of a file that gave no picture; null while there is nothing to show.
    PictureRef Bitmap;
    // What it showed before Bitmap: drawn in its place until Bitmap can be drawn, so that a plane
    // never goes blank while its next picture goes up.
    PictureRef Previous;
    // Its file opened but gave no picture.
    bool Undecoded = false;
    // Its file could not be opened: nothing is on its way.
    bool OpenFailed = false;
    // The size its picture will be drawn at, from its file's header; empty until that is read.
    QSize ComingSize;

    // The size of what it shows, in pixels; empty when it shows nothing.
    QSize shownSize() const { return Bitmap ? Bitmap->size() : QSize(); }

    // The plane's own frame: origin at the corner where X and Y are smallest, scene axes.
    QVector3D toLocal(const QVector3D &scenePoint) const;
    QVector3D toScene(const QVector3D &localPoint) const;

    // Intersects a ray given in the plane's own frame with its square, edges included. A ray
    // parallel to the plane, or meeting it at or behind its start, misses. On a hit the meeting
    // point, in scene coordinates, goes to intersection.
    bool RayCastIntersect(const QVector3D &rayPos, const QVector3D &rayDir,
                          QVector3D &intersection) const;

    // The rectangle the picture (or its preview) is drawn in, in scene X and Y; empty when there is
    // nothing to draw. The second form for a picture of the given size in this plane.
    QRectF drawnRect() const { return drawnRect(shownSize()); }
    QRectF drawnRect(QSize shown) const;
};
