// The probes that read files, against fixture trees shaped like the kernel's, and the pure
// tables behind the others.
#include "BumpCore/callrule.h"
#include "app/presence/alsacaptureprobe.h"
#include "app/presence/conferencingapps.h"
#include "app/presence/desktoppresence.h"
#include "app/presence/gnomedonotdisturbprobe.h"
#include "app/presence/videodeviceprobe.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace zelko;

namespace {

// Creates parent folders first. A failing ASSERT here ends only this helper, not the calling test.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// The target need not exist, as with the /proc fd links that name sockets.
void makeLink(const QString &link, const QString &target)
{
    QDir().mkpath(QFileInfo(link).path());
    ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
}

// What the kernel writes for an open substream (the first lines) and a closed one.
const QByteArray runningStatus = "state: RUNNING\nowner_pid   : 4242\ntrigger_time: 1.5\n"
                                 "tstamp      : 2.5\ndelay       : 0\navail       : 0\n";
// Open but not started: the substream is prepared, not running.
const QByteArray preparedStatus = "state: PREPARED\nowner_pid   : 4242\n";
const QByteArray closedStatus = "closed\n";

// The fixture mirrors /proc/asound: cardN/pcmXp holds playback, cardN/pcmXc holds capture, and
// each substream has a status file. The test expects a capture substream in state RUNNING, on any
// card, to mean the microphone is in use.
TEST(AlsaCaptureProbe, RunningCaptureSubstreamMeansTheMicrophoneIsInUse)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("asound"));
    // A card with a playback stream that runs and a capture stream that is closed.
    writeFile(root + QStringLiteral("/cards"), "0 [PCH ]: HDA-Intel\n");
    writeFile(root + QStringLiteral("/card0/id"), "PCH\n");
    // A running playback substream, which must not count.
    writeFile(root + QStringLiteral("/card0/pcm0p/sub0/status"), runningStatus);
    writeFile(root + QStringLiteral("/card0/pcm0c/info"), "card: 0\nstream: CAPTURE\n");
    writeFile(root + QStringLiteral("/card0/pcm0c/sub0/status"), closedStatus);
    writeFile(root + QStringLiteral("/card0/pcm0c/sub0/hw_params"), "closed\n");
    // One probe serves the whole test; it reads the tree afresh on each call, as the later file
    // changes show.
    AlsaCaptureProbe probe(root);
    EXPECT_FALSE(probe.micInUse()) << "playback is no microphone";

    // card1 has no entry in cards and no id file, yet its substream is found.
    writeFile(root + QStringLiteral("/card1/pcm0c/sub1/status"), preparedStatus);
    EXPECT_FALSE(probe.micInUse()) << "open but not started";

    writeFile(root + QStringLiteral("/card1/pcm0c/sub1/status"), runningStatus);
    EXPECT_TRUE(probe.micInUse()) << "a second card's second substream records";

    writeFile(root + QStringLiteral("/card1/pcm0c/sub1/status"), closedStatus);
    EXPECT_FALSE(probe.micInUse());
}

TEST(AlsaCaptureProbe, NoSoundCardsMeansOff)
{
    QTemporaryDir dir;
    // A missing root and an empty one both answer false.
    EXPECT_FALSE(AlsaCaptureProbe(dir.filePath(QStringLiteral("missing"))).micInUse());
    EXPECT_FALSE(AlsaCaptureProbe(dir.path()).micInUse());
}

