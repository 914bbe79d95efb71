#include "ScreenshotWhenReady.h"

#include "ErrorReport.h"
#include "RowLoader.h"
#include "TForm1.h"
#include "Viewport3D.h"

#include <QEvent>
#include <QPainter>
#include <QScreen>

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
    if (!shot.save(m_file, "PNG")) {
        m_report.show(QStringLiteral("Could not write the screenshot to %1").arg(m_file));
        m_failed = true;
    }
    emit done();
}
