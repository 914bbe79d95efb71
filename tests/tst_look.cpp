#include "EntryDelegate.h"
#include "ExitButton.h"
#include "FocusGlow.h"
#include "ListLook.h"
#include "Look.h"
#include "PictureList.h"
#include "RecordingErrorReport.h"
#include "ScaledLayout.h"
#include "Splitter.h"
#include "StyleBook.h"
#include "TForm1.h"
#include "TestPictures.h"
#include "Viewport3D.h"
#include "Workers.h"

#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRawFont>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <memory>

namespace {
// A control's rect in the window's client coordinates.
QRect inWindow(const QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The program's look.json with the value at a dotted path replaced, or removed when value is
// undefined.
QByteArray lookWith(const QString &path, const QJsonValue &value)
{
    const std::function<QJsonObject(QJsonObject, QStringList)> set = [&](QJsonObject object, QStringList parts) {
        const QString key = parts.takeFirst();
        if (parts.isEmpty() && value.isUndefined())
            object.remove(key);
        else
            object[key] = parts.isEmpty() ? value : QJsonValue(set(object[key].toObject(), parts));
        return object;
    };
    const QJsonObject root = QJsonDocument::fromJson(look_resource(QStringLiteral("look.json"))).object();
    return QJsonDocument(set(root, path.split(u'.'))).toJson();
}

QColor lerp(QColor a, QColor b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}
} // namespace

class TstLook : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layoutOfEveryControl_data();
    void layoutOfEveryControl();
    void splitterDrag_data();
    void splitterDrag();
    void scaledColumnTakesClicksWhereItShowsThem();
    void columnFit_data();
    void columnFit();
    void arrowIsTheStretchedPath();
    void arrowBobsWhileADragIsOver_data();
    void arrowBobsWhileADragIsOver();
    void lookAndStyleSheetAreWhole();
    void brokenLookIsRefused_data();
    void brokenLookIsRefused();
    void exitCaptionBindsNoKey();
    void buttonStates();
    void pixelsAtTheDesignSize();
    void entryShowsControlCharacters_data();
    void entryShowsControlCharacters();
    void entryWithALineBreakIsOneLine_data();
    void entryWithALineBreakIsOneLine();
    void clippedEntryShowsItsWholePath_data();
    void clippedEntryShowsItsWholePath();

private:
    // A window shown at client size; entries are listed by path without pictures being built.
    void showWindow(QSize client, bool maximised = false);
    QSplitterHandle *handle() const { return m_window->Splitter1->handle(1); }
    void dragSplitter(int dx);
    // Saves a grab for a look by eye when GLIMMER_LOOK_SHOTS names a folder.
    void shot(const QString &name);

    RecordingErrorReport m_report;
    std::unique_ptr<TForm1> m_window;
};

void TstLook::init()
{
    m_window = std::make_unique<TForm1>(QStringList(), m_report);
}

void TstLook::cleanup()
{
    m_window.reset();
}

void TstLook::showWindow(QSize client, bool maximised)
{
    if (maximised)
        m_window->setWindowState(Qt::WindowMaximized);
    m_window->resize(client);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Without a window manager the size asked for is the size given.
    QTRY_COMPARE(m_window->size(), client);
}

void TstLook::dragSplitter(int dx)
{
    // Pointer positions are fixed in the window: the handle moves under the pointer.
    QWidget *window = m_window.get();
    const QPoint start = handle()->mapTo(window, handle()->rect().center());
    const auto at = [&](int travel) { return handle()->mapFrom(window, start + QPoint(travel, 0)); };
    QTest::mousePress(handle(), Qt::LeftButton, {}, at(0));
    QTest::mouseMove(handle(), at(dx / 2));
    QTest::mouseMove(handle(), at(dx));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, at(dx));
}

void TstLook::shot(const QString &name)
{
    const QString dir = qEnvironmentVariable("GLIMMER_LOOK_SHOTS");
    if (!dir.isEmpty())
        m_window->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

void TstLook::layoutOfEveryControl_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<int>("viewWidth");
    QTest::addColumn<int>("columnTop");

    QTest::newRow("design size") << QSize(800, 560) << false << 444 << 0;
    // Maximised: the right-hand bands keep their widths, the column stays at scale 1, centred.
    QTest::newRow("maximised") << QSize(1280, 1000) << true << 924 << 220;
    QTest::newRow("wide, design height") << QSize(1200, 560) << false << 844 << 0;
}

