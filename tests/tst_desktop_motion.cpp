// What the desktop's settings portal says about animations, from a portal the test serves itself
// on a session bus of its own.
#include "DesktopMotion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <map>
#include <memory>

namespace {
// Runs DesktopMotion against a private dbus-daemon that is started once for the whole run. A test
// that needs a portal calls serve(), which opens two connections to that bus, puts a FakePortal
// with a map of settings on one and leaves the other for the DesktopMotion under test. Questions
// then cross the bus to handleMessage(), and change() sends SettingChanged the other way. Both
// directions need the event loop to run, so tests poll with QTRY macros, while a check made right
// after construction sees the state before any answer. cleanup() takes portal and connections down
// again.
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings = QStringLiteral("org.freedesktop.portal.Settings");
const QString gnome = QStringLiteral("org.gnome.desktop.interface");
const QString kde = QStringLiteral("org.kde.kdeglobals.KDE");
const QString appearance = QStringLiteral("org.freedesktop.appearance");

using Setting = std::pair<QString, QString>; // group, key
using Settings = std::map<Setting, QVariant>;

// The settings portal as a desktop serves it: ReadOne, and the older Read that wraps each value
// in a second variant, or Read alone; or one that takes every question and never answers.
class FakePortal : public QDBusVirtualObject {
public:
    enum class Kind { Current, ReadOnly, Silent };

    // Copies of a QDBusConnection share one connection, so change() sends its signals from the
    // same peer that owns the portal's name.
    FakePortal(QDBusConnection bus, Kind kind, Settings values) : m_bus(bus), m_kind(kind), m_values(std::move(values)) {}

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false tells QtDBus that this object did not handle the message; true claims
        // it, with or without a reply.
        if (message.interface() != settings)
            return false;
        // Counted before the kind is looked at, so refused and unanswered questions count too. A
        // ReadOne that is refused and then repeated as Read makes two.
        ++questions;
        if (m_kind == Kind::Silent)
            return true; // taken, and never answered
        const bool readOne = message.member() == QLatin1String("ReadOne");
        // A method the portal lacks gets an error reply at once, which is what lets a caller turn
        // to the other method instead of waiting for a timeout.
        if ((readOne && m_kind == Kind::ReadOnly) || (!readOne && message.member() != QLatin1String("Read"))) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("no such method")));
            return true;
        }
        // value(0) and value(1) give an empty QVariant when an argument is missing, so a short
        // call ends in the NotFound reply rather than an out-of-range access.
        const auto found = m_values.find({message.arguments().value(0).toString(), message.arguments().value(1).toString()});
        if (found == m_values.end()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("no such key")));
            return true;
        }
        // One layer for ReadOne: false travels as variant(false). Read adds another,
        // variant(variant(false)), so its caller has to unwrap twice.
        QVariant value = QVariant::fromValue(QDBusVariant(found->second));
        if (!readOne)
            value = QVariant::fromValue(QDBusVariant(value));
        connection.send(message.createReply(value));
        return true;
    }

    // Stores the value before announcing it, so a question asked after the signal gets the same
    // answer. The kind plays no part here: a Silent portal still announces changes.
    void change(const QString &group, const QString &key, const QVariant &value)
    {
        m_values[{group, key}] = value;
        QDBusMessage signal = QDBusMessage::createSignal(path, settings, QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        // A failed QVERIFY returns from change() only; the failure is recorded, but the calling
        // test carries on.
        QVERIFY(m_bus.send(signal));
    }

    int questions = 0;

private:
    QDBusConnection m_bus;
    Kind m_kind;
    Settings m_values;
};
} // namespace

class TstDesktopMotion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void portalSays_data();
    void portalSays();
    void followsAChangeWhileRunning();
    void noPortalChangesNothing();
    void portalThatNeverAnswersHoldsNothingUp();
    void environmentDecides_data();
    void environmentDecides();
    void environmentWords_data();
    void environmentWords();

private:
    FakePortal &serve(FakePortal::Kind kind, Settings values);

    QProcess m_daemon;
    QString m_address;
    // Both connections stay null until serve() is called, and cleanup() has to allow for tests
    // that never call it.
    std::unique_ptr<QDBusConnection> m_portalSide; // the desktop's connection
    std::unique_ptr<QDBusConnection> m_programSide;
    std::unique_ptr<FakePortal> m_portal;
    // Goes up with each serve() and is never reset, which keeps connection names unique over the
    // whole run.
    int m_connections = 0;
};

