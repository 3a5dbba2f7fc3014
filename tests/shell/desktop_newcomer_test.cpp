// The application as a newcomer starts it: the built `zelko` in a bundle folder of its own with
// an Info.json that points at a local backend, a fresh home (no stored session), on a virtual
// display with a window manager. Everything is checked from outside the process: its windows
// through the X server, its exit status, screenshots.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kStartMs = 30000;
constexpr int kEndMs = 15000;

/// Runs a command to its end and returns its standard output (empty when it failed).
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

/// The visible windows of process `pid`, by the X server's `_NET_WM_PID`.
QStringList visibleWindows(qint64 pid)
{
    const QString out = run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
            QString::number(pid) });
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

void screenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable("ZELKO_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    run(QStringLiteral("import"),
        { QStringLiteral("-window"), QStringLiteral("root"),
            QDir(folder).filePath(name + QStringLiteral(".png")) });
}

/// An environment with a home of its own under `root`: nobody has signed in there, and the
/// instance socket is private.
QProcessEnvironment privateHome(const QTemporaryDir &root)
{
    const QString home = root.filePath(QStringLiteral("home"));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    EXPECT_TRUE(QDir().mkpath(home));
    EXPECT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return environment;
}

class Newcomer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under scripts/with-desktop";
        startBackend();
        makeBundle();
        makeHome();
    }

    void TearDown() override
    {
        for (QProcess *p : { &app, &backend }) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        const QString folder = qEnvironmentVariable("ZELKO_ARTIFACTS");
        if (!folder.isEmpty()) {
            QFile log(QDir(folder).filePath(
                QStringLiteral("newcomer-%1.log")
                    .arg(QString::fromLatin1(
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()))));
            if (log.open(QIODevice::WriteOnly))
                log.write(appOutput);
        }
    }

    void startBackend()
    {
        backend.start(QStringLiteral(ZELKO_DEVSERVER),
            { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                root.filePath(QStringLiteral("backend")) });
        ASSERT_TRUE(backend.waitForStarted(10000));
        static const QRegularExpression listening(
            QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto match = listening.match(QString::fromUtf8(backend.peek(4096)));
                if (match.hasMatch())
                    backendURL = match.captured(1);
                return !backendURL.isEmpty();
            },
            20000));
    }

    /// A copy of the executable with its own Info.json: the bundle is the executable's folder.
    void makeBundle()
    {
        bundle = root.filePath(QStringLiteral("bundle"));
        ASSERT_TRUE(QDir().mkpath(bundle));
        executable = QDir(bundle).filePath(QStringLiteral("zelko"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZELKO_EXECUTABLE), executable));
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile info(QDir(bundle).filePath(QStringLiteral("Info.json")));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(QJsonDocument(
            QJsonObject {
                { QStringLiteral("CONVEX_URL"), backendURL },
                { QStringLiteral("CONVEX_SITE_URL"), backendURL },
                { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("0.0-test") },
            })
                       .toJson());
    }

    void makeHome()
    {
        environment = privateHome(root);
        environment.insert(
            QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zelko.*.debug=true"));
    }

    void startApp(QProcess &process, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process,
            [this, &process] { appOutput += process.readAll(); });
        process.start(executable, arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    /// Waits for the onboarding window of `app` and returns its id.
    QString waitForOnboarding()
    {
        QStringList windows;
        const bool shown = QTest::qWaitFor(
            [&] {
                windows = visibleWindows(app.processId());
                return !windows.isEmpty() || app.state() == QProcess::NotRunning;
            },
            kStartMs);
        EXPECT_TRUE(shown && !windows.isEmpty()) << appOutput.toStdString();
        if (windows.size() != 1) {
            ADD_FAILURE() << "expected one window, found " << windows.size();
            return {};
        }
        EXPECT_EQ(run(QStringLiteral("xdotool"), { QStringLiteral("getwindowname"), windows[0] }),
            QStringLiteral("zelko"));
        return windows[0];
    }

    QTemporaryDir root;
    QString backendURL, bundle, executable;
    QProcessEnvironment environment;
    QProcess backend, app;
    QByteArray appOutput;
};

TEST_F(Newcomer, OnboardingAppearsTheProcessStaysAndClosingTheWindowEndsIt)
{
    startApp(app);
    const QString window = waitForOnboarding();
    ASSERT_FALSE(window.isEmpty());
    screenshot(QStringLiteral("newcomer-onboarding"));

    // It keeps running with its window open (it does not end on its own).
    EXPECT_FALSE(app.waitForFinished(2000));
    EXPECT_EQ(app.state(), QProcess::Running);

    // A second start with a link hands it over and ends at once; no second window appears.
    QProcess second;
    startApp(second, { QStringLiteral("zelko://invite/ABCD-EFGH") });
    ASSERT_TRUE(second.waitForFinished(kEndMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(visibleWindows(app.processId()), QStringList { window });

    // Closing the window before anyone signed in ends the application.
    run(QStringLiteral("wmctrl"), { QStringLiteral("-i"), QStringLiteral("-c"), window });
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, kEndMs))
        << appOutput.toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    screenshot(QStringLiteral("newcomer-closed"));

    // The log says which deployment it talked to, and which file named it.
    const QString info = QDir(bundle).filePath(QStringLiteral("Info.json"));
    EXPECT_TRUE(
        appOutput.contains(QStringLiteral("talking to the real-time backend at %1 (CONVEX_URL "
                                          "in %2) and the account service at %1 "
                                          "(CONVEX_SITE_URL in %2)")
                               .arg(backendURL, info)
                               .toUtf8()))
        << appOutput.toStdString();
}

TEST_F(Newcomer, TheDesktopAskingToEndEndsItWhileNobodyIsSignedIn)
{
    startApp(app);
    ASSERT_FALSE(waitForOnboarding().isEmpty());
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, kEndMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit); // handled, not killed by the signal
    EXPECT_EQ(app.exitCode(), 0);
}

