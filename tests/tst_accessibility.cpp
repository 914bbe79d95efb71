// What a screen reader is told about the window, read through Qt's own accessibility.
#include "Accessibility.h"
#include "CameraMoves.h"
#include "DropTarget.h"
#include "ErrorReport.h"
#include "PictureFile.h"
#include "PictureList.h"
#include "Projection.h"
#include "RecordingErrorReport.h"
#include "TForm1.h"
#include "TestPictures.h"
#include "VectorTesting.h"
#include "Viewport3D.h"
#include "WindowTesting.h"

#include <QAccessible>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using vectortesting::near;
using vectortesting::text;

namespace {

// The object is kept only as an address to compare with, never dereferenced, so an entry may
// outlast the object that sent the event.
struct Told {
    QAccessible::Event type;
    QObject *object;
};
// What the window has told the accessibility bridge, in order.
QList<Told> told;

// Called by Qt for accessibility updates once initTestCase has installed it. The event is valid
// only during the call, so its type and object are copied out rather than the pointer stored.
void recordEvent(QAccessibleEvent *event)
{
    told.append(Told{event->type(), event->object()});
}

// Counts the entries that match both type and object. A count, not a yes or no, lets a test tell a
// change told once from one told twice.
int toldOf(QAccessible::Event type, const QObject *object)
{
    return int(std::count_if(told.cbegin(), told.cend(),
                             [&](const Told &t) { return t.type == type && t.object == object; }));
}

// Qt owns the interface and hands back the same one for an object while that object lives. Callers
// must not delete it, and may compare interfaces by pointer.
QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

// Each test function gets a fresh form from init() and loses it in cleanup(). Two of the tests
// throw that form away and build their own, because they need other files or held-up loading.
class TstAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void partsAreNamedInTheWindowsLanguage();
    void planesAreChildrenOfTheView();
    void frontIsToldOnceTheCameraRests_data();
    void frontIsToldOnceTheCameraRests();
    void pressActionGlidesToThePlane();
    void emptyPlanesSayWhy();
    void planesSayTheyAreLoading();

private:
    // Looked up from the current form at each call. An interface fetched before m_form is replaced
    // belongs to the old view and must not be used afterwards.
    QAccessibleInterface *view() const { return accessible(&m_form->Viewport3D1); }
    QString viewDescription() const { return view()->text(QAccessible::Description); }
    QVector3D camera() const { return m_form->Camera1.Position(); }

    QTemporaryDir m_dir;
    QStringList m_paths;
    // Declared before m_form, so it is destroyed after it: the form is constructed with a
    // reference to this report.
    std::unique_ptr<RecordingErrorReport> m_report;
    std::unique_ptr<TForm1> m_form;
};

void TstAccessibility::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const char *name : {"first.jpg", "second.jpg", "third.jpg"}) {
        m_paths.append(m_dir.filePath(QString::fromLatin1(name)));
        QVERIFY(testpictures::writeJpeg(m_paths.back(), QSize(80, 80), Qt::green));
    }
    QAccessible::installUpdateHandler(recordEvent);
    // Accessibility comes on through messages over the bus, not at once, so the event loop has to
    // run until it does.
    QTRY_VERIFY(QAccessible::isActive());
}

void TstAccessibility::init()
{
    m_report = std::make_unique<RecordingErrorReport>();
    m_form = std::make_unique<TForm1>(m_paths, *m_report);
    // With the timer off a glide moves on only through advance(), so the tests decide how far it
    // has got.
    m_form->Camera1Moves.setTimerEnabled(false);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(windowtesting::waitForPictures(*m_form));
    QVERIFY(m_report->messages.isEmpty());
    // Must stay last: building, showing and loading may send events too, and the tests count from
    // zero.
    told.clear();
}

void TstAccessibility::cleanup()
{
    // The form goes first, while the report it was given still exists.
    m_form.reset();
    m_report.reset();
}