void TstDesktopMotion::initTestCase()
{
    // A session bus of the test's own: CI has none, and a desktop's must not be touched.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    QVERIFY2(!daemon.isEmpty(), "dbus-daemon is missing (tools/install-deps.sh installs it)");
    // With --nofork the daemon stays the direct child of m_daemon, so that kill() in
    // cleanupTestCase() reaches it. --print-address makes it write its address to standard output,
    // where it is read below.
    m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork")});
    QVERIFY(m_daemon.waitForStarted());
    // Also stops waiting when the daemon exits early. The address is then empty, and the check
    // below fails with the daemon's own error text instead of after ten seconds.
    QVERIFY(QTest::qWaitFor([&] { return m_daemon.canReadLine() || m_daemon.state() != QProcess::Running; }, 10000));
    // The line ends in a newline, which must not become part of the address.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY2(!m_address.isEmpty(), m_daemon.readAllStandardError().constData());
}

void TstDesktopMotion::cleanupTestCase()
{
    m_daemon.kill();
    // Waits for the process to be gone, so that m_daemon is not destroyed while it still runs.
    m_daemon.waitForFinished();
}

// Qt Test calls this after every data row as well as after every plain test.
void TstDesktopMotion::cleanup()
{
    // Each test meets a bus that is new to it: nothing of the last one's portal stays.
    m_portal.reset();
    // Dropping a QDBusConnection object does not close a named connection; only
    // disconnectFromBus() does. The name is read from the object, so this comes before the resets.
    for (auto *side : {m_portalSide.get(), m_programSide.get()}) {
        if (side)
            QDBusConnection::disconnectFromBus(side->name());
    }
    m_portalSide.reset();
    m_programSide.reset();
}

// Builds the bus side of one test. The reference it returns is valid until cleanup() or the next
// call. Failures end the run through qFatal, because QVERIFY returns without a value and cannot be
// used in a function that returns a reference.
FakePortal &TstDesktopMotion::serve(FakePortal::Kind kind, Settings values)
{
    // connectToBus() hands back the existing connection when a name is already in use. The first
    // call makes "portal 1" and "program 1", the second "portal 2" and "program 2".
    const QString n = QString::number(++m_connections);
    m_portalSide = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, QStringLiteral("portal ") + n));
    m_programSide = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, QStringLiteral("program ") + n));
    m_portal = std::make_unique<FakePortal>(*m_portalSide, kind, std::move(values));
    if (!m_portalSide->isConnected() || !m_programSide->isConnected())
        qFatal("cannot connect to the test's bus");
    // The object is registered before the name is claimed, so whoever can reach the service by
    // name also finds something at its path.
    m_portalSide->registerVirtualObject(path, m_portal.get());
    if (!m_portalSide->registerService(service))
        qFatal("cannot own the portal's name");
    return *m_portal;
}

void TstDesktopMotion::portalSays_data()
{
    QTest::addColumn<FakePortal::Kind>("kind");
    QTest::addColumn<Settings>("values");
    QTest::addColumn<bool>("on");
    using K = FakePortal::Kind;
    QTest::newRow("GNOME, animations on") << K::Current << Settings{{{gnome, "enable-animations"}, true}} << true;
    QTest::newRow("GNOME, animations off") << K::Current << Settings{{{gnome, "enable-animations"}, false}} << false;
    // ReadOne is refused here, so the expected false can only come from Read, with both variant
    // layers taken off.
    QTest::newRow("GNOME, an older portal") << K::ReadOnly << Settings{{{gnome, "enable-animations"}, false}} << false;
    QTest::newRow("KDE, normal speed") << K::Current << Settings{{{kde, "AnimationDurationFactor"}, 1.0}} << true;
    // The factor is a duration, not a switch: 2.5 and 1.0 both mean on, and only the rows with 0.0
    // expect off.
    QTest::newRow("KDE, slower") << K::Current << Settings{{{kde, "AnimationDurationFactor"}, 2.5}} << true;
    QTest::newRow("KDE, instant") << K::Current << Settings{{{kde, "AnimationDurationFactor"}, 0.0}} << false;
    QTest::newRow("KDE, instant, an older portal") << K::ReadOnly << Settings{{{kde, "AnimationDurationFactor"}, 0.0}} << false;
    QTest::newRow("reduced motion") << K::Current << Settings{{{appearance, "reduced-motion"}, 1u}} << false;
    QTest::newRow("no preference") << K::Current << Settings{{{appearance, "reduced-motion"}, 0u}} << true;
    // Only 1 asks for less motion; an unknown number such as 7 counts as no preference.
    QTest::newRow("a preference not known yet") << K::Current << Settings{{{appearance, "reduced-motion"}, 7u}} << true;
    // The settings disagree, and the one that says off wins.
    QTest::newRow("GNOME on, reduced motion")
        << K::Current << Settings{{{gnome, "enable-animations"}, true}, {{appearance, "reduced-motion"}, 1u}} << false;
    // QVariant would convert the string "false" to a false bool. Expecting on means the value's
    // type has to be checked before it is used.
    QTest::newRow("a value of another kind") << K::Current << Settings{{{gnome, "enable-animations"}, QStringLiteral("false")}} << true;
    // None of the motion keys is in the map, so the questions end in NotFound, and errors must
    // leave animations on.
    QTest::newRow("only other keys") << K::Current << Settings{{{appearance, "color-scheme"}, 1u}} << true;
}

