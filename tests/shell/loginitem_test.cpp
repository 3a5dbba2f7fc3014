/*
 * Checks LoginItem, which writes a desktop autostart entry for an executable into a folder,
 * reports its status, and removes it again. The fixture points each item at a fresh temporary
 * folder, so no test touches the real user's autostart entries. The tests cover the register and
 * unregister round trip and entries switched off by the desktop. They also cover folders that
 * cannot be written, how program paths are quoted into the Exec line, and how the started command
 * is found from argv[0] and PATH. Two tests run real processes: one runs the desktop's own tools
 * on the entry, the other starts this binary through a link on PATH.
 */
#include "app/shell/loginitem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace zelko;
using Status = LoginItemPort::Status;

namespace {

// A file that cannot be opened reads as an empty string, so a missing entry fails the caller's
// contains checks instead of throwing.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// WriteOnly truncates, so each call replaces the whole entry. The ASSERT fails the test but
// returns only from this helper.
void writeEntry(const QString &path, const char *contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

class LoginItemTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: home must exist before folder is built from its
    // path, and folder before item.
    QTemporaryDir home;
    QString folder = QDir(home.path()).filePath(QStringLiteral("config/autostart"));
    // The program path holds a space, so the Exec line must quote it while TryExec stays bare.
    LoginItem item { folder, QStringLiteral("/opt/zelko app/zelko") };
};

TEST_F(LoginItemTest, RegisterWritesAnEntryThatStartsTheExecutableAndUnregisterRemovesIt)
{
    EXPECT_EQ(item.status(), Status::notRegistered);
    item.registerItem(); // makes the folder too
    EXPECT_EQ(item.status(), Status::enabled);
    EXPECT_EQ(
        item.entryPath(), QDir(folder).filePath(QStringLiteral("com.quillmarsh.zelko.desktop")));
    const QString entry = readAll(item.entryPath());
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/zelko app/zelko\"\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nTryExec=/opt/zelko app/zelko\n")));

    item.unregisterItem();
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    // A second unregister with no file there must not throw.
    item.unregisterItem(); // nothing there: no error
}

TEST_F(LoginItemTest, AnEntrySwitchedOffByTheDesktopIsNotEnabledAndRegisterSwitchesItOn)
{
    // writeEntry does not create folders, so the autostart folder is made first.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Whitespace around '=' still counts, as the third entry shows.
    const char *const switchedOff[] = {
        "[Desktop Entry]\nType=Application\nExec=zelko\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nExec=zelko\nX-GNOME-Autostart-enabled=false\n",
        "[Desktop Entry]\nType=Application\nExec=zelko\nHidden = true\n",
    };
    for (const char *contents : switchedOff) {
        writeEntry(item.entryPath(), contents);
        // A switched-off entry is present but not active, which reads as requiresApproval;
        // register then rewrites it as enabled.
        EXPECT_EQ(item.status(), Status::requiresApproval) << contents;
        item.registerItem();
        EXPECT_EQ(item.status(), Status::enabled) << contents;
    }
    // The same keys in another group, or commented out, switch nothing off.
    writeEntry(item.entryPath(),
        "[Desktop Entry]\nExec=zelko\n#Hidden=true\n"
        "[Desktop Action x]\nHidden=true\n");
    EXPECT_EQ(item.status(), Status::enabled);
}

TEST_F(LoginItemTest, AFolderThatCannotBeWrittenThrowsAndChangesNothing)
{
    // A plain file named "file" blocks the folder "file/autostart", so creating it fails and no
    // entry is written.
    writeEntry(QDir(home.path()).filePath(QStringLiteral("file")), "not a folder");
    LoginItem blocked(QDir(home.path()).filePath(QStringLiteral("file/autostart")),
        QStringLiteral("/usr/bin/zelko"));
    EXPECT_THROW(blocked.registerItem(), LoginItemError);
    EXPECT_EQ(blocked.status(), Status::notRegistered);
}

