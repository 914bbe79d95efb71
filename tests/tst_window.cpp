// The window as a whole: start-up from the command line, the rendered row, drops, exit.
#include "CameraMoves.h"
#include "DropTarget.h"
#include "ErrorReport.h"
#include "JpegFile.h"
#include "PathBytes.h"
#include "LoadJob.h"
#include "PictureList.h"
#include "PictureGathering.h"
#include "PicturePlane.h"
#include "Projection.h"
#include "RecordingErrorReport.h"
#include "RowLoader.h"
#include "ScreenshotWhenReady.h"
#include "TestPictures.h"
#include "TestProfiles.h"
#include "TForm1.h"
#include "Viewport3D.h"
#include "WindowTesting.h"

#include <QAccessible>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <unistd.h>
#include <mutex>

namespace {
using windowtesting::pictureIds;
using windowtesting::writePictures;

// What the dragging program is told at each step of a drag: whether the step was taken, and with
// which action.
struct DragOutcome {
    bool entered = false;
    bool over = false; // the answer to the move, which the source shows and goes by
    Qt::DropAction overAction = Qt::IgnoreAction;
    bool dropped = false;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// Sends a whole drag, enter to drop, to the drop area (or another widget) at point, as Qt's platform code does: the
// move comes in already taken with the action the enter was taken with, so a move that is not
// refused outright stands accepted.
DragOutcome drag(QWidget &target, QMimeData &mime, QPointF point, Qt::DropActions offered,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    DragOutcome outcome;
    QDragEnterEvent enter(point.toPoint(), offered, &mime, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&target, &enter);
    outcome.entered = enter.isAccepted();
    const Qt::DropAction entered = enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
    QDragMoveEvent move(point.toPoint(), offered, &mime, Qt::LeftButton, modifiers);
    if (entered != Qt::IgnoreAction && (offered & entered)) {
        move.setDropAction(entered);
        move.accept();
    }
    QApplication::sendEvent(&target, &move);
    outcome.over = move.isAccepted();
    outcome.overAction = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    QDropEvent drop(point, offered, &mime, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&target, &drop);
    outcome.dropped = drop.isAccepted();
    outcome.dropAction = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    return outcome;
}

// A drag that offers every action; returns whether the drop was taken, as a link.
bool dragAndDrop(DropTarget &target, QMimeData &mime, QPointF point)
{
    const DragOutcome outcome = drag(target, mime, point, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    return outcome.over && outcome.dropped && outcome.dropAction == Qt::LinkAction;
}

const QPointF overTheArrow(170, 60);
} // namespace

class TstWindow : public QObject {
    Q_OBJECT
private slots:

    void startsEmptyWithoutPictures_data();
    void startsEmptyWithoutPictures();
    void startsWithAFolder();
    void listsTheFirstTenOfTwelve();
    void unopenableFilesHideOnlyThemselves_data();
    void unopenableFilesHideOnlyThemselves();
    void windowAnswersWhilePicturesLoad();
    void screenshotWaitsForTheLastPicture();
    void firstPictureIsDrawnHeadOn();
    void everyPictureIsDrawnWhereTheCameraGoes();

    void dropMerges_data();
    void dropMerges();
    void dropOfTheSelectedEntryMovesTheCamera();
    void dropOverTheCaptionIsRefused();
    void dropOverTheViewIsRefused();
    void dropNeverMovesTheFiles_data();
    void dropNeverMovesTheFiles();
    void dropsDecodeOnlyWhatChanged_data();
    void dropsDecodeOnlyWhatChanged();
    void dropErrorKeepsTheMergedList();
    void namesInAnyBytesOpenEverywhere_data();
    void namesInAnyBytesOpenEverywhere();
    void aReportStaysCentredWhenTheWindowIsMaximised();

    void taggedPictureShowsInSrgb();