void TstAccessibility::partsAreNamedInTheWindowsLanguage()
{
    QAccessibleInterface *drop = accessible(m_form->DropTarget1);
    QCOMPARE(drop->role(), QAccessible::Grouping);
    QCOMPARE(drop->text(QAccessible::Name), QStringLiteral("上の矢印に*.jpgファイルをドラッグ（最大10枚まで）"));
    const QString accepts = drop->text(QAccessible::Description);
    // Only the words that matter are looked for, the file type and the two ways of dropping (link
    // and copy), so the sentence around them may be reworded.
    QVERIFY2(accepts.contains(QStringLiteral("*.jpg")) && accepts.contains(QStringLiteral("リンク"))
                 && accepts.contains(QStringLiteral("コピー")),
             qPrintable(accepts));
    // A new caption is told as a new name.
    m_form->DropTarget1->setText(QStringLiteral("ここへ"));
    QCOMPARE(drop->text(QAccessible::Name), QStringLiteral("ここへ"));
    QCOMPARE(toldOf(QAccessible::NameChanged, m_form->DropTarget1), 1);

    QAccessibleInterface *list = accessible(m_form->LB_Imgs);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("画像の一覧"));
    QStringList entries;
    for (int i = 0; i < list->childCount(); ++i)
        entries << list->child(i)->text(QAccessible::Name);
    // List entries are named by their full path, while the planes in the view are named by the
    // file name alone.
    QCOMPARE(entries, m_paths);

    QAccessibleInterface *v = view();
    QCOMPARE(v->role(), QAccessible::Canvas);
    QCOMPARE(v->text(QAccessible::Name), QStringLiteral("画像の3D表示"));
    // The camera starts in front of picture 0, and the text counts from one: "3枚中1枚目" is the first
    // of three.
    QCOMPARE(v->text(QAccessible::Description), QStringLiteral("正面の画像: first.jpg（3枚中1枚目）"));
    QCOMPARE(accessible(m_form->B_Exit)->text(QAccessible::Name), QStringLiteral("終了(X)"));
}

void TstAccessibility::planesAreChildrenOfTheView()
{
    QAccessibleInterface *v = view();
    // Reached from the window down, as a screen reader walks the tree.
    QAccessibleInterface *at = accessible(m_form.get());
    QList<QAccessibleInterface *> path{at};
    // Goes down one level a round, to the child that is the view or a widget containing it. If no
    // child qualifies, at becomes null and the loop ends, so the comparison below fails instead of
    // the walk running on.
    while (at && at != v) {
        QAccessibleInterface *next = nullptr;
        for (int i = 0; i < at->childCount() && !next; ++i) {
            QAccessibleInterface *c = at->child(i);
            if (c == v || (c && c->object() && c->object()->isWidgetType()
                           && static_cast<QWidget *>(c->object())->isAncestorOf(&m_form->Viewport3D1)))
                next = c;
        }
        at = next;
    }
    QCOMPARE(at, v);

    QCOMPARE(v->childCount(), 3);
    // Accessible rectangles are in screen coordinates, so the view's own rectangle is mapped to
    // the screen before the two are compared.
    const QRect viewOnScreen(m_form->Viewport3D1.mapToGlobal(QPoint(0, 0)), m_form->Viewport3D1.size());
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *plane = v->child(i);
        QVERIFY(plane && plane->isValid());
        QCOMPARE(plane->role(), QAccessible::Graphic);
        QCOMPARE(plane->text(QAccessible::Name), QFileInfo(m_paths[i]).fileName());
        QCOMPARE(plane->text(QAccessible::Description), QStringLiteral("3枚中%1枚目の画像").arg(i + 1));
        QCOMPARE(plane->parent(), v);
        QCOMPARE(v->indexOfChild(plane), i);
        QCOMPARE(v->child(i), plane); // the same interface every time
        QVERIFY(plane->actionInterface());
        QCOMPARE(plane->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        // The first stands head-on in the middle of the view, the others to its right.
        const QRect r = plane->rect();
        // Plane and picture are both square, so width and height may differ only by a pixel of
        // rounding.
        QVERIFY2(r.width() > 100 && std::abs(r.width() - r.height()) <= 1, qPrintable(QString::number(r.width())));
        QCOMPARE(v->childAt(r.center().x(), r.center().y()), plane);
        // The offscreen state has to agree with the geometry both ways: set when the plane misses
        // the view, clear when any part of it shows.
        QCOMPARE(!plane->state().offscreen, r.intersects(viewOnScreen));
    }
    QVERIFY(!v->child(0)->state().offscreen);
    QCOMPARE(v->child(0)->rect().center(), viewOnScreen.center());
    QVERIFY(v->child(2)->state().offscreen);
    // Between two planes there is none.
    const QRect first = v->child(0)->rect(), second = v->child(1)->rect();
    // Planes are 4 wide and stand 5 apart, so the first ends at x 2 and the second begins at x 3.
    // The point tested lies midway in that gap.
    QCOMPARE(v->childAt((first.right() + second.left()) / 2, first.center().y()), nullptr);
}

// Three ways to bring the camera to another picture. The number is the zero-based index of the
// picture it should come to rest at.
void TstAccessibility::frontIsToldOnceTheCameraRests_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("front");
    QTest::newRow("fly-to from the list") << QStringLiteral("list") << 2;
    QTest::newRow("glide after a press") << QStringLiteral("press") << 1;
    QTest::newRow("pan, set straight") << QStringLiteral("pan") << 1;
}

