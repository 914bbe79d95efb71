// How soon a press held on a cut entry of the list shows the entry's whole path: from the press's
// arrival at the list to the path's first paint, by mouse and by touch, against the platform's press-and-hold
// interval and one frame (target: within it); and that an entry that fits shows nothing.
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/hold-bench [--runs N]
#include "Measuring.h"
#include "PathOnHold.h"
#include "PictureList.h"
#include "RecordingErrorReport.h"
#include "Startup.h"
#include "TForm1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTimer>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
// Notes when the path's window has painted.
struct PaintWatch : QObject {
    QElapsedTimer *clock = nullptr;
    QObject *list = nullptr;
    double pressedAt = -1, shownAt = -1, paintedAt = -1;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Where the press reaches the list, which is when the hold begins.
        if (watched == list && pressedAt < 0
            && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
            pressedAt = double(clock->nsecsElapsed()) / 1e6;
        if (watched->objectName() != QLatin1String("LB_ImgsWholePath"))
            return false;
        // The paint of a line of text itself takes well under a millisecond.
        double &at = event->type() == QEvent::Show ? shownAt : event->type() == QEvent::Paint ? paintedAt : unused;
        if (at < 0)
            at = double(clock->nsecsElapsed()) / 1e6;
        return false;
    }
    double unused = -1;
};
} // namespace

int main(int argc, char *argv[])
{
    startup::prepare_process();
    startup::prepare_window(0);
    QApplication app(argc, argv);
    const int runs = measuring::runsOption(app.arguments());
    RecordingErrorReport report;
    TForm1 window({}, report);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window did not show");
    PictureList &list = *window.LB_Imgs;
    list.appendEntry(QStringLiteral("/p/a.jpg"));
    list.appendEntry(QStringLiteral("/home/user/Pictures/Holiday 2024/海辺の夕焼け/IMG_20240817_101112.jpg"));
    const auto *hold = list.findChild<PathOnHold *>();
    std::unique_ptr<QPointingDevice> touchScreen(QTest::createTouchDevice());
    const int interval = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    constexpr double frame = 1000.0 / 60;

    PaintWatch watch;
    QElapsedTimer clock;
    watch.clock = &clock;
    watch.list = list.viewport();
    app.installEventFilter(&watch);
    QTest::qWait(200);
    std::printf("press-and-hold interval %d ms; target: the whole path painted within %.1f ms of the press\n", interval,
                interval + frame);
    {
        // What the machine gives any timer of the interval, beside the same window: the floor.
        std::vector<double> late;
        for (int run = 0; run < runs; ++run) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            double firedAt = -1;
            QObject::connect(&timer, &QTimer::timeout, [&] { firedAt = double(clock.nsecsElapsed()) / 1e6; });
            clock.start();
            timer.start(interval);
            if (QTest::qWaitFor([&] { return firedAt >= 0; }, interval + 2000))
                late.push_back(firedAt - interval);
        }
        std::sort(late.begin(), late.end());
        std::printf("a bare timer of the interval on this machine now: late by median %.1f ms, worst %.1f ms\n",
                    measuring::median(late), late.back());
    }
    for (const bool touch : {false, true}) {
        // The press to the paint; the show to the paint; the test's event to the list's press.
        std::vector<double> shown, toPaint, toList;
        int fitsShown = 0;
        for (int run = 0; run < runs; ++run) {
            for (int entry : {1, 0}) {
                const QRect rect = list.visualItemRect(list.item(entry));
                const QPoint at = list.viewport()->mapTo(&window, rect.center());
                watch.paintedAt = watch.shownAt = watch.pressedAt = -1;
                clock.start();
                if (touch)
                    QTest::touchEvent(&window, touchScreen.get()).press(0, at, &window);
                else
                    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
                if (entry == 1) {
                    if (QTest::qWaitFor([&] { return watch.paintedAt >= 0; }, interval + 2000))
                    {
                        shown.push_back(watch.paintedAt - watch.pressedAt);
                        toList.push_back(watch.pressedAt);
                        toPaint.push_back(watch.paintedAt - watch.shownAt);
                    }
                } else {
                    QTest::qWait(interval + 200);
                    fitsShown += hold->isShown() ? 1 : 0;
                }
                if (touch)
                    QTest::touchEvent(&window, touchScreen.get()).release(0, at, &window);
                else
                    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
                QTest::qWait(50);
            }
        }
        if (shown.empty()) {
            std::printf("%s: the whole path never showed\n", touch ? "touch" : "mouse");
            continue;
        }
        std::sort(shown.begin(), shown.end());
        std::printf("%s: the whole path painted, median %.1f ms, worst %.1f ms (target <= %.1f), of which from its "
                    "show to its paint median %.1f ms (the press took %.1f ms to reach the list); an entry that fits showed it %d of %d times (target 0)\n",
                    touch ? "touch" : "mouse", measuring::median(shown), shown.back(), interval + frame,
                    measuring::median(toPaint), measuring::median(toList), fitsShown, runs);
    }
    return 0;
}