void TstLook::layoutOfEveryControl()
{
    QFETCH(QSize, client);
    QFETCH(bool, maximised);
    QFETCH(int, viewWidth);
    QFETCH(int, columnTop);
    showWindow(client, maximised);
    TForm1 &w = *m_window;
    const int h = client.height();

    QCOMPARE(inWindow(&w.Viewport3D1), QRect(0, 0, viewWidth, h));
    QCOMPARE(inWindow(handle()), QRect(viewWidth, 0, 16, h));
    QCOMPARE(inWindow(w.Panel1), QRect(viewWidth + 16, 0, 340, h));
    QCOMPARE(w.ScaledLayout1->geometry(), QRect(0, columnTop, 340, 560));
    QCOMPARE(w.ScaledLayout1->scale(), 1.0);
    QCOMPARE(w.Panel2->geometry(), QRect(0, 0, 340, 65));
    QCOMPARE(w.B_Exit->geometry(), QRect(8, 8, 321, 49));
    QCOMPARE(w.LB_Imgs->geometry(), QRect(0, 65, 340, 365));
    QCOMPARE(w.DropTarget1->geometry(), QRect(0, 430, 340, 130));

    // Pointer events and drops find the controls under the glow overlay (the lookup of both).
    QCOMPARE(w.childAt(inWindow(w.B_Exit).center()), w.B_Exit);
    QCOMPARE(w.childAt(inWindow(w.DropTarget1).center()), w.DropTarget1);
    QCOMPARE(w.childAt(inWindow(w.LB_Imgs).center()), w.LB_Imgs->viewport());
}

void TstLook::splitterDrag_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("panelWidth");
    QTest::addColumn<QRect>("column");

    // Height-bound: a wider panel centres the column at scale 1.
    QTest::newRow("left 100") << QSize(800, 560) << -100 << 440 << QRect(50, 0, 340, 560);
    // Far left stops with the view 20 wide.
    QTest::newRow("left to the limit") << QSize(800, 560) << -2000 << 764 << QRect(212, 0, 340, 560);
    // Far right stops with the panel 20 wide, the column shrunk to its width.
    QTest::newRow("right to the limit") << QSize(800, 560) << 2000 << 20 << QRect(0, 264, 20, 33);
    QTest::newRow("right 140, shrinks") << QSize(800, 560) << 140 << 200 << QRect(0, 115, 200, 329);
    // With room below, widening the panel enlarges the column.
    // A window lower than the design shrinks the column to its height, centred across.
    QTest::newRow("low window, no drag") << QSize(800, 400) << 0 << 340 << QRect(49, 0, 243, 400);
    QTest::newRow("left 200, taller window") << QSize(800, 900) << -200 << 540 << QRect(0, 5, 540, 889);
}

void TstLook::splitterDrag()
{
    QFETCH(QSize, client);
    QFETCH(int, dx);
    QFETCH(int, panelWidth);
    QFETCH(QRect, column);
    showWindow(client);
    TForm1 &w = *m_window;

    dragSplitter(dx);
    QCOMPARE(w.Panel1->width(), panelWidth);
    // The panel's right edge stays at the window's edge; the view takes the rest.
    QCOMPARE(inWindow(w.Panel1), QRect(client.width() - panelWidth, 0, panelWidth, client.height()));
    QCOMPARE(inWindow(handle()).width(), 16);
    QCOMPARE(w.Viewport3D1.width(), client.width() - panelWidth - 16);
    QVERIFY(w.Viewport3D1.width() >= 20);
    QCOMPARE(w.ScaledLayout1->geometry(), column);
    QCOMPARE(w.ScaledLayout1->scale(), ScaledLayout::fittedScale(QSize(340, 560), w.Panel1->size()));

    if (dx == 0)
        return;
    // Back the other way the panel follows the pointer again.
    dragSplitter(-dx / 4);
    QVERIFY(w.Panel1->width() != panelWidth);
    QCOMPARE(inWindow(w.Panel1).right(), client.width() - 1);
}