    void exitButtonEndsTheEventLoop(); // last: it ends the application's event loops
};

void TstWindow::startsEmptyWithoutPictures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList{};
    QTest::newRow("only a PNG") << QStringList{"/tmp/nothing-here.png"};
    QTest::newRow("a folder with another path") << QStringList{"/tmp", "/tmp/also.png"};
}

void TstWindow::startsEmptyWithoutPictures()
{
    QFETCH(QStringList, arguments);
    RecordingErrorReport report;
    TForm1 window(arguments, report);
    QCOMPARE(Form1, &window);
    QCOMPARE(window.LB_Imgs->entryCount(), 0);
    QCOMPARE(window.Dummy1.ChildrenCount(), 0);
    QVERIFY(!(window.windowState() & Qt::WindowMaximized));
    QCOMPARE(report.count(), 0);
    QCOMPARE(window.Camera1.Position(), QVector3D(0, 0, -5));
}

void TstWindow::startsWithAFolder()
{
    QTemporaryDir dir;
    writePictures(dir, {"b.jpg", "A.jpg", "c.JPG", "notes.txt"});
    RecordingErrorReport report;
    TForm1 window({dir.path()}, report);
    QCOMPARE(window.LB_Imgs->entryTexts(),
             QStringList({dir.filePath("A.jpg"), dir.filePath("b.jpg"), dir.filePath("c.JPG")}));
    QCOMPARE(window.Dummy1.ChildrenCount(), 3);
    QCOMPARE(window.Dummy1.child(2).Position, QVector3D(10, 0, 0));
    QVERIFY(window.windowState() & Qt::WindowMaximized);
    QCOMPARE(window.LB_Imgs->ItemIndex(), -1);
    QCOMPARE(report.count(), 0);
}

void TstWindow::listsTheFirstTenOfTwelve()
{
    QTemporaryDir dir;
    QStringList names;
    for (int i = 12; i >= 1; --i)
        names.append(QStringLiteral("p%1.jpg").arg(i, 2, 10, QChar(u'0')));
    const QStringList paths = writePictures(dir, names, QSize(8, 8));
    RecordingErrorReport report;
    TForm1 window(paths, report);
    QCOMPARE(window.LB_Imgs->entryCount(), 10);
    QCOMPARE(window.LB_Imgs->entryText(0), dir.filePath("p01.jpg"));
    QCOMPARE(window.LB_Imgs->entryText(9), dir.filePath("p10.jpg"));
    QCOMPARE(window.Dummy1.ChildrenCount(), 10);
}

void TstWindow::unopenableFilesHideOnlyThemselves_data()
{
    // The names in list order; "-" before one: not there; "/" before the first: a folder named
    // like a picture, given alone, so that it is listed before its own pictures.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("byDrop");
    for (const bool drop : {false, true}) {
        const char *when = drop ? "dropped" : "at start-up";
        QTest::addRow("missing first, %s", when) << QStringList{"-a.jpg", "b.jpg", "c.jpg"} << drop;
        QTest::addRow("missing in the middle, %s", when) << QStringList{"a.jpg", "-b.jpg", "c.jpg"} << drop;
        QTest::addRow("missing last, %s", when) << QStringList{"a.jpg", "b.jpg", "-c.jpg"} << drop;
        QTest::addRow("two missing, %s", when) << QStringList{"-a.jpg", "b.jpg", "-c.jpg", "d.jpg"} << drop;
        QTest::addRow("a folder among its pictures, %s", when)
            << QStringList{"/album.jpg", "album.jpg/a.jpg", "album.jpg/b.jpg"} << drop;
    }
}

void TstWindow::unopenableFilesHideOnlyThemselves()
{
    QFETCH(QStringList, names);
    QFETCH(bool, byDrop);
    QTemporaryDir dir;
    QStringList listed, given, expectedErrors;
    QList<bool> opens;
    const bool folder = names[0].startsWith(u'/');
    for (QString name : names) {
        const bool missing = name.startsWith(u'-');
        const bool isFolder = name.startsWith(u'/');
        name = name.mid(missing || isFolder ? 1 : 0);
        const QString path = dir.filePath(name);
        if (isFolder)
            QVERIFY(QDir(dir.path()).mkdir(name));
        else if (!missing)
            writePictures(dir, {name});
        listed << path;
        opens << !(missing || isFolder);
        if (missing || isFolder)
            expectedErrors << QStringLiteral("ファイル %1 は開けません。 %2 ")
                                  .arg(path, QString::fromLocal8Bit(strerror(missing ? ENOENT : EISDIR)));
    }
    given = folder ? QStringList{listed[0]} : listed;

    RecordingErrorReport report;
    TForm1 window(byDrop ? QStringList() : given, report);
    if (byDrop) {
        const auto mime = testpictures::fileUrls(given);
        QVERIFY(dragAndDrop(*window.DropTarget1, *mime, overTheArrow));
        QTRY_VERIFY(!window.rebuildPending());
    } else {
        // Pictures were listed: the window opens maximised, also after an error.
        QVERIFY(window.windowState() & Qt::WindowMaximized);
    }
    // One report with every file that could not be opened, in list order, once all were tried;
    // the list unchanged.
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(report.reports, QList<QStringList>{expectedErrors});
    QCOMPARE(window.LB_Imgs->entryTexts(), listed);
    // The whole row: each file that cannot be opened hides only itself.
    QCOMPARE(window.Dummy1.ChildrenCount(), listed.size());
    QVERIFY(windowtesting::waitForPictures(window));
    for (int i = 0; i < int(listed.size()); ++i) {
        const PicturePlane &plane = window.Dummy1.child(i);
        QCOMPARE(plane.Position, QVector3D(5.0f * float(i), 0, 0));
        QVERIFY2(bool(plane.Bitmap) == bool(opens[i]), qPrintable(listed[i]));
        QCOMPARE(bool(plane.OnMouseDown), bool(opens[i]));
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

// Pictures whose decodes are held back: everything answers meanwhile, and they arrive afterwards.
void TstWindow::windowAnswersWhilePicturesLoad()
{
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"a.jpg", "b.jpg", "c.jpg"}, QSize(64, 64));
    std::atomic<bool> hold{true};
    std::atomic<int> waiting{0};
    LoadingEnvironment environment;
    environment.beforeDecode = [&](int, const std::atomic<bool> &abandoned) {
        ++waiting;
        while (hold && !abandoned)
            QThread::msleep(1);
    };

    RecordingErrorReport report;
    TForm1 window(paths, report, environment);
    window.setWindowState(Qt::WindowNoState);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(waiting > 0);
    QVERIFY(window.Dummy1Loading.isLoading());
    QVERIFY(QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor);
    QCOMPARE(window.Dummy1.ChildrenCount(), 3); // in place already, without pictures
    QVERIFY(!window.Dummy1.child(1).Bitmap);

    // The event loop turns, and frames are drawn.
    int ticks = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(5);
    QTRY_VERIFY(ticks >= 10);
    QTRY_VERIFY(window.Viewport3D1.hasDrawnFrame());

    // The list flies the camera; a press on a plane without its picture yet glides it.
    window.Camera1Moves.setTimerEnabled(false);
    QTest::mouseClick(window.LB_Imgs->viewport(), Qt::LeftButton, {},
                      window.LB_Imgs->visualItemRect(window.LB_Imgs->item(2)).center());
    QCOMPARE(window.LB_Imgs->ItemIndex(), 2);
    window.Camera1Moves.advance(1.0);
    QCOMPARE(window.Camera1.X(), 10.0f);
    const QPoint beside = window.Viewport3D1.rect().center() + QPoint(20, 0);
    QTest::mousePress(window.Viewport3D1.nativeWindow(), Qt::LeftButton, {}, beside);
    QVERIFY(window.Camera1Moves.anyRunning());
    window.Camera1Moves.advance(0.5);
    QVERIFY(window.Camera1.X() > 10.0f);

    hold = false;
    QVERIFY(windowtesting::waitForPictures(window));
    QVERIFY(window.Dummy1.child(1).Bitmap);
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(report.count(), 0);
}

void TstWindow::screenshotWaitsForTheLastPicture()
{
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"a.jpg", "b.jpg", "c.jpg"}, QSize(64, 64));
    const int last = 2; // the farthest from the camera: decoded last
    std::atomic<bool> hold{true};
    LoadingEnvironment environment;
    environment.beforeDecode = [&](int index, const std::atomic<bool> &abandoned) {
        while (index == last && hold && !abandoned)
            QThread::msleep(1);
    };

    RecordingErrorReport report;
    TForm1 window(paths, report, environment);
    const QString file = dir.filePath("shot.png");
    auto *shot = new ScreenshotWhenReady(window, file, report);
    QSignalSpy done(shot, &ScreenshotWhenReady::done);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Dummy1.child(0).Bitmap && window.Dummy1.child(1).Bitmap);
    QTest::qWait(2 * ScreenshotWhenReady::settle_msecs);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(done.count(), 0);

    hold = false;
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(!shot->failed());
    QVERIFY(window.Viewport3D1.drewEveryPicture());
    const QImage saved(file);
    QVERIFY(!saved.isNull());
    const QColor centre = saved.pixelColor(window.Viewport3D1.geometry().center() * saved.devicePixelRatio());
    QVERIFY2(centre.green() > 200 && centre.red() < 60, qPrintable(centre.name()));
}