// A fake /dev and /proc: process 100 holds /dev/null and a socket, /proc/self names it, and uptime
// is present. A camera counts as in use when some process's fd link points at a video device.
TEST(VideoDeviceProbe, AProcessHoldingAVideoDeviceMeansTheCameraIsInUse)
{
    QTemporaryDir dir;
    const QString dev = dir.filePath(QStringLiteral("dev"));
    const QString proc = dir.filePath(QStringLiteral("proc"));
    writeFile(dev + QStringLiteral("/null"), {});
    writeFile(dev + QStringLiteral("/video0"), {});
    writeFile(dev + QStringLiteral("/video1"), {});
    makeLink(proc + QStringLiteral("/100/fd/0"), dev + QStringLiteral("/null"));
    makeLink(proc + QStringLiteral("/100/fd/1"), QStringLiteral("socket:[12345]"));
    makeLink(proc + QStringLiteral("/self"), QStringLiteral("100"));
    writeFile(proc + QStringLiteral("/uptime"), "1.0 1.0\n");
    // Scanning each time makes every cameraInUse a fresh walk of the fake /proc.
    VideoDeviceProbe probe(dev, proc, VideoDeviceProbe::Mode::scanEachTime);
    // video0 and video1 count; null does not.
    EXPECT_EQ(probe.devices().size(), 2u);
    EXPECT_FALSE(probe.cameraInUse()) << "devices exist but nobody holds one";

    makeLink(proc + QStringLiteral("/200/fd/7"), dev + QStringLiteral("/video1"));
    EXPECT_TRUE(probe.cameraInUse());

    QFile::remove(proc + QStringLiteral("/200/fd/7"));
    // /video1 is a prefix of /video10, so the match must be on the whole path.
    makeLink(proc + QStringLiteral("/200/fd/7"), dev + QStringLiteral("/video10"));
    EXPECT_FALSE(probe.cameraInUse()) << "a device that no longer exists, with a longer name";
}

TEST(VideoDeviceProbe, WithoutVideoDevicesNothingIsScanned)
{
    QTemporaryDir dir;
    const QString dev = dir.filePath(QStringLiteral("dev"));
    const QString proc = dir.filePath(QStringLiteral("proc"));
    // Only /dev/null exists.
    writeFile(dev + QStringLiteral("/null"), {});
    // A stale descriptor to a device node that has gone: no device, no camera.
    makeLink(proc + QStringLiteral("/300/fd/4"), dev + QStringLiteral("/video0"));
    // In both modes, no video device means no scan of /proc, so scanCount stays 0.
    for (const auto mode :
        { VideoDeviceProbe::Mode::scanEachTime, VideoDeviceProbe::Mode::followOpens }) {
        VideoDeviceProbe probe(dev, proc, mode);
        EXPECT_FALSE(probe.cameraInUse());
        EXPECT_EQ(probe.scanCount(), 0);
    }
}

