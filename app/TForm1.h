#pragma once

#include "BackgroundGathering.h"
#include "Camera.h"
#include "CameraMoves.h"
#include "DropTarget.h"
#include "Dummy.h"
#include "ErrorReport.h"
#include "RowLoader.h"
#include "TouchGestures.h"
#include "Viewport3D.h"
#include "Workers.h"

#include <QMainWindow>
#include <QStringList>

#include <cstdint>

class DesktopKeys;
class DesktopMotion;
class GestureRecognizer;
class ListLook;
class PictureList;
class QFrame;
class QPushButton;
class QSplitter;
class ScaledLayout;
class StyleBook;
class ViewAccessibility;
class ViewNotice;

// The main window: the 3D view on the left, and behind a splitter a column with the exit
// button, the list of pictures and the drop area.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // arguments: the picture paths given on the command line. Errors go to report. environment:
    // what the loading of its rows and the making of their textures call on their way.
    TForm1(const QStringList &arguments, ErrorReport &report, const LoadingEnvironment &environment = {},
           QWidget *parent = nullptr);
    ~TForm1() override;

    // The scene first: members are destroyed in the reverse order, so the view, which draws the
    // row through the camera, and what loads the row and moves the camera go before them.
    Dummy Dummy1;
    Camera Camera1;
    // The camera's running moves, and the loading of the pictures of Dummy1's row.
    CameraMoves Camera1Moves{Camera1};
    RowLoader Dummy1Loading;
    // Laid out in the splitter, and held here so that it goes before the scene.
    Viewport3D Viewport3D1{Camera1, Dummy1};
    // Gathers the pictures of the command line and of each drop away from this thread.
    BackgroundGathering LB_ImgsGathering{Workers::program().gathering()};

    // The rest belong to the window, as children of its widgets.
    QFrame *Panel1 = nullptr;
    DropTarget *DropTarget1 = nullptr;
    QFrame *Panel2 = nullptr;
    QPushButton *B_Exit = nullptr;
    PictureList *LB_Imgs = nullptr;
    ScaledLayout *ScaledLayout1 = nullptr;
    QSplitter *Splitter1 = nullptr;
    StyleBook *StyleBook1 = nullptr;
    // The touch recognizer of the 3D view, which it belongs to.
    GestureRecognizer *Viewport3D1Touch = nullptr;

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

    // True while a rebuild asked for by a drop has not run yet: its pictures are being gathered.
    bool rebuildPending() const { return LB_ImgsGathering.isBusy(); }
    // True until the pictures asked for so far are gathered, loaded and in place.
    bool isLoading() const { return rebuildPending() || Dummy1Loading.isLoading(); }
    // False once the 3D view has been found unable to draw (no OpenGL context, shaders refused):
    // a line saying so stands in its place, and the rest of the window goes on.
    bool viewAvailable() const { return m_viewNotice == nullptr; }

    void setVisible(bool visible) override;

    // How long the window around the view waits at most for the view's first frame with the
    // picture in front before it paints (where it waits).
    static constexpr int paint_hold_ms = 400;

protected:
    // A report open over the window moves with it: one shown while the window starts would
    // otherwise stay centred on its size before the window manager maximised it.
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

signals:
    // The 3D view cannot draw: it has been reported, and the notice stands in its place.
    void viewUnavailable();

private:
    void buildComponents();
    void bindHandlers();
    // FormCreate's steps once the command line's pictures are gathered.
    void showGathered(const GatheredList &gathered);
    // Runs one handler; an error ends it where it happened and is shown, and the program goes on.
    template <typename Body> void guarded(Body &&body);
    // The busy pointer, which can still be used, while pictures load.
    void showLoading(bool loading);
    // Whether the view can have an OpenGL context, asked once before the native window is made.
    void checkViewOnce();
    // Puts the notice in the view's place and reports why, once.
    void viewCannotDraw(const QString &reason);
    // The window around the view paints once the view's first frame with the picture in front is
    // on the screen (where the view's window shows without it), at the latest paint_hold_ms after
    // the window first shows.
    void holdPaintForFront();
    void endPaintHold();
    // Centres the reports shown over the window on it, but one the user has moved.
    void centreReports();
    // A press held on a cut entry of the list shows its whole path, as the rested pointer's tip.
    void showWholePathOnHold();
    // The camera's moves and the coast after a flick as the desktop asks: timed, or none.
    void followDesktopMotion();

    // Made in buildComponents, each owned by what it serves: the keys by the window, the list's
    // look by the list, the view's accessibility by the view.
    DesktopKeys *m_keys = nullptr;
    ListLook *m_listLook = nullptr;
    ViewAccessibility *m_viewAccessibility = nullptr;
    ViewNotice *m_viewNotice = nullptr;
    DesktopMotion *m_motion = nullptr;

    ErrorReport &m_report;
    QStringList m_arguments;
    // The window was maximised before the command line's pictures were known.
    bool m_maximisedAhead = false;
    bool m_showsLoading = false;
    bool m_viewChecked = false;
    bool m_paintHeld = false;
};

// The one main window.
extern TForm1 *Form1;