void TstWindow::firstPictureIsDrawnHeadOn()
{
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"red.jpg"}, QSize(300, 400));
    testpictures::writeJpeg(paths[0], QSize(300, 400), Qt::red, 100);
    RecordingErrorReport report;
    TForm1 window(paths, report);
    window.setWindowState(Qt::WindowNoState);
    window.resize(800, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));

    const QImage frame = window.Viewport3D1.grabFramebuffer();
    const QSizeF view = window.Viewport3D1.size();
    const qreal dpr = frame.devicePixelRatio();
    // 300 x 400 pixels fit the 4 x 4 square as 3 x 4 units, narrower than the view.
    const auto topLeft = projection::toView(window.Camera1.Position(), view, QVector3D(-1.5f, -2, 0));
    const auto bottomRight = projection::toView(window.Camera1.Position(), view, QVector3D(1.5f, 2, 0));
    QVERIFY(topLeft && bottomRight);

    // Scan the middle column and the middle row for red.
    auto isRed = [&](int x, int y) {
        const QColor c = frame.pixelColor(x, y);
        return c.red() > 200 && c.green() < 60 && c.blue() < 60;
    };
    const int midX = int(view.width() * dpr / 2), midY = int(view.height() * dpr / 2);
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < frame.height(); ++y) {
        if (isRed(midX, y)) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    for (int x = 0; x < frame.width(); ++x) {
        if (isRed(x, midY)) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    QVERIFY2(std::abs(top - topLeft->y() * dpr) <= 2, qPrintable(QString::number(top)));
    QVERIFY2(std::abs(bottom + 1 - bottomRight->y() * dpr) <= 2, qPrintable(QString::number(bottom)));
    QVERIFY2(std::abs(left - topLeft->x() * dpr) <= 2, qPrintable(QString::number(left)));
    QVERIFY2(std::abs(right + 1 - bottomRight->x() * dpr) <= 2, qPrintable(QString::number(right)));
    // Outside the picture the view is black.
    const QColor corner = frame.pixelColor(2, 2);
    QCOMPARE(corner, QColor(Qt::black));
}

void TstWindow::everyPictureIsDrawnWhereTheCameraGoes()
{
    // Pictures out of view at the first frame get their textures later; each shows once seen.
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        paths.append(dir.filePath(QStringLiteral("p%1.jpg").arg(i)));
        QVERIFY(testpictures::writeJpeg(paths.back(), QSize(64, 64), QColor::fromHsv(i * 36, 255, 255), 100));
    }
    RecordingErrorReport report;
    TForm1 window(paths, report);
    window.setWindowState(Qt::WindowNoState);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));
    for (int i : {9, 4, 0}) {
        window.Camera1.setX(5.0f * i);
        const QImage frame = window.Viewport3D1.grabFramebuffer();
        const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
        const QColor want = QColor::fromHsv(i * 36, 255, 255);
        const int apart = std::abs(centre.hue() - want.hue()) % 360;
        QVERIFY2(std::min(apart, 360 - apart) <= 6 && centre.saturation() > 200,
                 qPrintable(QStringLiteral("picture %1 shows hue %2").arg(i).arg(centre.hue())));
    }
}

