#include "ErrorReport.h"
#include "PathBytes.h"
#include "PictureGathering.h"
#include "ScreenshotWhenReady.h"
#include "Startup.h"
#include "TForm1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// False only when Qt could find no window system at all: no display in the environment, no platform
// chosen by the caller and no Wayland socket where libwayland looks without WAYLAND_DISPLAY. A
// display that is named but does not answer is left to Qt, which names it.
bool windowSystemNamed(const QStringList &arguments)
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    for (const QString &argument : arguments)
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")
            || argument == QLatin1String("-display"))
            return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("wayland-0")));
}

// The arguments as the bytes they are (QCoreApplication::arguments would replace what is not
// UTF-8, and a file so named could not be opened).
QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments << path_bytes::decode(argv[i]);
    return arguments;
}

const char *const description =
    "Shows up to ten JPEG pictures standing in a row in 3D.\n"
    "\n"
    "Keys:\n"
    "  Up, Down           the previous or next picture in the list (the camera flies to it)\n"
    "  Home, End          the first or the last picture\n"
    "  Tab                from the list to the exit button and back\n"
    "  +, -               nearer or farther, one notch of the wheel (also on the keypad,\n"
    "                     and Ctrl++, Ctrl+=, Ctrl+-)\n"
    "  Ctrl+wheel         nearer or farther, anywhere over the window\n"
    "  F11                full screen on or off (Escape leaves it)\n"
    "  Ctrl+Q             quit";

} // namespace

int main(int argc, char *argv[])
{
    // Made before anything that loads and ended after it: the window goes first.
    const std::unique_ptr<Workers> workers = startup::prepare_process();
    QApplication::setApplicationName(QStringLiteral("glimmerdeck"));
    QApplication::setApplicationDisplayName(QStringLiteral("Glimmerdeck"));
    QApplication::setApplicationVersion(QStringLiteral(GLIMMERDECK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("glimmerdeck"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Once the window shows every picture, save it as a PNG to <file> and quit. "
                       "Errors go to standard error; the exit code is 1 when there was any."),
        QStringLiteral("file"));
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Picture files (*.jpg), or one folder of them."),
                                 QStringLiteral("[PATH...]"));

    // Every help and --version are answered before any window system is touched, so that they
    // work without a display; everything else needs one and says so when there is none.
    const QStringList arguments = argumentsOf(argc, argv);
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(QStringLiteral("help-all"))) {
        // Qt's own options are the window system's, listed by a GUI application: one on the
        // platform that needs no display.
        qputenv("QT_QPA_PLATFORM", "minimal");
        QApplication textOnly(argc, argv);
        parser.process(argumentsOf(argc, argv)); // prints and exits
    }
    if (parsed && (parser.isSet(help) || parser.isSet(version))) {
        QCoreApplication textOnly(argc, argv);
        parser.process(arguments); // prints and exits
    }
    if (parsed && parser.isSet(screenshot) && parser.value(screenshot).isEmpty()) {
        std::fputs("glimmerdeck: --screenshot needs the name of the file to write\n", stderr);
        return 1;
    }
    if (!windowSystemNamed(arguments)) {
        if (!parsed) {
            std::fprintf(stderr, "glimmerdeck: %s\n", qPrintable(parser.errorText()));
            return 1;
        }
        std::fputs("glimmerdeck: there is no display to show the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set).\nRun it on a desktop, or in a virtual display: "
                   "xvfb-run -a glimmerdeck [--screenshot FILE] [PATH...]\n",
                   stderr);
        return 1;
    }

    const bool picturesNamed = parsed && !parser.positionalArguments().isEmpty();
    startup::prepare_window(picturesNamed ? std::max(1, pictures_named(parser.positionalArguments())) : 0);
    QApplication application(argc, argv);
    // What is left once Qt has taken its own options (-platform and the like) out of argv.
    parser.process(argumentsOf(argc, argv));

    const QString screenshotFile = parser.value(screenshot);
    const bool unattended = parser.isSet(screenshot);
    std::unique_ptr<ErrorReport> report;
    DialogErrorReport *dialogs = nullptr;
    if (unattended) {
        report = std::make_unique<StderrErrorReport>();
    } else {
        auto owned = std::make_unique<DialogErrorReport>();
        dialogs = owned.get();
        report = std::move(owned);
    }

    TForm1 window(parser.positionalArguments(), *report);
    if (dialogs)
        dialogs->setParent(&window);

    ScreenshotWhenReady *shot = nullptr;
    if (unattended) {
        shot = new ScreenshotWhenReady(window, screenshotFile, *report);
        QObject::connect(shot, &ScreenshotWhenReady::done, &application, [] { QCoreApplication::exit(0); });
    }
    window.show();
    const int status = application.exec();
    if (shot)
        return report->count() > 0 || shot->failed() ? 1 : 0;
    return status;
}
