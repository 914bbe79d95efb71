/*
 * Answers a screen reader's questions about the drop area and the 3D view. Qt calls the factory
 * with a widget's class name and gets a wrapper; the view's wrapper makes a child interface for a
 * plane when it is first asked for. These wrappers hold no picture data: they look up the
 * ViewAccessibility among the view's children at each call, and it reads the row, the camera and
 * the paths. In the other direction, camera signals and calls about the row lead to tellFront,
 * which stores the new description and then raises the event.
 */
#include "Accessibility.h"

#include "Camera.h"
#include "CameraMoves.h"
#include "DropTarget.h"
#include "Dummy.h"
#include "PathBytes.h"
#include "PictureGathering.h"
#include "Projection.h"
#include "RowLoader.h"
#include "Viewport3D.h"

#include <QAccessibleWidget>
#include <QPointer>

namespace {
const QString viewName = QStringLiteral("画像の3D表示");
const QString nothingInFront = QStringLiteral("画像はありません");
// The picture in front: its file name, and which of how many it is.
const QString inFront = QStringLiteral("正面の画像: %1（%3枚中%2枚目）");
const QString inFrontNotShown = QStringLiteral("正面の画像: %1（%3枚中%2枚目、表示できません）");
// Filled with the position first and the count second: plane 0 of 5 reads 5枚中1枚目の画像.
const QString planeShown = QStringLiteral("%2枚中%1枚目の画像");
// While its picture is on its way, a plane says so first.
const QString planeLoading = QStringLiteral("読み込み中、%2枚中%1枚目の画像");
const QString planeNotOpened = QStringLiteral("表示できません: ファイルを開けませんでした");
const QString planeUndecoded =
    QStringLiteral("表示できません: ファイルは開けましたが、画像を読み取れませんでした（JPEGでないか、壊れています）");
const QString dropAccepts = QStringLiteral("*.jpgファイルまたはフォルダーのドロップを受け付けます。"
                                           "ファイルはリンクとして（できなければコピーとして）一覧に加わります（最大%1枚まで）")
                                .arg(max_pictures);

// The drop area: a panel named by its caption, which it paints itself.
class DropAccessible : public QAccessibleWidget {
public:
    explicit DropAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return static_cast<const DropTarget *>(widget())->Text();
        case QAccessible::Description: return dropAccepts;
        default: return QAccessibleWidget::text(t);
        }
    }
};