// Paths of plain characters, including '-' and '=', stay bare. '%' is always doubled. A space,
// quote or shell character puts the path in double quotes, where '$', '"', '`' and '\' get a
// backslash. The file's string escaping then doubles each backslash. Example: a\b becomes a\\b
// inside quotes, which is written a\\\\b.
TEST(LoginItemExec, ProgramPathsAreQuotedOnlyWhereTheDesktopEntryRulesAskForIt)
{
    struct Case {
        const char *program;
        const char *exec; // as written in the file
    };
    const Case cases[] = {
        { "/usr/lib/zelko/zelko", "/usr/lib/zelko/zelko" },
        { "/opt/zelko-1.0/bin=x/zelko", "/opt/zelko-1.0/bin=x/zelko" },
        { "/x/100%/zelko", "/x/100%%/zelko" },
        { "/home/a b/zelko", R"("/home/a b/zelko")" },
        { "/x/it's/zelko", R"("/x/it's/zelko")" },
        { "/x/~a;b|c&d/zelko", R"("/x/~a;b|c&d/zelko")" },
        { "/x/100% b/zelko", R"("/x/100%% b/zelko")" },
        { "/x/$HOME/zelko", R"("/x/\\$HOME/zelko")" },
        { "/x/a\"b/zelko", R"("/x/a\\"b/zelko")" },
        { "/x/a`b/zelko", R"("/x/a\\`b/zelko")" },
        { "/x/a\\b/zelko", R"("/x/a\\\\b/zelko")" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(LoginItem::execLine(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec))
            << c.program;
    // The extra argument follows after one space and is not quoted.
    EXPECT_EQ(LoginItem::execLine(QStringLiteral("/usr/bin/zelko"), QStringLiteral("%u")),
        QStringLiteral("/usr/bin/zelko %u"));
    // A newline, carriage return or tab cannot be carried on one Exec line; the first case would
    // otherwise start a new key line, so execLine returns nullopt.
    for (const char *bad : { "/x/a\nExec=rm/zelko", "/x/a\rb", "/x/\tb" })
        EXPECT_EQ(LoginItem::execLine(QString::fromUtf8(bad)), std::nullopt) << bad;
}

/// Runs `program` with `arguments` to its end; its exit code, or -1 when it could not run.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    // Merged channels put stderr into output too, so a failure message reaches the test output.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A run still going after 30 s, or one that crashed, counts as -1 rather than its exit code.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

// The entry as desktops read it: desktop-file-validate accepts it, and GLib (which starts
// autostart entries on GNOME-like desktops) starts the executable from it, wherever it lies.
// Not from a folder with '%': GLib looks for the program without undoing the doubled '%'.
TEST(LoginItemEntry, TheDesktopStartsTheExecutableWhateverItsPath)
{
    // Missing tools fail the test instead of skipping it, so the check is never passed over
    // silently.
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        FAIL() << "desktop-file-validate and gio are needed (scripts/setup installs them)";
    QTemporaryDir dir;
    // These folders cover a space, a '$' that a shell would expand, and every character that
    // forces quoting.
    for (const char *folder : { "plain", "a b", "$HOME", "it's \"q\" `x` \\ ~;&|" }) {
        const QString bin = QDir(dir.path()).filePath(QString::fromUtf8(folder));
        ASSERT_TRUE(QDir().mkpath(bin));
        const QString program = QDir(bin).filePath(QStringLiteral("zelko"));
        // The script creates "<its own path>.ran" through $0, which shows it was started and from
        // where.
        writeEntry(program, "#!/bin/sh\n: > \"$0.ran\"\n");
        // Owner execute permission is needed for the desktop to start the script.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        LoginItem item(QDir(bin).filePath(QStringLiteral("autostart")), program);
        item.registerItem();

        QByteArray said;
        EXPECT_EQ(run(QStringLiteral("desktop-file-validate"), { item.entryPath() }, &said), 0)
            << folder << ": " << said.toStdString();
        // Empty output means the validator printed no warnings or hints, not only no errors.
        EXPECT_EQ(said, QByteArray()) << folder;
        // gio may return before the program has run, so the marker file is polled for up to 10 s.
        EXPECT_EQ(
            run(QStringLiteral("gio"), { QStringLiteral("launch"), item.entryPath() }, &said), 0)
            << folder << ": " << said.toStdString();
        const QString ran = program + QStringLiteral(".ran");
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(ran) && !deadline.hasExpired())
            QThread::msleep(10);
        EXPECT_TRUE(QFile::exists(ran)) << folder << ": the executable did not start";
    }
}

// Writes a script that only has a shebang and makes it owner-executable, enough to count as a
// program on PATH.
void makeExecutable(const QString &path)
{
    writeEntry(path, "#!/bin/sh\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// startedCommand takes argv[0], PATH, the working folder and the running executable. It returns
// the command to write, or nullopt when the command does not reach the running file. The PATH
// search skips plain/zelko (not executable) and folder/zelko (a folder) and stops at the first
// executable hit. It keeps the link's path, not its target. "./" is dropped from relative names
// but ".." is kept.
TEST(LoginItemCommand, TheCommandAsStartedIfItLeadsToTheRunningExecutable)
{
    // An installed layout: bin/zelko links to lib/zelko/zelko, which runs.
    QTemporaryDir dir;
    const QDir root(dir.path());
    for (const char *folder : { "bin", "lib/zelko", "other", "plain", "folder/zelko" })
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
    const QString running = root.filePath(QStringLiteral("lib/zelko/zelko"));
    makeExecutable(running);
    ASSERT_TRUE(QFile::link(QStringLiteral("../lib/zelko/zelko"),
        root.filePath(QStringLiteral("bin/zelko"))));
    makeExecutable(root.filePath(QStringLiteral("other/zelko"))); // another program
    writeEntry(root.filePath(QStringLiteral("plain/zelko")), "not executable");

    // Builds absolute paths inside the temporary root.
    const auto in = [&root](const char *path) { return root.filePath(QString::fromLatin1(path)); };
    struct Case {
        const char *what;
        QString argv0;
        QString path;
        QString working;
        std::optional<QString> started;
    };
    const Case cases[] = {
        { "found on PATH, the link kept", QStringLiteral("zelko"),
            in("plain") + QLatin1Char(':') + in("folder") + QLatin1Char(':') + in("bin")
                + QStringLiteral(":/usr/bin"),
            QStringLiteral("/"), in("bin/zelko") },
        { "an empty PATH entry is the working folder", QStringLiteral("zelko"),
            QStringLiteral("/nowhere::/usr/bin"), in("bin"), in("bin/zelko") },
        { "relative with a slash", QStringLiteral("./bin/zelko"), QString(), dir.path(),
            in("bin/zelko") },
        { "'..' kept as written", QStringLiteral("bin/../bin/zelko"), QString(), dir.path(),
            in("bin/../bin/zelko") },
        { "absolute", in("bin/zelko"), QString(), QStringLiteral("/"), in("bin/zelko") },
        // The fallbacks: none, and the caller names the running executable.
        { "the first on PATH is another program", QStringLiteral("zelko"),
            in("other") + QLatin1Char(':') + in("bin"), QStringLiteral("/"), std::nullopt },
        { "not on PATH", QStringLiteral("zelko"), in("plain"), QStringLiteral("/"),
            std::nullopt },
        { "no PATH", QStringLiteral("zelko"), QString(), QStringLiteral("/"), std::nullopt },
        { "gone", QStringLiteral("/nowhere/zelko"), in("bin"), QStringLiteral("/"),
            std::nullopt },
        { "no argv[0]", QString(), in("bin"), QStringLiteral("/"), std::nullopt },
    };
    // In "found on PATH", plain and folder are passed over and bin/zelko is returned because it
    // links to running. In "the first on PATH is another program", other/zelko comes first and
    // leads elsewhere, so the result is nullopt even though bin follows.
    for (const Case &c : cases)
        EXPECT_EQ(LoginItem::startedCommand(c.argv0, c.path, c.working, running), c.started)
            << c.what;
}

// Run by the test below as its child, started through a link on PATH.
TEST(LoginItemChild, RegistersTheCurrentUsersItem)
{
    // Skipped unless the parent test below sets this variable, so a plain test run never writes
    // the real user's entry.
    if (qEnvironmentVariableIsEmpty("ZELKO_LOGIN_ITEM_CHILD"))
        GTEST_SKIP() << "run by LoginItemEntry.NamesTheCommandAsStartedNotTheFileItLinksTo";
    // forCurrentUser takes its folder from XDG_CONFIG_HOME and its command from this process's
    // argv[0] and PATH.
    LoginItem::forCurrentUser().registerItem();
}

TEST(LoginItemEntry, NamesTheCommandAsStartedNotTheFileItLinksTo)
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("bin")));
    const QString link = root.filePath(QStringLiteral("bin/zelko-link"));
    // The link points at this very test binary, so the child runs LoginItemChild.
    ASSERT_TRUE(QFile::link(QCoreApplication::applicationFilePath(), link));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Prepending the link's folder makes the shell find zelko-link before anything else on PATH.
    env.insert(QStringLiteral("PATH"),
        root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // Redirects the child's autostart folder into the temporary root, where the entry is read back
    // below.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("ZELKO_LOGIN_ITEM_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The shell finds the link on PATH and starts it with its bare name as argv[0].
    child.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("exec zelko-link --gtest_filter=LoginItemChild.*") });
    ASSERT_TRUE(child.waitForFinished(30000));
    // On failure the child's merged output is shown.
    ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    const QString entry = readAll(
        root.filePath(QStringLiteral("config/autostart/com.quillmarsh.zelko.desktop")));
    // Exec and TryExec must hold the link's path, not applicationFilePath, which names the file it
    // links to.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") + link + QLatin1Char('\n')))
        << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nTryExec=") + link + QLatin1Char('\n')));
}

TEST_F(LoginItemTest, AnExecutablePathThatNoEntryCanCarryIsNotRegistered)
{
    // The newline makes execLine return nullopt, so register throws before any file is written and
    // the status stays notRegistered.
    LoginItem odd(folder, QStringLiteral("/x/a\nX-Injected=1/zelko"));
    EXPECT_THROW(odd.registerItem(), LoginItemError);
    EXPECT_EQ(odd.status(), Status::notRegistered);
}

} // namespace