void TstLook::scaledColumnTakesClicksWhereItShowsThem()
{
    showWindow(QSize(800, 900));
    TForm1 &w = *m_window;
    for (int i = 0; i < 3; ++i)
        w.LB_Imgs->appendEntry(QStringLiteral("/pictures/%1.jpg").arg(i));
    // Longer than the list is wide: cut at the edge, no scroll bar.
    w.LB_Imgs->appendEntry(QStringLiteral("/a/rather/long/folder/name/that/runs/past/the/edge/3.jpg"));
    dragSplitter(-200);
    const qreal s = w.ScaledLayout1->scale();
    QVERIFY(s > 1.5);

    // Every control sits at its design rect times the one scale.
    const auto scaled = [s](QRect r) {
        return QRect(qRound(r.left() * s), qRound(r.top() * s), qRound((r.left() + r.width()) * s) - qRound(r.left() * s),
                     qRound((r.top() + r.height()) * s) - qRound(r.top() * s));
    };
    QCOMPARE(w.Panel2->geometry(), scaled(QRect(0, 0, 340, 65)));
    QCOMPARE(w.LB_Imgs->geometry(), scaled(QRect(0, 65, 340, 365)));
    QCOMPARE(w.DropTarget1->geometry(), scaled(QRect(0, 430, 340, 130)));
    QCOMPARE(inWindow(w.B_Exit).topLeft(), inWindow(w.ScaledLayout1).topLeft() + scaled(QRect(8, 8, 321, 49)).topLeft());

    // Entries keep their design height at the scale: a click at design y 2 + 2.5 entries hits entry 2.
    const qreal entry = Look::get().entry.height;
    QVERIFY(entry * 10 <= 365 - 4); // ten entries fit the content area
    QTRY_COMPARE(w.LB_Imgs->visualRect(w.LB_Imgs->model()->index(1, 0)).height(), qRound(entry * s));
    // The entries span the content area, inside the scaled padding of 2, and overflow nowhere.
    QCOMPARE(w.LB_Imgs->viewport()->geometry(), w.LB_Imgs->rect().adjusted(qRound(2 * s), qRound(2 * s), -qRound(2 * s), -qRound(2 * s)));
    QCOMPARE(w.LB_Imgs->visualRect(w.LB_Imgs->model()->index(1, 0)).width(), w.LB_Imgs->viewport()->width());
    QVERIFY(!w.LB_Imgs->horizontalScrollBar()->isVisible());
    QVERIFY(!w.LB_Imgs->verticalScrollBar()->isVisible());
    const QPoint design(170, qRound(65 + 2 + 2.5 * entry));
    const QPoint at = w.LB_Imgs->viewport()->mapFrom(w.ScaledLayout1, QPoint(qRound(design.x() * s), qRound(design.y() * s)));
    QTest::mouseClick(w.LB_Imgs->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(w.LB_Imgs->ItemIndex(), 2);

    // Drawing follows the same scale: the arrow's shaft and the frame's corner where the design puts them.
    QTest::qWait(20);
    const QImage image = w.grab().toImage();
    const auto designPixel = [&](QPointF d) {
        return image.pixelColor(w.ScaledLayout1->mapTo(&w, QPoint(qRound(d.x() * s), qRound(d.y() * s))));
    };
    QCOMPARE(designPixel(QPointF(170, 430 + 52)), QColor(0xE0, 0xE0, 0xE0));
    QCOMPARE(designPixel(QPointF(170, 430 + 30)), QColor(0x25, 0x25, 0x25));
    QCOMPARE(designPixel(QPointF(170, 430 + 93)), QColor(0x25, 0x25, 0x25)); // below the tip
    QCOMPARE(designPixel(QPointF(30, 430 + 2)), QColor(0xE8, 0xE8, 0xE8));
    shot(QStringLiteral("scaled-column"));
}

void TstLook::columnFit_data()
{
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<QRect>("fitted");
    QTest::addColumn<qreal>("scale");

    QTest::newRow("design") << QSize(340, 560) << QRect(0, 0, 340, 560) << 1.0;
    QTest::newRow("maximised, tall") << QSize(340, 1000) << QRect(0, 220, 340, 560) << 1.0;
    QTest::newRow("wide") << QSize(764, 560) << QRect(212, 0, 340, 560) << 1.0;
    QTest::newRow("low window") << QSize(340, 400) << QRect(49, 0, 243, 400) << 400.0 / 560;
    QTest::newRow("narrowest") << QSize(20, 560) << QRect(0, 264, 20, 33) << 20.0 / 340;
    QTest::newRow("larger, width-bound") << QSize(540, 900) << QRect(0, 5, 540, 889) << 540.0 / 340;
    QTest::newRow("half-unit offset rounds") << QSize(345, 560) << QRect(3, 0, 340, 560) << 1.0;
    QTest::newRow("slightly larger") << QSize(341, 561) << QRect(0, 0, 341, 561) << 561.0 / 560;
}

void TstLook::columnFit()
{
    QFETCH(QSize, panel);
    QFETCH(QRect, fitted);
    QFETCH(qreal, scale);
    QCOMPARE(ScaledLayout::fitted(QSize(340, 560), QRect(QPoint(0, 0), panel)), fitted);
    QCOMPARE(ScaledLayout::fittedScale(QSize(340, 560), panel), scale);
}

void TstLook::arrowIsTheStretchedPath()
{
    const QPainterPath arrow = Look::get().arrowIn(QRectF(0, 0, 50, 50));
    // Closing at the start point adds no element of its own: 15 of the 16 stored points.
    QCOMPARE(arrow.elementCount(), 15);
    QCOMPARE(arrow.controlPointRect(), QRectF(0, 0, 50, 50));
    const auto at = [&](int i) { return QPointF(arrow.elementAt(i).x, arrow.elementAt(i).y); };
    const auto fuzzy = [](QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 0.01 && std::abs(a.y() - b.y()) < 0.01; };
    // Shaft: left side from the top edge down to y 24.36, the right side back up.
    QVERIFY(fuzzy(at(0), QPointF(14.53, 0)));
    QVERIFY(fuzzy(at(1), QPointF(14.53, 24.36)));
    QVERIFY(fuzzy(at(12), QPointF(35.28, 24.35)));
    QVERIFY(fuzzy(at(13), QPointF(35.28, 0)));
    QCOMPARE(at(14), at(0));
    // Barbs, tip.
    QVERIFY(fuzzy(at(4), QPointF(0, 21.49)));
    QVERIFY(fuzzy(at(9), QPointF(50, 21.49)));
    QVERIFY(fuzzy(at(8), QPointF(25, 50)));
    QCOMPARE(arrow.elementAt(2).type, QPainterPath::CurveToElement);
    QCOMPARE(arrow.elementAt(10).type, QPainterPath::CurveToElement);
}

void TstLook::arrowBobsWhileADragIsOver_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<qreal>("padding");

    QTest::newRow("start") << 0 << 0.0;
    QTest::newRow("quarter") << 150 << -10.0;
    QTest::newRow("middle") << 300 << -20.0;
    QTest::newRow("three quarters") << 450 << -10.0;
    QTest::newRow("second cycle") << 600 + 60 << -4.0;
    QTest::newRow("third cycle, middle") << 1200 + 300 << -20.0;
}

