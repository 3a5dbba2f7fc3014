#include "app/shell/appconfig.h"

#include "BumpCore/text.h"
#include "app/connection/convexerror.h"
#include "app/connection/syncurl.h"
#include "app/shell/bundle.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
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

/// The keys a settings file may hold: the deployment's three addresses.
constexpr std::array settingsFileKeys
    = { AppConfig::convexURLKey, AppConfig::siteURLKey, AppConfig::landingSiteKey };

/// What is wrong with an address, in words that end a sentence naming its key.
struct AddressProblem {
    QString words;
    /// Whether the address may be quoted beside the words: not when it holds a password.
    bool quoted = true;
};

/// What is wrong with `text` as the address of a web service; none when nothing is. The
/// real-time backend's address may also be written with ws or wss. An address with a user name
/// or password before its host is refused: nothing here signs in that way.
std::optional<AddressProblem> addressProblem(const QString &text, bool realTime)
{
    if (text.isEmpty())
        return AddressProblem { QStringLiteral("it is empty") };
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    // The host and port, as written: up to where the path, query or fragment begins.
    QStringView authority;
    if (schemeEnd > 0) {
        authority = QStringView(text).mid(schemeEnd + 3);
        const auto end = std::find_if(authority.begin(), authority.end(),
            [](QChar c) { return c == u'/' || c == u'?' || c == u'#'; });
        authority = authority.left(end - authority.begin());
    }
    if (authority.contains(u'@'))
        return AddressProblem { QStringLiteral("it holds a user name or password before its "
                                               "host; zelko sends none, so remove that part "
                                               "(up to the @)"),
            false };
    if (text.trimmed() != text)
        return AddressProblem { QStringLiteral(
            "it has spaces or line breaks around the address; remove them") };
    if (std::any_of(text.begin(), text.end(),
            [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; }))
        return AddressProblem { QStringLiteral("it holds a space or a control character") };
    const QString scheme = schemeEnd > 0 ? text.left(schemeEnd).toLower() : QString();
    const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
    const bool socket = scheme == QLatin1String("wss") || scheme == QLatin1String("ws");
    if (!web && !(realTime && socket))
        return AddressProblem { QStringLiteral("it must begin with https:// or http://") };
    // The port follows the last colon, outside the brackets of an IPv6 address.
    const qsizetype bracket = authority.lastIndexOf(u']');
    const qsizetype colon = authority.lastIndexOf(u':');
    const bool hasPort = colon > bracket;
    if (hasPort && colon + 1 < authority.size()) {
        const QStringView port = authority.mid(colon + 1);
        if (!std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return AddressProblem { QStringLiteral("its port \"%1\" is not a number").arg(port) };
        bool fits = false;
        const qulonglong number = port.toULongLong(&fits);
        if (!fits || number == 0 || number > 65535)
            return AddressProblem {
                QStringLiteral("its port %1 is out of range (1 to 65535)").arg(port)
            };
    }
    if (authority.left(hasPort ? colon : authority.size()).isEmpty())
        return AddressProblem { QStringLiteral("it has no host") };
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (!realTime && !siteFrom(text)))
        return AddressProblem { QStringLiteral("it is not a valid address (a character in it "
                                               "has no place in an address)") };
    return std::nullopt;
}

/// Refuses the address `text` under `key` in `source` for `problem`.
[[noreturn]] void refuseAddress(
    const QString &key, const QString &text, const QString &source, const AddressProblem &problem)
{
    if (!problem.quoted)
        refuse(QStringLiteral("%1 in %2: %3").arg(key, source, problem.words));
    refuse(QStringLiteral("%1 \"%2\" in %3: %4").arg(key, text, source, problem.words));
}

/// `text`, an address, as the log shows it: without a user name or password.
QString logged(const QString &text)
{
    const QUrl url(text);
    return url.userInfo().isEmpty() ? text : url.toString(QUrl::RemoveUserInfo);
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
    // A misspelt key (another letter case, say) would quietly leave the built-in address.
    QStringList unknown;
    for (const QString &key : bundle.settingsKeys()) {
        if (std::none_of(settingsFileKeys.begin(), settingsFileKeys.end(),
                [&key](const char *known) { return key == QLatin1String(known); }))
            unknown.append(jsonText(key));
    }
    if (!unknown.isEmpty()) {
        const QString source
            = bundle.infoSource(bundle.settingsKeys().constFirst()).value_or(QString());
        constexpr qsizetype named = 3;
        QString keys = unknown.mid(0, named).join(QStringLiteral(", "));
        if (unknown.size() > named)
            keys += QStringLiteral(" and %1 more").arg(unknown.size() - named);
        refuse(QStringLiteral("the settings file %1 holds %2 %3, which zelko does not know; it may "
                              "hold only %4, %5 and %6")
                   .arg(source,
                       unknown.size() == 1 ? QStringLiteral("the key") : QStringLiteral("the keys"),
                       keys, QLatin1String(convexURLKey), QLatin1String(siteURLKey),
                       QLatin1String(landingSiteKey)));
    }
    for (const char *key : settingsFileKeys) {
        const QString name = QString::fromLatin1(key);
        if (!bundle.fromSettingsFile(name))
            continue;
        const QJsonValue value = bundle.infoValue(name).value_or(QJsonValue());
        const QString source = bundle.infoSource(name).value_or(QString());
        if (!value.isString())
            refuse(QStringLiteral("%1 in %2 is %3, not an address in quotes")
                       .arg(name, source, jsonText(value)));
        if (const auto problem = addressProblem(value.toString(), key == convexURLKey))
            refuseAddress(name, value.toString(), source, *problem);
    }
    // The two addresses of one deployment come together: the account service receives the
    // password, so it must never be the built-in one while real-time goes elsewhere.
    const QString convexName = QString::fromLatin1(convexURLKey);
    const QString siteName = QString::fromLatin1(siteURLKey);
    if (bundle.fromSettingsFile(convexName) != bundle.fromSettingsFile(siteName)) {
        const bool convexSet = bundle.fromSettingsFile(convexName);
        const QString &set = convexSet ? convexName : siteName;
        refuse(QStringLiteral("the settings file %1 sets %2 but not %3; set both (the addresses "
                              "of one deployment), or neither")
                   .arg(bundle.infoSource(set).value_or(QString()), set,
                       convexSet ? siteName : convexName));
    }
    // Wherever it came from, the real-time client must be able to use it.
    const QString source
        = bundle.infoSource(convexName).value_or(QStringLiteral("the built-in settings"));
    if (const auto problem = addressProblem(convexURL, true))
        refuseAddress(convexName, convexURL, source, *problem);
    try {
        syncUrl(convexAddress());
    } catch (const ClientSetupError &) {
        refuse(QStringLiteral("%1 \"%2\" in %3: it is not an address zelko can connect to")
                   .arg(convexName, convexURL, source));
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
        .arg(logged(convexURL),
            from(convexURLKey, bundle.infoText(QString::fromLatin1(convexURLKey)).has_value()),
            logged(siteURL.toString()),
            from(siteURLKey, siteText && siteFrom(*siteText) == siteURL));
}

} // namespace zelko