// The view's description has to stay as it was while the camera moves, and then change with a
// single event once it rests.
void TstAccessibility::frontIsToldOnceTheCameraRests()
{
    QFETCH(QString, how);
    QFETCH(int, front);
    const QString before = viewDescription();
    // Waits 100 ms longer than the view's own quiet time, so an announcement that was pending
    // would have come by then.
    const auto quiet = [] { QTest::qWait(ViewAccessibility::quiet_msecs + 100); };
    CameraMoves &moves = m_form->Camera1Moves;

    if (how == QLatin1String("pan")) {
        // As the touch pan sets it, a step at each frame of the fingers.
        for (int step = 1; step <= 10; ++step) {
            // Runs from 0.5 to 5.0 in ten steps, passing x 2.5, the middle between pictures 0 and
            // 1, on the way to picture 1.
            m_form->Camera1.setX(0.5f * float(step));
            QTest::qWait(16);
        }
    } else {
        if (how == QLatin1String("list")) {
            // As a screen reader chooses an entry: by its action.
            accessible(m_form->LB_Imgs)->child(front)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            QCOMPARE(m_form->LB_Imgs->ItemIndex(), front);
        }
        else
            m_form->Viewport3D1.press(*projection::toView(camera(), m_form->Viewport3D1.size(), QVector3D(5, 1, 0)),
                                      Qt::LeftButton, {});
        // The press was aimed at scene point (5, 1, 0), which lies on picture 1, so the glide
        // heads for x 5.
        QVERIFY(moves.anyRunning());
        // Well past the middle of the row, and long enough for any timer: nothing is told yet.
        moves.advance(0.45);
        // Both glides are at about x 4.5 here: the fly-to has done 0.45 of its 1 s toward x 10,
        // the press 0.45 of its 0.5 s toward x 5. Picture 0 is thus no longer the nearest, yet
        // must still be the one described.
        QVERIFY(camera().x() > 2.5f);
        quiet();
    }
    QCOMPARE(viewDescription(), before);
    QCOMPARE(toldOf(QAccessible::DescriptionChanged, &m_form->Viewport3D1), 0);

    // Enough to finish either glide. After the pan no move is running, and this does nothing.
    moves.advance(1);
    QVERIFY(!moves.anyRunning());
    QTRY_COMPARE(viewDescription(), QStringLiteral("正面の画像: %1（3枚中%2枚目）")
                                        .arg(QFileInfo(m_paths[front]).fileName())
                                        .arg(front + 1));
    // Waits once more before counting, so that a second, superfluous event would be caught.
    quiet();
    QCOMPARE(toldOf(QAccessible::DescriptionChanged, &m_form->Viewport3D1), 1);
}

void TstAccessibility::pressActionGlidesToThePlane()
{
    QAccessibleActionInterface *press = view()->child(2)->actionInterface();
    QVERIFY(press);
    press->doAction(QAccessibleActionInterface::pressAction());
    // As a mouse press on the plane's centre: half a second sideways until it is straight ahead.
    QVERIFY(m_form->Camera1Moves.isRunning(Axis::X));
    // A press centres the plane sideways and keeps the distance, so no move along Z may start.
    QVERIFY(!m_form->Camera1Moves.isRunning(Axis::Z));
    m_form->Camera1Moves.advance(0.5);
    QVERIFY(!m_form->Camera1Moves.anyRunning());
    // Picture 2 stands at x 10. Y and Z are still those of the starting position (0, 0, -5).
    QVERIFY2(near(camera(), QVector3D(10, 0, -5), 1e-4f), text(camera()));
    QTRY_COMPARE(viewDescription(), QStringLiteral("正面の画像: third.jpg（3枚中3枚目）"));
    // An action the plane does not have does nothing.
    view()->child(1)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(!m_form->Camera1Moves.anyRunning());
}

// One file that decodes, one that opens but is no picture, and one that does not exist: each plane
// must say which case it is.
void TstAccessibility::emptyPlanesSayWhy()
{
    QTemporaryDir dir;
    const QString undecodable = dir.filePath(QStringLiteral("b.jpg")), missing = dir.filePath(QStringLiteral("c.jpg"));
    const QString picture = dir.filePath(QStringLiteral("a.jpg"));
    QVERIFY(QFile::copy(m_paths[0], picture));
    QVERIFY(testpictures::writeBytes(undecodable, "not a picture\n"));
    // Destroys the form from init() before the next is built. Assignment alone would construct the
    // new one while the old still lived.
    m_form.reset();
    m_form = std::make_unique<TForm1>(QStringList{picture, undecodable, missing}, *m_report);
    m_form->Camera1Moves.setTimerEnabled(false);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(windowtesting::waitForPictures(*m_form));
    // The undecodable file adds no report; only its plane's description tells of it.
    QCOMPARE(m_report->reports.size(), 1); // the file that could not be opened

    QAccessibleInterface *v = view();
    QCOMPARE(v->childCount(), 3);
    const struct {
        QString name, description;
        bool pressable;
    } planes[] = {
        {QStringLiteral("a.jpg"), QStringLiteral("3枚中1枚目の画像"), true},
        {QStringLiteral("b.jpg"),
         QStringLiteral("表示できません: ファイルは開けましたが、画像を読み取れませんでした（JPEGでないか、壊れています）"), true},
        {QStringLiteral("c.jpg"), QStringLiteral("表示できません: ファイルを開けませんでした"), false},
    };
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *plane = v->child(i);
        QCOMPARE(plane->text(QAccessible::Name), planes[i].name);
        QCOMPARE(plane->text(QAccessible::Description), planes[i].description);
        // A plane that cannot be pressed still has an action interface, but its list of actions is
        // empty.
        QCOMPARE(!plane->actionInterface()->actionNames().isEmpty(), planes[i].pressable);
    }
    // In front, the placeholder is named, and said to show nothing.
    v->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Half a second is the full length of a press glide, here from x 0 to x 5.
    m_form->Camera1Moves.advance(0.5);
    QTRY_COMPARE(viewDescription(), QStringLiteral("正面の画像: b.jpg（3枚中2枚目、表示できません）"));
    // A press action on the plane of the file that could not be opened does nothing.
    v->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(!m_form->Camera1Moves.anyRunning());
}

