#pragma once

#include <QByteArrayView>
#include <QDBusConnection>
#include <QObject>
#include <QVariant>

#include <array>
#include <optional>

class QDBusMessage;
class QDBusVariant;

// Whether the desktop wants animations, as its settings portal (org.freedesktop.portal.Settings)
// tells: GNOME's enable-animations, KDE's animation speed (a factor of 0 is instant) and the
// portal's own reduced-motion. Any of them saying no means no. Followed while the program runs.
//
// The portal is asked without waiting for it: until it answers, and where there is no portal or
// none of these keys, animations are on. GLIMMERDECK_ANIMATIONS=on or off decides instead, and
// the portal is not asked at all.
class DesktopMotion : public QObject {
    Q_OBJECT
public:
    static constexpr const char *environment_variable = "GLIMMERDECK_ANIMATIONS";

    // The session bus where there is one, and the environment's word.
    explicit DesktopMotion(QObject *parent = nullptr);
    // bus: where the portal is asked. forced: a decision that the portal does not change.
    DesktopMotion(const QDBusConnection &bus, std::optional<bool> forced, QObject *parent = nullptr);

    bool animationsOn() const { return m_on; }
    // Some question to the portal has had no answer yet, nor an error.
    bool waitingForPortal() const { return m_waiting > 0; }

    // What a value of GLIMMERDECK_ANIMATIONS asks for: on (on, 1, yes, true), off (off, 0, no,
    // false), or nothing.
    static std::optional<bool> forcedBy(QByteArrayView value);

signals:
    void animationsChanged(bool on);

private slots:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    struct Key {
        const char *group;
        const char *name;
        // Whether the value says animations off; nothing for a value that says nothing.
        std::optional<bool> (*off)(const QVariant &value);
    };
    static const std::array<Key, 3> keys;

    void ask(size_t key, bool withOldMethod);
    void answered(size_t key, bool withOldMethod, const QDBusMessage &reply);
    void take(size_t key, const QVariant &value);
    void decide();

    QDBusConnection m_bus;
    std::optional<bool> m_forced;
    std::array<std::optional<bool>, 3> m_off{}; // each key's word: true for animations off
    int m_waiting = 0;
    bool m_on = true;
};
