#include "app/shell/appconfig.h"
#include "app/shell/bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

TEST(Bundle, ResourcesLieBesideTheInformationList)
{
    BundleDir dir(R"({"CFBundleShortVersionString": "1.2.3", "n": 1})");
    const Bundle bundle = dir.bundle();
    EXPECT_EQ(
        bundle.infoText(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.2.3"));
    EXPECT_EQ(bundle.infoText(QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(bundle.infoValue(QStringLiteral("n")), QJsonValue(1));
    EXPECT_EQ(bundle.resourcePath(QStringLiteral("bump1.m4a")),
        QDir(bundle.directory()).filePath(QStringLiteral("bump1.m4a")));
}

} // namespace