void TstWindow::dropMerges_data()
{
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("n");
    QTest::addColumn<QStringList>("expected"); // E for an entry before the drop, G for a gathered path
    QTest::newRow("into an empty list") << 0 << 3 << QStringList{"G0", "G1", "G2"};
    QTest::newRow("appended") << 4 << 3 << QStringList{"E0", "E1", "E2", "E3", "G0", "G1", "G2"};
    QTest::newRow("the oldest go first") << 8 << 5 << QStringList{"E3", "E4", "E5", "E6", "E7", "G0", "G1", "G2", "G3", "G4"};
    QTest::newRow("ten new replace") << 5 << 10
                                     << QStringList{"G0", "G1", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "G9"};
}

void TstWindow::dropMerges()
{
    QFETCH(int, c);
    QFETCH(int, n);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QStringList entries, dropped;
    for (int i = 0; i < c; ++i)
        entries.append(QStringLiteral("e%1.jpg").arg(i));
    for (int i = 0; i < n; ++i)
        dropped.append(QStringLiteral("g%1.jpg").arg(i));
    const QStringList entryPaths = writePictures(dir, entries, QSize(8, 8));
    // Given in reverse: the drop's own order does not matter, the gathered order does.
    QStringList droppedPaths = writePictures(dir, dropped, QSize(8, 8));
    std::reverse(droppedPaths.begin(), droppedPaths.end());

    RecordingErrorReport report;
    TForm1 window(entryPaths, report);
    const auto mime = testpictures::fileUrls(droppedPaths);
    QVERIFY(dragAndDrop(*window.DropTarget1, *mime, overTheArrow));
    QTRY_VERIFY(!window.rebuildPending());

    QStringList want;
    for (const QString &e : expected)
        want.append(dir.filePath(QStringLiteral("%1%2.jpg").arg(e[0].toLower()).arg(e.mid(1))));
    QCOMPARE(window.LB_Imgs->entryTexts(), want);
    QTRY_COMPARE(window.Dummy1.ChildrenCount(), want.size());
    QCOMPARE(report.count(), 0);
}

void TstWindow::dropOfTheSelectedEntryMovesTheCamera()
{
    QTemporaryDir dir;
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names.append(QStringLiteral("e%1.jpg").arg(i));
    const QStringList entries = writePictures(dir, names, QSize(8, 8));
    const QStringList one = writePictures(dir, {"new.jpg"}, QSize(8, 8));

    RecordingErrorReport report;
    TForm1 window(entries, report);
    window.Camera1Moves.setTimerEnabled(false);
    window.LB_Imgs->setCurrentRow(9);
    window.Camera1Moves.advance(1.0);
    QCOMPARE(window.Camera1.X(), 45.0f);

    QSignalSpy changed(window.LB_Imgs, &PictureList::changed);
    const auto mime = testpictures::fileUrls(one);
    QVERIFY(dragAndDrop(*window.DropTarget1, *mime, overTheArrow));
    QTRY_VERIFY(!window.rebuildPending());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(window.LB_Imgs->ItemIndex(), -1);
    QCOMPARE(window.LB_Imgs->entryText(8), dir.filePath("e9.jpg")); // still listed, no longer selected
    QCOMPARE(window.LB_Imgs->entryText(9), one[0]);
    window.Camera1Moves.advance(1.0);
    QCOMPARE(window.Camera1.Position(), QVector3D(-5, 0, -5));

    // With the third entry selected, a drop of two keeps the selection at its index, quietly.
    window.LB_Imgs->setCurrentRow(2);
    window.Camera1Moves.advance(1.0);
    changed.clear();
    const auto two = testpictures::fileUrls(writePictures(dir, {"x.jpg", "y.jpg"}, QSize(8, 8)));
    QVERIFY(dragAndDrop(*window.DropTarget1, *two, overTheArrow));
    QTRY_VERIFY(!window.rebuildPending());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(window.LB_Imgs->ItemIndex(), 2);
    QCOMPARE(window.LB_Imgs->entryText(2), dir.filePath("e5.jpg"));
    QVERIFY(!window.Camera1Moves.anyRunning());
}

