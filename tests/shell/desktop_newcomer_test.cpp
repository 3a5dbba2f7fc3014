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

    /// A home of its own: nobody has signed in here, and the instance socket is private.
    void makeHome()
    {
        const QString home = root.filePath(QStringLiteral("home"));
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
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

} // namespace