void TstDesktopMotion::portalSays()
{
    QFETCH(FakePortal::Kind, kind);
    QFETCH(Settings, values);
    QFETCH(bool, on);
    FakePortal &portal = serve(kind, values);
    DesktopMotion motion(*m_programSide, std::nullopt);
    QSignalSpy changes(&motion, &DesktopMotion::animationsChanged);
    QVERIFY(motion.animationsOn()); // until the portal answers
    QTRY_VERIFY(!motion.waitingForPortal());
    // At least three rather than exactly three, since a portal that refuses ReadOne is asked again
    // through Read.
    QVERIFY(portal.questions >= 3);
    QCOMPARE(motion.animationsOn(), on);
    // The state starts as on, so an answer of off is one change and an answer of on is none; a
    // signal that repeats the current state would fail here.
    QCOMPARE(changes.count(), on ? 0 : 1);
}

void TstDesktopMotion::followsAChangeWhileRunning()
{
    FakePortal &portal = serve(FakePortal::Kind::Current, {{{gnome, "enable-animations"}, true}});
    DesktopMotion motion(*m_programSide, std::nullopt);
    QSignalSpy changes(&motion, &DesktopMotion::animationsChanged);
    QTRY_VERIFY(!motion.waitingForPortal());
    QVERIFY(motion.animationsOn());

    portal.change(gnome, QStringLiteral("enable-animations"), false);
    QTRY_COMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toBool(), false);
    QVERIFY(!motion.animationsOn());

    // Another key of the same group, and another setting that says nothing of motion.
    portal.change(gnome, QStringLiteral("cursor-size"), 48);
    portal.change(appearance, QStringLiteral("color-scheme"), 1u);
    // The reduced-motion key, set and cleared, while GNOME's still says off.
    portal.change(appearance, QStringLiteral("reduced-motion"), 1u);
    portal.change(appearance, QStringLiteral("reduced-motion"), 0u);
    portal.change(gnome, QStringLiteral("enable-animations"), true);
    // The five signals sent since the last check are handled while this line waits. Together they
    // may add just one change, from off to on.
    QTRY_COMPARE(changes.count(), 2);
    QVERIFY(motion.animationsOn());

    // This key was not in the portal's first settings, so the signal alone has to introduce it. It
    // turns animations off although GNOME's key says on.
    portal.change(kde, QStringLiteral("AnimationDurationFactor"), 0.0);
    QTRY_COMPARE(changes.count(), 3);
    QVERIFY(!motion.animationsOn());
    portal.change(kde, QStringLiteral("AnimationDurationFactor"), 0.5);
    QTRY_COMPARE(changes.count(), 4);
    QVERIFY(motion.animationsOn());
}

void TstDesktopMotion::noPortalChangesNothing()
{
    // A bus without the portal: its questions fail, and animations stay on.
    const QString name = QStringLiteral("no portal");
    // cleanup() knows only the connections made by serve(), so this one is closed by hand below.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
    QVERIFY(bus.isConnected());
    {
        // The inner scope destroys the reader before its connection is closed.
        DesktopMotion motion(bus, std::nullopt);
        QSignalSpy changes(&motion, &DesktopMotion::animationsChanged);
        QTRY_VERIFY(!motion.waitingForPortal());
        QVERIFY(motion.animationsOn());
        QCOMPARE(changes.count(), 0);
    }
    QDBusConnection::disconnectFromBus(name);

    // No bus at all.
    DesktopMotion motion(QDBusConnection(QStringLiteral("never connected")), std::nullopt);
    // Checked without running the event loop: with no connection there is nothing to wait for,
    // even at the start.
    QVERIFY(!motion.waitingForPortal());
    QVERIFY(motion.animationsOn());
}

