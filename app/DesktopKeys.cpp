#include "DesktopKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWheelEvent>
#include <QWidget>

DesktopKeys::DesktopKeys(QWidget &window, const QWidget &view) : QObject(&window), m_window(window), m_view(view)
{
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Q), &DesktopKeys::quitRequested);
    addKey(QKeySequence(Qt::Key_F11), &DesktopKeys::toggleFullScreen);
    // Escape is taken only while it has something to do; otherwise it stays the focused widget's.
    m_escape = addKey(QKeySequence(Qt::Key_Escape), &DesktopKeys::leaveFullScreen);
    m_escape->setEnabled(false);
    addKey(QKeySequence(QKeySequence::ZoomIn), &DesktopKeys::zoomIn);
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Equal), &DesktopKeys::zoomIn); // + unshifted, on many layouts
    addKey(QKeySequence(QKeySequence::ZoomOut), &DesktopKeys::zoomOut);

    m_window.installEventFilter(this);
    // Plain + and - go by the character typed, which needs Shift on some layouts and not on
    // others; and Ctrl+wheel zooms over the column too. Only the application sees such a key or
    // wheel before the widget that would take it.
    qApp->installEventFilter(this);
}

QShortcut *DesktopKeys::addKey(const QKeySequence &keys, void (DesktopKeys::*action)())
{
    // The window's keys: whichever of its widgets has the focus.
    auto *shortcut = new QShortcut(keys, &m_window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
    return shortcut;
}

void DesktopKeys::toggleFullScreen()
{
    m_window.setWindowState(m_window.windowState() ^ Qt::WindowFullScreen);
}

void DesktopKeys::leaveFullScreen()
{
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowFullScreen);
}

bool DesktopKeys::inWindow(QObject *watched) const
{
    auto *widget = qobject_cast<QWidget *>(watched);
    return widget && widget->window() == &m_window;
}

bool DesktopKeys::takeZoomKey(const QKeyEvent &key)
{
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (key.text() == QLatin1String("+"))
        zoomIn();
    else if (key.text() == QLatin1String("-"))
        zoomOut();
    else
        return false;
    return true;
}

bool DesktopKeys::takeCtrlWheel(QObject *watched, const QWheelEvent &wheel)
{
    auto *widget = static_cast<QWidget *>(watched);
    if (!(wheel.modifiers() & Qt::ControlModifier) || widget == &m_view || m_view.isAncestorOf(widget))
        return false;
    const int delta = wheel.angleDelta().y();
    if (delta == 0)
        return false;
    emit zoomRequested(delta);
    return true;
}

bool DesktopKeys::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowStateChange:
        if (watched == &m_window)
            m_escape->setEnabled(m_window.windowState() & Qt::WindowFullScreen);
        return false;
    case QEvent::KeyPress:
        return inWindow(watched) && takeZoomKey(*static_cast<QKeyEvent *>(event));
    case QEvent::Wheel:
        return inWindow(watched) && takeCtrlWheel(watched, *static_cast<QWheelEvent *>(event));
    default:
        return false;
    }
}
