#pragma once

#include <QString>
#include <QUrl>

namespace zelko {

class Bundle;

/// The five settings of the bundle's information list, read once at start and kept for the
/// life of the process.
struct AppConfig {
    /// The real-time backend's deployment URL, handed to the client unparsed.
    QString convexURL;
    /// The account service's base URL, under which `api/auth/` lies.
    QUrl siteURL;
    /// The landing site of invitation links.
    QUrl landingSite;
    /// The analytics project key; empty switches analytics off for the whole process.
    QString posthogKey;
    /// The analytics ingestion endpoint.
    QString posthogHost;

    /// The bundle keys.
    static constexpr const char *convexURLKey = "CONVEX_URL";
    static constexpr const char *siteURLKey = "CONVEX_SITE_URL";
    static constexpr const char *landingSiteKey = "ZELKO_SITE_URL";
    static constexpr const char *posthogKeyKey = "POSTHOG_KEY";
    static constexpr const char *posthogHostKey = "POSTHOG_HOST";

    /// The built-in values, taken for a key that is missing or not text.
    static constexpr const char *defaultConvexURL = "https://zelko.convex.cloud";
    static constexpr const char *defaultSiteURL = "https://zelko.convex.site";
    static constexpr const char *defaultLandingSite = "https://zelko.app";
    static constexpr const char *defaultPosthogHost = "https://us.i.posthog.com";

    /// Reads the configuration from `bundle`. A text value is taken unchanged, also when it is
    /// empty. A site value from the bundle's own information list that is not an http or https
    /// address with a host takes its default, with a warning on standard error, so that the
    /// application still starts; one from the settings file is left to `check`.
    static AppConfig load(const Bundle &bundle);

    /// The bundle's value for `key` when it exists and is text; otherwise `fallback`.
    static QString infoString(const Bundle &bundle, const QString &key, const QString &fallback);

    /// Throws `std::runtime_error` when the application must not start on this configuration,
    /// saying what to correct where: the bundle's settings file exists but was refused; one of
    /// the deployment's three addresses in it is not text or not an address that can be used
    /// (rather than quietly talking to the built-in deployment instead of the administrator's);
    /// or `convexURL`, wherever it came from, is no deployment address that the real-time client
    /// accepts. A message about a value names the key, the value and the file it came from.
    void check(const Bundle &bundle) const;
    /// `convexURL` as the real-time client is given it.
    QUrl convexAddress() const { return QUrl(convexURL, QUrl::StrictMode); }

    /// Names the addresses the application talks to and the file each came from, for the log.
    QString describe(const Bundle &bundle) const;
};

} // namespace zelko
