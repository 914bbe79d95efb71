/*
 * On construction, hooks itself into a widget's event delivery as a filter.
 */
#include "GestureRecognizer.h"

#include <QEvent>
#include <QWidget>

GestureRecognizer::GestureRecognizer(QWidget &target, Handler handler, QObject *parent)
    : QObject(parent), m_target(target), m_handler(std::move(handler))
{
    // Without this attribute Qt offers the widget touches only as synthesised mouse events.
    m_target.setAttribute(Qt::WA_AcceptTouchEvents);
    m_target.installEventFilter(this);
}

bool GestureRecognizer::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}
