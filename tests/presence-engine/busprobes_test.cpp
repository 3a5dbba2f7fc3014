// The observers and bus probes against real buses: two private D-Bus daemons standing for the
// system and the session bus, with python-dbusmock playing logind, the screen savers, GNOME's
// idle monitor and KDE's notification server.
#include "app/presence/gnomeidleprobe.h"
#include "app/presence/kdedonotdisturbprobe.h"
#include "app/presence/logindobserver.h"
#include "app/presence/presenceengine.h"
#include "app/presence/screensaverobserver.h"

#include "fakeprobes.h"
#include "platform/userdefaults.h"
#include "privatebus.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zelko;
using namespace zelko::test;

namespace {

// logind's bus name, object path and interfaces, plus the interface python-dbusmock adds for
// controlling its mocks.
const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

/// The two buses, set up before anything in the process touches D-Bus.
class Buses : public ::testing::Environment {
public:
    // Static so the fixture and the free tests can reach the daemons; the environment creates and
    // deletes them.
    static inline PrivateBus *system = nullptr;
    static inline PrivateBus *session = nullptr;

    void SetUp() override
    {
        system = new PrivateBus;
        session = new PrivateBus;
        // The addresses go into the environment, so QDBusConnection::systemBus and sessionBus
        // connect to these private daemons.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", system->address().toLocal8Bit());
        qputenv("DBUS_SESSION_BUS_ADDRESS", session->address().toLocal8Bit());
    }
    void TearDown() override
    {
        delete system;
        delete session;
    }
};
// Registered during static initialization so gtest runs SetUp before any test; gtest takes
// ownership of the environment.
const auto *const buses = ::testing::AddGlobalTestEnvironment(new Buses);

/// An engine with fake probes and the real observers on the private buses.
class Observed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty address means the daemon did not start, so each test skips instead of failing.
        if (Buses::system->address().isEmpty() || Buses::session->address().isEmpty())
            GTEST_SKIP() << "dbus-daemon did not start";
        // The heartbeat always succeeds with online, so backend replies never change the state
        // under test.
        backend.respond(QStringLiteral("presence:heartbeat"), [](const BackendArgs &) {
            return Json { { "effective", "online" } };
        });
        auto logindObserver = std::make_unique<LogindObserver>(QDBusConnection::systemBus());
        auto screenSaverObserver
            = std::make_unique<ScreenSaverObserver>(QDBusConnection::sessionBus());
        // The raw pointer is taken before the unique_ptr moves into the engine, which then owns
        // the observer; tests use it to read sessionPath.
        logind = logindObserver.get();
        std::vector<std::unique_ptr<HardAwayObserver>> observers;
        observers.push_back(std::move(logindObserver));
        observers.push_back(std::move(screenSaverObserver));
        // Only the two D-Bus observers are real; every probe reads the shared FakeMachine, so
        // tests set the derived state on machine and count evaluations there.
        engine = std::make_unique<PresenceEngine>(std::make_unique<PresenceReporter>(backend,
                                                      QStringLiteral("d"), seconds(15), time, time),
            makeProbes(machine), std::move(observers), defaults, time, time);
        // Collects each state the engine reports, so tests can count state changes.
        engine->setOnState([this](PresenceState s) { told.push_back(s); });
    }

    /// Waits until the engine has evaluated once more than `before` and returns its state.
    PresenceState afterOneEvaluation(int before)
    {
        // Up to 10 s for the bus round trip; the next check then requires exactly one new
        // evaluation, so a duplicated or stray event fails.
        EXPECT_TRUE(QTest::qWaitFor([&] { return machine->evaluations() > before; }, 10000));
        EXPECT_EQ(machine->evaluations(), before + 1) << "one event, one evaluation";
        return engine->state();
    }

    VirtualTime time;
    ScriptedBackend backend;
    MemoryDefaults defaults;
    std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
    LogindObserver *logind = nullptr;
    // Declared after the objects it is built from, so it is destroyed before them.
    std::unique_ptr<PresenceEngine> engine;
    std::vector<PresenceState> told;
};

std::unique_ptr<DbusMock> startLogind()
{
    auto mock = std::make_unique<DbusMock>(Buses::system->address(), true, login1,
        QStringList { QStringLiteral("--template"), QStringLiteral("logind") });
    // Returned even when not running, so the caller can skip with the mock's error.
    if (!mock->isRunning())
        return mock;
    // A session c1 on seat0 for uid 0, the session every caller is placed in.
    mock->call(managerPath, mockInterface, QStringLiteral("AddSession"),
        { QStringLiteral("c1"), QStringLiteral("seat0"), QVariant::fromValue(0u),
            QStringLiteral("root"), true });
    // The template has no GetSessionByPID: every caller is in session c1.
    mock->call(managerPath, mockInterface, QStringLiteral("AddMethod"),
        { managerInterface, QStringLiteral("GetSessionByPID"), QStringLiteral("u"),
            QStringLiteral("o"), QStringLiteral("ret = '/org/freedesktop/login1/session/c1'") });
    return mock;
}

