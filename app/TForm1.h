#pragma once

#include "DropTarget.h"
#include "ErrorReport.h"
#include "TouchGestures.h"

#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <memory>

class Camera;
class CameraMoves;
class Dummy;
class GestureRecognizer;
class PictureList;
class PicturePlane;
class QFrame;
class QPushButton;
class QSplitter;
class RowLoader;
class ScaledLayout;
class StyleBook;
class Viewport3D;

// The main window: the 3D view on the left, and behind a splitter a column with the exit
// button, the list of pictures and the drop area.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // arguments: the picture paths given on the command line. Errors go to report.
    TForm1(const QStringList &arguments, ErrorReport &report, QWidget *parent = nullptr);
    ~TForm1() override;

    Viewport3D *Viewport3D1 = nullptr;
    QFrame *Panel1 = nullptr;
    Camera *Camera1 = nullptr;
    DropTarget *DropTarget1 = nullptr;
    QFrame *Panel2 = nullptr;
    QPushButton *B_Exit = nullptr;
    Dummy *Dummy1 = nullptr;
    PictureList *LB_Imgs = nullptr;
    ScaledLayout *ScaledLayout1 = nullptr;
    QSplitter *Splitter1 = nullptr;
    StyleBook *StyleBook1 = nullptr;

    // The camera's running moves, the touch recognizer of the 3D view, and the loading of the
    // pictures of Dummy1's row.
    CameraMoves *Camera1Moves = nullptr;
    GestureRecognizer *Viewport3D1Touch = nullptr;
    RowLoader *Dummy1Loading = nullptr;

    // The state of the touch gestures.
    TPointF fxy;
    TPointF xy;
    std::int32_t dist = 0;

    void Viewport3D1Gesture(QObject *Sender, const TGestureEventInfo &EventInfo, bool &Handled);
    void FormCreate(QObject *Sender);
    void DropTarget1DragOver(QObject *Sender, const DragObject &Data, QPointF Point, bool &Accept);
    void DropTarget1Dropped(QObject *Sender, const DragObject &Data, QPointF Point);
    void LB_ImgsChange(QObject *Sender);
    void B_ExitClick(QObject *Sender);
    void Viewport3D1MouseWheel(QObject *Sender, Qt::KeyboardModifiers Shift, int WheelDelta, bool &Handled);

    void draw_pictures();
    void MDown(PicturePlane &Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y,
               const QVector3D &RayPos, const QVector3D &RayDir);

    // True while a rebuild asked for by a drop has not run yet.
    bool rebuildPending() const { return m_rebuildPending; }

private:
    void buildComponents();
    void bindHandlers();
    // Runs one handler; an error ends it where it happened and is shown, and the program goes on.
    template <typename Body> void guarded(Body &&body);
    // The busy pointer, which can still be used, while pictures load.
    void showLoading(bool loading);

    ErrorReport &m_report;
    QStringList m_arguments;
    std::unique_ptr<Dummy> m_row;
    bool m_rebuildPending = false;
    bool m_showsLoading = false;
};

// The one main window.
extern TForm1 *Form1;
