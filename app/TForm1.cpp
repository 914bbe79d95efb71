#include "TForm1.h"

#include "Accessibility.h"
#include "ColumnLayout.h"
#include "DecodeHelper.h"
#include "DesktopKeys.h"
#include "DesktopMotion.h"
#include "EntryDelegate.h"
#include "ExitButton.h"
#include "FocusGlow.h"
#include "GestureRecognizer.h"
#include "ListLook.h"
#include "Navigation.h"
#include "PathOnHold.h"
#include "PictureGathering.h"
#include "PictureList.h"
#include "Placeholder.h"
#include "ScaledLayout.h"
#include "Splitter.h"
#include "StyledPanel.h"
#include "Look.h"
#include "OpenGLAvailability.h"
#include "SoftwareRendering.h"
#include "StartupSteps.h"
#include "StyleBook.h"
#include "ViewNotice.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

#include <algorithm>
#include <malloc.h>
#include <utility>

TForm1 *Form1 = nullptr;

namespace {
const QString dropText = QStringLiteral("上の矢印に*.jpgファイルをドラッグ（最大%1枚まで）").arg(max_pictures);
const QString exitCaption = QStringLiteral("終了(&X)");
const QString listName = QStringLiteral("画像の一覧");
} // namespace

TForm1::TForm1(const QStringList &arguments, ErrorReport &report, const LoadingEnvironment &environment,
               QWidget *parent)
    : QMainWindow(parent), m_report(report), m_arguments(arguments)
{
    Form1 = this;
    Dummy1Loading.setEnvironment(environment);
    Viewport3D1.setLoadingEnvironment(environment);
    install_accessible_interfaces();
    buildComponents();
    // The fonts of the button's and the drop area's texts (a Japanese one among them) are loaded
    // now, beside the decodes: their first paint would load them in the turn that first paints
    // the window, one of the longest after its first frame.
    (void)QFontMetrics(B_Exit->font()).boundingRect(B_Exit->text());
    (void)QFontMetrics(DropTarget1->font()).boundingRect(DropTarget1->Text());
    startup_steps::note("window: its widgets made and styled");
    bindHandlers();
    followDesktopMotion();
    guarded([this] { FormCreate(this); });
}

void TForm1::setVisible(bool visible)
{
    if (visible) {
        checkViewOnce();
        if (m_paintHeld)
            QTimer::singleShot(paint_hold_ms, this, &TForm1::endPaintHold);
    }
    QMainWindow::setVisible(visible);
}

void TForm1::holdPaintForFront()
{
    // On X11 the view's own window reaches the screen whatever the rest has drawn, and the window
    // system copies every frame of both: the rest's first paint, the whole window's size, would
    // hold up the view's frame with the picture in front. Elsewhere the view shows only inside the
    // window around it (a Wayland subsurface, eglfs's one window), which then paints at once.
    if (m_paintHeld || isVisible() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_paintHeld = true;
    setUpdatesEnabled(false);
}

void TForm1::endPaintHold()
{
    if (!std::exchange(m_paintHeld, false))
        return;
    setUpdatesEnabled(true);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    centreReports();
}

void TForm1::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    centreReports();
}

void TForm1::centreReports()
{
    static constexpr char placedAt[] = "glimmerdeckCentredAt";
    for (QMessageBox *box : findChildren<QMessageBox *>(Qt::FindDirectChildrenOnly)) {
        if (!box->isVisible() || !box->isWindow())
            continue;
        const QVariant placed = box->property(placedAt);
        if (placed.isValid() && placed.toPoint() != box->pos())
            continue; // moved by the user since
        QRect frame = box->frameGeometry();
        frame.moveCenter(frameGeometry().center());
        box->move(frame.topLeft());
        box->setProperty(placedAt, box->pos());
    }
}

void TForm1::showWholePathOnHold()
{
    const auto *delegate = qobject_cast<const EntryDelegate *>(LB_Imgs->itemDelegate());
    new PathOnHold(*LB_Imgs, [delegate](const QModelIndex &index) {
        return delegate ? delegate->clippedText(index) : QString();
    });
}

