#include "ScreenshotWhenReady.h"

#include "ErrorReport.h"
#include "PathBytes.h"
#include "RowLoader.h"
#include "TForm1.h"
#include "Viewport3D.h"

#include <QEvent>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QScreen>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

ScreenshotWhenReady::ScreenshotWhenReady(TForm1 &window, QString file, ErrorReport &report)
    : QObject(&window), m_window(window), m_file(std::move(file)), m_report(report)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settle_msecs);
    connect(&m_settle, &QTimer::timeout, this, &ScreenshotWhenReady::saveWhenReady);
    connect(&window.Viewport3D1, &Viewport3D::frameDrawn, this, [this] {
        if (!m_firstFrame) {
            m_firstFrame = true;
            if (!sizeSettled())
                m_settle.start();
        }
        saveWhenReady();
    });
    // Without a view the window is taken as it is, notice and all, once the loading is done; the
    // report of why makes the exit code 1.
    connect(&window, &TForm1::viewUnavailable, this, [this] {
        m_firstFrame = true;
        saveWhenReady();
    });
    connect(&window.Dummy1Loading, &RowLoader::loaded, this, &ScreenshotWhenReady::saveWhenReady);
    window.installEventFilter(this);
}

bool ScreenshotWhenReady::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::Resize && m_settle.isActive())
        m_settle.start();
    return QObject::eventFilter(watched, event);
}

// A window that asked for no other size, or already has the one it asked for, waits for nothing.
bool ScreenshotWhenReady::sizeSettled() const
{
    if (!m_window.windowState().testFlag(Qt::WindowMaximized))
        return true;
    const QScreen *screen = m_window.screen();
    return screen && m_window.frameGeometry().size() == screen->availableGeometry().size();
}

void ScreenshotWhenReady::saveWhenReady()
{
    if (m_done || !m_firstFrame || m_settle.isActive() || m_window.isLoading()
        || (m_window.viewAvailable() && !m_window.Viewport3D1.drewEveryPicture()))
        return;
    m_done = true;
    QPixmap shot = m_window.grab();
    // The view draws in a native window of its own, which a grab of the widgets does not see.
    Viewport3D &view = m_window.Viewport3D1;
    if (m_window.viewAvailable() && view.isVisible()) {
        QPainter painter(&shot);
        painter.drawImage(view.mapTo(&m_window, QPoint(0, 0)), view.grabFramebuffer());
    }
    if (const QString failure = save(shot.toImage()); !failure.isEmpty()) {
        m_report.show(QStringLiteral("Could not write the screenshot to %1: %2")
                          .arg(m_file.isEmpty() ? QStringLiteral("\"\"") : path_bytes::readable(m_file), failure));
        m_failed = true;
    }
    emit done();
}

// Written by the name's own bytes, and failing with the system's reason rather than Qt's
// warnings; a file left half written is removed. Empty when it went well.
QString ScreenshotWhenReady::save(const QImage &image) const
{
    const QByteArray name = path_bytes::encode(m_file);
    if (name.isEmpty())
        return QString::fromLocal8Bit(std::strerror(ENOENT));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    QFile file;
    file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    QImageWriter writer(&file, "PNG");
    const bool written = writer.write(image) && file.flush();
    const QString failure = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
    file.close();
    if (written)
        return QString();
    ::unlink(name.constData());
    return failure;
}
