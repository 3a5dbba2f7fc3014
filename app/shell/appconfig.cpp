#include "app/shell/appconfig.h"

#include "BumpCore/text.h"
#include "app/connection/convexerror.h"
#include "app/connection/syncurl.h"
#include "app/shell/bundle.h"

#include <QJsonArray>
#include <QJsonDocument>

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

std::optional<QUrl> siteFrom(const QString &text)
{
    if (const auto url = text::parseURL(text); url && isSiteURL(*url))
        return url;
    return std::nullopt;
}

QUrl siteValue(const Bundle &bundle, const char *key, const char *fallback)
{
    const QString name = QString::fromLatin1(key);
    const QString defaultText = QString::fromLatin1(fallback);
    if (const auto url = siteFrom(AppConfig::infoString(bundle, name, defaultText)))
        return *url;
    // The settings file is the administrator's: `check` refuses its bad values instead.
    if (!bundle.fromSettingsFile(name)) {
        const QString source = bundle.infoSource(name).value_or(QString());
        std::fprintf(stderr, "zelko: %s in %s is not a valid site URL; using %s\n", key,
            qUtf8Printable(source), fallback);
    }
    return QUrl(defaultText);
}

/// A JSON value as written, shortened, for a message.
QString jsonText(const QJsonValue &value)
{
    constexpr qsizetype shown = 40;
    QString text
        = QString::fromUtf8(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2);
    return text.size() <= shown ? text : text.left(shown) + QStringLiteral("…");
}

[[noreturn]] void refuse(const QString &message)
{
    throw std::runtime_error(message.toStdString());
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

void AppConfig::check(const Bundle &bundle) const
{
    if (const auto refusal = bundle.settingsRefusal())
        refuse(*refusal);
    for (const char *key : { convexURLKey, siteURLKey, landingSiteKey }) {
        const QString name = QString::fromLatin1(key);
        if (!bundle.fromSettingsFile(name))
            continue;
        const QJsonValue value = bundle.infoValue(name).value_or(QJsonValue());
        const QString source = bundle.infoSource(name).value_or(QString());
        if (!value.isString())
            refuse(QStringLiteral("%1 in %2 is %3, not an address in quotes")
                       .arg(name, source, jsonText(value)));
        if (key != convexURLKey && !siteFrom(value.toString()))
            refuse(QStringLiteral("%1 \"%2\" in %3: not an http or https address with a host")
                       .arg(name, value.toString(), source));
    }
    try {
        syncUrl(convexAddress());
    } catch (const ClientSetupError &error) {
        const QString key = QString::fromLatin1(convexURLKey);
        const QString source
            = bundle.infoSource(key).value_or(QStringLiteral("the built-in settings"));
        refuse(QStringLiteral("%1 \"%2\" in %3: %4")
                   .arg(key, convexURL, source, QString::fromUtf8(error.what())));
    }
}

QString AppConfig::describe(const Bundle &bundle) const
{
    // Where a value came from: its file, unless the built-in one took its place.
    const auto from = [&bundle](const char *key, bool taken) {
        const auto source = bundle.infoSource(QString::fromLatin1(key));
        return taken && source ? QStringLiteral("%1 in %2").arg(QLatin1String(key), *source)
                               : QStringLiteral("built in");
    };
    const auto siteText = bundle.infoText(QString::fromLatin1(siteURLKey));
    return QStringLiteral(
        "talking to the real-time backend at %1 (%2) and the account service at %3 (%4)")
        .arg(convexURL,
            from(convexURLKey, bundle.infoText(QString::fromLatin1(convexURLKey)).has_value()),
            siteURL.toString(), from(siteURLKey, siteText && siteFrom(*siteText) == siteURL));
}

} // namespace zelko
