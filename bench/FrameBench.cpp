// The view's frame time on each kind of OpenGL: desktop GL (over GLX and over EGL) and OpenGL ES
// 2.0 and 3.0 over EGL, each in processes of its own, run in turn. Each process shows the row of
// ten capped photos, the whole row in view, and draws frames one after another while the camera
// slides a little; it prints the median and the 90th percentile of the time from asking for a frame
// to its having reached the window, and the median time to the view's frame being drawn, before the
// window composes it and puts it on the screen.
//   frame-bench [--runs N] [--pictures DIR] [--frames N]
//   frame-bench --child PICTURE... (one measurement, in the OpenGL its environment asks for)
#include "ErrorReport.h"
#include "Measuring.h"
#include "PhotoLike.h"
#include "RecordingErrorReport.h"
#include "RowGeometry.h"
#include "SizePolicy.h"
#include "TForm1.h"
#include "Viewport3D.h"
#include "WindowTesting.h"

#include <QApplication>
#include <QOpenGLWindow>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

int framesOption(const QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--frames"));
    return at > 0 && at + 1 < args.size() ? std::max(10, args[at + 1].toInt()) : 120;
}

int child(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    const int frames = framesOption(args);
    QStringList paths;
    for (const QString &arg : args.mid(2))
        if (arg.endsWith(QLatin1String(".jpg")))
            paths << arg;
    RecordingErrorReport report;
    TForm1 window(paths, report);
    window.setWindowState(Qt::WindowNoState);
    window.resize(1280, 720);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    window.Camera1.setX(picture_spacing * 4.5f);
    window.Camera1.setZ(-30);
    if (!windowtesting::waitForPictures(window, 120000) || report.count() > 0 || !window.viewAvailable()) {
        std::fprintf(stderr, "frame-bench: the row did not show (%s)\n", qPrintable(report.messages.join(' ')));
        return 1;
    }
    std::vector<double> times, drawing;
    int drawn = 0;
    QElapsedTimer timer;
    QObject::connect(&window.Viewport3D1, &Viewport3D::frameDrawn, [&] { ++drawn; });
    // The view has drawn its frame and put it on the screen: its native window has no composing.
    QObject::connect(window.Viewport3D1.nativeWindow(), &QOpenGLWindow::frameSwapped,
                     [&] { drawing.push_back(measuring::msSince(timer)); });
    for (int frame = 0; frame < frames; ++frame) {
        timer.start();
        const int before = drawn;
        window.Camera1.setX(picture_spacing * 4.5f + float(frame % 20) * 0.01f);
        if (!QTest::qWaitFor([&] { return drawn > before; }, 5000))
            return 3;
        times.push_back(measuring::msSince(timer));
    }
    std::sort(times.begin(), times.end());
    const GlCapabilities &caps = window.Viewport3D1.capabilities();
    std::printf("%s %d.%d %.2f %.2f %.2f\n", caps.es ? "es" : "desktop", caps.major, caps.minor,
                measuring::median(times), times[times.size() * 9 / 10], measuring::median(drawing));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = measuring::runsOption(args);
    const QStringList photos = photolike::photoRow(measuring::picturesOption(args), false);

    struct Kind {
        const char *name;
        QStringList environment;
    };
    const std::vector<Kind> kinds = {
        {"desktop GL, GLX", {}},
        {"desktop GL, EGL", {"QT_XCB_GL_INTEGRATION=xcb_egl", "GLIMMERDECK_OPENGL=desktop"}},
        {"OpenGL ES 3.0, EGL", {"QT_XCB_GL_INTEGRATION=xcb_egl", "GLIMMERDECK_OPENGL=es3"}},
        {"OpenGL ES 2.0, EGL", {"QT_XCB_GL_INTEGRATION=xcb_egl", "GLIMMERDECK_OPENGL=es2",
                                "MESA_GLES_VERSION_OVERRIDE=2.0"}},
    };
    std::map<std::string, std::vector<double>> medians, p90s, drawings;
    for (int run = 0; run < runs; ++run)
        for (const Kind &kind : kinds) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const QString &pair : kind.environment)
                environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
            process.setProcessEnvironment(environment);
            process.start(QCoreApplication::applicationFilePath(),
                          QStringList{QStringLiteral("--child")} + photos
                              + QStringList{QStringLiteral("--frames"), QString::number(framesOption(args))});
            if (!process.waitForFinished(300000) || process.exitCode() != 0) {
                std::fprintf(stderr, "frame-bench: %s failed: %s\n", kind.name,
                             process.readAllStandardError().constData());
                return 1;
            }
            const QStringList words = QString::fromLatin1(process.readAllStandardOutput()).split(' ');
            medians[kind.name].push_back(words.value(2).toDouble());
            p90s[kind.name].push_back(words.value(3).toDouble());
            drawings[kind.name].push_back(words.value(4).toDouble());
        }
    const double base = measuring::median(medians[kinds.front().name]);
    std::printf("frame time, ten %dx%d photos, the whole row in view, %d runs each in turn (ms, median of the runs)\n",
                capped_size(photolike::camera_size).width(), capped_size(photolike::camera_size).height(), runs);
    for (const Kind &kind : kinds) {
        const double m = measuring::median(medians[kind.name]);
        std::printf("  %-20s median %6.2f   90th percentile %6.2f   / desktop GL over GLX %.3f   the view's "
                    "drawing alone %6.2f\n",
                    kind.name, m, measuring::median(p90s[kind.name]), m / base, measuring::median(drawings[kind.name]));
    }
    return 0;
}