void TstWindow::dropOverTheCaptionIsRefused()
{
    QTemporaryDir dir;
    RecordingErrorReport report;
    TForm1 window({}, report);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto mime = testpictures::fileUrls(writePictures(dir, {"a.jpg"}, QSize(8, 8)));
    const QPointF overCaption = window.DropTarget1->captionBand().center();
    QVERIFY(!dragAndDrop(*window.DropTarget1, *mime, overCaption));
    QCOMPARE(window.LB_Imgs->entryCount(), 0);
    QVERIFY(dragAndDrop(*window.DropTarget1, *mime, overTheArrow));
    QTRY_VERIFY(!window.rebuildPending());
    QCOMPARE(window.LB_Imgs->entryCount(), 1);
}

// The view takes no drops: one over it, as the window hands it to the widget there (the native
// window's container), changes nothing.
void TstWindow::dropOverTheViewIsRefused()
{
    QTemporaryDir dir;
    RecordingErrorReport report;
    TForm1 window(writePictures(dir, {"a.jpg"}), report);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));
    const QList<quint64> before = pictureIds(window);
    const auto mime = testpictures::fileUrls(writePictures(dir, {"b.jpg"}, QSize(8, 8)));
    const QPoint centre = window.Viewport3D1.mapTo(&window, window.Viewport3D1.rect().center());
    QWidget *over = window.childAt(centre);
    QVERIFY(over && (over == &window.Viewport3D1 || window.Viewport3D1.isAncestorOf(over)));
    const DragOutcome outcome = drag(*over, *mime, over->mapFrom(&window, centre), Qt::CopyAction | Qt::LinkAction);
    QVERIFY(!outcome.dropped);
    QTest::qWait(50);
    QVERIFY(!window.rebuildPending());
    QCOMPARE(window.LB_Imgs->entryCount(), 1);
    QCOMPARE(pictureIds(window), before);
    QCOMPARE(report.count(), 0);
}

void TstWindow::dropNeverMovesTheFiles_data()
{
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<Qt::DropAction>("expected"); // IgnoreAction: refused at every step
    const Qt::DropAction link = Qt::LinkAction, copy = Qt::CopyAction, move = Qt::MoveAction;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("link") << Qt::DropActions(link) << none << link;
    QTest::newRow("copy") << Qt::DropActions(copy) << none << copy;
    QTest::newRow("move only: refused") << Qt::DropActions(move) << none << Qt::IgnoreAction;
    QTest::newRow("link or copy") << (link | copy) << none << link;
    QTest::newRow("copy or move") << (copy | move) << none << copy;
    QTest::newRow("link or move") << (link | move) << none << link;
    QTest::newRow("all") << (link | copy | move) << none << link;
    // Shift asks for a move, which Qt then proposes; Control asks for a copy the source lacks.
    QTest::newRow("copy or move, Shift held") << (copy | move) << Qt::KeyboardModifiers(Qt::ShiftModifier) << copy;
    QTest::newRow("all, Shift held") << (link | copy | move) << Qt::KeyboardModifiers(Qt::ShiftModifier) << link;
    QTest::newRow("move only, Control held: refused")
        << Qt::DropActions(move) << Qt::KeyboardModifiers(Qt::ControlModifier) << Qt::IgnoreAction;
    QTest::newRow("nothing offered: refused") << Qt::DropActions() << none << Qt::IgnoreAction;
}

void TstWindow::dropNeverMovesTheFiles()
{
    QFETCH(Qt::DropActions, offered);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(Qt::DropAction, expected);
    QTemporaryDir dir;
    const QStringList entries = writePictures(dir, {"a.jpg"}, QSize(8, 8));
    const QStringList dropped = writePictures(dir, {"b.jpg"}, QSize(8, 8));
    RecordingErrorReport report;
    TForm1 window(entries, report);
    QVERIFY(windowtesting::waitForPictures(window));
    const QList<quint64> before = pictureIds(window);

    const auto mime = testpictures::fileUrls(dropped);
    const DragOutcome outcome = drag(*window.DropTarget1, *mime, overTheArrow, offered, modifiers);
    const bool taken = expected != Qt::IgnoreAction;
    QCOMPARE(outcome.entered, taken);
    QCOMPARE(outcome.over, taken);
    QCOMPARE(outcome.overAction, expected);
    QCOMPARE(outcome.dropped, taken);
    QCOMPARE(outcome.dropAction, expected);
    QVERIFY(!window.DropTarget1->isDragOver());
    if (taken) {
        QTRY_COMPARE(window.LB_Imgs->entryTexts(), entries + dropped);
        QTRY_COMPARE(window.Dummy1.ChildrenCount(), 2);
    } else {
        // Nothing happened: no entry, and no rebuild either.
        QVERIFY(!window.rebuildPending());
        QCoreApplication::processEvents();
        QCOMPARE(window.LB_Imgs->entryTexts(), entries);
        QCOMPARE(pictureIds(window), before);
    }
    QCOMPARE(report.count(), 0);
}

