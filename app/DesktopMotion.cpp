#include "DesktopMotion.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFileInfo>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

// The session bus, where the session has one. Without an address libdbus would try to start a
// bus of its own (autolaunch), which is no desktop's.
QDBusConnection sessionBusIfAny()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && (runtimeDir.isEmpty() || !QFileInfo(runtimeDir + QStringLiteral("/bus")).exists()))
        return QDBusConnection(QStringLiteral("glimmerdeck: no session bus"));
    return QDBusConnection::sessionBus();
}

// A value as the portal sends it: Read wraps it in a second variant, ReadOne and SettingChanged
// in one.
QVariant unwrapped(QVariant value)
{
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

std::optional<bool> gnomeOff(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return !value.toBool();
}

// A number, as D-Bus sends one: not a string or a truth value that Qt would convert.
bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort: case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

std::optional<bool> kdeOff(const QVariant &value)
{
    if (!isNumber(value))
        return std::nullopt;
    const double factor = value.toDouble();
    return !(factor > 0);
}

std::optional<bool> reducedMotion(const QVariant &value)
{
    if (!isNumber(value))
        return std::nullopt;
    const qlonglong preference = value.toLongLong();
    // 1 asks for reduced motion; 0 and what the portal may add later are no preference.
    return preference == 1;
}
} // namespace

const std::array<DesktopMotion::Key, 3> DesktopMotion::keys{{
    {"org.gnome.desktop.interface", "enable-animations", gnomeOff},
    {"org.kde.kdeglobals.KDE", "AnimationDurationFactor", kdeOff},
    {"org.freedesktop.appearance", "reduced-motion", reducedMotion},
}};

DesktopMotion::DesktopMotion(QObject *parent)
    : DesktopMotion(sessionBusIfAny(), forcedBy(qgetenv(environment_variable)), parent)
{
}

DesktopMotion::DesktopMotion(const QDBusConnection &bus, std::optional<bool> forced, QObject *parent)
    : QObject(parent), m_bus(bus), m_forced(forced)
{
    decide();
    if (m_forced || !m_bus.isConnected())
        return;
    // Changes first, so that none made while the keys are read is missed. From any sender: the
    // portal's owner would have to be asked for, and waited for.
    m_bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    for (size_t key = 0; key < keys.size(); ++key)
        ask(key, false);
}

std::optional<bool> DesktopMotion::forcedBy(QByteArrayView value)
{
    const QByteArray word = value.toByteArray().trimmed().toLower();
    if (word == "on" || word == "1" || word == "yes" || word == "true")
        return true;
    if (word == "off" || word == "0" || word == "no" || word == "false")
        return false;
    return std::nullopt;
}

void DesktopMotion::ask(size_t key, bool withOldMethod)
{
    // ReadOne since the portal's version 2; Read, which wraps the value once more, before it.
    QDBusMessage question = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                           withOldMethod ? QStringLiteral("Read")
                                                                         : QStringLiteral("ReadOne"));
    question << QString::fromLatin1(keys[key].group) << QString::fromLatin1(keys[key].name);
    // Asked and not waited for: a portal slow to start, or one that never answers, holds nothing up.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(question), this);
    ++m_waiting;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key, withOldMethod] {
        watcher->deleteLater();
        --m_waiting;
        answered(key, withOldMethod, watcher->reply());
    });
}

void DesktopMotion::answered(size_t key, bool withOldMethod, const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (!reply.arguments().isEmpty())
            take(key, reply.arguments().front());
        return;
    }
    if (!withOldMethod && reply.errorName() == unknownMethod) {
        ask(key, true);
        return;
    }
    // No portal, no such key, no answer in time: this key says nothing.
}

void DesktopMotion::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        if (group == QLatin1String(keys[i].group) && key == QLatin1String(keys[i].name))
            take(i, value.variant());
    }
}

void DesktopMotion::take(size_t key, const QVariant &value)
{
    m_off[key] = keys[key].off(unwrapped(value));
    decide();
}

void DesktopMotion::decide()
{
    bool on = true;
    if (m_forced) {
        on = *m_forced;
    } else {
        for (const auto &off : m_off)
            on = on && !off.value_or(false);
    }
    if (on == m_on)
        return;
    m_on = on;
    emit animationsChanged(on);
}
