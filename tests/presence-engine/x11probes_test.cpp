// The X11 probes on a real X server with a window manager (run by scripts/with-desktop):
// idle time reset by real input, and the active window's class as the frontmost app. Also
// the production engine end to end on this desktop.
#include "app/presence/desktoppresence.h"
#include "app/presence/x11frontmostprobe.h"
#include "app/presence/x11idleprobe.h"
#include "app/presence/xcbconnection.h"

#include "platform/userdefaults.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

using namespace zelko;

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString output(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

/// A top-level window with the given WM_CLASS, made over a connection of the test's own.
class TestWindow {
public:
    TestWindow(xcb_connection_t *c, xcb_window_t root, const QByteArray &instance,
        const QByteArray &klass, int x)
        : m_c(c), m_id(xcb_generate_id(c))
    {
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_id, root, static_cast<int16_t>(x), 100, 300,
            200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const QByteArray wmClass = instance + '\0' + klass + '\0';
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
            static_cast<uint32_t>(wmClass.size()), wmClass.constData());
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
            static_cast<uint32_t>(klass.size()), klass.constData());
        xcb_map_window(m_c, m_id);
        xcb_flush(m_c);
    }
    ~TestWindow()
    {
        xcb_destroy_window(m_c, m_id);
        xcb_flush(m_c);
    }
    QString id() const { return QString::number(m_id); }

private:
    xcb_connection_t *m_c;
    xcb_window_t m_id;
};

class X11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = XcbConnection::open();
        if (!connection)
            GTEST_SKIP() << "no X server (run under scripts/with-desktop)";
        windows = XcbConnection::open();
        ASSERT_TRUE(windows);
    }

    /// Activates `window` with real X requests, as a user's click would, and waits for the
    /// window manager to say so on the root window.
    void activate(const TestWindow &window)
    {
        ASSERT_TRUE(run(QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), window.id() }));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return output(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") })
                    == window.id();
            },
            10000));
    }

    std::shared_ptr<XcbConnection> connection;
    std::shared_ptr<XcbConnection> windows;
};

TEST_F(X11, IdleTimeGrowsAndRealInputResetsIt)
{
    X11IdleProbe probe(connection);
    const auto resetBy = [&](const QStringList &xdotool) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return probe.idleSeconds() >= 1.2; }, 20000))
            << "idle time did not grow";
        const double before = probe.idleSeconds();
        ASSERT_TRUE(run(QStringLiteral("xdotool"), xdotool));
        const double after = probe.idleSeconds();
        // The new idle time counts from the input xdotool made, however long it took.
        EXPECT_LT(after, before) << xdotool.join(QLatin1Char(' ')).toStdString();
    };
    resetBy({ QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("300") });
    resetBy({ QStringLiteral("key"), QStringLiteral("shift") });
}

TEST_F(X11, FrontmostAppFollowsTheActiveWindowsClass)
{
    X11FrontmostAppProbe probe(connection);
    const TestWindow zoom(windows->get(), windows->root(), "zoom", "zoom", 50);
    const TestWindow browser(windows->get(), windows->root(), "Navigator", "firefox", 500);

    activate(zoom);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return probe.frontmostBundleID() == std::optional(QStringLiteral("us.zoom.xos")); },
        10000));
    EXPECT_EQ(probe.lastWindowClass(), QStringLiteral("zoom/zoom"));

    activate(browser);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            probe.frontmostBundleID();
            return probe.lastWindowClass() == QStringLiteral("Navigator/firefox");
        },
        10000))
        << probe.lastWindowClass().toStdString();
    EXPECT_EQ(probe.frontmostBundleID(), std::nullopt) << "not a conferencing app";

    activate(zoom);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return probe.frontmostBundleID() == std::optional(QStringLiteral("us.zoom.xos")); },
        10000));
}

/// A microphone that is always running.
struct RunningMic final : MicrophoneProbe {
    bool micInUse() override { return true; }
};

TEST_F(X11, AConferencingAppInFrontWithTheMicrophoneRunningIsACall)
{
    test::VirtualTime time;
    test::ScriptedBackend backend;
    backend.respond(QStringLiteral("presence:heartbeat"), [](const BackendArgs &) {
        return Json { { "effective", "online" } };
    });
    MemoryDefaults defaults;
    PresenceProbes probes;
    probes.idle = std::make_unique<X11IdleProbe>(connection);
    probes.microphone = std::make_unique<RunningMic>();
    probes.frontmost = std::make_unique<X11FrontmostAppProbe>(connection);
    PresenceEngine engine(
        std::make_unique<PresenceReporter>(backend, QStringLiteral("d"), seconds(15), time, time),
        std::move(probes), {}, defaults, time, time);

    const TestWindow zoom(windows->get(), windows->root(), "zoom", "zoom", 50);
    const TestWindow browser(windows->get(), windows->root(), "Navigator", "firefox", 500);
    activate(zoom);
    engine.start();
    time.advanceSeconds(20);
    EXPECT_EQ(engine.state(), PresenceState::call);

    activate(browser);
    // The window manager's change reaches the probe as an event; evaluate until it has.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            time.advanceSeconds(5);
            return engine.state() == PresenceState::online;
        },
        10000))
        << "a browser in front is no call";
}

TEST(DesktopEngine, RunsOnThisDesktopWithWhateverServicesExist)
{
    // Whatever this machine has (no logind, no sound server, a private session bus): starting,
    // evaluating and stopping must work and give a sensible state.
    test::VirtualTime time;
    test::ScriptedBackend backend;
    backend.respond(QStringLiteral("presence:heartbeat"), [](const BackendArgs &) {
        return Json { { "effective", "online" } };
    });
    MemoryDefaults defaults;
    auto engine = makeDesktopPresenceEngine(
        std::make_unique<PresenceReporter>(backend, QStringLiteral("d"), seconds(15), time, time),
        defaults, time, time);
    engine->start();
    EXPECT_EQ(engine->state(), PresenceState::online);
    EXPECT_EQ(backend.mutations(QStringLiteral("presence:heartbeat")).size(), 1u);
    time.advanceSeconds(5);
    QTest::qWait(0);
    engine->evaluate();
    EXPECT_EQ(engine->state(), PresenceState::online);
    engine->stop();
}

} // namespace
