#include "ErrorReport.h"
#include "TForm1.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <memory>

namespace {
// Saves the window once its first frame is drawn and it has stopped changing size: a window
// manager may answer the maximised state only after the first frame.
class ScreenshotWhenSettled : public QObject {
public:
    ScreenshotWhenSettled(TForm1 &window, QString file, ErrorReport &report)
        : QObject(&window), m_window(window), m_file(std::move(file)), m_report(report)
    {
        m_settle.setSingleShot(true);
        m_settle.setInterval(settleMsecs);
        connect(&m_settle, &QTimer::timeout, this, &ScreenshotWhenSettled::save);
        connect(window.Viewport3D1, &Viewport3D::firstFrameDrawn, &m_settle, qOverload<>(&QTimer::start));
        window.installEventFilter(this);
    }

    bool failed() const { return m_failed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::Resize && m_settle.isActive())
            m_settle.start();
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int settleMsecs = 300;

    void save()
    {
        if (!m_window.grab().save(m_file, "PNG")) {
            m_report.show(QStringLiteral("Could not write the screenshot to %1").arg(m_file));
            m_failed = true;
        }
        QCoreApplication::exit(0);
    }

    TForm1 &m_window;
    QString m_file;
    ErrorReport &m_report;
    QTimer m_settle;
    bool m_failed = false;
};
} // namespace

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

    ScreenshotWhenSettled *shot = unattended ? new ScreenshotWhenSettled(window, screenshotFile, *report) : nullptr;
    window.show();
    const int status = application.exec();
    if (shot)
        return report->count() > 0 || shot->failed() ? 1 : 0;
    return status;
}
