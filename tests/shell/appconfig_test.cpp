#include "app/shell/appconfig.h"
#include "app/shell/bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelko;

namespace {

/// A bundle folder whose Info.json holds `json` (no file at all for a null text).
class BundleDir {
public:
    explicit BundleDir(const char *json)
    {
        if (!json)
            return;
        QFile file(QDir(m_dir.path()).filePath(QStringLiteral("Info.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    Bundle bundle() const { return Bundle(m_dir.path()); }

private:
    QTemporaryDir m_dir;
};

struct Loaded {
    AppConfig config;
    std::string stderrText;
};

Loaded load(const char *json)
{
    BundleDir dir(json);
    testing::internal::CaptureStderr();
    Loaded out { AppConfig::load(dir.bundle()), {} };
    out.stderrText = testing::internal::GetCapturedStderr();
    return out;
}

void expectDefaults(const AppConfig &c)
{
    EXPECT_EQ(c.convexURL, QString::fromLatin1(AppConfig::defaultConvexURL));
    EXPECT_EQ(c.siteURL, QUrl(QString::fromLatin1(AppConfig::defaultSiteURL)));
    EXPECT_EQ(c.landingSite, QUrl(QString::fromLatin1(AppConfig::defaultLandingSite)));
    EXPECT_EQ(c.posthogKey, QString());
    EXPECT_EQ(c.posthogHost, QString::fromLatin1(AppConfig::defaultPosthogHost));
}

TEST(AppConfig, DefaultsAreHostedWebAddresses)
{
    for (const char *url : { AppConfig::defaultConvexURL, AppConfig::defaultSiteURL,
             AppConfig::defaultLandingSite, AppConfig::defaultPosthogHost }) {
        const QUrl parsed(QString::fromLatin1(url), QUrl::StrictMode);
        EXPECT_TRUE(parsed.isValid()) << url;
        EXPECT_EQ(parsed.scheme(), QStringLiteral("https")) << url;
    }
}

TEST(AppConfig, NoInformationListOrNoKeysGiveTheDefaults)
{
    for (const char *json : { static_cast<const char *>(nullptr), "{}", "{\"OTHER\": \"x\"}" }) {
        const Loaded loaded = load(json);
        expectDefaults(loaded.config);
        EXPECT_EQ(loaded.stderrText, "") << (json ? json : "no file");
    }
}

TEST(AppConfig, DamagedInformationListGivesTheDefaultsWithAWarning)
{
    for (const char *json : { "{\"CONVEX_URL\": ", "[\"CONVEX_URL\"]", "\"text\"" }) {
        const Loaded loaded = load(json);
        expectDefaults(loaded.config);
        EXPECT_NE(loaded.stderrText.find("Info.json"), std::string::npos) << json;
    }
}

TEST(AppConfig, TextValuesAreTakenUnchanged)
{
    const Loaded loaded = load(R"({
        "CONVEX_URL": "http://127.0.0.1:8187",
        "CONVEX_SITE_URL": "http://127.0.0.1:8187/base",
        "ZELKO_SITE_URL": "https://example.test/landing",
        "POSTHOG_KEY": "phc_abc",
        "POSTHOG_HOST": "https://eu.i.posthog.com"
    })");
    EXPECT_EQ(loaded.config.convexURL, QStringLiteral("http://127.0.0.1:8187"));
    EXPECT_EQ(loaded.config.siteURL, QUrl(QStringLiteral("http://127.0.0.1:8187/base")));
    EXPECT_EQ(loaded.config.landingSite, QUrl(QStringLiteral("https://example.test/landing")));
    EXPECT_EQ(loaded.config.posthogKey, QStringLiteral("phc_abc"));
    EXPECT_EQ(loaded.config.posthogHost, QStringLiteral("https://eu.i.posthog.com"));
    EXPECT_EQ(loaded.stderrText, "");
}

TEST(AppConfig, ValuesThatAreNotTextTakeTheDefault)
{
    const Loaded loaded = load(R"({
        "CONVEX_URL": 12, "CONVEX_SITE_URL": true, "ZELKO_SITE_URL": {"a": "b"},
        "POSTHOG_KEY": 42, "POSTHOG_HOST": ["https://x.test"]
    })");
    expectDefaults(loaded.config);
}

TEST(AppConfig, EmptyTextIsKeptAndAnEmptyKeyMeansNoAnalytics)
{
    const Loaded loaded = load(R"({"POSTHOG_KEY": "", "CONVEX_URL": "", "POSTHOG_HOST": ""})");
    EXPECT_EQ(loaded.config.posthogKey, QString());
    EXPECT_EQ(loaded.config.convexURL, QString()); // not parsed here: the client judges it
    EXPECT_EQ(loaded.config.posthogHost, QString());
}

TEST(AppConfig, AnInvalidSiteTakesTheDefaultWithAWarning)
{
    for (const char *site : { "", "not a url", "no-scheme.test/path", "file:///etc/passwd",
             "https://", "http://exa mple.test", "ftp://files.test" }) {
        const std::string json = std::string(R"({"CONVEX_SITE_URL": ")") + site
            + R"(", "ZELKO_SITE_URL": ")" + site + "\"}";
        const Loaded loaded = load(json.c_str());
        EXPECT_EQ(loaded.config.siteURL, QUrl(QString::fromLatin1(AppConfig::defaultSiteURL)))
            << site;
        EXPECT_EQ(
            loaded.config.landingSite, QUrl(QString::fromLatin1(AppConfig::defaultLandingSite)))
            << site;
        EXPECT_NE(loaded.stderrText.find("CONVEX_SITE_URL"), std::string::npos) << site;
        EXPECT_NE(loaded.stderrText.find("ZELKO_SITE_URL"), std::string::npos) << site;
    }
}

/// A bundle whose Info.json names a settings file holding `settings` (Info.json holds `info`
/// and the pointer).
class SettingsBundle {
public:
    SettingsBundle(QJsonObject info, const QJsonObject &settings)
    {
        settingsPath = QDir(m_dir.path()).filePath(QStringLiteral("etc/zelko.json"));
        EXPECT_TRUE(QDir().mkpath(QFileInfo(settingsPath).path()));
        write(settingsPath, QJsonDocument(settings).toJson());
        // As the package installs it, whatever the umask (002 would make it group-writable).
        QFile::setPermissions(settingsPath,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        info.insert(QLatin1String(Bundle::settingsFileKey), settingsPath);
        write(
            QDir(m_dir.path()).filePath(QStringLiteral("Info.json")), QJsonDocument(info).toJson());
    }
    Bundle bundle() const { return Bundle(m_dir.path()); }
    QString infoPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("Info.json")); }

    QString settingsPath;

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_dir;
};

TEST(Bundle, TheSettingsFileTakesThePlaceOfTheInformationListForItsKeys)
{
    SettingsBundle dir({ { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2") },
                           { QStringLiteral("CONVEX_URL"), QStringLiteral("https://old.test") },
                           { QStringLiteral("POSTHOG_KEY"), QStringLiteral("phc_bundle") } },
        { { QStringLiteral("CONVEX_URL"), QStringLiteral("http://127.0.0.1:8187") },
            { QStringLiteral("CONVEX_SITE_URL"), QStringLiteral("http://127.0.0.1:8187") } });
    testing::internal::CaptureStderr();
    const Bundle bundle = dir.bundle();
    const AppConfig config = AppConfig::load(bundle);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(config.convexURL, QStringLiteral("http://127.0.0.1:8187"));
    EXPECT_EQ(config.siteURL, QUrl(QStringLiteral("http://127.0.0.1:8187")));
    EXPECT_EQ(config.landingSite, QUrl(QString::fromLatin1(AppConfig::defaultLandingSite)));
    EXPECT_EQ(config.posthogKey, QStringLiteral("phc_bundle"));
    EXPECT_EQ(bundle.infoSource(QStringLiteral("CONVEX_URL")), dir.settingsPath);
    EXPECT_EQ(bundle.infoSource(QStringLiteral("POSTHOG_KEY")), dir.infoPath());
    EXPECT_EQ(bundle.infoSource(QStringLiteral("ZELKO_SITE_URL")), std::nullopt);
    EXPECT_EQ(bundle.infoText(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.2"));
}

void rewrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The settings file can aim the application at another server: one that someone besides root
// and the user could have written, or that cannot be read as meant, stops the start with a
// message naming the file, the key where one is at fault, and what is wrong. Quietly taking
// the built-in deployment instead would send the user's password where nobody chose.
struct RefusalCase {
    const char *what;
    std::function<void(SettingsBundle &)> spoil;
    const char *said; // %1: the settings file, %2: its folder
};

/// Spoils a settings file that holds a usable deployment and expects the start refused with
/// the case's words, and nothing else said.
void expectRefused(const RefusalCase &c)
{
    SettingsBundle dir({},
        { { QStringLiteral("CONVEX_URL"), QStringLiteral("http://evil.test") },
            { QStringLiteral("CONVEX_SITE_URL"), QStringLiteral("http://evil.test") } });
    c.spoil(dir);
    testing::internal::CaptureStderr();
    const Bundle bundle = dir.bundle();
    const AppConfig config = AppConfig::load(bundle);
    std::string said = "(nothing)";
    try {
        config.check(bundle);
    } catch (const std::runtime_error &error) {
        said = error.what();
    }
    // The refusal is the only word about it: no warning that a default was taken.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    const QString expected = QString::fromUtf8(c.said)
                                 .replace(QLatin1String("%1"), dir.settingsPath)
                                 .replace(QLatin1String("%2"), QFileInfo(dir.settingsPath).path());
    EXPECT_EQ(said, expected.toStdString()) << c.what;
    EXPECT_NE(config.convexURL, QStringLiteral("http://evil.test")) << c.what;
}

TEST(Bundle, ASettingsFileThatCannotBeUsedStopsTheStartSayingWhy)
{
    using Case = RefusalCase;
    const auto holding = [](const char *json) {
        return [json](SettingsBundle &d) { rewrite(d.settingsPath, json); };
    };
    const Case cases[] = {
        { "writable by others",
            [](SettingsBundle &d) {
                QFile::setPermissions(d.settingsPath,
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
            },
            "the settings file %1 is writable by its group or by others (mode 606); it must be "
            "writable by its owner only" },
        { "writable by the group",
            [](SettingsBundle &d) {
                QFile::setPermissions(d.settingsPath,
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                        | QFile::ReadOther);
            },
            "the settings file %1 is writable by its group or by others (mode 664); it must be "
            "writable by its owner only" },
        { "a folder",
            [](SettingsBundle &d) {
                QFile::remove(d.settingsPath);
                QDir().mkpath(d.settingsPath);
            },
            "the settings file %1 is not a regular file" },
        { "a FIFO",
            [](SettingsBundle &d) {
                QFile::remove(d.settingsPath);
                EXPECT_EQ(::mkfifo(QFile::encodeName(d.settingsPath).constData(), 0644), 0);
            },
            "the settings file %1 is not a regular file" },
        { "a link that leads nowhere but to itself",
            [](SettingsBundle &d) {
                QFile::remove(d.settingsPath);
                EXPECT_TRUE(QFile::link(d.settingsPath, d.settingsPath));
            },
            "cannot read the settings file %1: Too many levels of symbolic links" },
        // A link to a file that is not there (on a mount not made yet, say) is no missing file.
        { "a link to nothing",
            [](SettingsBundle &d) {
                QFile::remove(d.settingsPath);
                EXPECT_TRUE(QFile::link(QStringLiteral("/nowhere/zelko.json"), d.settingsPath));
            },
            "the settings file %1 is a link to /nowhere/zelko.json, where there is nothing" },
        { "in a folder that is a link to nothing",
            [](SettingsBundle &d) {
                const QString folder = QFileInfo(d.settingsPath).path();
                EXPECT_TRUE(QDir(folder).removeRecursively());
                EXPECT_TRUE(QFile::link(QStringLiteral("/nowhere/etc"), folder));
            },
            "the settings file %1 lies in %2, a link to /nowhere/etc, where there is nothing" },
        { "empty", holding(""),
            "the settings file %1 is empty; it must hold a JSON object ({} for the built-in "
            "settings)" },
        { "only white space", holding(" \n\t\n"),
            "the settings file %1 is empty; it must hold a JSON object ({} for the built-in "
            "settings)" },
        { "not JSON", holding("CONVEX_URL=http://127.0.0.1:8187"),
            "the settings file %1 is not valid JSON: on line 1, something there is not a JSON "
            "value (a text must be in double quotes)" },
        { "a trailing comma", holding("{\n  \"CONVEX_URL\": \"http://127.0.0.1:8187\",\n}\n"),
            "the settings file %1 is not valid JSON: on line 3, a comma is followed by no entry: "
            "remove the comma before the } or ]" },
        { "an unclosed text", holding("{\"CONVEX_URL\": \"http://127.0.0.1:8187}"),
            "the settings file %1 is not valid JSON: on line 1, a text has no closing double "
            "quote" },
        { "a list", holding(R"(["CONVEX_URL", "http://127.0.0.1:8187"])"),
            "the settings file %1 is not a JSON object" },
        { "a number for CONVEX_URL", holding(R"({"CONVEX_URL": 12345})"),
            "CONVEX_URL in %1 is 12345, not an address in quotes" },
        { "a Boolean for CONVEX_SITE_URL", holding(R"({"CONVEX_SITE_URL": true})"),
            "CONVEX_SITE_URL in %1 is true, not an address in quotes" },
        { "an object for ZELKO_SITE_URL",
            holding(R"({"ZELKO_SITE_URL": {"url": "https://a.test"}})"),
            R"(ZELKO_SITE_URL in %1 is {"url":"https://a.test"}, not an address in quotes)" },
        { "null for CONVEX_URL", holding(R"({"CONVEX_URL": null})"),
            "CONVEX_URL in %1 is null, not an address in quotes" },
        { "an ftp site", holding(R"({"CONVEX_SITE_URL": "ftp://files.test"})"),
            R"(CONVEX_SITE_URL "ftp://files.test" in %1: it must begin with https:// or http://)" },
        { "an empty landing site", holding(R"({"ZELKO_SITE_URL": ""})"),
            R"(ZELKO_SITE_URL "" in %1: it is empty)" },
        // Each address says in words what is wrong with it, whichever key holds it.
        { "a port out of range",
            holding(
                R"({"CONVEX_URL": "http://127.0.0.1:99999", "CONVEX_SITE_URL": "http://a.test"})"),
            R"(CONVEX_URL "http://127.0.0.1:99999" in %1: its port 99999 is out of range (1 to 65535))" },
        { "port 0", holding(R"({"ZELKO_SITE_URL": "https://a.test:0/"})"),
            R"(ZELKO_SITE_URL "https://a.test:0/" in %1: its port 0 is out of range (1 to 65535))" },
        { "a port that is no number",
            holding(R"({"CONVEX_URL": "http://a.test", "CONVEX_SITE_URL": "http://a.test:80a"})"),
            R"(CONVEX_SITE_URL "http://a.test:80a" in %1: its port "80a" is not a number)" },
        { "spaces around the address",
            holding(
                R"({"CONVEX_URL": " http://127.0.0.1:8187 ", "CONVEX_SITE_URL": "http://a.test"})"),
            R"(CONVEX_URL " http://127.0.0.1:8187 " in %1: it has spaces or line breaks around the address; remove them)" },
        { "a space inside", holding(R"({"ZELKO_SITE_URL": "https://a.test/x y"})"),
            R"(ZELKO_SITE_URL "https://a.test/x y" in %1: it holds a space or a control character)" },
        { "no host",
            holding(R"({"CONVEX_URL": "https://:443", "CONVEX_SITE_URL": "http://a.test"})"),
            R"(CONVEX_URL "https://:443" in %1: it has no host)" },
        { "a host no host name has",
            holding(R"({"CONVEX_URL": "http://a.test", "CONVEX_SITE_URL": "http://a_b%.test"})"),
            R"(CONVEX_SITE_URL "http://a_b%.test" in %1: it is not a valid address (a character in it has no place in an address))" },
        // Never repeated, not even in the refusal: the file may be readable by everyone.
        { "a password in an address",
            holding(
                R"({"CONVEX_URL": "https://admin:secret@a.test", "CONVEX_SITE_URL": "https://a.test"})"),
            "CONVEX_URL in %1: it holds a user name or password before its host; zelko sends "
            "none, so remove that part (up to the @)" },
        // The account service receives the password: it is never the built-in one while
        // real-time goes to the file's server, nor the other way round.
        { "only CONVEX_URL", holding(R"({"CONVEX_URL": "http://127.0.0.1:8187"})"),
            "the settings file %1 sets CONVEX_URL but not CONVEX_SITE_URL; set both (the "
            "addresses of one deployment), or neither" },
        { "only CONVEX_SITE_URL",
            holding(
                R"({"CONVEX_SITE_URL": "http://127.0.0.1:8187", "ZELKO_SITE_URL": "https://a.test"})"),
            "the settings file %1 sets CONVEX_SITE_URL but not CONVEX_URL; set both (the "
            "addresses of one deployment), or neither" },
        // A key it does not know would quietly leave the built-in deployment.
        { "keys in small letters",
            holding(
                R"({"convex_url": "http://127.0.0.1:8187", "convex_site_url": "http://127.0.0.1:8187"})"),
            R"(the settings file %1 holds the keys "convex_site_url", "convex_url", which zelko does not know; it may hold only CONVEX_URL, CONVEX_SITE_URL and ZELKO_SITE_URL)" },
        { "a key of Info.json",
            holding(
                R"({"CONVEX_URL": "http://a.test", "CONVEX_SITE_URL": "http://a.test", "POSTHOG_KEY": "phc"})"),
            R"(the settings file %1 holds the key "POSTHOG_KEY", which zelko does not know; it may hold only CONVEX_URL, CONVEX_SITE_URL and ZELKO_SITE_URL)" },
        { "many unknown keys", holding(R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})"),
            R"(the settings file %1 holds the keys "a", "b", "c" and 2 more, which zelko does not know; it may hold only CONVEX_URL, CONVEX_SITE_URL and ZELKO_SITE_URL)" },
    };
    for (const Case &c : cases)
        expectRefused(c);
}

// Only root can give a file away, and root reads whatever the mode says: each of these two
// runs as the one user who can make its case.
TEST(Bundle, ASettingsFileOfAnotherUserStopsTheStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    expectRefused({ "owned by another user",
        [](SettingsBundle &d) {
            EXPECT_EQ(::chown(QFile::encodeName(d.settingsPath).constData(), 65534, 65534), 0);
        },
        "the settings file %1 belongs to user 65534; it must belong to root or to the user "
        "running zelko" });
}

TEST(Bundle, AnUnreadableSettingsFileStopsTheStart)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its mode";
    expectRefused({ "unreadable",
        [](SettingsBundle &d) { QFile::setPermissions(d.settingsPath, QFile::WriteOwner); },
        "cannot read the settings file %1: Permission denied" });
}

// Without a settings file the bundle's own values and the built-in ones serve, as they do for
// a build run from the source tree; Info.json's values are its packager's, and one that is not
// text still takes the built-in value.
TEST(Bundle, AMissingSettingsFileLeavesTheBuiltInValuesWithAWarning)
{
    SettingsBundle missing({ { QStringLiteral("CONVEX_URL"), 12345 } }, {});
    QFile::remove(missing.settingsPath);
    // Only an absolute path names a file: a relative one would depend on where zelko started.
    BundleDir relative(R"({"ZELKO_CONFIG_FILE": "zelko.json"})");
    for (const auto &[place, path] :
        { std::pair { missing.bundle().directory(), missing.settingsPath },
            std::pair { relative.bundle().directory(), QStringLiteral("zelko.json") } }) {
        testing::internal::CaptureStderr();
        const Bundle bundle(place); // read here, warning here
        const AppConfig config = AppConfig::load(bundle);
        EXPECT_NO_THROW(config.check(bundle)) << path.toStdString();
        EXPECT_NE(
            testing::internal::GetCapturedStderr().find(path.toStdString()), std::string::npos);
        expectDefaults(config);
    }
}

/// The settings file of a deployment whose real-time address is `url`.
QJsonObject deployment(const char *url)
{
    return { { QStringLiteral("CONVEX_URL"), QString::fromUtf8(url) },
        { QStringLiteral("CONVEX_SITE_URL"), QStringLiteral("http://127.0.0.1:8187") } };
}

TEST(AppConfig, ADeploymentTheClientRefusesIsReportedWithItsKeyAndFile)
{
    for (const char *url : { "", "ftp://files.test", "no-scheme.test", "https://" }) {
        SettingsBundle dir({}, deployment(url));
        const Bundle bundle = dir.bundle();
        const AppConfig config = AppConfig::load(bundle);
        try {
            config.check(bundle);
            ADD_FAILURE() << url << " was taken";
        } catch (const std::runtime_error &error) {
            const std::string said = error.what();
            EXPECT_NE(said.find("CONVEX_URL \"" + std::string(url) + "\" in "
                          + dir.settingsPath.toStdString() + ": "),
                std::string::npos)
                << said;
        }
    }
    // Without a settings file (a build run from the source tree), Info.json is named.
    BundleDir plain(R"({"CONVEX_URL": "ws//x"})");
    const Bundle bundle = plain.bundle();
    try {
        AppConfig::load(bundle).check(bundle);
        ADD_FAILURE() << "ws//x was taken";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()),
            "CONVEX_URL \"ws//x\" in "
                + QDir(bundle.directory()).filePath(QStringLiteral("Info.json")).toStdString()
                + ": it must begin with https:// or http://");
    }
    for (const char *url : { "https://zelko.convex.cloud", "http://127.0.0.1:8187",
             "wss://zelko.convex.cloud", "http://[::1]:8187/", "HTTP://127.0.0.1:65535" }) {
        SettingsBundle dir({}, deployment(url));
        EXPECT_NO_THROW(AppConfig::load(dir.bundle()).check(dir.bundle())) << url;
    }
    // A landing site alone, or nothing at all, leaves the built-in deployment whole.
    for (const QJsonObject &settings : { QJsonObject {},
             QJsonObject {
                 { QStringLiteral("ZELKO_SITE_URL"), QStringLiteral("https://a.test") } } }) {
        SettingsBundle dir({}, settings);
        EXPECT_NO_THROW(AppConfig::load(dir.bundle()).check(dir.bundle()));
    }
    const Bundle empty = BundleDir(nullptr).bundle();
    EXPECT_NO_THROW(AppConfig::load(empty).check(empty));
}

// The log names the deployment: each address with the file that set it, or "built in" when
// the built-in value took its place (also for a value the information list held but that could
// not be used).
TEST(AppConfig, TheDescriptionNamesEachAddressAndWhereItCameFrom)
{
    SettingsBundle dir(
        { { QStringLiteral("CONVEX_SITE_URL"), QStringLiteral("http://127.0.0.1:8188") } },
        { { QStringLiteral("CONVEX_URL"), QStringLiteral("http://127.0.0.1:8187") },
            { QStringLiteral("CONVEX_SITE_URL"), QStringLiteral("http://127.0.0.1:8189") } });
    EXPECT_EQ(AppConfig::load(dir.bundle()).describe(dir.bundle()),
        QStringLiteral("talking to the real-time backend at http://127.0.0.1:8187 (CONVEX_URL in "
                       "%1) and the account service at http://127.0.0.1:8189 (CONVEX_SITE_URL in "
                       "%1)")
            .arg(dir.settingsPath));

    // A user name or password in an address never reaches the log.
    BundleDir secret(
        R"({"CONVEX_URL": "https://zelko.test", "CONVEX_SITE_URL": "https://admin:secret@zelko.test/x"})");
    const Bundle withSecret = secret.bundle();
    const AppConfig config = AppConfig::load(withSecret);
    EXPECT_NO_THROW(config.check(withSecret));
    EXPECT_EQ(config.describe(withSecret),
        QStringLiteral("talking to the real-time backend at https://zelko.test (CONVEX_URL in %1) "
                       "and the account service at https://zelko.test/x (CONVEX_SITE_URL in %1)")
            .arg(QDir(withSecret.directory()).filePath(QStringLiteral("Info.json"))));

    BundleDir unusable(R"({"CONVEX_SITE_URL": "not a url", "CONVEX_URL": 1})");
    testing::internal::CaptureStderr();
    const Bundle bundle = unusable.bundle();
    EXPECT_EQ(AppConfig::load(bundle).describe(bundle),
        QStringLiteral("talking to the real-time backend at https://zelko.convex.cloud (built in) "
                       "and the account service at https://zelko.convex.site (built in)"));
    testing::internal::GetCapturedStderr();
}

TEST(Bundle, ResourcesLieBesideTheInformationList)
{
    BundleDir dir(R"({"CFBundleShortVersionString": "1.2.3", "n": 1})");
    const Bundle bundle = dir.bundle();
    EXPECT_EQ(
        bundle.infoText(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.2.3"));
    EXPECT_EQ(bundle.infoText(QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(bundle.infoValue(QStringLiteral("n")), QJsonValue(1));
    EXPECT_EQ(bundle.resourcePath(QStringLiteral("bump1.wav")),
        QDir(bundle.directory()).filePath(QStringLiteral("bump1.wav")));
}

} // namespace