void TstWindow::dropsDecodeOnlyWhatChanged_data()
{
    QTest::addColumn<QString>("kind");
    // The list after the drop, as names in the folder.
    QTest::addColumn<QStringList>("listed");
    // Which of its entries are decoded.
    QTest::addColumn<QList<int>>("decoded");
    QTest::newRow("a PNG file") << "png" << QStringList{"a.jpg", "b.jpg"} << QList<int>{};
    QTest::newRow("text") << "text" << QStringList{"a.jpg", "b.jpg"} << QList<int>{};
    QTest::newRow("an empty folder") << "folder" << QStringList{"a.jpg", "b.jpg"} << QList<int>{};
    QTest::newRow("the same file again") << "a again" << QStringList{"a.jpg", "b.jpg", "a.jpg"} << QList<int>{};
    QTest::newRow("a folder with a file: only the file")
        << "folder+file" << QStringList{"a.jpg", "b.jpg", "z.jpg"} << QList<int>{2};
    QTest::newRow("a folder alone: its pictures")
        << "folder alone" << QStringList{"a.jpg", "b.jpg", "f/inner.jpg"} << QList<int>{2};
    QStringList nine{"b.jpg"}, ten;
    QList<int> ofNine, ofTen;
    for (int i = 0; i < 10; ++i) {
        if (i < 9) {
            nine << QStringLiteral("n%1.jpg").arg(i);
            ofNine << i + 1;
        }
        ten << QStringLiteral("n%1.jpg").arg(i);
        ofTen << i;
    }
    QTest::newRow("nine new: the oldest goes, the other moves") << "nine" << nine << ofNine;
    QTest::newRow("ten new: all new") << "ten" << ten << ofTen;
}

// The row is rebuilt after every drop, and every entry opened again; but a picture that stays is
// not decoded again, never leaves the screen, and ends where a fresh start would put it.
void TstWindow::dropsDecodeOnlyWhatChanged()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, listed);
    QFETCH(QList<int>, decoded);
    QTemporaryDir dir;
    const QStringList entries = writePictures(dir, {"a.jpg", "b.jpg"}, QSize(8, 8));
    RecordingErrorReport report;
    TForm1 window(entries, report);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));
    const QList<quint64> before = pictureIds(window);

    QDir(dir.path()).mkdir("f");
    std::unique_ptr<QMimeData> mime = std::make_unique<QMimeData>();
    QStringList news;
    for (const QString &name : listed)
        if (!QFile::exists(dir.filePath(name)))
            news += writePictures(dir, {name}, QSize(12, 6));
    if (kind == "png") {
        QVERIFY(testpictures::writeBytes(dir.filePath("p.png"), testpictures::pngBytes(QSize(4, 4), Qt::white)));
        mime = testpictures::fileUrls({dir.filePath("p.png")});
    } else if (kind == "text") {
        mime->setText(dir.filePath("a.jpg"));
    } else if (kind == "folder" || kind == "folder alone") {
        mime = testpictures::fileUrls({dir.filePath("f")});
    } else if (kind == "a again") {
        mime = testpictures::fileUrls({entries[0]});
    } else if (kind == "folder+file") {
        writePictures(dir, {"f/inner.jpg"}, QSize(8, 8));
        mime = testpictures::fileUrls({dir.filePath("f"), dir.filePath("z.jpg")});
    } else {
        mime = testpictures::fileUrls(news);
    }

    std::mutex seenMutex;
    QList<int> seen;
    LoadingEnvironment environment;
    environment.beforeDecode = [&](int index, const std::atomic<bool> &) {
        const std::lock_guard lock(seenMutex);
        seen << index;
    };
    window.Dummy1Loading.setEnvironment(environment);
    // Every frame from the drop on draws every picture that stays.
    QList<quint64> staying;
    for (int i = 0; i < entries.size(); ++i)
        if (listed.contains(QFileInfo(entries[i]).fileName()))
            staying << before[i];
    // From a frame that drew them all, and what it sent is through.
    QTRY_COMPARE(window.Viewport3D1.drawnPictures().size(), size_t(entries.size()));
    QCoreApplication::processEvents();
    int frames = 0, framesWithout = 0;
    connect(&window.Viewport3D1, &Viewport3D::frameDrawn, this, [&] {
        ++frames;
        const std::vector<quint64> &drawn = window.Viewport3D1.drawnPictures();
        for (quint64 id : staying)
            if (std::find(drawn.begin(), drawn.end(), id) == drawn.end()) {
                ++framesWithout;
                break;
            }
    });
    QSignalSpy rebuilt(&window.Dummy1Loading, &RowLoader::rowReplaced);

    QVERIFY(dragAndDrop(*window.DropTarget1, *mime, overTheArrow));
    QTRY_VERIFY(!window.rebuildPending());
    QVERIFY(windowtesting::waitForPictures(window));
    QCOMPARE(rebuilt.count(), 1);
    QStringList expected;
    for (const QString &name : listed)
        expected << dir.filePath(name);
    QCOMPARE(window.LB_Imgs->entryTexts(), expected);
    std::sort(seen.begin(), seen.end());
    QCOMPARE(seen, decoded);
    QTRY_VERIFY(frames > 0); // each is told once it has reached the screen
    QCOMPARE(framesWithout, 0);
    // An entry that stayed shows the picture it showed; one that came shows its own.
    const QList<quint64> after = pictureIds(window);
    for (int i = 0; i < int(expected.size()); ++i) {
        const int was = int(entries.indexOf(expected[i]));
        if (was >= 0)
            QCOMPARE(after[i], before[was]);
        QCOMPARE(window.Dummy1.child(i).shownSize(), was >= 0 ? QSize(8, 8) : QSize(12, 6));
    }
    QCOMPARE(report.count(), 0);
}

