#pragma once

#include "TouchGestures.h"

#include <QObject>

#include <functional>

class QWidget;

// Turns the touch events of one widget into pan and zoom gesture events.
class GestureRecognizer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const TGestureEventInfo &)>;

    // Watches target's touch events; locations are given in the client pixels of target's window.
    GestureRecognizer(QWidget &target, Handler handler, QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget &m_target;
    Handler m_handler;
};
