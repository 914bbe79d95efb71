#include "ErrorReport.h"
#include "ScreenshotWhenReady.h"
#include "TForm1.h"

#include <QApplication>
#include <QCommandLineParser>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("glimmerdeck"));
    QApplication::setApplicationDisplayName(QStringLiteral("Glimmerdeck"));
    QApplication::setApplicationVersion(QStringLiteral(GLIMMERDECK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("glimmerdeck"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows up to ten JPEG pictures standing in a row in 3D."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Once the window shows every picture, save it as a PNG to <file> and quit. "
                       "Errors go to standard error; the exit code is 1 when there was any."),
        QStringLiteral("file"));
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Picture files (*.jpg), or one folder of them."),
                                 QStringLiteral("[PATH...]"));
    parser.process(application);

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