TEST_F(Observed, LogindSleepLockAndSessionSwitchMakeTheUserAwayAtOnce)
{
    const auto mock = startLogind();
    if (!mock->isRunning())
        GTEST_SKIP() << mock->error().toStdString();
    engine->start();
    // The session is resolved asynchronously; signals sent before it is known would go unheeded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logind->sessionPath().isEmpty(); }, 10000));
    const QString session = logind->sessionPath();
    EXPECT_EQ(session, QStringLiteral("/org/freedesktop/login1/session/c1"));
    machine->doNotDisturb = true; // the derived state after each return

    auto sleep = [&](bool sleeping) {
        mock->emitSignal(managerPath, managerInterface, QStringLiteral("PrepareForSleep"),
            QStringLiteral("b"), { sleeping });
    };
    auto sessionCall = [&](const char *method, const QVariantList &args = {}) {
        mock->call(session, sessionInterface, QString::fromLatin1(method), args);
    };
    auto setActive = [&](bool active) {
        mock->call(session, mockInterface, QStringLiteral("UpdateProperties"),
            { sessionInterface, QVariantMap { { QStringLiteral("Active"), active } } });
    };

    struct Step {
        const char *what;
        std::function<void()> act;
        PresenceState expected;
    };
    // Each pair goes away and comes back; with doNotDisturb set, each return reaches focus, so
    // every step changes the state.
    const Step steps[] = {
        { "sleep", [&] { sleep(true); }, PresenceState::away },
        { "wake", [&] { sleep(false); }, PresenceState::focus },
        { "lock", [&] { sessionCall("Lock"); }, PresenceState::away },
        { "unlock", [&] { sessionCall("Unlock"); }, PresenceState::focus },
        { "switched out", [&] { setActive(false); }, PresenceState::away },
        { "back", [&] { setActive(true); }, PresenceState::focus },
        { "locked hint", [&] { sessionCall("SetLockedHint", { true }); }, PresenceState::away },
        { "unlocked hint", [&] { sessionCall("SetLockedHint", { false }); }, PresenceState::focus },
    };
    for (const Step &step : steps) {
        const int before = machine->evaluations();
        step.act();
        EXPECT_EQ(afterOneEvaluation(before), step.expected) << step.what;
    }
    // Eight steps, eight state changes, one report each.
    EXPECT_EQ(told.size(), 8u);

    // After stop, the same events evaluate nothing.
    engine->stop();
    // Counted after stop, so any evaluation caused by the signals below would show.
    const int before = machine->evaluations();
    sleep(true);
    sessionCall("Lock");
    // A round trip to the mock after the signals: had they been delivered, they would have
    // been by now.
    mock->call(managerPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    // Lets any queued delivery run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(machine->evaluations(), before);
    // The state from the last step, focus, is kept.
    EXPECT_EQ(engine->state(), PresenceState::focus);
}

TEST_F(Observed, OutsideASessionTheUsersGraphicalSessionIsFollowed)
{
    // Applications started by the desktop run in scopes of the user's service manager, where
    // GetSessionByPID fails (as it does in this mock, which lacks the method).
    auto mock = std::make_unique<DbusMock>(Buses::system->address(), true, login1,
        QStringList { QStringLiteral("--template"), QStringLiteral("logind") });
    if (!mock->isRunning())
        GTEST_SKIP() << mock->error().toStdString();
    // Both sessions belong to the test's own uid, so they count as this user's.
    const uint uid = ::getuid();
    for (const char *id : { "c1", "c2" })
        mock->call(managerPath, mockInterface, QStringLiteral("AddSession"),
            { QString::fromLatin1(id), QStringLiteral("seat0"), QVariant::fromValue(uid),
                QStringLiteral("me"), true });
    // GetUser maps any uid to a user path built from it, the same path as userPath.
    mock->call(managerPath, mockInterface, QStringLiteral("AddMethod"),
        { managerInterface, QStringLiteral("GetUser"), QStringLiteral("u"), QStringLiteral("o"),
            QStringLiteral("ret = '/org/freedesktop/login1/user/%d' % args[0]") });
    const QString userPath = QStringLiteral("/org/freedesktop/login1/user/%1").arg(uid);

    // Without a graphical session: the user's first session.
    engine->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logind->sessionPath().isEmpty(); }, 10000));
    // With no Display set, the user's first session, c1, is followed.
    EXPECT_EQ(logind->sessionPath(), QStringLiteral("/org/freedesktop/login1/session/c1"));
    // Stopped so the next start resolves the session again once Display is set.
    engine->stop();

    // With one: that session.
    QDBusArgument display;
    // Display is a (session id, object path) struct, marshalled by hand for UpdateProperties.
    display.beginStructure();
    display << QStringLiteral("c2")
            << QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c2"));
    display.endStructure();
    mock->call(userPath, mockInterface, QStringLiteral("UpdateProperties"),
        { QStringLiteral("org.freedesktop.login1.User"),
            QVariantMap { { QStringLiteral("Display"), QVariant::fromValue(display) } } });
    engine->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logind->sessionPath().isEmpty(); }, 10000));
    EXPECT_EQ(logind->sessionPath(), QStringLiteral("/org/freedesktop/login1/session/c2"));
    const int before = machine->evaluations();
    // The lock goes to c2, so only following that session makes the user away.
    mock->call(logind->sessionPath(), sessionInterface, QStringLiteral("Lock"));
    EXPECT_EQ(afterOneEvaluation(before), PresenceState::away);
}

