#include "PathOnHold.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>
#include <QToolTip>

#include <algorithm>

PathOnHold::PathOnHold(QListWidget &list, std::function<QString(const QModelIndex &)> cutText)
    : QObject(&list), m_list(list), m_viewport(list.viewport()), m_cutText(std::move(cutText))
{
    m_hold.setSingleShot(true);
    // A coarse timer may fire 5 % late: 40 ms of an 800 ms hold.
    m_hold.setTimerType(Qt::PreciseTimer);
    connect(&m_hold, &QTimer::timeout, this, &PathOnHold::held);
    m_viewport->installEventFilter(this);
}

const QLabel *PathOnHold::label() const
{
    return m_label;
}

bool PathOnHold::isShown() const
{
    return m_label && m_label->isVisible();
}

bool PathOnHold::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_viewport)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            pressed(mouse->position().toPoint());
        else
            end();
        break;
    }
    case QEvent::MouseMove: {
        // A press that travels before it is held is not held: it drags or scrolls.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_hold.isActive()
            && (mouse->position().toPoint() - m_pressAt).manhattanLength()
                   > QGuiApplication::styleHints()->startDragDistance())
            m_hold.stop();
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            end();
        break;
    case QEvent::Hide:
    case QEvent::Wheel:
        end();
        break;
    default:
        break;
    }
    return false; // the list selects on the press as ever
}

void PathOnHold::pressed(QPoint at)
{
    end();
    const QModelIndex entry = m_list.indexAt(at);
    const QString text = entry.isValid() ? m_cutText(entry) : QString();
    if (text.isEmpty())
        return;
    m_pressing = true;
    m_pressAt = at;
    // Read at every press: the desktop may change it. Counted from the press, before the path is
    // made ready, so that the end of the hold has only to show it.
    m_hold.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    place(text);
}

void PathOnHold::held()
{
    if (!m_pressing || !m_label)
        return;
    // The rested pointer's tip says the same; one of them is enough.
    QToolTip::hideText();
    m_label->show();
    m_label->raise();
}

void PathOnHold::end()
{
    m_pressing = false;
    m_hold.stop();
    if (m_label)
        m_label->hide();
}

void PathOnHold::place(const QString &text)
{
    QWidget *window = m_list.window();
    if (!m_label || m_label->parentWidget() != window) {
        delete m_label;
        // A window of its own, above the list's (a transient one, where the platform wants that),
        // which takes neither the focus nor the press.
        m_label = new QLabel(window, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
                                         | Qt::WindowDoesNotAcceptFocus);
        m_label->setObjectName(QStringLiteral("LB_ImgsWholePath"));
        m_label->setAttribute(Qt::WA_ShowWithoutActivating);
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setFrameStyle(QFrame::Box | QFrame::Plain);
        m_label->setMargin(4);
        m_label->setPalette(QToolTip::palette());
        m_label->setFont(QToolTip::font());
        m_label->setForegroundRole(QPalette::ToolTipText);
        m_label->setBackgroundRole(QPalette::ToolTipBase);
        m_label->setAutoFillBackground(true);
        // Its native window is made once, not at each hold.
        m_label->winId();
    }
    const QPoint press = m_viewport->mapToGlobal(m_pressAt);
    const QScreen *screen = m_list.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(press - QPoint(400, 300), QSize(800, 600));

    // One line where it fits on the screen; else broken after the folders' separators. Screen
    // readers get the path itself.
    m_label->setAccessibleName(text);
    m_label->setWordWrap(false);
    m_label->setMinimumWidth(0);
    m_label->setMaximumWidth(QWIDGETSIZE_MAX);
    m_label->setText(text);
    QSize size = m_label->sizeHint();
    if (size.width() > room.width()) {
        QString breakable = text;
        breakable.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
        m_label->setText(breakable);
        m_label->setWordWrap(true);
        m_label->setFixedWidth(room.width());
        size = QSize(room.width(), m_label->heightForWidth(room.width()));
    }
    m_label->resize(size);

    // Above the press, or below it where there is no room above; inside the screen either way.
    int top = press.y() - finger_clearance - size.height();
    if (top < room.top())
        top = press.y() + finger_clearance;
    top = std::clamp(top, room.top(), std::max(room.top(), room.bottom() + 1 - size.height()));
    const int left = std::clamp(press.x() - size.width() / 2, room.left(),
                                std::max(room.left(), room.right() + 1 - size.width()));
    m_label->move(left, top);
}