void TstLook::arrowBobsWhileADragIsOver()
{
    QFETCH(int, ms);
    QFETCH(qreal, padding);
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("a.jpg"));
    QVERIFY(testpictures::writeJpeg(picture, QSize(8, 8)));
    showWindow(QSize(800, 560));
    DropTarget &drop = *m_window->DropTarget1;
    QCOMPARE(drop.arrowRect(), QRectF(145, 40, 50, 50));

    const auto mime = testpictures::fileUrls({picture});
    const QPoint overArrow(170, 60);
    QDragEnterEvent enter(overArrow, Qt::LinkAction | Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(&drop, &enter);
    QVERIFY(drop.isDragOver());
    drop.bobbing().setCurrentTime(ms);
    QCOMPARE(drop.topPadding(), padding);
    // The arrow rides in the padded area's middle: up by half the padding.
    QCOMPARE(drop.arrowRect(), QRectF(145, 40 + padding / 2, 50, 50));
    if (ms == 300)
        shot(QStringLiteral("drag-over"));

    QDragLeaveEvent leave;
    QApplication::sendEvent(&drop, &leave);
    QCOMPARE(drop.topPadding(), 0.0);
    QCOMPARE(drop.arrowRect(), QRectF(145, 40, 50, 50));
    QCOMPARE(drop.bobbing().state(), QAbstractAnimation::Stopped);

    // A drop stops it as well.
    QApplication::sendEvent(&drop, &enter);
    drop.bobbing().setCurrentTime(ms + 300);
    QDropEvent dropped(overArrow, Qt::LinkAction | Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(&drop, &dropped);
    QCOMPARE(drop.topPadding(), 0.0);
    QCOMPARE(drop.bobbing().state(), QAbstractAnimation::Stopped);
}

void TstLook::lookAndStyleSheetAreWhole()
{
    // Every value the program draws with, read as it was written.
    const Look look = Look::fromJson(look_resource(QStringLiteral("look.json")));
    QCOMPARE(look.button.radius, 3.0);
    QCOMPARE(look.button.caption.margins, QMarginsF(5, 2, 5, 2));
    QCOMPARE(look.list.focusGlow.colour, QColor(0x00, 0x9D, 0xFA));
    QCOMPARE(look.dropTarget.bobbing.topPadding, (QList<QPointF>{{0, 0}, {0.5, -20}, {1, 0}}));
    QCOMPARE(look.dropTarget.arrow.path.elementCount(), Look::get().dropTarget.arrow.path.elementCount());
    // Every value the style sheet names is there.
    const QString sheet = StyleBook::filledIn(QString::fromUtf8(look_resource(QStringLiteral("style.qss"))), look);
    QVERIFY(!sheet.contains(u'@'));
    QVERIFY(sheet.contains(QStringLiteral("QScrollBar:vertical { width: 16px; }")));
    QCOMPARE(StyleBook(nullptr).styleSheet(), sheet);
}

void TstLook::brokenLookIsRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("named"); // in the error's text

    const QString sheet = QStringLiteral("QListWidget { background: @list.fill@; }");
    const QJsonValue gone(QJsonValue::Undefined);
    QTest::newRow("a value missing") << lookWith("button.radius", gone) << sheet << "button.radius";
    QTest::newRow("a group missing") << lookWith("splitter", gone) << sheet << "splitter.grip.size";
    QTest::newRow("a number as text") << lookWith("button.radius", "3") << sheet << "button.radius";
    QTest::newRow("no colour") << lookWith("panel.fill", "panel grey") << sheet << "panel.fill";
    QTest::newRow("margins of three") << lookWith("entry.margins", QJsonArray{3, 1, 3}) << sheet << "entry.margins";
    QTest::newRow("a gradient stop without its colour")
        << lookWith("button.gradient", QJsonArray{QJsonArray{0, "#008DE5"}, QJsonArray{1}}) << sheet << "button.gradient";
    QTest::newRow("an arrow step of no known kind")
        << lookWith("dropTarget.arrow.path", QJsonArray{QJsonArray{"jump", 0, 0}}) << sheet << "dropTarget.arrow.path";
    QTest::newRow("not JSON") << QByteArray("{ \"font\": ") << sheet << "look.json";
    const QByteArray whole = look_resource(QStringLiteral("look.json"));
    QTest::newRow("the style sheet names a value that is not there")
        << whole << QStringLiteral("QListWidget { background: @list.fil@; }") << "list.fil";
    QTest::newRow("the style sheet names a group")
        << whole << QStringLiteral("QListWidget { background: @list.scrollBar@; }") << "list.scrollBar";
}

