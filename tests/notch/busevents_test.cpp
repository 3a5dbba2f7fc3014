// The desktop events that come over D-Bus: a mock logind (python-dbusmock) on a private bus that
// stands in for both the system and the session bus, started by this program.
#include "app/notch/x11desktopevents.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace zelko {
namespace {

// Runs a gdbus method call against the login1 name on the system bus, which SetUp has pointed at
// the private bus. It waits up to 10 s and returns stdout and stderr together, so a caller can
// check the reply's start or ignore failures.
QString gdbus(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("gdbus"),
        QStringList { QStringLiteral("call"), QStringLiteral("--system"), QStringLiteral("-d"),
            QStringLiteral("org.freedesktop.login1") }
            + args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// The object path that the mocked GetSessionByPID returns, so the code under test watches this
// session, and the Unlock and PropertiesChanged signals below must come from it.
const QString session = QStringLiteral("/org/freedesktop/login1/session/c1");

/// A private bus with a mock logind on it, for the whole program.
class MockLogind : public ::testing::Environment {
public:
    void SetUp() override
    {
        QProcess daemon;
        // With --fork the launched process exits once the daemon is running, so waitForFinished
        // returns. The address is printed as the first output line and the pid as the second.
        daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--fork"),
                QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1") });
        ASSERT_TRUE(daemon.waitForFinished(10000));
        const QStringList lines
            = QString::fromUtf8(daemon.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2);
        // The forked daemon is not a child that QProcess can stop, so its pid is kept for
        // TearDown. A pid that fails to parse becomes 0.
        m_daemonPid = lines[1].trimmed().toLongLong();
        // Both bus addresses point at the same private daemon, so code that looks on either bus
        // finds the mock.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", lines[0].trimmed().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed().toUtf8());

        // python-dbusmock with the logind template; --system makes it register on the system bus
        // address set just above.
        m_mock.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                QStringLiteral("--template"), QStringLiteral("logind") });
        ASSERT_TRUE(m_mock.waitForStarted(10000));
        // Pings the mock until a reply starting with "()" (an empty successful reply) comes back,
        // so later calls do not race its startup. qWaitFor processes events between tries, for up
        // to 20 s.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return gdbus(
                    { QStringLiteral("-o"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("-m"), QStringLiteral("org.freedesktop.DBus.Peer.Ping") })
                    .startsWith(QLatin1String("()"));
            },
            20000));
        gdbus({ QStringLiteral("-o"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("-m"), QStringLiteral("org.freedesktop.DBus.Mock.AddSession"),
            QStringLiteral("c1"), QStringLiteral("seat0"), QStringLiteral("0"),
            QStringLiteral("root"), QStringLiteral("true") });
        // Replaces GetSessionByPID (takes a u, returns an o) so that every PID lookup returns the
        // fixed session path.
        gdbus({ QStringLiteral("-o"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("-m"), QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"),
            QStringLiteral("u"), QStringLiteral("o"),
            QStringLiteral("ret = \"%1\"").arg(session) });
    }
    void TearDown() override
    {
        m_mock.kill();
        m_mock.waitForFinished(5000);
        // Guarded because kill with pid 0 would signal the whole process group, which is what a
        // failed parse leaves.
        if (m_daemonPid > 0)
            ::kill(pid_t(m_daemonPid), SIGTERM);
    }

private:
    QProcess m_mock;
    qint64 m_daemonPid = 0;
};

// Asks the mock to broadcast a signal from the given object path. An empty signature means a
// signal with no arguments.
void emitSignal(const QString &path, const QString &interface, const QString &name,
    const QString &signature, const QString &args)
{
    gdbus({ QStringLiteral("-o"), path, QStringLiteral("-m"),
        QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"), interface, name, signature, args });
}

TEST(BusEvents, LogindWakeUnlockAndSessionBecomeDesktopEvents)
{
    X11DesktopEvents events;
    // Signals sent before the session watch is in place would be lost, so the test waits for it
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.watchesSession(); }, 10000));
    QSignalSpy resumed(&events, &DesktopEvents::resumed);
    QSignalSpy unlocked(&events, &DesktopEvents::screenUnlocked);
    QSignalSpy active(&events, &DesktopEvents::sessionBecameActive);

    const QString manager = QStringLiteral("/org/freedesktop/login1");
    const QString managerIface = QStringLiteral("org.freedesktop.login1.Manager");
    // Going to sleep is no wake-up; waking is.
    emitSignal(manager, managerIface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
        QStringLiteral("[<true>]"));
    emitSignal(manager, managerIface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
        QStringLiteral("[<false>]"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return resumed.size() == 1; }, 10000));

    emitSignal(session, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"),
        QString(), QStringLiteral("[]"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return unlocked.size() == 1; }, 10000));

    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // Active going false must not count. The single expected sessionBecameActive comes only from
    // the true that follows.
    emitSignal(session, properties, QStringLiteral("PropertiesChanged"), QStringLiteral("sa{sv}as"),
        QStringLiteral(
            "[<'org.freedesktop.login1.Session'>, <@a{sv} {'Active': <false>}>, <@as []>]"));
    emitSignal(session, properties, QStringLiteral("PropertiesChanged"), QStringLiteral("sa{sv}as"),
        QStringLiteral(
            "[<'org.freedesktop.login1.Session'>, <@a{sv} {'Active': <true>}>, <@as []>]"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return active.size() == 1; }, 10000));

    // The desktop's screen saver going off is an unlock too.
    gdbus({ QStringLiteral("-o"), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("-m"),
        QStringLiteral("org.freedesktop.DBus.Mock.AddObject"),
        QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("{}"),
        QStringLiteral("[]") });
    emitSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
        QStringLiteral("b"), QStringLiteral("[<false>]"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return unlocked.size() == 2; }, 10000));
    // The screen saver counts only as an unlock. Resume and session-active stay at one each.
    EXPECT_EQ(resumed.size(), 1);
    EXPECT_EQ(active.size(), 1);
}

} // namespace
} // namespace zelko

int main(int argc, char **argv)
{
    // With no display in the environment, the offscreen platform lets QApplication start. A
    // platform the caller chose is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new zelko::MockLogind);
    // The application must exist before RUN_ALL_TESTS, because the environment's SetUp and the
    // tests' qWaitFor loops process its events.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
