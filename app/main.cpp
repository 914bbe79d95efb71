#include "ErrorReport.h"
#include "TForm1.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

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
        QStringLiteral("Once the window has drawn its first frame, save it as a PNG to <file> and quit. "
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

    int screenshotFailed = 0;
    if (unattended) {
        QObject::connect(window.Viewport3D1, &Viewport3D::firstFrameDrawn, &window, [&] {
            if (!window.grab().save(screenshotFile, "PNG")) {
                report->show(QStringLiteral("Could not write the screenshot to %1").arg(screenshotFile));
                screenshotFailed = 1;
            }
            QCoreApplication::quit();
        });
    }
    window.show();
    const int status = application.exec();
    if (unattended)
        return report->count() > 0 || screenshotFailed ? 1 : 0;
    return status;
}
