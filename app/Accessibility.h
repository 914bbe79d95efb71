#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QTimer>

class Camera;
class CameraMoves;
class Dummy;
class Viewport3D;

// Makes Qt's accessibility describe the window's painted widgets, which it would show as unnamed
// fillers: the drop area as a panel named by its caption that tells what it takes, and the 3D
// view (where it has a ViewAccessibility) as a canvas with a picture for each plane. Call before
// the widgets are made.
void install_accessible_interfaces();

// What a screen reader is told about the 3D view, in the language of the window's texts: its
// name, the picture in front of the camera as its description, and each plane by its file name,
// with a press action where a mouse press on it would do something. The picture in front is told
// once the camera has come to rest, not at every step of a move: when the timed moves have
// settled, or quiet_msecs after the last direct move (a pan or a pinch). It belongs to the view.
class ViewAccessibility : public QObject {
    Q_OBJECT
public:
    static constexpr int quiet_msecs = 300;

    ViewAccessibility(Viewport3D &view, const Dummy &row, const Camera &camera, const CameraMoves &moves);

    // The row was built anew from these paths, plane i from path i.
    void rowBuilt(const QStringList &paths);
    // What plane index shows has changed (its picture, or what stands in for it).
    void pictureArrived(int index);

    QString name() const;
    // The picture in front of the camera when it last came to rest.
    QString description() const { return m_description; }
    // The plane in front of the camera when it last came to rest, -1 with none.
    int front() const { return m_front; }

    int planeCount() const;
    QString planeName(int index) const;
    QString planeDescription(int index) const;
    bool planeInView(int index) const;
    // The plane's square on the screen, in global pixels.
    QRect planeRect(int index) const;
    // The plane at a point of the screen, -1 where there is none.
    int planeAt(QPoint global) const;
    // Whether a press on the plane does anything, and the press on its centre, as the mouse does.
    bool pressable(int index) const;
    void press(int index);

private:
    void cameraMoved();
    void cameraSettled();
    // Finds the picture in front and tells it, when the camera is at rest and it has changed.
    void tellFront();
    bool moving() const;

    Viewport3D &m_view;
    const Dummy &m_row;
    const Camera &m_camera;
    const CameraMoves &m_moves;
    QStringList m_paths;
    int m_front = -1;
    QString m_description;
    QTimer m_rest;
};
