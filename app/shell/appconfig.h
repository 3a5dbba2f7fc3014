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
    /// empty. A site value that is not an http or https address with a host takes its default,
    /// with a warning on standard error, so that the application still starts.
    static AppConfig load(const Bundle &bundle);

    /// The bundle's value for `key` when it exists and is text; otherwise `fallback`.
    static QString infoString(const Bundle &bundle, const QString &key, const QString &fallback);

    /// Throws `std::runtime_error` when `convexURL` is no deployment address that the real-time
    /// client accepts, naming the key, its value and the file it came from (`bundle`'s), so
    /// that the message says what to correct where.
    void checkConvexURL(const Bundle &bundle) const;
    /// `convexURL` as the real-time client is given it.
    QUrl convexAddress() const { return QUrl(convexURL, QUrl::StrictMode); }
};

} // namespace zelko