TEST(VideoDeviceProbe, FindsThisProcessHoldingADeviceInTheRealProcTree)
{
    QTemporaryDir dir;
    const QString dev = dir.filePath(QStringLiteral("dev"));
    writeFile(dev + QStringLiteral("/video3"), {});
    const QByteArray node = QFile::encodeName(dev + QStringLiteral("/video3"));
    for (const auto mode :
        { VideoDeviceProbe::Mode::scanEachTime, VideoDeviceProbe::Mode::followOpens }) {
        // The real /proc with a fake device node, so the holder is this test process itself.
        VideoDeviceProbe probe(dev, QStringLiteral("/proc"), mode);
        EXPECT_FALSE(probe.cameraInUse());
        // The probe must see this process's own open, in both modes.
        const int fd = ::open(node.constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(probe.cameraInUse());
        ::close(fd);
        EXPECT_FALSE(probe.cameraInUse());
    }
}

TEST(VideoDeviceProbe, FollowingOpensScansOnlyAfterACloseOrADeviceChange)
{
    QTemporaryDir dir;
    const QString dev = dir.filePath(QStringLiteral("dev"));
    writeFile(dev + QStringLiteral("/video0"), {});
    // Built with no mode; the test checks the behaviour of following opens on it.
    VideoDeviceProbe probe(dev, QStringLiteral("/proc"));
    EXPECT_FALSE(probe.cameraInUse());
    EXPECT_FALSE(probe.cameraInUse());
    // The first call scans once; a second call, with nothing changed, does not.
    EXPECT_EQ(probe.scanCount(), 1) << "nothing happened to the device: no new scan";

    const QByteArray first = QFile::encodeName(dev + QStringLiteral("/video0"));
    const int fd = ::open(first.constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(probe.cameraInUse());
    // Seeing the open is enough to answer true without a scan.
    EXPECT_EQ(probe.scanCount(), 1) << "an open alone says enough";
    // A second holder of the same open description, as after fork(): closing one leaves it held.
    const int copy = ::dup(fd);
    ::close(fd);
    // fd and copy share one open file description, so closing fd does not release it. No close is
    // seen, no scan runs, and the answer stays true.
    EXPECT_TRUE(probe.cameraInUse());
    ::close(copy);
    EXPECT_FALSE(probe.cameraInUse());
    // Only the close of copy releases the description; the probe then scans, which is the second
    // scan in all.
    EXPECT_EQ(probe.scanCount(), 2) << "the last close asks for a scan";

    // Two opens, one closed: the scan finds the other.
    const int a = ::open(first.constData(), O_RDONLY);
    const int b = ::open(first.constData(), O_RDONLY);
    ::close(a);
    // Two separate opens: closing a releases its description, and the scan finds b still open.
    EXPECT_TRUE(probe.cameraInUse());
    ::close(b);
    EXPECT_FALSE(probe.cameraInUse());

    // A camera plugged in later is watched too.
    writeFile(dev + QStringLiteral("/video1"), {});
    EXPECT_FALSE(probe.cameraInUse());
    const int scans = probe.scanCount();
    const QByteArray second = QFile::encodeName(dev + QStringLiteral("/video1"));
    const int held = ::open(second.constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_TRUE(probe.cameraInUse());
    // The open of the new device is seen without a scan, so it is watched like the first.
    EXPECT_EQ(probe.scanCount(), scans);
    ::close(held);
    QFile::remove(dev + QStringLiteral("/video1"));
    // After the close and the node's removal, the camera is off.
    EXPECT_FALSE(probe.cameraInUse());
}

// Names match case-insensitively, and a reverse-DNS identity and an app id of another form are
// accepted too. A longer name that begins with a known one, and the empty string, map to nothing.
TEST(ConferencingApps, LinuxIdentitiesMapOntoTheCallRulesIdentifiers)
{
    const struct {
        const char *linuxId;
        const char *expected; // null: not a conferencing app
    } cases[] = {
        { "zoom", "us.zoom.xos" },
        { "Zoom", "us.zoom.xos" },
        { "us.zoom.Zoom", "us.zoom.xos" },
        { "Slack", "com.tinyspeck.slackmacgap" },
        { "discord", "com.hnc.Discord" },
        { "teams-for-linux", "com.microsoft.teams2" },
        { "Microsoft Teams - Preview", "com.microsoft.teams" },
        { "crx_kjgfgldnnfoeklkmfkjfagphfepbbdan", "com.google.meet" },
        { "Google-chrome", nullptr },
        { "firefox", nullptr },
        { "zoomer", nullptr },
        { "", nullptr },
    };
    for (const auto &c : cases) {
        const auto got = conferencingBundleId(QString::fromUtf8(c.linuxId));
        if (c.expected)
            EXPECT_EQ(got, std::optional(QString::fromUtf8(c.expected))) << c.linuxId;
        else
            EXPECT_EQ(got, std::nullopt) << c.linuxId;
    }
}

TEST(ConferencingApps, EveryEntryIsLowerCaseAndNamesAnAppTheCallRuleKnows)
{
    for (const LinuxAppIdentity &app : conferencingAppIdentities) {
        const QString linuxId
            = QString::fromUtf8(app.linuxId.data(), static_cast<qsizetype>(app.linuxId.size()));
        const QString bundleId
            = QString::fromUtf8(app.bundleId.data(), static_cast<qsizetype>(app.bundleId.size()));
        // An entry with upper case would never match, since names are matched in lower case.
        EXPECT_EQ(linuxId, linuxId.toLower()) << "matched in lower case";
        // Every mapped identifier must be one that the call rule counts as a conferencing app.
        EXPECT_TRUE(CallRule::conferencingApps().contains(bundleId)) << bundleId.toStdString();
    }
}

TEST(DesktopKind, FromTheCurrentDesktopList)
{
    EXPECT_EQ(desktopKindFrom(QStringLiteral("GNOME")), DesktopKind::gnome);
    // The variable is a colon-separated list; GNOME anywhere in it gives gnome.
    EXPECT_EQ(desktopKindFrom(QStringLiteral("ubuntu:GNOME")), DesktopKind::gnome);
    EXPECT_EQ(desktopKindFrom(QStringLiteral("KDE")), DesktopKind::kde);
    EXPECT_EQ(desktopKindFrom(QStringLiteral("XFCE")), DesktopKind::other);
    EXPECT_EQ(desktopKindFrom(QString()), DesktopKind::other);
    // Entries match as a whole: GNOME-Flashback is not GNOME, and the list names no other known
    // desktop.
    EXPECT_EQ(desktopKindFrom(QStringLiteral("GNOME-Flashback:Unity")), DesktopKind::other);
}

// Reads the installed schemas but keeps the values in a memory backend. writer and the probe both
// use that backend, so a write through writer is what the probe reads, and the user's own settings
// are never written.
class GnomeDoNotDisturb : public ::testing::Test {
protected:
    void SetUp() override
    {
        GError *error = nullptr;
        // The schemas as installed on the system; the values in memory, not the user's.
        source = g_settings_schema_source_new_from_directory(
            "/usr/share/glib-2.0/schemas", nullptr, TRUE, &error);
        if (!source) {
            const std::string message = error ? error->message : "unknown";
            g_clear_error(&error);
            // GTEST_SKIP here skips the test body, but TearDown still runs, hence its null checks.
            GTEST_SKIP() << "no compiled GSettings schemas: " << message;
        }
        GSettingsSchema *schema
            = g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", FALSE);
        if (!schema)
            GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
        backend = g_memory_settings_backend_new();
        writer = g_settings_new_full(schema, backend, nullptr);
        // The GSettings object keeps its own reference to the schema.
        g_settings_schema_unref(schema);
    }

    void TearDown() override
    {
        if (writer)
            g_object_unref(writer);
        if (backend)
            g_object_unref(backend);
        if (source)
            g_settings_schema_source_unref(source);
    }

    GSettingsSchemaSource *source = nullptr;
    GSettingsBackend *backend = nullptr;
    GSettings *writer = nullptr;
};

TEST_F(GnomeDoNotDisturb, BannersSwitchedOffIsDoNotDisturbReadAfreshEachTime)
{
    // The probe is given the same source and backend as writer.
    GnomeDoNotDisturbProbe probe(source, backend);
    ASSERT_TRUE(probe.hasSource());
    EXPECT_FALSE(probe.doNotDisturbActive()) << "banners are shown by default";

    // show-banners off is what the probe reports as do-not-disturb, and each call reads it anew.
    g_settings_set_boolean(writer, "show-banners", FALSE);
    EXPECT_TRUE(probe.doNotDisturbActive());
    g_settings_set_boolean(writer, "show-banners", TRUE);
    EXPECT_FALSE(probe.doNotDisturbActive());
}

TEST_F(GnomeDoNotDisturb, WithoutTheSchemaNothingIsFocused)
{
    // With no schema source there is nothing to read, whatever the backend holds.
    GnomeDoNotDisturbProbe probe(nullptr, backend);
    g_settings_set_boolean(writer, "show-banners", FALSE);
    EXPECT_FALSE(probe.hasSource());
    EXPECT_FALSE(probe.doNotDisturbActive());

    // Schemas from a folder without the notifications schema: the same.
    QTemporaryDir dir;
    // A schema folder that compiles but holds only an unrelated schema.
    writeFile(dir.filePath(QStringLiteral("org.example.other.gschema.xml")),
        "<schemalist><schema id='org.example.other' path='/org/example/other/'>"
        "<key name='x' type='b'><default>true</default></key></schema></schemalist>");
    const QByteArray compile
        = "glib-compile-schemas " + QFile::encodeName(dir.path()) + " 2>/dev/null";
    // The compiler writes gschemas.compiled into that folder, and the source below loads it from
    // there.
    if (std::system(compile.constData()) != 0)
        GTEST_SKIP() << "glib-compile-schemas is not available";
    GSettingsSchemaSource *other = g_settings_schema_source_new_from_directory(
        QFile::encodeName(dir.path()).constData(), nullptr, TRUE, nullptr);
    ASSERT_NE(other, nullptr);
    GnomeDoNotDisturbProbe without(other, backend);
    EXPECT_FALSE(without.hasSource());
    EXPECT_FALSE(without.doNotDisturbActive());
    // The source made in this test is released here; the fixture's own is released in TearDown.
    g_settings_schema_source_unref(other);
}

} // namespace