void TstDesktopMotion::portalThatNeverAnswersHoldsNothingUp()
{
    FakePortal &portal = serve(FakePortal::Kind::Silent, {});
    DesktopMotion motion(*m_programSide, std::nullopt);
    // The questions reach the portal only once the reader has returned to the event loop: it asked
    // them and did not wait.
    QCOMPARE(portal.questions, 0);
    QVERIFY(motion.waitingForPortal());
    // One question for each of the three keys. Nothing is refused, so nothing is asked a second
    // time.
    QTRY_COMPARE(portal.questions, 3);
    QVERIFY(motion.waitingForPortal());
    QVERIFY(motion.animationsOn());
    // Changes are followed all the same.
    QSignalSpy changes(&motion, &DesktopMotion::animationsChanged);
    portal.change(appearance, QStringLiteral("reduced-motion"), 1u);
    QTRY_COMPARE(changes.count(), 1);
    QVERIFY(!motion.animationsOn());
}

void TstDesktopMotion::environmentDecides_data()
{
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("portalOn");
    // Each row forces the opposite of what the portal says, so a result taken from the portal
    // cannot pass for the forced one.
    QTest::newRow("off, the desktop on") << false << true;
    QTest::newRow("on, the desktop off") << true << false;
}

void TstDesktopMotion::environmentDecides()
{
    QFETCH(bool, forced);
    QFETCH(bool, portalOn);
    FakePortal &portal = serve(FakePortal::Kind::Current, {{{gnome, "enable-animations"}, portalOn}});
    DesktopMotion motion(*m_programSide, forced);
    QSignalSpy changes(&motion, &DesktopMotion::animationsChanged);
    QCOMPARE(motion.animationsOn(), forced);
    QVERIFY(!motion.waitingForPortal());
    // The setting goes to the forced value and back. In the first row, forced off, it turns false
    // and then true, so a reader that listened would report a change on the second signal.
    portal.change(gnome, QStringLiteral("enable-animations"), !portalOn);
    portal.change(gnome, QStringLiteral("enable-animations"), portalOn);
    // Whatever the desktop says meanwhile, the portal is not asked and nothing changes.
    QTest::qWait(200);
    QCOMPARE(portal.questions, 0);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(motion.animationsOn(), forced);
}

void TstDesktopMotion::environmentWords_data()
{
    QTest::addColumn<QByteArray>("value");
    // Three outcomes: forced off, forced on, or empty, which the other tests pass as std::nullopt
    // to let the portal decide.
    QTest::addColumn<std::optional<bool>>("forced");
    QTest::newRow("off") << QByteArray("off") << std::optional<bool>(false);
    QTest::newRow("OFF") << QByteArray("OFF") << std::optional<bool>(false);
    QTest::newRow("0") << QByteArray("0") << std::optional<bool>(false);
    QTest::newRow("no") << QByteArray("no") << std::optional<bool>(false);
    QTest::newRow("on") << QByteArray("on") << std::optional<bool>(true);
    QTest::newRow("1, spaced") << QByteArray(" 1 ") << std::optional<bool>(true);
    QTest::newRow("true") << QByteArray("true") << std::optional<bool>(true);
    QTest::newRow("unset") << QByteArray() << std::optional<bool>();
    // An unknown word forces nothing, the same as an unset variable, rather than counting as on or
    // off.
    QTest::newRow("something else") << QByteArray("slow") << std::optional<bool>();
}

void TstDesktopMotion::environmentWords()
{
    QFETCH(QByteArray, value);
    QFETCH(std::optional<bool>, forced);
    // Comparing optionals tells an empty one from one that holds false, so "slow" cannot pass as
    // "off".
    QCOMPARE(DesktopMotion::forcedBy(value), forced);
}

// A QCoreApplication is enough: the bus and QProcess need an event loop but no display.
QTEST_GUILESS_MAIN(TstDesktopMotion)
#include "tst_desktop_motion.moc"