// While storage holds every read, each plane says first that it is loading; once its picture
// is there, it says what it shows.
void TstAccessibility::planesSayTheyAreLoading()
{
    m_form.reset();
    // Atomic because the hook below polls it on another thread while the test clears it here.
    std::atomic<bool> holding{true};
    LoadingEnvironment environment;
    // Blocks its caller until holding is cleared, so it must not run on the test's thread, which
    // has to go on showing the window meanwhile.
    environment.storageAccess = [&](const QString &) {
        while (holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // A failing QVERIFY returns early; without this guard the held reads would then never be let
    // go.
    const auto letGo = qScopeGuard([&] { holding = false; });
    m_form = std::make_unique<TForm1>(m_paths, *m_report, environment);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Fetched after the new form exists, since the earlier view and its interface went with the
    // old form.
    QAccessibleInterface *v = view();
    QTRY_COMPARE(v->childCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(v->child(i)->text(QAccessible::Description), QStringLiteral("読み込み中、3枚中%1枚目の画像").arg(i + 1));

    holding = false;
    QVERIFY(windowtesting::waitForPictures(*m_form));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(v->child(i)->text(QAccessible::Description), QStringLiteral("3枚中%1枚目の画像").arg(i + 1));
    QVERIFY(m_report->messages.isEmpty());
}

namespace {
// A desktop session of the test's own with its accessibility bus, as a screen reader has it: a
// session bus, and on it at-spi2-core's bus launcher. Qt's accessibility finds it and turns on,
// and its events come to the test's handler.
class AccessibilitySession {
public:
    // Runs after the application is gone, as main() declares the session first. The launcher gets
    // five seconds to end by itself before it is killed.
    ~AccessibilitySession()
    {
        // The launcher ends, and takes its own bus with it, when the session bus goes.
        m_bus.terminate();
        m_bus.waitForFinished();
        if (!m_launcher.waitForFinished(5000))
            m_launcher.kill();
    }

    // Has to finish before QApplication is constructed, because Qt looks at these environment
    // variables as it starts. Without a bus no test could run, so failures here are fatal.
    void start()
    {
        // --nofork keeps the daemon the direct child of m_bus, so terminate() reaches it.
        // --print-address=1 writes the bus address to standard output, where it is read below.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForReadyRead(10000))
            qFatal("dbus-daemon did not start: %s", qPrintable(m_bus.errorString()));
        // Set before the launcher starts, which inherits this environment and so joins the test's
        // bus instead of the user's.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
        QString launcher;
        // The launcher's directory differs between distributions. The search does not stop at a
        // match, so the last directory that has it wins.
        for (const char *dir : {"/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/x86_64-linux-gnu/at-spi2-core"}) {
            const QString candidate = QString::fromLatin1(dir) + QStringLiteral("/at-spi-bus-launcher");
            if (QFileInfo(candidate).isExecutable())
                launcher = candidate;
        }
        if (launcher.isEmpty())
            qFatal("at-spi-bus-launcher not found: tools/install-deps.sh installs at-spi2-core");
        m_launcher.start(launcher, {});
        if (!m_launcher.waitForStarted(10000))
            qFatal("at-spi-bus-launcher did not start: %s", qPrintable(m_launcher.errorString()));
        // Makes Qt turn accessibility on even though no screen reader has announced itself on the
        // bus.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }

private:
    QProcess m_bus;
    QProcess m_launcher;
};
} // namespace

// Written out instead of using QTEST_MAIN, which would create the application before the session
// could be started.
int main(int argc, char *argv[])
{
    AccessibilitySession session;
    session.start();
    QApplication application(argc, argv);
    TstAccessibility test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
