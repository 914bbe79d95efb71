// A desktop settings portal that takes every question and never answers: it owns the portal's
// name on the session bus, prints "ready" once it does, and runs until it is killed. The start of
// a window beside it should be the start of one without it.
//   silent-portal
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {
class Silent : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        ++questions;
        std::fprintf(stderr, "silent-portal: %s.%s, not answered\n", qPrintable(message.interface()),
                     qPrintable(message.member()));
        return true;
    }
    int questions = 0;
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Silent silent;
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &silent)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "silent-portal: cannot serve the portal on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