void TstLook::brokenLookIsRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, sheet);
    QFETCH(QString, named);
    try {
        StyleBook::filledIn(sheet, Look::fromJson(json));
        QFAIL("taken");
    } catch (const LookError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(named), error.what());
    }
}

void TstLook::exitCaptionBindsNoKey()
{
    QCOMPARE(m_window->B_Exit->text(), QStringLiteral("終了(X)"));
    QVERIFY(m_window->B_Exit->shortcut().isEmpty());

    // The font the captions are drawn in has the Japanese glyphs itself, not from a chance fallback.
    const QRawFont raw = QRawFont::fromFont(Look::get().font(), QFontDatabase::Japanese);
    QVERIFY2(raw.isValid(), "no font for the captions");
    for (const QChar c : QStringLiteral("終了上の矢印にファイルをドラッグ（最大枚まで）X*.jpg"))
        QVERIFY2(raw.supportsCharacter(c), qPrintable(QStringLiteral("%1 lacks %2").arg(raw.familyName(), c)));
}

void TstLook::pixelsAtTheDesignSize()
{
    showWindow(QSize(800, 560));
    TForm1 &w = *m_window;
    w.LB_Imgs->appendEntry(QStringLiteral("/pictures/one.jpg"));
    w.LB_Imgs->appendEntry(QStringLiteral("/pictures/two.jpg"));
    w.LB_Imgs->setCurrentRow(1);
    QTest::qWait(50);
    const QImage shotImage = w.grab().toImage();
    QCOMPARE(shotImage.size(), QSize(800, 560));
    const auto px = [&](int x, int y) { return shotImage.pixelColor(x, y); };
    const QColor background(0x25, 0x25, 0x25);

    // The splitter strip shows the window background, the grip at its middle.
    QCOMPARE(px(446, 100), background);
    QCOMPARE(px(457, 500), background);
    const QColor gripMiddle = px(452, 280);
    QVERIFY2(gripMiddle.red() >= 0x3E && gripMiddle.red() <= 0x4F && gripMiddle.red() == gripMiddle.blue(),
             qPrintable(gripMiddle.name()));
    int brightest = 0;
    for (int x = 446; x < 458; ++x)
        brightest = std::max(brightest, px(x, 280).red());
    QVERIFY2(brightest >= 0x70, "the grip's light stroke"); // antialiased at half-unit edges
    QCOMPARE(px(452, 270), background);

    // Panel2's border outlines the band; its fill is the background.
    QCOMPARE(px(460, 30), QColor(0x48, 0x48, 0x48));
    QCOMPARE(px(799, 30), QColor(0x48, 0x48, 0x48));
    QCOMPARE(px(600, 0), QColor(0x48, 0x48, 0x48));
    QCOMPARE(px(600, 64), QColor(0x48, 0x48, 0x48));
    QCOMPARE(px(463, 30), background);

    // The button: stroke, inner outline and the vertical gradient.
    QVERIFY2(near(px(468, 32), QColor(0x00, 0x65, 0xB1), 40), qPrintable(px(468, 32).name()));
    QVERIFY2(near(px(469, 32), QColor(0x0C, 0x91, 0xDF), 40), qPrintable(px(469, 32).name()));
    for (int y : {12, 20, 32, 45, 53}) {
        const qreal t = (y + 0.5 - 8) / 49;
        const QColor expected = t < 0.5 ? lerp(QColor(0x00, 0x8D, 0xE5), QColor(0x00, 0x6B, 0xBB), t / 0.5)
                                        : lerp(QColor(0x00, 0x6B, 0xBB), QColor(0x00, 0x67, 0xB3), (t - 0.5) / 0.5);
        QVERIFY2(near(px(490, y), expected, 4), qPrintable(QStringLiteral("y %1: %2 for %3").arg(y).arg(px(490, y).name(), expected.name())));
    }

    // The list: black, its frame inset by 1, the selection mark behind the selected entry.
    QCOMPARE(px(600, 400), QColor(Qt::black));
    QCOMPARE(px(460, 200), QColor(Qt::black));
    QCOMPARE(px(461, 200), QColor(0x3E, 0x3E, 0x3E));
    QCOMPARE(px(798, 200), QColor(0x3E, 0x3E, 0x3E));
    QCOMPARE(px(790, 65 + 2 + 45), QColor(0x0A, 0xA1, 0xF5));
    QCOMPARE(px(790, 65 + 2 + 15), QColor(Qt::black));

    // The drop area: a dashed frame along its top, the arrow at rest, no fill.
    int dashes = 0, gaps = 0;
    for (int x = 480; x < 780; ++x) {
        const QColor c = px(x, 431);
        dashes += c == QColor(0xE8, 0xE8, 0xE8);
        gaps += c == background;
    }
    QVERIFY2(dashes > 100 && gaps > 30, qPrintable(QStringLiteral("%1 dash, %2 gap pixels").arg(dashes).arg(gaps)));
    QCOMPARE(px(460 + 170, 430 + 50), QColor(0xE0, 0xE0, 0xE0));
    QCOMPARE(px(460 + 170, 430 + 30), background);
    shot(QStringLiteral("design-size"));
}

