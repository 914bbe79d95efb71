#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QOpenGLBuffer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class Camera;
class Dummy;
class PicturePlane;
class PictureTextures;
class QOpenGLFunctions;
class QOpenGLShaderProgram;
class QOpenGLWindow;

// How a plane that is still loading looks: a dim outline and a small turning mark of spokes in
// its middle, on the view's black. Lengths in the view's pixels, so that the marks read alike at
// every distance.
struct LoadingLook {
    QColor outline{0x40, 0x40, 0x40};
    QColor mark{0x8C, 0x8C, 0x8C}; // the leading spoke; those behind it fade towards black
    qreal outlinePixels = 1.5;
    qreal markPixels = 40; // the mark's diameter, at most a third of the outline's smaller side
    int spokes = 8;
    qreal turnSeconds = 0.8; // one turn of the mark, a spoke at a time
};

// What the view draws for a plane whose picture is on its way: once delay_msecs have passed since
// the row was built and neither its picture nor a preview of it has come, an outline of where its
// picture will stand (its fitted shape once its file's header has been read, the plane's square
// before) and the mark in its middle, until the plane draws its own. A plane that failed draws
// none: it shows the placeholder, or nothing. The marks stand in the scene at the planes' places,
// so they move with the camera.
//
// The mark turns a spoke at a time, and asks the view for the next frame only after a frame drew
// a mark; with nothing loading, it asks for none. Lives on the window's thread; its GL objects
// belong to the view's context.
class LoadingMarks : public QObject {
    Q_OBJECT
public:
    static constexpr int delay_msecs = 400;

    LoadingMarks(QOpenGLWindow &view, QOpenGLFunctions &gl, const Camera &camera, const Dummy &row,
                 const PictureTextures &textures);
    ~LoadingMarks() override;

    void setLook(const LoadingLook &look);
    const LoadingLook &look() const { return m_look; }

    // In the view's context, once it is made: the program. False (said once on standard error)
    // when GL refuses it: the marks are not drawn then.
    bool initialize();
    // With the view's context current, before it goes.
    void release();

    // The row was built anew: its planes' delay starts now.
    void rowReplaced();
    // Within a frame, after the row: the marks of the planes that wait for their pictures, each
    // part drawn over quad, the view's unit square (two triangles' corners from 0 to 1).
    void draw(QOpenGLBuffer &quad);
    // The planes (by index in the row) whose marks the last frame drew, in the row's order.
    const std::vector<int> &drawn() const { return m_drawn; }

private:
    // Whether plane index of the row is to show its mark, the delay being over: it draws nothing
    // of its own, its file has not failed, and nothing of its picture has come, or its mark was in
    // the last frame, marked (it stays until the picture can be drawn, not to leave a black gap).
    bool showsMark(int index, const std::vector<int> &marked) const;
    // Asks for a frame when a plane is to show its mark.
    void wake();

    QOpenGLWindow &m_view;
    QOpenGLFunctions &m_gl;
    const Camera &m_camera;
    const Dummy &m_row;
    const PictureTextures &m_textures;
    LoadingLook m_look;

    std::unique_ptr<QOpenGLShaderProgram> m_program;
    bool m_failedOnce = false;
    int m_transformUniform = -1, m_rectUniform = -1, m_depthUniform = -1, m_colourUniform = -1;
    int m_spokesUniform = -1, m_leadUniform = -1, m_softUniform = -1;

    QElapsedTimer m_sinceRebuild;
    QTimer m_wake; // the end of the delay, or the mark's next step
    std::vector<int> m_drawn;
};
