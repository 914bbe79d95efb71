/*
 * Lets an environment variable choose the default OpenGL format, and tests whether a context of
 * that format can be created at all. The probe reads the default format, so the request has to be
 * made first for the probe to test it. While the probe runs, a message handler collects Qt's
 * warnings, and these become the reason returned; an empty string means that OpenGL works.
 */
#include "OpenGLAvailability.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>


void request_opengl_from_environment()
{
    const QByteArray asked = qgetenv("GLIMMERDECK_OPENGL").trimmed().toLower();
    if (asked.isEmpty())
        return;
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    if (asked == "es2" || asked == "es3") {
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        // es2 asks for version 2.0 and es3 for 3.0.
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
// What Qt says while the probe runs; the probe runs on the window's thread, one at a time.
QStringList *heard = nullptr;
QtMessageHandler passOn = nullptr;

void listen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug and info messages are passed on but kept out of the reason.
    if (heard && type != QtDebugMsg && type != QtInfoMsg)
        heard->append(message);
    if (passOn)
        passOn(type, context, message);
}
} // namespace

QString opengl_unavailable_reason()
{
    QStringList said;
    heard = &said;
    passOn = qInstallMessageHandler(listen);
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    const bool made = context.create();
    // The handler goes back before heard is cleared and said goes out of scope, so listen never
    // writes to a dead list.
    qInstallMessageHandler(passOn);
    heard = nullptr;
    if (made && context.isValid())
        return {};
    said.removeDuplicates();
    if (said.isEmpty())
        said << QStringLiteral("%1 offers no OpenGL context").arg(QGuiApplication::platformName());
    return said.join(QLatin1Char(' '));
}