void TstLook::buttonStates()
{
    showWindow(QSize(800, 560));
    TForm1 &w = *m_window;
    auto &button = static_cast<ExitButton &>(*w.B_Exit);
    const auto top = [&] { return w.grab().toImage().pixelColor(490, 12); };
    QVERIFY(button.hoverOpacity() < 0.01);
    const QColor atRest = top();

    // The hover layer fades in over 0.2 s when the pointer enters.
    QTest::mouseMove(&button, button.rect().center());
    QTRY_COMPARE(button.hoverFade().state(), QAbstractAnimation::Running);
    button.hoverFade().setCurrentTime(100);
    QVERIFY2(std::abs(button.hoverOpacity() - 0.5) < 0.01, qPrintable(QString::number(button.hoverOpacity())));
    button.hoverFade().setCurrentTime(200);
    QCOMPARE(button.hoverOpacity(), 1.0);
    QVERIFY2(near(top(), QColor(0x00, 0x97, 0xF5), 2), qPrintable(top().name()));
    shot(QStringLiteral("button-hover"));

    // Pressed: the inner glow darkens the edge, not the middle.
    const QColor middle = w.grab().toImage().pixelColor(490, 32);
    button.setDown(true);
    const QImage pressed = w.grab().toImage();
    QVERIFY2(pressed.pixelColor(470, 32).blue() < 0xC0, qPrintable(pressed.pixelColor(470, 32).name()));
    QCOMPARE(pressed.pixelColor(490, 32), middle);
    shot(QStringLiteral("button-pressed"));

    // A pointer leaving while pressed leaves the hover layer as it is; once released it fades out.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    QCOMPARE(button.hoverFade().state(), QAbstractAnimation::Stopped);
    QCOMPARE(button.hoverOpacity(), 1.0);
    button.setDown(false);
    QTest::mouseMove(&w, inWindow(w.LB_Imgs).center());
    QTRY_COMPARE(button.hoverFade().state(), QAbstractAnimation::Running);
    button.hoverFade().setCurrentTime(200);
    QVERIFY(button.hoverOpacity() < 0.01);
    QVERIFY2(near(top(), atRest, 1), qPrintable(top().name()));

    // Focus: the outer glow shows around the button, over the panel's fill.
    const QColor beside = w.grab().toImage().pixelColor(466, 30);
    QCOMPARE(beside, QColor(0x25, 0x25, 0x25));
    w.activateWindow();
    button.setFocus();
    QTRY_VERIFY(button.hasFocus());
    QTRY_VERIFY(w.grab().toImage().pixelColor(466, 30).blue() > 0x80);
    shot(QStringLiteral("button-focus"));
    w.LB_Imgs->setFocus();
    QTRY_VERIFY(w.LB_Imgs->hasFocus());
    QTRY_COMPARE(w.grab().toImage().pixelColor(466, 30), QColor(0x25, 0x25, 0x25));
    // The list's glow lies over the band above it.
    QVERIFY(w.grab().toImage().pixelColor(600, 63).blue() > 0x80);
    shot(QStringLiteral("list-focus"));
}