TEST_F(Observed, SignalsFromAnyoneButLogindAreIgnored)
{
    const auto mock = startLogind();
    if (!mock->isRunning())
        GTEST_SKIP() << mock->error().toStdString();
    engine->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logind->sessionPath().isEmpty(); }, 10000));

    // Another program on the system bus sends logind's signals under its own name.
    QDBusConnection spoofer
        = QDBusConnection::connectToBus(Buses::system->address(), QStringLiteral("spoofer"));
    ASSERT_TRUE(spoofer.isConnected());
    QDBusMessage fake = QDBusMessage::createSignal(
        managerPath, managerInterface, QStringLiteral("PrepareForSleep"));
    fake << true;
    ASSERT_TRUE(spoofer.send(fake));
    // A Lock at the very session the observer follows.
    ASSERT_TRUE(spoofer.send(QDBusMessage::createSignal(
        logind->sessionPath(), sessionInterface, QStringLiteral("Lock"))));

    // Then logind itself says something harmless: once it has arrived, so would the fakes.
    const int before = machine->evaluations();
    mock->emitSignal(managerPath, managerInterface, QStringLiteral("PrepareForSleep"),
        QStringLiteral("b"), { false });
    // Exactly one evaluation, from the genuine signal; waking leaves the state online.
    EXPECT_EQ(afterOneEvaluation(before), PresenceState::online);
    EXPECT_TRUE(told.empty()) << "the user never looked away";
    QDBusConnection::disconnectFromBus(QStringLiteral("spoofer"));
}

TEST_F(Observed, ScreenSaversOfGnomeAndFreedesktopLockAndUnlock)
{
    engine->start(); // before the screen savers exist: they are followed once they appear
    struct Saver {
        const char *service;
        const char *path;
    };
    // GNOME's and freedesktop's service names, the latter at two object paths.
    for (const Saver saver : { Saver { "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver" },
             Saver { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver" },
             Saver { "org.freedesktop.ScreenSaver", "/ScreenSaver" } }) {
        const QString service = QString::fromLatin1(saver.service);
        const QString path = QString::fromLatin1(saver.path);
        // The mock lives for one iteration only; the last two iterations register the same service
        // name.
        DbusMock mock(Buses::session->address(), false, service, { service, path, service });
        if (!mock.isRunning())
            GTEST_SKIP() << mock.error().toStdString();
        for (const bool active : { true, false }) {
            const int before = machine->evaluations();
            mock.emitSignal(
                path, service, QStringLiteral("ActiveChanged"), QStringLiteral("b"), { active });
            // Active means away; inactive returns to online, since nothing else is set on machine.
            EXPECT_EQ(
                afterOneEvaluation(before), active ? PresenceState::away : PresenceState::online)
                << saver.service << saver.path << active;
        }
    }
}

TEST_F(Observed, MissingServicesAndBusesAreNoError)
{
    // Neither logind nor a screen saver is on the buses.
    engine->start();
    // start evaluates once before any event loop turn.
    EXPECT_EQ(machine->evaluations(), 1);
    // Lets pending replies, such as the failed service lookups, be handled.
    QTest::qWait(0);
    EXPECT_EQ(engine->state(), PresenceState::online);
    EXPECT_TRUE(logind->sessionPath().isEmpty());

    // No bus at all.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"));
    // No daemon listens at that path, so the connection fails.
    ASSERT_FALSE(none.isConnected());
    LogindObserver offline(none);
    ScreenSaverObserver offlineSaver(none);
    bool called = false;
    // Starting and stopping on a dead connection must call nothing back.
    offline.start([&](bool) { called = true; });
    offlineSaver.start([&](bool) { called = true; });
    offline.stop();
    offlineSaver.stop();
    EXPECT_FALSE(called);
    // Releases the named connection so the name can be used again.
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}

/// An idle probe that answers a fixed number.
struct FixedIdle final : IdleProbe {
    // A default distinct from the monitor's answers, so a test can tell which source replied.
    double value = 7;
    double idleSeconds() override { return value; }
};

TEST(GnomeIdle, MonitorAnswersFeedTheNextRead)
{
    if (Buses::session->address().isEmpty())
        GTEST_SKIP() << "dbus-daemon did not start";
    const QString name = QStringLiteral("org.gnome.Mutter.IdleMonitor");
    const QString path = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
    DbusMock mock(Buses::session->address(), false, name, { name, path, name });
    if (!mock.isRunning())
        GTEST_SKIP() << mock.error().toStdString();
    // The monitor answers in milliseconds: 42000 reads as 42 s below.
    mock.call(path, mockInterface, QStringLiteral("AddMethod"),
        { QString(), QStringLiteral("GetIdletime"), QString(), QStringLiteral("t"),
            QStringLiteral("ret = 42000") });

    GnomeIdleProbe probe(QDBusConnection::sessionBus(), std::make_unique<FixedIdle>());
    EXPECT_EQ(probe.idleSeconds(), 7) << "the fallback answers until the monitor has";
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.hasMonitor(); }, 10000));
    EXPECT_EQ(probe.idleSeconds(), 42);

    // Replaces the method's answer; 1500 ms reads as 1.5 s.
    mock.call(path, mockInterface, QStringLiteral("AddMethod"),
        { QString(), QStringLiteral("GetIdletime"), QString(), QStringLiteral("t"),
            QStringLiteral("ret = 1500") });
    // The read above asked again; once that answer is in, the next read gives it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.idleSeconds() == 1.5; }, 10000));
    EXPECT_FALSE(probe.isMissing());
}