// Finds it as a direct child, since its constructor makes the view its parent. Null for a null
// view or one without it, so callers must check.
ViewAccessibility *accessibilityOf(const QWidget *view)
{
    return view ? view->findChild<ViewAccessibility *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// One picture plane of the view; plane index of whichever row the view shows.
class PlaneAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PlaneAccessible(QWidget *view, int index) : m_view(view), m_index(index) {}

    bool isValid() const override
    {
        const ViewAccessibility *a = accessibilityOf(m_view);
        // The interface can outlive its plane: when the row gets shorter, an index past its end
        // turns invalid but stays registered.
        return a && m_index < a->planeCount();
    }
    // A plane is painted and has no QObject, so Qt can reach it only through the id that
    // ViewAccessible::child registers.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const ViewAccessibility *a = accessibilityOf(m_view);
        if (!a || m_index >= a->planeCount())
            return {};
        switch (t) {
        case QAccessible::Name: return a->planeName(m_index);
        case QAccessible::Description: return a->planeDescription(m_index);
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const ViewAccessibility *a = accessibilityOf(m_view);
        return a && m_index < a->planeCount() ? a->planeRect(m_index) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const ViewAccessibility *a = accessibilityOf(m_view);
        // Offscreen also when the view or the plane is gone; the bounds test must come before
        // planeInView, which indexes the row.
        state.offscreen = !a || m_index >= a->planeCount() || !a->planeInView(m_index);
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt finds the press action through this cast; without it the plane would offer none.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        const ViewAccessibility *a = accessibilityOf(m_view);
        if (a && m_index < a->planeCount() && a->pressable(m_index))
            return {pressAction()};
        return {};
    }
    void doAction(const QString &action) override
    {
        ViewAccessibility *a = accessibilityOf(m_view);
        // Checked again here, because the row may have changed since actionNames was asked.
        if (action == pressAction() && a && m_index < a->planeCount() && a->pressable(m_index))
            a->press(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Turns null when the view is destroyed, after which the methods give empty answers.
    QPointer<QWidget> m_view;
    int m_index;
};

// The 3D view: a canvas whose children are its picture planes. Their interfaces are kept for as
// long as the view's, one for each place in the row.
class ViewAccessible : public QAccessibleWidget {
public:
    explicit ViewAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Canvas) {}
    ~ViewAccessible() override
    {
        // The registered interfaces belong to Qt's registry, which would otherwise keep them after
        // the view's is gone.
        for (const QAccessible::Id id : std::as_const(m_planes))
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (const ViewAccessibility *a = accessibilityOf(widget())) {
            if (t == QAccessible::Name)
                return a->name();
            if (t == QAccessible::Description)
                return a->description();
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override
    {
        const ViewAccessibility *a = accessibilityOf(widget());
        return a ? a->planeCount() : 0;
    }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Grows to the index asked for, with 0 for places not yet made: child(4) on an empty list
        // leaves five entries and registers the last. It never shrinks, so a place keeps its
        // interface when the row is rebuilt.
        if (m_planes.size() <= index)
            m_planes.resize(index + 1, 0);
        QAccessible::Id &id = m_planes[index];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new PlaneAccessible(widget(), index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Entries beyond the present row are left from a longer one and are no longer children.
        for (int i = 0; i < std::min(int(m_planes.size()), childCount()); ++i) {
            if (m_planes[i] && QAccessible::accessibleInterface(m_planes[i]) == child)
                return i;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const ViewAccessibility *a = accessibilityOf(widget());
        // A point that hits no plane gives -1, which child turns into null.
        return a ? child(a->planeAt(QPoint(x, y))) : nullptr;
    }

private:
    mutable QList<QAccessible::Id> m_planes;
};

QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("DropTarget"))
        return new DropAccessible(widget);
    if (className == QLatin1String("Viewport3D"))
        return new ViewAccessible(widget);
    // Null leaves the object to Qt's other factories and its own default.
    return nullptr;
}
} // namespace

void install_accessible_interfaces()
{
    // A function's static is initialised once, so calling this again does not install the factory
    // twice.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    Q_UNUSED(installed);
}

ViewAccessibility::ViewAccessibility(Viewport3D &view, const Dummy &row, const Camera &camera,
                                     const CameraMoves &moves)
    : QObject(&view), m_view(view), m_row(row), m_camera(camera), m_moves(moves)
{
    m_rest.setSingleShot(true);
    connect(&m_rest, &QTimer::timeout, this, &ViewAccessibility::tellFront);
    connect(&camera, &Camera::moved, this, &ViewAccessibility::cameraMoved);
    connect(&moves, &CameraMoves::settled, this, &ViewAccessibility::cameraSettled);
    // With no paths yet this sets the description for an empty row, so there is one before the
    // first rowBuilt.
    tellFront();
}

QString ViewAccessibility::name() const
{
    return viewName;
}

int ViewAccessibility::planeCount() const
{
    // The smaller of the two, so an index below it is valid in both even while the row and the
    // paths differ in length.
    return std::min(m_row.ChildrenCount(), int(m_paths.size()));
}

QString ViewAccessibility::planeName(int index) const
{
    const QString &path = m_paths.at(index);
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
    return path_bytes::readable(QStringView(path).mid(path.lastIndexOf(u'/') + 1));
}

QString ViewAccessibility::planeDescription(int index) const
{
    const PicturePlane &plane = m_row.child(index);
    // A plane without a press handler is described as not opened; this comes before the decoding
    // test.
    if (!plane.OnMouseDown)
        return planeNotOpened;
    if (plane.Undecoded)
        return planeUndecoded;
    // A preview still counts as loading, though something is already painted.
    const bool final = plane.Bitmap && !plane.Bitmap->isPreview();
    return (final ? planeShown : planeLoading).arg(index + 1).arg(planeCount());
}

bool ViewAccessibility::planeInView(int index) const
{
    // Partly visible is enough. An empty rectangle, from a plane that could not be projected,
    // intersects nothing.
    return planeRect(index).intersects(QRect(m_view.mapToGlobal(QPoint(0, 0)), m_view.size()));
}

QRect ViewAccessibility::planeRect(int index) const
{
    const PicturePlane &plane = m_row.child(index);
    const QVector3D half(plane.Width / 2, plane.Height / 2, 0);
    const auto a = projection::toView(m_camera.Position(), m_view.size(), plane.Position - half);
    const auto b = projection::toView(m_camera.Position(), m_view.size(), plane.Position + half);
    // Either corner may have no place in the view; the plane then has no rectangle.
    if (!a || !b)
        return {};
    // Normalized because the corners may come in swapped order, then widened to whole pixels: 10.4
    // to 20.6 becomes 10 to 21.
    return QRectF(m_view.mapToGlobal(*a), m_view.mapToGlobal(*b)).normalized().toAlignedRect();
}

int ViewAccessibility::planeAt(QPoint global) const
{
    const PicturePlane *picked = m_view.pick(m_view.rayThrough(m_view.mapFromGlobal(QPointF(global))));
    for (int i = 0; picked && i < planeCount(); ++i) {
        // Compared by address, so a picked plane outside the counted ones gives -1.
        if (&m_row.child(i) == picked)
            return i;
    }
    return -1;
}

bool ViewAccessibility::pressable(int index) const
{
    const PicturePlane &plane = m_row.child(index);
    return plane.HitTest && bool(plane.OnMouseDown);
}

void ViewAccessibility::press(int index)
{
    // Goes through the view's own press at the projected centre instead of calling the handler.
    // Nothing is pressed if the centre has no projection.
    const auto centre = projection::toView(m_camera.Position(), m_view.size(), m_row.child(index).Position);
    if (centre)
        m_view.press(*centre, Qt::LeftButton, Qt::NoModifier);
}

void ViewAccessibility::rowBuilt(const QStringList &paths)
{
    // Stored before the event, since a listener may ask for the children while it is being
    // delivered.
    m_paths = paths;
    QAccessibleEvent reorder(&m_view, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
    if (!moving())
        tellFront();
}

void ViewAccessibility::pictureArrived(int index)
{
    // Other planes need no event: their descriptions are worked out when asked for.
    if (index == m_front && !moving())
        tellFront();
}

bool ViewAccessibility::moving() const
{
    // The wait after a move counts as moving, so a picture arriving meanwhile is told when the
    // timer fires.
    return m_moves.anyRunning() || m_rest.isActive();
}

void ViewAccessibility::cameraMoved()
{
    // A timed move tells once it has settled; a direct move once it has stopped for a while.
    if (m_moves.anyRunning())
        m_rest.stop();
    else
        m_rest.start(quiet_msecs);
}

void ViewAccessibility::cameraSettled()
{
    // Once this turn of the event loop is done, unless another move has started by then.
    m_rest.start(0);
}

void ViewAccessibility::tellFront()
{
    // A timed move may have begun since the timer was started; its settling starts the timer
    // again.
    if (m_moves.anyRunning())
        return;
    const int count = planeCount();
    // The count is tested first, as front() must not be called on an empty result.
    const int front = count > 0 ? nearest_first(count, m_camera.X()).front() : -1;
    QString told = nothingInFront;
    if (front >= 0) {
        const PicturePlane &plane = m_row.child(front);
        const bool notShown = !plane.OnMouseDown || plane.Undecoded;
        // Plane 2 of 5 named a.jpg becomes 正面の画像: a.jpg（5枚中3枚目）.
        told = (notShown ? inFrontNotShown : inFront).arg(planeName(front)).arg(front + 1).arg(count);
    }
    // Keeps an unchanged picture from being announced again after a small move.
    if (front == m_front && told == m_description)
        return;
    m_front = front;
    m_description = told;
    QAccessibleEvent changed(&m_view, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}
