/*
 * Turns an environment variable into the default surface format, and tests that format by creating
 * a throwaway context. The request has to come before the test, which reads the default it left.
 * During the test a message handler gathers its thread's warnings, which become the reason
 * returned on failure.
 */
#include "OpenGLAvailability.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>
#include <QThread>

#include <atomic>


void request_opengl_from_environment()
{
    const QByteArray asked = qgetenv("GLIMMERDECK_OPENGL").trimmed().toLower();
    if (asked.isEmpty())
        return;
    // Starts from the present default, so that only the kind and version change; es3 gives OpenGL
    // ES 3.0.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    if (asked == "es2" || asked == "es3") {
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(asked == "es2" ? 2 : 3, 0);
    } else if (asked == "desktop") {
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(2, 1);
    } else {
        qWarning("glimmerdeck: GLIMMERDECK_OPENGL=%s is none of es2, es3 and desktop; it is ignored",
                 asked.constData());
        return;
    }
    QSurfaceFormat::setDefaultFormat(format);
}

namespace {
// What Qt says on the probing thread while the probe runs; the loading's threads may say something
// meanwhile, which is passed on and not heard.
QStringList *heard = nullptr;
std::atomic<QThread *> probing{nullptr};
std::atomic<QtMessageHandler> passOn{nullptr};

void listen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The thread is compared first: heard is not atomic, and only the thread that sets it may read
    // it.
    if (QThread::currentThread() == probing.load() && heard && type != QtDebugMsg && type != QtInfoMsg)
        heard->append(message);
    if (const QtMessageHandler next = passOn.load())
        next(type, context, message);
}
} // namespace

QString opengl_unavailable_reason()
{
    QStringList said;
    heard = &said;
    probing = QThread::currentThread();
    passOn = qInstallMessageHandler(listen);
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    const bool made = context.create();
    qInstallMessageHandler(passOn.load());
    probing = nullptr;
    heard = nullptr;
    if (made && context.isValid())
        return {};
    said.removeDuplicates();
    // An empty answer means success, so a failure without any message still needs a text.
    if (said.isEmpty())
        said << QStringLiteral("%1 offers no OpenGL context").arg(QGuiApplication::platformName());
    return said.join(QLatin1Char(' '));
}