/// The executable in a bundle folder of its own whose Info.json names a settings file, as the
/// installed one does; the settings file holds a number where the deployment's address belongs.
class RefusedStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const QString bundle = root.filePath(QStringLiteral("bundle"));
        ASSERT_TRUE(QDir().mkpath(bundle));
        executable = QDir(bundle).filePath(QStringLiteral("zelko"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZELKO_EXECUTABLE), executable));
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        settings = root.filePath(QStringLiteral("zelko.json"));
        writeSettings(R"({"CONVEX_URL": 12345})");
        QFile info(QDir(bundle).filePath(QStringLiteral("Info.json")));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(QJsonDocument(QJsonObject { { QStringLiteral("ZELKO_CONFIG_FILE"), settings } })
                       .toJson());
        environment = privateHome(root);
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    void writeSettings(const char *json)
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        file.close();
        QFile::setPermissions(
            settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    void start() { start(app); }
    void start(QProcess &process, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(environment);
        process.start(executable, arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    /// Waits for the one window `process` shows and returns its id (empty when none came).
    static QString waitForWindow(QProcess &process)
    {
        QStringList windows;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                windows = visibleWindows(process.processId());
                return !windows.isEmpty() || process.state() == QProcess::NotRunning;
            },
            kStartMs));
        EXPECT_EQ(windows.size(), 1) << process.readAllStandardError().toStdString();
        return windows.size() == 1 ? windows[0] : QString();
    }

    /// Closes a refusal window from the keyboard and returns what its process said, once it
    /// has ended.
    static QString closeRefusal(QProcess &process, const QString &window)
    {
        run(QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
        run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Return") });
        EXPECT_TRUE(process.waitForFinished(kEndMs));
        return QString::fromUtf8(process.readAllStandardError());
    }

    /// Waits for `app` to end; returns what it wrote to standard error.
    QString waitForEnd()
    {
        EXPECT_TRUE(app.waitForFinished(kEndMs));
        return QString::fromUtf8(app.readAllStandardError());
    }

    QString refusal() const
    {
        return QStringLiteral("zelko: cannot start: CONVEX_URL in %1 is 12345, not an address in "
                              "quotes\n")
            .arg(settings);
    }

    QTemporaryDir root;
    QString executable, settings;
    QProcessEnvironment environment;
    QProcess app;
};