void TstLook::entryShowsControlCharacters_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("line feed") << u"/p/line\nbreak.jpg"_qs << u"/p/line\u2424break.jpg"_qs;
    QTest::newRow("tab") << u"/p/a\tb.jpg"_qs << u"/p/a\u2409b.jpg"_qs;
    QTest::newRow("carriage return and escape") << u"/p/a\r\x1b.jpg"_qs << u"/p/a\u240D\u241B.jpg"_qs;
    QTest::newRow("the first and the last control") << u"/p/\x01\x1f.jpg"_qs << u"/p/\u2401\u241F.jpg"_qs;
    QTest::newRow("delete") << u"/p/a\x7f.jpg"_qs << u"/p/a\u2421.jpg"_qs;
    QTest::newRow("line separator") << u"/p/a\u2028b.jpg"_qs << u"/p/a\u2424b.jpg"_qs;
    QTest::newRow("printable names stay") << u"/写真/ $x ~ café ́ 😀.JPG"_qs << u"/写真/ $x ~ café ́ 😀.JPG"_qs;
}

void TstLook::entryShowsControlCharacters()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    PictureList &list = *m_window->LB_Imgs;
    list.appendEntry(path);
    QCOMPARE(list.entryText(0), path);
    const QModelIndex entry = list.model()->index(0, 0);
    QCOMPARE(list.itemDelegate()->metaObject()->className(), "EntryDelegate");
    QCOMPARE(static_cast<EntryDelegate *>(list.itemDelegate())->displayText(entry.data(), QLocale()), shown);
}

void TstLook::entryWithALineBreakIsOneLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("line feed") << u"line\nbreak.jpg"_qs;
    QTest::newRow("line separator") << u"line\u2028break.jpg"_qs;
}

void TstLook::entryWithALineBreakIsOneLine()
{
    // One entry: the band where a second one would stand stays black, as the list's own fill.
    QFETCH(QString, name);
    showWindow(QSize(800, 560));
    PictureList &list = *m_window->LB_Imgs;
    list.appendEntry(QStringLiteral("/p/") + name);
    QCOMPARE(list.entryText(0), QStringLiteral("/p/") + name);
    QTest::qWait(50);
    const QImage shotImage = list.viewport()->grab().toImage();
    const QRect own = list.visualItemRect(list.item(0));
    const auto whitePixels = [&](QRect band) {
        int n = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                n += shotImage.pixelColor(x, y).value() > 0x80;
        return n;
    };
    QVERIFY(whitePixels(own) > 50);
    QCOMPARE(whitePixels(own.translated(0, own.height())), 0);
    shot(QStringLiteral("entry-one-line"));
}

void TstLook::clippedEntryShowsItsWholePath_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("clipped");
    const QSize design(800, 560), low(800, 400); // the column at scale 1, and smaller
    QTest::newRow("short") << design << u"/p/a.jpg"_qs << false;
    QTest::newRow("short, with what looks like markup") << design << u"/p/<b>.jpg"_qs << false;
    QTest::newRow("nearly the line") << design << u"/home/user/Pictures/a.jpg"_qs << false;
    QTest::newRow("just past it") << design << u"/home/user/Pictures/IMG_1.jpg"_qs << true;
    QTest::newRow("nearly the line, scaled") << low << u"/home/user/Pictures/a.jpg"_qs << false;
    QTest::newRow("just past it, scaled") << low << u"/home/user/Pictures/IMG_1.jpg"_qs << true;
    QTest::newRow("one of a folder's") << design << u"/home/user/Pictures/Holiday 2024/IMG_20240817_101112.jpg"_qs << true;
    QTest::newRow("Japanese") << design << u"/home/user/写真/二〇二四年の夏休み/海辺の夕焼け.jpg"_qs << true;
    QTest::newRow("with a line break") << design << u"/home/user/Pictures/Holiday\n2024/IMG_20240817.jpg"_qs << true;
    QTest::newRow("with what looks like markup") << design << u"/home/user/<b>Pictures</b>/a &lt; b/IMG_0001.jpg"_qs << true;
}

// The tip goes by where the text is cut, in design units at every scale.
void TstLook::clippedEntryShowsItsWholePath()
{
    QFETCH(QSize, window);
    QFETCH(QString, path);
    QFETCH(bool, clipped);
    showWindow(window);
    PictureList &list = *m_window->LB_Imgs;
    list.appendEntry(QStringLiteral("/p/before.jpg"));
    list.appendEntry(path);
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QPoint over = list.visualItemRect(list.item(1)).center();
    QHelpEvent hover(QEvent::ToolTip, over, list.viewport()->mapToGlobal(over));
    QApplication::sendEvent(list.viewport(), &hover);
    QCOMPARE(hover.isAccepted(), clipped);
    if (clipped) {
        QTRY_VERIFY(QToolTip::isVisible());
        // Read as the tip shows it: plain, or markup that shows the path as it is.
        const QString tip = QToolTip::text();
        QTextDocument shown;
        shown.setHtml(tip);
        QCOMPARE(Qt::mightBeRichText(tip) ? shown.toPlainText() : tip, EntryDelegate::shownText(path));
    } else {
        QTest::qWait(50);
        QVERIFY(!QToolTip::isVisible());
    }
    // The entry itself stays as it was: its text, and no tip of its own.
    QCOMPARE(list.entryText(1), path);
    QVERIFY(list.item(1)->toolTip().isEmpty());
    QToolTip::hideText();
}

// The windows' loading takes the program's workers.
static Workers workers;

QTEST_MAIN(TstLook)
#include "tst_look.moc"
