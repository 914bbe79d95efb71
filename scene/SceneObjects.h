#pragma once

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QVector3D>

#include <functional>
#include <memory>
#include <vector>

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
    float Width = 5;
    float Height = 4;
    QVector3D Position; // the centre of the square
    WrapMode Wrap = WrapMode::Stretch;
    bool HitTest = true;
    PlaneMouseDown OnMouseDown;
    QImage Bitmap; // the plane's own copy of its picture
    // While the picture is still on its way: a coarse, smaller version of it, shown in its place
    // at PreviewSize, the size of the picture it stands for. Gone once Bitmap is set.
    QImage Preview;
    QSize PreviewSize;

    // What the plane shows now (the picture, else its preview), and at which size.
    const QImage &shownImage() const { return Bitmap.isNull() ? Preview : Bitmap; }
    QSize shownSize() const;

    // The plane's own frame: origin at the corner where X and Y are smallest, scene axes.
    QVector3D toLocal(const QVector3D &scenePoint) const;
    QVector3D toScene(const QVector3D &localPoint) const;

    // Intersects a ray given in the plane's own frame with its square, edges included. A ray
    // parallel to the plane, or meeting it at or behind its start, misses. On a hit the meeting
    // point, in scene coordinates, goes to intersection.
    bool RayCastIntersect(const QVector3D &rayPos, const QVector3D &rayDir,
                          QVector3D &intersection) const;

    // The rectangle the picture (or its preview) is drawn in, in scene X and Y; empty when there is
    // nothing to draw.
    QRectF drawnRect() const;
};

// The invisible container at the origin that owns the picture planes.
class Dummy {
public:
    int ChildrenCount() const { return int(m_children.size()); }
    PicturePlane &child(int i) { return *m_children.at(size_t(i)); }
    const PicturePlane &child(int i) const { return *m_children.at(size_t(i)); }
    PicturePlane &addPlane();
    void freeChild(int i);

private:
    std::vector<std::unique_ptr<PicturePlane>> m_children;
};

// The camera: never rotated, looking along +Z. Setting a coordinate to the value it holds changes
// nothing; any other value notifies.
class Camera : public QObject {
    Q_OBJECT
public:
    static constexpr QVector3D start_position{0.0f, 0.0f, -5.0f};

    explicit Camera(QObject *parent = nullptr) : QObject(parent) {}

    float X() const { return m_position.x(); }
    float Y() const { return m_position.y(); }
    float Z() const { return m_position.z(); }
    QVector3D Position() const { return m_position; }
    void setX(float x);
    void setY(float y);
    void setZ(float z);

signals:
    void moved();

private:
    QVector3D m_position = start_position;
};