// Started from the desktop's menu there is no terminal: the reason is shown in a window, which
// stays until the user closes it, and only then does the process end, with a failure.
TEST_F(RefusedStart, AWindowSaysWhyAndTheStartFailsOnceItIsClosed)
{
    start();
    const QString window = waitForWindow(app);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(run(QStringLiteral("xdotool"), { QStringLiteral("getwindowname"), window }),
        QStringLiteral("zelko"));
    EXPECT_TRUE(run(QStringLiteral("xprop"),
        { QStringLiteral("-id"), window, QStringLiteral("_NET_WM_WINDOW_TYPE") })
                    .contains(QLatin1String("_NET_WM_WINDOW_TYPE_DIALOG")));
    screenshot(QStringLiteral("refused-start"));

    // Its words, selected with the mouse as a user would copy them: a triple click on the
    // reason (right of the icon, under the heading) selects it whole.
    const QStringList geometry
        = run(QStringLiteral("xdotool"),
            { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window })
              .split(QLatin1Char('\n'));
    const auto field = [&geometry](const char *name) {
        for (const QString &line : geometry)
            if (line.startsWith(QLatin1String(name) + QLatin1Char('=')))
                return line.section(QLatin1Char('='), 1).toInt();
        return -1;
    };
    QString selected;
    for (const int y : { 42, 36, 48 }) {
        run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(field("X") + 70),
                QString::number(field("Y") + y), QStringLiteral("click"),
                QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("1") });
        selected = run(QStringLiteral("xclip"),
            { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary") });
        if (!selected.isEmpty())
            break;
    }
    EXPECT_EQ(selected + QLatin1Char('\n'),
        refusal().mid(QStringLiteral("zelko: cannot start: ").size()));

    // It waits for the user, who closes it from the keyboard.
    EXPECT_EQ(app.state(), QProcess::Running);
    const QString said = closeRefusal(app, window);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_TRUE(said.contains(refusal())) << said.toStdString();
}

// A refused start holds nothing while its window waits for the user: a second start with the
// file still wrong refuses on its own, and one with the file mended runs, link and all.
TEST_F(RefusedStart, ASecondStartWhileTheRefusalIsShownRefusesOnItsOwnOrRunsOnceMended)
{
    start();
    const QString first = waitForWindow(app);
    ASSERT_FALSE(first.isEmpty());

    QProcess second;
    start(second, { QStringLiteral("zelko://invite/ABCD-EFGH") });
    const QString secondWindow = waitForWindow(second);
    ASSERT_FALSE(secondWindow.isEmpty()) << "the second start ended without a word";
    EXPECT_NE(secondWindow, first);
    screenshot(QStringLiteral("refused-twice"));
    const QString said = closeRefusal(second, secondWindow);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(said.contains(refusal())) << said.toStdString();

    // Mended while the first refusal is still on screen.
    writeSettings(
        R"({"CONVEX_URL": "http://127.0.0.1:9", "CONVEX_SITE_URL": "http://127.0.0.1:9"})");
    QProcess mended;
    start(mended, { QStringLiteral("zelko://invite/ABCD-EFGH") });
    const QString onboarding = waitForWindow(mended);
    ASSERT_FALSE(onboarding.isEmpty());
    EXPECT_FALSE(run(QStringLiteral("xprop"),
        { QStringLiteral("-id"), onboarding, QStringLiteral("_NET_WM_WINDOW_TYPE") })
                     .contains(QLatin1String("_NET_WM_WINDOW_TYPE_DIALOG")))
        << "onboarding, not a refusal";
    screenshot(QStringLiteral("mended-beside-refusal"));
    EXPECT_FALSE(mended.waitForFinished(1000)) << mended.readAllStandardError().toStdString();
    EXPECT_EQ(visibleWindows(app.processId()), QStringList { first });

    run(QStringLiteral("wmctrl"), { QStringLiteral("-i"), QStringLiteral("-c"), onboarding });
    EXPECT_TRUE(mended.waitForFinished(kEndMs));
    EXPECT_EQ(mended.exitCode(), 0);
    closeRefusal(app, first);
    EXPECT_EQ(app.exitCode(), 1);
}

// Without any display (a terminal over ssh, a service) the process cannot show a window: it
// says why on standard error and ends with a failure rather than aborting.
TEST_F(RefusedStart, WithoutADisplayTheReasonGoesToStandardError)
{
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    start();
    EXPECT_EQ(waitForEnd(), refusal());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);

    writeSettings(
        R"({"CONVEX_URL": "http://127.0.0.1:9", "CONVEX_SITE_URL": "http://127.0.0.1:9"})");
    start();
    EXPECT_EQ(waitForEnd(),
        QStringLiteral("zelko: cannot start: no display to show zelko on (DISPLAY is not set)\n"));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
}

} // namespace