void TstWindow::dropErrorKeepsTheMergedList()
{
    QTemporaryDir dir;
    const QStringList entries = writePictures(dir, {"a.jpg", "b.jpg"}, QSize(8, 8));
    RecordingErrorReport report;
    TForm1 window(entries, report);
    // The first row is in place before its file goes: on a busy machine the command line's
    // gathering may otherwise still be running, and would leave out the missing file.
    QVERIFY(windowtesting::waitForPictures(window));
    QVERIFY(QFile::remove(entries[0]));
    const auto mime = testpictures::fileUrls(writePictures(dir, {"c.jpg"}, QSize(8, 8)));
    QVERIFY(dragAndDrop(*window.DropTarget1, *mime, overTheArrow));
    QTRY_COMPARE(report.count(), 1);
    QCOMPARE(report.messages.size(), 1);
    QVERIFY(report.messages[0].contains(entries[0]));
    QCOMPARE(window.LB_Imgs->entryCount(), 3);
    // The deleted file hides only itself: the picture after it and the dropped one still show.
    QCOMPARE(window.Dummy1.ChildrenCount(), 3);
    QVERIFY(windowtesting::waitForPictures(window));
    QVERIFY(!window.Dummy1.child(0).Bitmap);
    QVERIFY(window.Dummy1.child(1).Bitmap);
    QVERIFY(window.Dummy1.child(2).Bitmap);
}

// Also while pictures are loading: the decodes are abandoned, not waited for. (Once the event
// loop was told to end, no other can run in this process: this test comes last.)
void TstWindow::exitButtonEndsTheEventLoop()
{
    QTemporaryDir dir;
    const QStringList paths = writePictures(dir, {"a.jpg", "b.jpg"});
    std::atomic<int> abandoned{0};
    LoadingEnvironment environment;
    environment.beforeDecode = [&](int, const std::atomic<bool> &given) {
        while (!given)
            QThread::msleep(1);
        ++abandoned;
    };
    {
        RecordingErrorReport report;
        TForm1 window(paths, report, environment);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.Dummy1Loading.isLoading());
        QEventLoop loop;
        bool clicked = false;
        QTimer::singleShot(0, &window, [&] {
            clicked = true;
            QTest::mouseClick(window.B_Exit, Qt::LeftButton);
        });
        QTimer::singleShot(5000, &loop, [&] { loop.exit(2); }); // a safety net only
        QCOMPARE(loop.exec(), 0);
        QVERIFY(clicked);
    }
    // The window went without waiting for them; they stop on their own. (No event loop runs now.)
    for (int i = 0; i < 1000 && abandoned == 0; ++i)
        QThread::msleep(5);
    QVERIFY(abandoned > 0);
}

void TstWindow::namesInAnyBytesOpenEverywhere_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("readable");
    for (const testpictures::NameInBytes &name : testpictures::namesInAnyBytes())
        QTest::newRow(name.tag) << name.bytes << name.readable;
}

void TstWindow::namesInAnyBytesOpenEverywhere()
{
    // A picture opens whatever bytes its name is in: given on the command line, found in its
    // folder and dropped as a URL. The list, and a screen reader, read its name readably; the
    // entries naming it share one picture; nothing is reported.
    QFETCH(QByteArray, name);
    QFETCH(QString, readable);
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray file = folder + '/' + name;
    QVERIFY(testpictures::writeBytesAt(file, testpictures::jpegBytes(testpictures::solid(QSize(16, 8), Qt::red))));
    // QTemporaryDir removes by names Qt decoded, which lose the bytes.
    const auto removeFile = qScopeGuard([&] { ::unlink(file.constData()); });
    const QString other = writePictures(dir, {"other.jpg"}, QSize(8, 8)).front();
    const QString path = path_bytes::decode(file); // as main takes it from argv

    const auto shows = [&](TForm1 &window, int entry) {
        QCOMPARE(window.LB_Imgs->entryText(entry), path);
        QCOMPARE(window.LB_Imgs->item(entry)->text(), dir.path() + u'/' + readable);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(window.LB_Imgs);
        QVERIFY(list && list->child(entry));
        QCOMPARE(list->child(entry)->text(QAccessible::Name), dir.path() + u'/' + readable);
        QCOMPARE(window.Dummy1.child(entry).shownSize(), QSize(16, 8));
    };

    const QStringList sorted = collect_pictures({path, other}).paths();
    RecordingErrorReport report;
    {
        TForm1 fromArguments({path}, report);
        fromArguments.show();
        QVERIFY(windowtesting::waitForPictures(fromArguments));
        QCOMPARE(report.messages, QStringList{});
        QCOMPARE(fromArguments.LB_Imgs->entryCount(), 1);
        shows(fromArguments, 0);

        // Dropped again with the other picture: merged after it, sorted among the new, sharing one
        // picture with the entry that was there.
        QMimeData mime;
        mime.setUrls({QUrl::fromEncoded("file://" + file.toPercentEncoding("/")), QUrl::fromLocalFile(other)});
        QVERIFY(dragAndDrop(*fromArguments.DropTarget1, mime, overTheArrow));
        QTRY_VERIFY(!fromArguments.rebuildPending());
        QVERIFY(windowtesting::waitForPictures(fromArguments));
        QCOMPARE(fromArguments.LB_Imgs->entryTexts(), QStringList{path} + sorted);
        const int again = 1 + int(sorted.indexOf(path));
        shows(fromArguments, again);
        const QList<quint64> ids = pictureIds(fromArguments);
        QCOMPARE(ids.at(again), ids.at(0));
        QVERIFY(ids.at(0) != 0);
        QCOMPARE(report.messages, QStringList{});
    }

    // Its folder, given on the command line.
    TForm1 fromFolder({dir.path()}, report);
    QVERIFY(windowtesting::waitForPictures(fromFolder));
    QCOMPARE(fromFolder.LB_Imgs->entryTexts(), sorted);
    shows(fromFolder, int(sorted.indexOf(path)));
    QCOMPARE(report.messages, QStringList{});

    // Gone, it is reported by its readable name.
    QCOMPARE(::unlink(file.constData()), 0);
    fromFolder.draw_pictures();
    QVERIFY(windowtesting::waitForPictures(fromFolder));
    QCOMPARE(report.messages.size(), 1);
    QVERIFY2(report.messages.front().startsWith(QStringLiteral("ファイル %1/%2 は開けません。").arg(dir.path(), readable)),
             qPrintable(report.messages.front()));
}