TEST(GnomeIdle, WithoutTheMonitorTheFallbackAnswers)
{
    if (Buses::session->address().isEmpty())
        GTEST_SKIP() << "dbus-daemon did not start";
    GnomeIdleProbe probe(QDBusConnection::sessionBus(), std::make_unique<FixedIdle>());
    EXPECT_EQ(probe.idleSeconds(), 7);
    // Once the monitor lookup fails the probe reports it missing, and the fallback keeps
    // answering.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.isMissing(); }, 10000));
    EXPECT_EQ(probe.idleSeconds(), 7);
    EXPECT_FALSE(probe.hasMonitor());
}

TEST(KdeDoNotDisturb, FollowsTheNotificationServersInhibition)
{
    if (Buses::session->address().isEmpty())
        GTEST_SKIP() << "dbus-daemon did not start";
    KdeDoNotDisturbProbe probe(QDBusConnection::sessionBus());
    // Each read answers from the last reply and asks again; isWaiting holds while that question is
    // open.
    EXPECT_FALSE(probe.doNotDisturbActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.isWaiting(); }, 10000));
    EXPECT_FALSE(probe.doNotDisturbActive()) << "no notification server: not focused";
    // Waits again because the read above sent a new question; the mock is changed only when none
    // is in flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.isWaiting(); }, 10000));

    const QString name = QStringLiteral("org.freedesktop.Notifications");
    const QString path = QStringLiteral("/org/freedesktop/Notifications");
    DbusMock mock(Buses::session->address(), false, name, { name, path, name });
    if (!mock.isRunning())
        GTEST_SKIP() << mock.error().toStdString();
    EXPECT_FALSE(probe.doNotDisturbActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.isWaiting(); }, 10000));
    EXPECT_FALSE(probe.doNotDisturbActive()) << "a server without the property (not KDE's)";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.isWaiting(); }, 10000));

    // Adds the Inhibited property, set to true, to the notification server.
    mock.call(path, mockInterface, QStringLiteral("AddProperty"),
        { name, QStringLiteral("Inhibited"), QVariant::fromValue(QDBusVariant(true)) });
    EXPECT_FALSE(probe.doNotDisturbActive()) << "the answer feeds the next read";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.isWaiting(); }, 10000));
    EXPECT_TRUE(probe.doNotDisturbActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.isWaiting(); }, 10000));

    mock.call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
        { name, QStringLiteral("Inhibited"),
            QVariant::fromValue(QDBusVariant(QStringLiteral("yes"))) });
    // A read only to send a new question; its stale answer is not checked.
    probe.doNotDisturbActive();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.isWaiting(); }, 10000));
    EXPECT_FALSE(probe.doNotDisturbActive()) << "not a Boolean";
}

} // namespace
