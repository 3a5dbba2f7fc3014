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

// The settings file can aim the application at another server: one that someone besides root
// and the user could have written is not read.
TEST(Bundle, ASettingsFileThatCannotBeTrustedOrReadIsIgnoredWithAWarning)
{
    struct Case {
        const char *what;
        std::function<void(SettingsBundle &)> spoil;
    };
    const Case cases[] = {
        { "writable by others",
            [](SettingsBundle &d) {
                QFile::setPermissions(d.settingsPath,
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
            } },
        { "writable by the group",
            [](SettingsBundle &d) {
                QFile::setPermissions(
                    d.settingsPath, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
            } },
        { "missing", [](SettingsBundle &d) { QFile::remove(d.settingsPath); } },
        { "a folder",
            [](SettingsBundle &d) {
                QFile::remove(d.settingsPath);
                QDir().mkpath(d.settingsPath);
            } },
        { "not JSON",
            [](SettingsBundle &d) {
                QFile file(d.settingsPath);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write("CONVEX_URL=http://127.0.0.1:8187");
            } },
        { "owned by another user",
            [](SettingsBundle &d) {
                EXPECT_EQ(
                    ::chown(QFile::encodeName(d.settingsPath).constData(), 65534, 65534), 0);
            } },
    };
    const bool root = ::geteuid() == 0;
    for (const Case &c : cases) {
        if (!root && std::string(c.what) == "owned by another user")
            continue; // only root can give a file away: reported as skipped below
        SettingsBundle dir(
            {}, { { QStringLiteral("CONVEX_URL"), QStringLiteral("http://evil.test") } });
        c.spoil(dir);
        testing::internal::CaptureStderr();
        const AppConfig config = AppConfig::load(dir.bundle());
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.convexURL, QString::fromLatin1(AppConfig::defaultConvexURL)) << c.what;
        EXPECT_NE(warning.find(dir.settingsPath.toStdString()), std::string::npos)
            << c.what << ": " << warning;
    }
    // Only an absolute path names a file: a relative one would depend on where zelko started.
    BundleDir relative(R"({"ZELKO_CONFIG_FILE": "zelko.json"})");
    testing::internal::CaptureStderr();
    expectDefaults(AppConfig::load(relative.bundle()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("zelko.json"), std::string::npos);
    if (!root)
        GTEST_SKIP() << "the case of a file owned by another user needs root";
}

TEST(AppConfig, ADeploymentTheClientRefusesIsReportedWithItsKeyAndFile)
{
    for (const char *url : { "", "ftp://files.test", "no-scheme.test", "https://" }) {
        SettingsBundle dir({}, { { QStringLiteral("CONVEX_URL"), QString::fromUtf8(url) } });
        const Bundle bundle = dir.bundle();
        const AppConfig config = AppConfig::load(bundle);
        try {
            config.checkConvexURL(bundle);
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
        AppConfig::load(bundle).checkConvexURL(bundle);
        ADD_FAILURE() << "ws//x was taken";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()),
            "CONVEX_URL \"ws//x\" in "
                + QDir(bundle.directory()).filePath(QStringLiteral("Info.json")).toStdString()
                + ": Unknown scheme . Expected http or https.");
    }
    for (const char *url : { "https://zelko.convex.cloud", "http://127.0.0.1:8187" }) {
        SettingsBundle dir({}, { { QStringLiteral("CONVEX_URL"), QString::fromUtf8(url) } });
        EXPECT_NO_THROW(AppConfig::load(dir.bundle()).checkConvexURL(dir.bundle())) << url;
    }
    const Bundle empty = BundleDir(nullptr).bundle();
    EXPECT_NO_THROW(AppConfig::load(empty).checkConvexURL(empty));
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