void TstWindow::aReportStaysCentredWhenTheWindowIsMaximised()
{
    // A report shown while the window starts stands over it before the window manager has
    // maximised it; once the window has its size, the report is centred on the window as it is.
    // Driven from a timer, so that it works whether the report waits for its answer or not.
    RecordingErrorReport recording;
    TForm1 window({}, recording);
    window.setGeometry(40, 40, 500, 360);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogErrorReport dialogs(&window);
    QTimer::singleShot(0, &window, [&] { dialogs.show(QStringLiteral("ファイル x.jpg は開けません。")); });

    enum { Waiting, Grown, Done } stage = Waiting;
    QPoint boxCentre, windowCentre;
    QTimer step;
    connect(&step, &QTimer::timeout, &window, [&] {
        QMessageBox *box = window.findChild<QMessageBox *>(QString(), Qt::FindDirectChildrenOnly);
        if (!box || !box->isVisible())
            return;
        if (stage == Waiting) {
            window.setGeometry(0, 0, 1200, 900); // as a window manager maximises it
            stage = Grown;
        } else if (stage == Grown && window.geometry().size() == QSize(1200, 900)) {
            boxCentre = box->frameGeometry().center();
            windowCentre = window.frameGeometry().center();
            if ((boxCentre - windowCentre).manhattanLength() <= 4 || step.property("tries").toInt() > 20) {
                stage = Done;
                box->done(QMessageBox::Ok);
            }
            step.setProperty("tries", step.property("tries").toInt() + 1);
        }
    });
    step.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(stage == Done, 10000);
    QVERIFY2((boxCentre - windowCentre).manhattanLength() <= 4,
             qPrintable(QStringLiteral("report at %1,%2, window's centre %3,%4")
                            .arg(boxCentre.x()).arg(boxCentre.y()).arg(windowCentre.x()).arg(windowCentre.y())));
    QCOMPARE(dialogs.count(), 1);
}

// A photo with an Adobe RGB profile is drawn in the colours it is converted to, not as stored.
void TstWindow::taggedPictureShowsInSrgb()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("adobe.jpg"));
    const QImage red = testpictures::solid(QSize(300, 400), QColor(180, 60, 60));
    const QByteArray tagged = testpictures::jpegWithProfile(red, testprofiles::adobeRgbLike());
    QVERIFY(testpictures::writeBytes(path, tagged));
    const QRgb converted = decode_picture(tagged).pixel(150, 200);
    const QRgb stored = decode_picture(testpictures::jpegWithProfile(red, {})).pixel(150, 200);
    QVERIFY2(qRed(converted) - qRed(stored) > 15, "the profile should make this red stronger");

    RecordingErrorReport report;
    TForm1 window(QStringList{path}, report);
    window.setWindowState(Qt::WindowNoState);
    window.resize(800, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowtesting::waitForPictures(window));
    const QImage frame = window.Viewport3D1.grabFramebuffer();
    const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    const auto near = [&](QRgb want) {
        return std::abs(centre.red() - qRed(want)) <= 2 && std::abs(centre.green() - qGreen(want)) <= 2
            && std::abs(centre.blue() - qBlue(want)) <= 2;
    };
    QVERIFY2(near(converted), qPrintable(QStringLiteral("shows %1, converted is %2")
                                             .arg(centre.name(), QColor(converted).name())));
    QVERIFY(report.messages.isEmpty());
}

QTEST_MAIN(TstWindow)
#include "tst_window.moc"
