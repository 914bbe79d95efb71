#pragma once

#include <QObject>

class QKeyEvent;
class QKeySequence;
class QShortcut;
class QWheelEvent;
class QWidget;

// The keys every desktop program answers, on top of the window's own: Ctrl+Q quits, F11 toggles
// full screen and Escape leaves it, + and - (typed on any layout, or on the keypad; also Ctrl++,
// Ctrl+= and Ctrl+-) and Ctrl+wheel anywhere in the window zoom like one notch of the wheel over
// the view. They work wherever the keyboard is in the window and take no key that the list or
// the button answers.
class DesktopKeys : public QObject {
    Q_OBJECT
public:
    // view: the widget that zooms on every wheel of its own, with or without Ctrl; its wheel turns
    // are left to it.
    DesktopKeys(QWidget &window, const QWidget &view);

    // What a wheel gives for one notch, which a key press of + or - stands for.
    static constexpr int notch = 120;

signals:
    void quitRequested();
    // Positive nearer, as a wheel turned away from the user.
    void zoomRequested(int wheelDelta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QShortcut *addKey(const QKeySequence &keys, void (DesktopKeys::*action)());
    void zoomIn() { emit zoomRequested(notch); }
    void zoomOut() { emit zoomRequested(-notch); }
    void toggleFullScreen();
    void leaveFullScreen();
    bool inWindow(QObject *watched) const;
    bool takeZoomKey(const QKeyEvent &key);
    bool takeCtrlWheel(QObject *watched, const QWheelEvent &wheel);

    QWidget &m_window;
    const QWidget &m_view;
    QShortcut *m_escape = nullptr;
};
