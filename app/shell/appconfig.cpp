#include "app/shell/appconfig.h"

#include "BumpCore/text.h"
#include "app/connection/convexerror.h"
#include "app/connection/syncurl.h"
#include "app/shell/bundle.h"

#include <cstdio>
#include <stdexcept>

namespace zelko {

namespace {

/// A site is somewhere the application sends requests or people's browsers: only web
/// addresses with a host qualify (a `file:` or `data:` address is a URL, but no site).
bool isSiteURL(const QUrl &url)
{
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        && !url.host().isEmpty();
}

QUrl siteValue(const Bundle &bundle, const char *key, const char *fallback)
{
    const QString defaultText = QString::fromLatin1(fallback);
    const QString text = AppConfig::infoString(bundle, QString::fromLatin1(key), defaultText);
    if (const auto url = text::parseURL(text); url && isSiteURL(*url))
        return *url;
    const QString source = bundle.infoSource(QString::fromLatin1(key)).value_or(QString());
    std::fprintf(stderr, "zelko: %s in %s is not a valid site URL; using %s\n", key,
        qUtf8Printable(source), fallback);
    return QUrl(defaultText);
}

} // namespace

QString AppConfig::infoString(const Bundle &bundle, const QString &key, const QString &fallback)
{
    return bundle.infoText(key).value_or(fallback);
}

AppConfig AppConfig::load(const Bundle &bundle)
{
    AppConfig config;
    config.convexURL = infoString(
        bundle, QString::fromLatin1(convexURLKey), QString::fromLatin1(defaultConvexURL));
    config.siteURL = siteValue(bundle, siteURLKey, defaultSiteURL);
    config.landingSite = siteValue(bundle, landingSiteKey, defaultLandingSite);
    config.posthogKey = infoString(bundle, QString::fromLatin1(posthogKeyKey), QString());
    config.posthogHost = infoString(
        bundle, QString::fromLatin1(posthogHostKey), QString::fromLatin1(defaultPosthogHost));
    return config;
}

void AppConfig::checkConvexURL(const Bundle &bundle) const
{
    try {
        syncUrl(convexAddress());
    } catch (const ClientSetupError &error) {
        const QString key = QString::fromLatin1(convexURLKey);
        const QString source
            = bundle.infoSource(key).value_or(QStringLiteral("the built-in settings"));
        throw std::runtime_error(QStringLiteral("%1 \"%2\" in %3: %4")
                                     .arg(key, convexURL, source, QString::fromUtf8(error.what()))
                                     .toStdString());
    }
}

} // namespace zelko