void TForm1::followDesktopMotion()
{
    // The desktop is asked without waiting for it; until it answers, the moves are timed.
    m_motion = new DesktopMotion(this);
    const auto follow = [this](bool animationsOn) {
        Camera1Moves.setInstant(!animationsOn);
        Viewport3D1Touch->setCoastEnabled(animationsOn);
    };
    follow(m_motion->animationsOn());
    connect(m_motion, &DesktopMotion::animationsChanged, this, follow);
    startup_steps::note("window: the desktop asked about animations");
}

void TForm1::checkViewOnce()
{
    // A window made with a GL widget in it that cannot have a context does not survive its first
    // expose: without one the view leaves before the native window is made (by the first show or
    // by maximising). Asked as late as that, once the loading has started: the first context
    // loads the renderer, which takes a while on a software one.
    if (m_viewChecked)
        return;
    m_viewChecked = true;
    if (const QString noOpenGL = opengl_unavailable_reason(); !noOpenGL.isEmpty())
        viewCannotDraw(noOpenGL);
}

TForm1::~TForm1()
{
    // The members go first, the window's children after them (QWidget deletes those): from here
    // on nothing may reach the window, a member or each other through a connection, whatever the
    // order of their destruction. The keys, which refer to the view, go at once.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
    delete m_keys;
    Dummy1Loading.disconnect();
    Viewport3D1.disconnect(this);
    Camera1Moves.disconnect();
    showLoading(false);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::buildComponents()
{
    setWindowTitle(QStringLiteral("Glimmerdeck"));
    resize(column_layout::window);

    StyleBook1 = new StyleBook(this);

    Splitter1 = new Splitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(column_layout::handle_width);
    Splitter1->setChildrenCollapsible(false);
    setCentralWidget(Splitter1);

    Viewport3D1.setObjectName(QStringLiteral("Viewport3D1"));
    Viewport3D1.setMinimumWidth(20);
    Panel1 = new StyledPanel(QStringLiteral("Panel1"), Splitter1);
    Panel1->setMinimumWidth(20);
    Splitter1->addWidget(&Viewport3D1);
    Splitter1->addWidget(Panel1);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({column_layout::view_width, column_layout::column.width()});

    ScaledLayout1 = new ScaledLayout(column_layout::column, Panel1);
    ScaledLayout1->setObjectName(QStringLiteral("ScaledLayout1"));

    Panel2 = new StyledPanel(QStringLiteral("Panel2"), ScaledLayout1);
    B_Exit = new ExitButton(StyleBook::displayCaption(exitCaption), Panel2);
    B_Exit->setObjectName(QStringLiteral("B_Exit"));
    LB_Imgs = new PictureList(ScaledLayout1);
    DropTarget1 = new DropTarget(ScaledLayout1);
    DropTarget1->setText(dropText);

    ScaledLayout1->place(Panel2, column_layout::exit_panel);
    ScaledLayout1->place(B_Exit, column_layout::exit_button);
    ScaledLayout1->place(LB_Imgs, column_layout::list);
    ScaledLayout1->place(DropTarget1, column_layout::drop_area);
    setTabOrder(LB_Imgs, B_Exit);
    // The keyboard is for the list: it has the focus as soon as the window is active.
    LB_Imgs->setFocus();

    startup_steps::note("window: its widgets made");
    m_listLook = new ListLook(*LB_Imgs);
    showWholePathOnHold();
    auto *focusGlow = new FocusGlow(*ScaledLayout1);
    const Look &look = Look::get();
    focusGlow->add(B_Exit, look.button.focusGlow, look.button.radius);
    focusGlow->add(LB_Imgs, look.list.focusGlow, 0);

    // Belongs to the view, so that its coasting ends with it.
    Viewport3D1Touch = new GestureRecognizer(Viewport3D1);

    // Ctrl+Q, full screen and zooming from the keyboard, for the handlers of the button and wheel.
    m_keys = new DesktopKeys(*this, Viewport3D1);
    // Names for the list and the 3D view, and the view's planes and picture in front, for screen
    // readers.
    LB_Imgs->setAccessibleName(listName);
    m_viewAccessibility = new ViewAccessibility(Viewport3D1, Dummy1, Camera1, Camera1Moves);

    startup_steps::note("window: looks, keys and accessibility made");
    StyleBook1->applyTo(*this);
    // The textures and the pictures waiting for theirs take what the machine's budget leaves them.
    Viewport3D1.setTextureMemoryBudget(Workers::program().budget().pictureBytes());
    // Shown by every plane whose file opened but gave no picture.
    Dummy1Loading.setPlaceholder([&look] { return make_placeholder(look); });
    // Shown by a plane whose picture is still on its way.
    const auto &loading = look.loading;
    Viewport3D1.loadingMarks().setLook(LoadingLook{loading.outline.stroke, loading.mark.colour, loading.outline.width,
                                                   loading.mark.size, loading.mark.spokes, loading.mark.seconds});
}

// Every connection of the window: each widget's signal to its handler, through guarded, and the
// loading's and the view's signals to the parts that show them. The handlers' in-out flags
// (Accept, Handled) are filled in here: no widget reads them. The planes' presses are the one
// other way in: each plane carries its press handler (draw_pictures gives it, guarded), since a
// press belongs to the plane the view picked, not to the view.
void TForm1::bindHandlers()
{
    connect(B_Exit, &QPushButton::clicked, this, [this] { guarded([this] { B_ExitClick(B_Exit); }); });
    connect(m_keys, &DesktopKeys::quitRequested, this, [this] { guarded([this] { B_ExitClick(B_Exit); }); });
    connect(LB_Imgs, &PictureList::changed, this, [this] { guarded([this] { LB_ImgsChange(LB_Imgs); }); });
    connect(DropTarget1, &DropTarget::dragOver, this, [this](const DragObject &data, QPointF point) {
        bool accept = false; // the handler answers; the drop area has decided what it takes
        guarded([&] { DropTarget1DragOver(DropTarget1, data, point, accept); });
    });
    connect(DropTarget1, &DropTarget::dropped, this, [this](const DragObject &data, QPointF point) {
        guarded([&] { DropTarget1Dropped(DropTarget1, data, point); });
    });
    connect(&Viewport3D1, &Viewport3D::mouseWheel, this, [this](Qt::KeyboardModifiers shift, int delta) {
        bool handled = false;
        guarded([&] { Viewport3D1MouseWheel(&Viewport3D1, shift, delta, handled); });
    });
    connect(m_keys, &DesktopKeys::zoomRequested, this, [this](int delta) {
        bool handled = false;
        guarded([&] { Viewport3D1MouseWheel(&Viewport3D1, Qt::NoModifier, delta, handled); });
    });
    connect(Viewport3D1Touch, &GestureRecognizer::gesture, this, [this](const TGestureEventInfo &info) {
        bool handled = false;
        guarded([&] { Viewport3D1Gesture(&Viewport3D1, info, handled); });
    });
    // A tap on the view presses the picture under the finger, as a mouse press would.
    connect(Viewport3D1Touch, &GestureRecognizer::tapped, this, [this](QPointF at) {
        guarded([&] { Viewport3D1.press(at, Qt::LeftButton, Qt::NoModifier); });
    });
    connect(ScaledLayout1, &ScaledLayout::scaleChanged, m_listLook, &ListLook::rescale);

    connect(&Viewport3D1, &Viewport3D::cannotDraw, this, &TForm1::viewCannotDraw);
    connect(&Dummy1Loading, &RowLoader::rowReplaced, &Viewport3D1, &Viewport3D::rowReplaced);
    connect(&Dummy1Loading, &RowLoader::pictureArrived, &Viewport3D1, &Viewport3D::pictureChanged);
    // The view draws what the row gives it; what it has made a texture of, the loading hears.
    connect(&Viewport3D1, &Viewport3D::textureMade, &Dummy1Loading, &RowLoader::pictureDrawable);
    // The rest of the row waits for the first frame that shows the picture in front, and so does
    // the first paint of the window around the view.
    connect(&Viewport3D1, &Viewport3D::frameDrawn, this,
            [this] { Dummy1Loading.frameShown(Viewport3D1.drawnPictures()); });
    connect(&Dummy1Loading, &RowLoader::rowReleased, this, &TForm1::endPaintHold);
    connect(&Dummy1Loading, &RowLoader::loaded, this, [this] {
        guarded([this] {
            showLoading(false);
            // What the decodes and a software renderer's textures took and gave back goes back
            // to the system now, rather than staying with the allocator and growing with every
            // drop. With a GPU the textures are the driver's.
            if (software_rendering::in_use())
                ::malloc_trim(0);
        });
    });
    // One report a rebuild, once every file has been opened or has failed.
    connect(&Dummy1Loading, &RowLoader::openErrors, this,
            [this](const QList<FileOpenError> &errors) { guarded([&] { throw FileOpenErrors(errors); }); });
    // A new GL context has none of the textures: every picture is made anew from its file.
    connect(&Viewport3D1, &Viewport3D::texturesLost, this, [this] {
        guarded([this] {
            Dummy1Loading.forgetPictures();
            draw_pictures();
        });
    });
    // Plane i is entry i of the list as it stood at the rebuild.
    connect(&Dummy1Loading, &RowLoader::rowReplaced, m_viewAccessibility,
            [this] { m_viewAccessibility->rowBuilt(LB_Imgs->entryTexts()); });
    connect(&Dummy1Loading, &RowLoader::pictureArrived, m_viewAccessibility, &ViewAccessibility::pictureArrived);
}

template <typename Body> void TForm1::guarded(Body &&body)
{
    try {
        body();
    } catch (const FileOpenErrors &errors) {
        m_report.show(errors.messages());
    } catch (const FileOpenError &error) {
        m_report.show(error.message());
    } catch (const std::exception &error) {
        m_report.show(QString::fromUtf8(error.what()));
    }
}

void TForm1::FormCreate(QObject *)
{
    // Touch reaches the 3D view as touch events of its own; nothing needs switching off here.
    if (m_arguments.isEmpty())
        return;
    // Pictures will soon be decoded: the helpers get going beside the window's own start.
    decode_helpers::prepare(pictures_named(m_arguments));
    holdPaintForFront();
    // Gathering waits for storage, so it runs away from this thread. Storage that answers at once
    // has the list filled before the window first shows; slower storage gets the window at once,
    // maximised when the arguments may well hold pictures, and the list once they are gathered.
    LB_ImgsGathering.gather(m_arguments, [this](const GatheredList &gathered) {
        guarded([&] { showGathered(gathered); });
    });
    constexpr int gatheringWaitMsecs = 100;
    if (LB_ImgsGathering.finishWithin(gatheringWaitMsecs))
        return;
    startup_steps::note("window: the pictures not gathered in time");
    const bool mayHoldPictures = m_arguments.size() == 1
                                 || std::any_of(m_arguments.begin(), m_arguments.end(), has_picture_extension);
    if (mayHoldPictures) {
        m_maximisedAhead = true;
        checkViewOnce();
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void TForm1::showGathered(const GatheredList &gathered)
{
    startup_steps::note("window: the pictures gathered");
    if (!gathered.isEmpty())
        fill_picture_list(*LB_Imgs, gathered);
    if (LB_Imgs->entryCount() > 0) {
        // The loading first: maximising a window not yet shown makes its native window and lays
        // it out, a long step of the start that the decodes can run beside, and the row does not
        // depend on the window's size.
        draw_pictures();
        startup_steps::note("window: the list filled, the row placed, its loading started");
        checkViewOnce();
        setWindowState(windowState() | Qt::WindowMaximized);
        startup_steps::note("window: maximised (its native window made)");
    } else {
        endPaintHold(); // no picture to wait for
        if (m_maximisedAhead)
            setWindowState(windowState() & ~Qt::WindowMaximized);
    }
    Viewport3D1.Repaint();
}

void TForm1::viewCannotDraw(const QString &reason)
{
    if (m_viewNotice)
        return;
    m_viewNotice = new ViewNotice;
    // The view leaves the window (and its context with it); the notice takes its place and size.
    const int at = Splitter1->indexOf(&Viewport3D1);
    if (at >= 0)
        Splitter1->replaceWidget(at, m_viewNotice);
    else
        Splitter1->insertWidget(0, m_viewNotice);
    Viewport3D1.hide();
    endPaintHold();
    // Reported once the window is on the screen, not from inside its making or a paint.
    const QString message = QStringLiteral("%1。 %2").arg(ViewNotice::text, reason);
    QMetaObject::invokeMethod(this, [this, message] {
        guarded([&] { m_report.show(message); });
        emit viewUnavailable();
    }, Qt::QueuedConnection);
}

void TForm1::B_ExitClick(QObject *)
{
    // Ends the event loop once the current event is done; nothing is asked, nothing is saved.
    QCoreApplication::exit(0);
}

void TForm1::draw_pictures()
{
    const auto press = [this](PicturePlane &sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, float x,
                              float y, const QVector3D &rayPos, const QVector3D &rayDir) {
        guarded([&] { MDown(sender, button, shift, x, y, rayPos, rayDir); });
    };
    // The planes are placed now; the files are opened and their pictures follow from the
    // background, the one in front of the camera first. Files that cannot be opened are reported
    // once all have been tried (openErrors).
    // Until the window's first frame with the picture in front is on the screen, the rest of the
    // row waits or takes few cores: the window's start and that picture have the machine first.
    if (!Viewport3D1.hasDrawnFrame())
        Dummy1Loading.holdNextRowBehindFront();
    Dummy1Loading.rebuild(Dummy1, LB_Imgs->entryTexts(), press, Camera1.X());
    showLoading(Dummy1Loading.isLoading());
    Viewport3D1.Repaint();
}

void TForm1::showLoading(bool loading)
{
    if (loading == m_showsLoading)
        return;
    m_showsLoading = loading;
    // Pictures nobody sees yet go up once the decoding is done.
    Viewport3D1.setUploadAhead(!loading);
    if (loading)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void TForm1::DropTarget1DragOver(QObject *, const DragObject &, QPointF, bool &Accept)
{
    // Every drag that reaches the window is welcome: what the drop area can take at all (no drag
    // that could only move the files, nothing over its caption) it has decided itself.
    Accept = true;
}

void TForm1::DropTarget1Dropped(QObject *, const DragObject &Data, QPointF)
{
    // A dropped folder may be large or on slow storage: it is gathered away from this thread, and
    // the merge and the rebuild follow once it is done, drop after drop in their order.
    LB_ImgsGathering.gather(Data.Files, [this](const GatheredList &gathered) {
        guarded([&] {
            take_dropped_pictures(*LB_Imgs, gathered);
            draw_pictures();
        });
    });
}

void TForm1::LB_ImgsChange(QObject *)
{
    navigation::fly_to_entry(Camera1Moves, LB_Imgs->ItemIndex());
}

void TForm1::MDown(PicturePlane &Sender, Qt::MouseButton, Qt::KeyboardModifiers, float, float,
                   const QVector3D &RayPos, const QVector3D &RayDir)
{
    navigation::centre_on_press(Camera1Moves, Sender, RayPos, RayDir);
}

void TForm1::Viewport3D1MouseWheel(QObject *, Qt::KeyboardModifiers, int WheelDelta, bool &)
{
    navigation::wheel_zoom(Camera1Moves, Camera1, WheelDelta);
}

void TForm1::Viewport3D1Gesture(QObject *, const TGestureEventInfo &EventInfo, bool &)
{
    apply_gesture(Camera1, LB_Imgs->entryCount(), GestureState{fxy, xy, dist}, EventInfo);
}
